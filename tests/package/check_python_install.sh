#!/usr/bin/env bash
# The Python package as users install it, used from a folder outside the source tree, one of:
#   pip    pip install --no-build-isolation of python/ into a fresh virtual environment (made with
#      --system-site-packages: numpy, pybind11 and pytest are Debian's), then the package's tests;
#   wheel  python3 -m build --no-isolation: an sdist (carrying the C++ sources) and a wheel (carrying
#      libtofkern and libtofkern_road beside the extension, every RUNPATH $ORIGIN), the wheel
#      installed into a fresh environment, then the tests again.
# (Two CTest entries, python_pip_install_test and python_wheel_install_test, run side by side.)
# Both runs leave out the Dask batch tests (a third of the time): their module is a plain Python
# file, the same in every install, and python_package_test runs them on the build tree.
# Both builds reuse the given CMake build tree (TOFKERN_CMAKE_BUILD_DIR) rather than compiling the
# library again, and run on a copy of the sources, as setuptools writes beside setup.py.
# Each install must load its own copy of the library: neither the build tree nor the system's.
# The two modes build and install from the same tree one at a time (flock on a file in it).
#   check_python_install.sh pip|wheel <source dir> <build dir> <work dir> <python> [<tofkern tool>]
set -euo pipefail
mode=$1 source_dir=$2 build_dir=$3 work=$4 python=$5
export TOFKERN_TOOL=${6:-}
unset PYTHONPATH LD_LIBRARY_PATH
export PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1 TOFKERN_CMAKE_BUILD_DIR=$build_dir
rm -rf "$work" && mkdir -p "$work/source"
lock=$build_dir/python_install_test.lock
fail() { echo "check_python_install: $*" >&2; exit 1; }
step() { echo "== $*"; }

version=$(sed -n 's/^#define TOFKERN_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' "$source_dir/include/tofkern.h" |
          paste -sd.)
tar -C "$source_dir" -cf - --exclude=node_modules --exclude=build --exclude=dist --exclude='*.egg-info' \
    --exclude=__pycache__ CMakeLists.txt LICENSE cmake include src road support tools python |
  tar -C "$work/source" -xf -

# check_install <venv>: the version, and the package and the library it loads inside <venv>.
check_install() {
  (cd "$work" && "$1/bin/python" - "$1" "$version" <<'PY'
import os, sys
import tofkern
venv, version = os.path.realpath(sys.argv[1]), sys.argv[2]
where = {"package": os.path.realpath(tofkern.__file__), "library": os.path.realpath(tofkern.kernels.library_path())}
wrong = {k: v for k, v in where.items() if not v.startswith(venv + os.sep)}
if tofkern.__version__ != version or wrong:
    sys.exit(f"version {tofkern.__version__} (expected {version}); outside {venv}: {wrong}")
print(f"tofkern {tofkern.__version__} from {where['package']}, library {where['library']}")
PY
  ) || fail "the package installed into $1 is not the one imported"
}

case $mode in pip | wheel) ;; *) fail "mode '$mode': pip or wheel" ;; esac
tests=("$source_dir/python/tests" --ignore="$source_dir/python/tests/test_batch.py")

if [ "$mode" = pip ]; then
step "pip install --no-build-isolation into a fresh environment"
"$python" -m venv --system-site-packages "$work/pip-env"
flock "$lock" "$work/pip-env/bin/python" -m pip install -q --no-build-isolation "$work/source/python"
check_install "$work/pip-env"
(cd "$work" && "$work/pip-env/bin/python" -m pytest -q -p no:cacheprovider "${tests[@]}")
echo "check_python_install: pip install of tofkern $version passed"
exit 0
fi

step "sdist and wheel (python3 -m build --no-isolation)"
flock "$lock" "$python" -m build --no-isolation --sdist --wheel --outdir "$work/dist" "$work/source/python" > "$work/build.log" ||
  { cat "$work/build.log"; fail "python3 -m build failed"; }
"$python" - "$work/dist" "$version" <<'PY'
import glob, os, subprocess, sys, tarfile, tempfile, zipfile
dist, version = sys.argv[1], sys.argv[2]
wheels, sdists = glob.glob(f"{dist}/tofkern-{version}-*.whl"), glob.glob(f"{dist}/tofkern-{version}.tar.gz")
if len(wheels) != 1 or len(sdists) != 1:
    sys.exit(f"expected one wheel and one sdist of {version} in {dist}: {os.listdir(dist)}")
names = zipfile.ZipFile(wheels[0]).namelist()
wanted = ["tofkern/__init__.py", "tofkern/_version.py", "tofkern/libtofkern.so.0", "tofkern/libtofkern_road.so.0"]
missing = [n for n in wanted if n not in names] + ([] if any(n.startswith("tofkern/_tofkern.") for n in names)
                                                   else ["tofkern/_tofkern.*.so"])
if missing:
    sys.exit(f"the wheel lacks {missing}")
with tempfile.TemporaryDirectory() as tmp:
    zipfile.ZipFile(wheels[0]).extractall(tmp)
    for name in (n for n in names if ".so" in n):
        dynamic = subprocess.run(["readelf", "-d", os.path.join(tmp, name)], capture_output=True, text=True,
                                 check=True).stdout
        paths = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "(RUNPATH)" in line or "(RPATH)" in line]
        if any(p != "$ORIGIN" for p in paths):
            sys.exit(f"{name} in the wheel has RUNPATH {paths}, not $ORIGIN")
members = tarfile.open(sdists[0]).getnames()
top = f"tofkern-{version}"
for name in ("PKG-INFO", "pyproject.toml", "setup.py", "source/CMakeLists.txt", "source/include/tofkern.h",
             "source/python/CMakeLists.txt", "source/road/CMakeLists.txt", "source/LICENSE"):
    if f"{top}/{name}" not in members:
        sys.exit(f"the sdist lacks {top}/{name}")
if any("/build/" in m or m.endswith(".egg-info/PKG-INFO") and "/source/" in m for m in members):
    sys.exit("the sdist carries build output")
print(f"wheel {os.path.basename(wheels[0])}: {len(names)} files; sdist: {len(members)} members")
PY

step "the wheel in a fresh environment"
"$python" -m venv --system-site-packages "$work/wheel-env"
"$work/wheel-env/bin/python" -m pip install -q "$work"/dist/tofkern-"$version"-*.whl
check_install "$work/wheel-env"
(cd "$work" && "$work/wheel-env/bin/python" -m pytest -q -p no:cacheprovider "${tests[@]}")
echo "check_python_install: sdist and wheel of tofkern $version passed"
