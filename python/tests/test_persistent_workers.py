"""The README's recipe for workers kept from epoch to epoch: with the epoch
sent along with each index, epochs 0 and 1 get different augmentations and an
epoch run again gets the same ones, in the same worker processes; an epoch set
on the dataset after the workers started would never reach them."""
import importlib.util
import re
from pathlib import Path

import pytest

README = Path(__file__).resolve().parents[2] / "README.md"
HANG_GUARD = 300  # seconds; only a hang gets near it


@pytest.fixture
def recipe(tmp_path):
    """The README block that defines EpochSampler, as the module `recipe`
    beside the scripts that run_script writes."""
    blocks = re.findall(r"^```python\n(.*?)^```$", README.read_text(), re.MULTILINE | re.DOTALL)
    (block,) = [b for b in blocks if "class EpochSampler" in b]
    (tmp_path / "recipe.py").write_text(block)


POOL_EPOCHS = r'''
import json, multiprocessing
import numpy as np
from recipe import SPEC_JSON, EpochKeyedImages, EpochSampler, keep, load


class EpochOnTheDataset(EpochKeyedImages):
    """The seed from an epoch set on the dataset, as without the sampler."""
    epoch = 0

    def __getitem__(self, index):
        return super().__getitem__((self.epoch, index))


if __name__ == "__main__":
    rng = np.random.default_rng(1)
    images = [rng.integers(0, 256, (32, 32, 3), dtype=np.uint8) for _ in range(6)]
    ctx = multiprocessing.get_context("spawn")

    dataset, sampler = EpochKeyedImages(images, SPEC_JSON), EpochSampler(len(images))
    keyed, pids = [], []
    with ctx.Pool(2, initializer=keep, initargs=(dataset,)) as workers:
        for epoch in (0, 1, 0):
            sampler.set_epoch(epoch)
            keyed.append(workers.map(load, sampler))
            pids.append(sorted(p.pid for p in multiprocessing.active_children()))

    stale = EpochOnTheDataset(images, SPEC_JSON)
    attribute = []
    with ctx.Pool(2, initializer=keep, initargs=(stale,)) as workers:
        for epoch in (0, 1):
            stale.epoch = epoch  # set in this process only
            attribute.append(workers.map(load, range(len(images))))

    def equal(a, b):
        return [bool(np.array_equal(x, y)) for x, y in zip(a, b)]

    print(json.dumps({"epoch 1 vs 0": equal(keyed[1], keyed[0]), "epoch 0 again": equal(keyed[2], keyed[0]),
                      "same workers": pids[0] == pids[1] == pids[2] and len(pids[0]) == 2,
                      "attribute epoch 1 vs 0": equal(attribute[1], attribute[0])}))
'''


def test_epochs_sent_with_the_indices_reach_workers_that_stay_alive(recipe, run_script):
    result = run_script(POOL_EPOCHS, HANG_GUARD)
    assert result["same workers"]
    assert result["epoch 1 vs 0"] == [False] * 6
    assert result["epoch 0 again"] == [True] * 6
    # Without the sampler the workers' copy keeps epoch 0: the fault the recipe avoids.
    assert result["attribute epoch 1 vs 0"] == [True] * 6


TORCH_EPOCHS = r'''
import json
import numpy as np
import torch
from torch.utils.data import DataLoader
from recipe import SPEC_JSON, EpochKeyedImages, EpochSampler

if __name__ == "__main__":
    rng = np.random.default_rng(2)
    dataset = EpochKeyedImages([rng.integers(0, 256, (32, 32, 3), dtype=np.uint8) for _ in range(8)], SPEC_JSON)
    sampler = EpochSampler(len(dataset))
    loader = DataLoader(dataset, sampler=sampler, batch_size=4, num_workers=2, persistent_workers=True)
    epochs, iterators = [], []
    for epoch in (0, 1, 0):
        sampler.set_epoch(epoch)
        epochs.append(torch.cat(list(loader)).numpy())
        iterators.append(id(loader._iterator))
    print(json.dumps({"epoch 1 vs 0": [bool(np.array_equal(a, b)) for a, b in zip(epochs[1], epochs[0])],
                      "epoch 0 again": [bool(np.array_equal(a, b)) for a, b in zip(epochs[2], epochs[0])],
                      "same workers": len(set(iterators)) == 1}))
'''


def test_the_recipe_with_torch_persistent_workers(recipe, run_script):
    if importlib.util.find_spec("torch") is None:
        pytest.skip("torch is not installed")
    result = run_script(TORCH_EPOCHS, HANG_GUARD)
    assert result["same workers"]
    assert result["epoch 1 vs 0"] == [False] * 8
    assert result["epoch 0 again"] == [True] * 8
