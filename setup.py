"""Builds the extension module with the project's own CMake build and installs
it as the top-level module `_kavro` (file `_kavro.abi3.so`, stable ABI from
Python 3.9, so the wheel is tagged cp39-abi3).

The module is built for the interpreter that runs the build, against the NumPy
that interpreter imports. The CMake build folder is kept under build/pip, so a
second `pip install .` (editable or not) only rebuilds what changed.

An editable install (`pip install -e .`) puts the module into build/python, the
folder `make module` builds it into, and points the environment there: the
clone gets no file outside build/, and `make module` updates what the
environment imports.
"""
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent
# Where the top-level module lives in the source tree: where an editable
# install builds it and reads it from, and where `make module` builds it.
MODULE_FOLDER = "build/python"


class CMakeBuild(build_ext):
    def cmake_build_dir(self) -> Path:
        # An editable install gives build_temp a new temporary folder each
        # time; the CMake build stays in the one every install from this
        # interpreter uses, so only what changed is built again.
        build = self.get_finalized_command("build")
        temp = f"temp.{build.plat_name}-{sys.implementation.cache_tag}"  # build_temp of a regular install
        return (ROOT / build.build_base / temp / "cmake").resolve()

    def build_extension(self, ext: Extension) -> None:
        build_dir = self.cmake_build_dir()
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
        if self.editable_mode:
            # setuptools copies the module from here into the package folder, build/python.
            (ROOT / MODULE_FOLDER).mkdir(parents=True, exist_ok=True)


setup(
    # The distribution is the one extension module: no Python packages to find.
    packages=[],
    py_modules=[],
    package_dir={"": MODULE_FOLDER},
    ext_modules=[Extension("_kavro", sources=[], py_limited_api=True)],
    cmdclass={"build_ext": CMakeBuild},
    options={
        "build": {"build_base": "build/pip"},
        "egg_info": {"egg_base": "build/pip"},
        "bdist_wheel": {"py_limited_api": "cp39"},
    },
)
