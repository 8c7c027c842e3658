"""The module surface: attributes, the class, text signatures and argument binding."""
import importlib.util

import pytest

import _kavro
from _kavro import _Pipeline, _validate_transform

# Enough for any later pipeline to accept; argument conversion comes first.
VALID_SPEC = '{"transforms": []}'


def test_module_attributes():
    assert _kavro.__all__ == ["_Pipeline", "_validate_transform", "__version__"]
    assert _kavro.__version__ == "0.1.0"
    assert _kavro.__doc__ == ""
    assert _Pipeline.__module__ == "kavro._kavro"
    assert _Pipeline.__name__ == "_Pipeline"


def _fresh_module(all_value):
    spec = importlib.util.find_spec("_kavro")
    module = importlib.util.module_from_spec(spec)
    module.__all__ = all_value
    return spec, module


def test_execution_extends_an_existing_all_and_reuses_the_class():
    spec, module = _fresh_module(["earlier"])
    spec.loader.exec_module(module)
    assert module.__all__ == ["earlier", "_Pipeline", "_validate_transform", "__version__"]
    assert module._Pipeline is _Pipeline


def test_execution_refuses_a_non_list_all():
    spec, module = _fresh_module(("earlier",))
    with pytest.raises(TypeError):
        spec.loader.exec_module(module)
    assert not hasattr(module, "_Pipeline")


def test_pipeline_cannot_be_subclassed():
    with pytest.raises(TypeError):

        class Derived(_Pipeline):
            pass


def test_pipeline_has_no_dict_or_weakrefs():
    assert "__dict__" not in vars(_Pipeline)
    assert "__weakref__" not in vars(_Pipeline)
    assert "__init__" not in vars(_Pipeline)


@pytest.mark.parametrize(
    "obj, signature",
    [
        (_validate_transform, "(spec_json)"),
        (_Pipeline, "(spec_json, seed=None)"),
        (_Pipeline.set_seed, "($self, seed=None)"),
        (_Pipeline.next_seed, "($self)"),
        (_Pipeline.to_json, "($self)"),
        (
            _Pipeline.apply,
            "($self, image, masks=..., bboxes=None, keypoints=None, seed=None, record=False, extra_images=...)",
        ),
        (
            _Pipeline.apply_batch,
            "($self, images, masks=None, bboxes=None, keypoints=None, seed=None, num_threads=None, "
            "record=False, extra_images=None)",
        ),
    ],
)
def test_text_signatures(obj, signature):
    assert obj.__text_signature__ == signature


def test_method_table_order():
    methods = [name for name in vars(_Pipeline) if not name.startswith("__")]
    assert methods == ["set_seed", "next_seed", "to_json", "apply", "apply_batch"]


def test_documentation():
    assert _Pipeline.__doc__ == "Low-level pipeline. Use `kavro.Compose` instead."
    assert _Pipeline.set_seed.__doc__ == "Reset the random stream (`None` = reseed from entropy)."
    assert _validate_transform.__doc__ == (
        "Validate one transform's spec (JSON, as built by the Python classes). Raises `ValueError`\n"
        "naming the transform and the offending parameter. Called by every transform constructor, so\n"
        "invalid parameters fail where the transform is created."
    )
    assert _Pipeline.next_seed.__doc__ is None
    assert _Pipeline.to_json.__doc__ is None
    assert len(_Pipeline.apply.__doc__.splitlines()) == 2
    assert "(image, masks, bboxes, bbox_ids, keypoints, keypoint_ids, applied_json, seed, extra_images)" in (
        _Pipeline.apply.__doc__
    )
    assert len(_Pipeline.apply_batch.__doc__.splitlines()) == 2
    assert "`(seed, i)`" in _Pipeline.apply_batch.__doc__


def test_function_is_bound_to_the_module():
    assert _validate_transform.__self__ is _kavro


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: _validate_transform(), "_validate_transform() missing 1 required positional argument: 'spec_json'"),
        (lambda: _validate_transform("{}", "{}"), "_validate_transform() takes 1 positional arguments but 2 were given"),
        (
            lambda: _validate_transform(spec_json="{}", other=1),
            "_validate_transform() got an unexpected keyword argument 'other'",
        ),
        (
            lambda: _validate_transform("{}", spec_json="{}"),
            "_validate_transform() got multiple values for argument 'spec_json'",
        ),
        (lambda: _Pipeline(), "_Pipeline.__new__() missing 1 required positional argument: 'spec_json'"),
        (
            lambda: _Pipeline(VALID_SPEC, 1, 2),
            "_Pipeline.__new__() takes from 1 to 2 positional arguments but 3 were given",
        ),
        (lambda: _Pipeline(seed=1), "_Pipeline.__new__() missing 1 required positional argument: 'spec_json'"),
        (lambda: _Pipeline(VALID_SPEC, sed=1), "_Pipeline.__new__() got an unexpected keyword argument 'sed'"),
    ],
)
def test_binding_errors(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value) == message
    assert not hasattr(info.value, "__notes__")


class Text(str):
    pass


@pytest.mark.parametrize(
    "call, error, message, param",
    [
        (lambda: _validate_transform(b"{}"), TypeError, "'bytes' object is not an instance of 'str'", "spec_json"),
        (lambda: _validate_transform(None), TypeError, "'None' is not an instance of 'str'", "spec_json"),
        (lambda: _Pipeline(7), TypeError, "'int' object is not an instance of 'str'", "spec_json"),
        (lambda: _Pipeline(VALID_SPEC, seed=-1), OverflowError, None, "seed"),
        (lambda: _Pipeline(VALID_SPEC, seed=2**64), OverflowError, None, "seed"),
        (lambda: _Pipeline(VALID_SPEC, seed="1"), TypeError, None, "seed"),
        (lambda: _Pipeline(VALID_SPEC, seed=1.0), TypeError, None, "seed"),
    ],
)
def test_conversion_errors_carry_the_parameter_note(call, error, message, param):
    with pytest.raises(error) as info:
        call()
    assert type(info.value) is error
    if message is not None:
        assert str(info.value) == message
    assert info.value.__notes__ == [f"while processing '{param}'"]


def test_lone_surrogate_raises_pythons_encoding_error():
    with pytest.raises(UnicodeEncodeError) as info:
        _validate_transform("\ud800")
    assert info.value.__notes__ == ["while processing 'spec_json'"]


@pytest.mark.parametrize("text", ['{"type": "HorizontalFlip"}', Text('{"type": "HorizontalFlip"}')])
def test_validate_transform_accepts_a_plain_transform(text):
    assert _validate_transform(text) is None


# A fresh interpreter in which the NumPy array API cannot be reached: the
# module obtains it when it first inspects an array, and failing to is a broken
# invariant, raised as the module's internal error. With NumPy reachable again
# the next call obtains it and runs.
_NUMPY_UNREACHABLE = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
image = np.zeros((4, 4, 3), np.uint8)
kept = sys.modules.get("numpy.core.multiarray")
sys.modules["numpy.core.multiarray"] = None
import _kavro
pipeline = _kavro._Pipeline('{"transforms": [{"type": "HorizontalFlip", "p": 1}]}', seed=1)
try:
    pipeline.apply(image, seed=0)
    caught = None
except Exception as e:
    caught = {"plain_exception": type(e).__name__}
except BaseException as e:  # noqa: B036 - the internal error is what is sought
    cls = type(e)
    caught = {"name": cls.__name__, "module": cls.__module__, "bases": [b.__name__ for b in cls.__bases__],
              "is_exception": issubclass(cls, Exception), "message": str(e)}
if kept is None:
    del sys.modules["numpy.core.multiarray"]
else:
    sys.modules["numpy.core.multiarray"] = kept
caught["then"] = pipeline.apply(image, seed=0)[0].tolist() == image[:, ::-1].tolist()
print(json.dumps(caught))
"""


def test_internal_error_is_not_an_exception():
    # A broken invariant surfaces as the module's internal error, which an
    # ordinary `except Exception` must not catch.
    import json
    import os
    import subprocess
    import sys
    from pathlib import Path

    build = Path(os.environ.get("KAVRO_BUILD_DIR", Path(__file__).resolve().parents[2] / "build"))
    done = subprocess.run([sys.executable, "-c", _NUMPY_UNREACHABLE, str(build / "python")], capture_output=True,
                          text=True, check=True)
    caught = json.loads(done.stdout)
    assert caught["bases"] == ["BaseException"]
    assert caught["is_exception"] is False
    assert caught["module"] == "kavro._kavro"
    assert caught["message"].startswith("kavro: cannot reach the NumPy array API: ")
    assert caught["then"] is True


def test_module_does_not_load_an_interposing_allocator():
    # The packaged mimalloc also exports malloc/free/new/delete; had it been
    # linked, C++ extensions imported afterwards could free through it what
    # another allocator handed out. Buffer memory goes through a private handle.
    import subprocess

    out = subprocess.run(["readelf", "-d", _kavro.__file__], capture_output=True, text=True, check=True)
    assert "NEEDED" in out.stdout
    assert "mimalloc" not in out.stdout
