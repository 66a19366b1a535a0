"""Builds the tofkern Python package with the project's CMake build.

The extension `tofkern._tofkern` is not compiled by setuptools: build_ext
configures the whole project (library, road library, extension; no tests,
tools or benchmarks), builds the extension and installs CMake's `wheel`
component, which is the package folder itself: the .py files, the extension
and libtofkern and libtofkern_road beside it under their sonames, every
RUNPATH $ORIGIN. The wheel therefore needs no build tree and no system copy
of the libraries.

Where the C++ sources are: the folder above this one in the repository; in an
sdist, the copy under source/ that the sdist command put there.

Environment:
  TOFKERN_CMAKE_BUILD_DIR  an already configured build tree to build and
                           install from (CI reuses its release tree) instead
                           of a fresh one under build/
  TOFKERN_JOBS             parallel build jobs (default: every processor)
"""
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext
from setuptools.command.sdist import sdist

HERE = Path(__file__).resolve().parent
# What an sdist carries of the repository: everything the extension's build reads.
# Never carried: what builds, packs and caches leave in those folders.
SKIPPED = {"build", "dist", "__pycache__", "node_modules"}
SDIST_ENTRIES = ("CMakeLists.txt", "CMakePresets.json", "LICENSE", "CHANGELOG.md", "README.md", "cmake", "include",
                 "src", "road", "support", "tools", "python")


def source_root():
    for candidate in (HERE.parent, HERE / "source"):
        if (candidate / "include" / "tofkern.h").is_file() and (candidate / "CMakeLists.txt").is_file():
            return candidate
    sys.exit("tofkern: no C++ sources found (neither ../include/tofkern.h nor source/include/tofkern.h)")


def header_version(root):
    text = (root / "include" / "tofkern.h").read_text()
    parts = [re.search(rf"^#define TOFKERN_VERSION_{p} (\d+)$", text, re.M) for p in ("MAJOR", "MINOR", "PATCH")]
    if not all(parts):
        sys.exit("tofkern: include/tofkern.h has no TOFKERN_VERSION_MAJOR/_MINOR/_PATCH lines")
    return ".".join(m.group(1) for m in parts)


def run(step, command):
    print(f"tofkern: {step}: {' '.join(map(str, command))}", file=sys.stderr, flush=True)
    subprocess.run([str(c) for c in command], check=True)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        root = source_root()
        jobs = os.environ.get("TOFKERN_JOBS") or str(os.cpu_count() or 1)
        reused = os.environ.get("TOFKERN_CMAKE_BUILD_DIR")
        if reused:
            tree = Path(reused).resolve()
            if not (tree / "CMakeCache.txt").is_file():
                sys.exit(f"tofkern: TOFKERN_CMAKE_BUILD_DIR={reused} is not a configured build tree")
        else:
            tree = Path(self.build_temp).resolve() / "cmake"
            run("configure", ["cmake", "-S", root, "-B", tree, "-DCMAKE_BUILD_TYPE=Release",
                              "-DTOFKERN_BUILD_TESTS=OFF", "-DTOFKERN_BUILD_BENCHMARKS=OFF",
                              "-DTOFKERN_BUILD_TOOLS=OFF", f"-DTOFKERN_PYTHON_EXECUTABLE={sys.executable}"])
        run("build", ["cmake", "--build", tree, "--target", "tofkern_python", "-j", jobs])
        staging = Path(self.build_temp).resolve() / "staging"
        shutil.rmtree(staging, ignore_errors=True)
        run("stage", ["cmake", "--install", tree, "--component", "wheel", "--prefix", staging])
        built = Path(self.get_ext_fullpath(ext.name))
        if not (staging / "tofkern" / built.name).is_file():
            sys.exit(f"tofkern: the build made no {built.name} for this interpreter ({sys.executable}); "
                     "is the build tree configured for another one?")
        package = built.parent
        package.mkdir(parents=True, exist_ok=True)
        for item in (staging / "tofkern").iterdir():
            shutil.copy2(item, package / item.name)


class SourceWithCpp(sdist):
    """The sdist carries the C++ tree under source/: the files git tracks when this is a checkout."""

    def make_release_tree(self, base_dir, files):
        super().make_release_tree(base_dir, files)
        root = source_root()
        target = Path(base_dir) / "source"
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z", "--", *SDIST_ENTRIES],
                                capture_output=True)
        if listed.returncode == 0 and listed.stdout:
            names = [n for n in listed.stdout.decode().split("\0") if n]
        else:  # an unpacked sdist, or no git: every file of the entries
            names = [str(p.relative_to(root)) for entry in SDIST_ENTRIES for p in
                     ([root / entry] if (root / entry).is_file() else (root / entry).rglob("*"))
                     if p.is_file() and not SKIPPED.intersection(p.relative_to(root).parts)
                     and not any(part.endswith(".egg-info") for part in p.parts)]
        for name in names:
            source = root / name
            if source.is_file():
                (target / name).parent.mkdir(parents=True, exist_ok=True)
                shutil.copy2(source, target / name)


setup(
    version=header_version(source_root()),
    ext_modules=[Extension("tofkern._tofkern", sources=[])],
    cmdclass={"build_ext": CMakeBuild, "sdist": SourceWithCpp},
    zip_safe=False,
)
