"""Builds the extension module with the project's own CMake build and installs
it as the top-level module `_kavro` (file `_kavro.abi3.so`, stable ABI from
Python 3.9, so the wheel is tagged cp39-abi3).

The module is built for the interpreter that runs the build, against the NumPy
that interpreter imports. The CMake build folder is kept under build/pip, so a
second `pip install .` only rebuilds what changed.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        build_dir = Path(self.build_temp).resolve() / "cmake"
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir),
                     f"-DKAVRO_PYTHON={sys.executable}", "-DKAVRO_TESTS=OFF"]
        if shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        build = ["cmake", "--build", str(build_dir), "--target", "_kavro"]
        if "CMAKE_BUILD_PARALLEL_LEVEL" not in os.environ:
            build += ["--parallel", str(os.cpu_count() or 1)]
        subprocess.run(configure, check=True)
        subprocess.run(build, check=True)

        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(build_dir / "python" / "_kavro.abi3.so", target)


setup(
    # The distribution is the one extension module: no Python packages to find.
    packages=[],
    py_modules=[],
    ext_modules=[Extension("_kavro", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "build": {"build_base": "build/pip"},
        "egg_info": {"egg_base": "build/pip"},
        "bdist_wheel": {"py_limited_api": "cp39"},
    },
)
