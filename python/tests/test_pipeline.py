"""`_Pipeline`: construction from a specification, its seed stream and `to_json`."""
import threading

import pytest

from _kavro import _Pipeline

FLIP = '{"transforms": [{"type": "HorizontalFlip"}]}'


@pytest.mark.parametrize(
    "text, message",
    [
        ("{}", "bad pipeline spec: missing field `transforms` at line 1 column 2"),
        ('{"p": 0.5}', "bad pipeline spec: missing field `transforms` at line 1 column 10"),
        (
            '{"transforms":[{"type":"Resize","height":-1,"width":5}]}',
            "bad pipeline spec: invalid value: integer `-1`, expected usize at line 1 column 55",
        ),
        ('{"transforms": []} []', "bad pipeline spec: trailing characters at line 1 column 20"),
        ('{"transforms": [], "p": 1.5}', "Compose.p must be in [0, 1], got 1.5"),
        (
            '{"transforms": [], "bbox_params": {"format": "coco", "min_visibility": 1.5}}',
            "BboxParams.min_visibility must be in [0, 1]",
        ),
    ],
)
def test_constructor_errors_are_invalid_parameters(text, message):
    with pytest.raises(ValueError) as info:
        _Pipeline(text)
    assert type(info.value) is ValueError
    assert str(info.value) == "invalid parameter: " + message


def test_same_seed_gives_same_next_seeds():
    a = _Pipeline(FLIP, seed=7)
    b = _Pipeline(FLIP, 7)
    drawn = [a.next_seed() for _ in range(5)]
    assert drawn == [b.next_seed() for _ in range(5)]
    assert len(set(drawn)) == 5
    assert all(0 <= x < 2**64 for x in drawn)


def test_set_seed_equals_a_fresh_pipeline():
    p = _Pipeline(FLIP, seed=1)
    p.next_seed()
    assert p.set_seed(2**64 - 1) is None
    fresh = _Pipeline(FLIP, seed=2**64 - 1)
    assert [p.next_seed() for _ in range(3)] == [fresh.next_seed() for _ in range(3)]
    p.set_seed(seed=3)
    assert p.next_seed() == _Pipeline(FLIP, seed=3).next_seed()


def test_entropy_seeding_when_no_seed_is_given():
    a, b = _Pipeline(FLIP), _Pipeline(FLIP, seed=None)
    assert [a.next_seed(), a.next_seed()] != [b.next_seed(), b.next_seed()]
    a.set_seed()
    a.set_seed(None)


def test_next_seed_from_several_threads_takes_distinct_draws():
    p = _Pipeline(FLIP, seed=11)
    reference = _Pipeline(FLIP, seed=11)
    expected = sorted(reference.next_seed() for _ in range(4 * 200))
    results = [[] for _ in range(4)]

    def worker(out):
        for _ in range(200):
            out.append(p.next_seed())

    threads = [threading.Thread(target=worker, args=(out,)) for out in results]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert sorted(x for out in results for x in out) == expected


def test_to_json_writes_the_spec_with_every_field():
    p = _Pipeline('{"transforms":[{"type":"HorizontalFlip"}]}', seed=0)
    expected = '{"transforms":[{"type":"HorizontalFlip","p":0.5}],"p":1.0,"bbox_params":null,"keypoint_params":null}'
    assert p.to_json() == expected
    p.next_seed()
    p.set_seed(5)
    assert p.to_json() == expected


def test_instance_attributes_cannot_be_set():
    p = _Pipeline(FLIP, seed=0)
    with pytest.raises(AttributeError):
        p.extra = 1
    with pytest.raises(AttributeError):
        p.next_seed = None
