#!/usr/bin/env bash
# The Debian packages of a build tree (packaging/debian.cmake), made with cpack into a scratch
# folder and checked as a user receives them:
#   - each expected package exists for the tree's architecture, with its control fields (package,
#     version, architecture, section, maintainer, the dependencies between the four packages and on
#     the system's libraries) and its files (and no file in two packages: dpkg would refuse them);
#   - the libraries' ELF machine is the architecture's; libtofkern0 has a shlibs file and a trigger;
#   - lintian, where installed, reports no error (its warnings are printed);
#   - unpacked with dpkg into a throw-away root (its own dpkg database, no maintainer script run):
#     C and C++ programs built against the root with find_package and with pkg-config run, the
#     tool runs a demo, and `import tofkern` loads the root's library. A cross build runs the
#     programs under its emulator and has neither the tool nor the Python package.
#   check_debian_packages.sh <build dir> <work dir> <consumer dir> <arch> <python|""> [toolchain [emulator...]]
set -euo pipefail
build=$1 work=$2 consumer=$3 arch=$4 python=$5 toolchain=${6:-}
shift 5; [ $# -gt 0 ] && shift
emulator=("$@")
unset LD_LIBRARY_PATH PYTHONPATH
rm -rf "$work" && mkdir -p "$work"
fail() { echo "check_debian_packages: $*" >&2; exit 1; }

# The project's version is the header's (the top-level CMakeLists.txt reads it from there).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
release=$(sed -n 's/^TOFKERN_PACKAGE_RELEASE:STRING=//p' "$build/CMakeCache.txt")
full="$version-$release"
(cd "$build" && cpack -G DEB -B "$work/cpack" > "$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack failed"; }

packages=(libtofkern0 libtofkern-dev)
[ -x "$build/tools/tofkern" ] && packages+=(tofkern-tools)
[ -n "$python" ] && packages+=(python3-tofkern)
case $arch in amd64) machine="X86-64" ;; arm64) machine="AArch64" ;; *) fail "unknown architecture $arch" ;; esac

# One row a package: its section; the dependencies it must declare (| between them); the paths it
# must hold (| between them, shell patterns).
declare -A section depends holds
section[libtofkern0]=libs
depends[libtofkern0]="libc6 (>= |libstdc++6|libgomp1"
holds[libtofkern0]="./usr/lib/libtofkern.so.0|./usr/lib/libtofkern_road.so.0|./usr/share/doc/libtofkern0/copyright|./usr/share/doc/libtofkern0/changelog.Debian.gz"
section[libtofkern-dev]=libdevel
depends[libtofkern-dev]="libtofkern0 (= $full)"
holds[libtofkern-dev]="./usr/include/tofkern.h|./usr/include/tofkern_road.h|./usr/lib/libtofkern.so|./usr/lib/libtofkern_road.so|./usr/lib/pkgconfig/tofkern.pc|./usr/lib/pkgconfig/tofkern_road.pc|./usr/lib/cmake/tofkern/tofkernConfig.cmake|./usr/lib/cmake/tofkern_road/tofkern_roadConfig.cmake|./usr/share/doc/libtofkern-dev/copyright"
section[tofkern-tools]=science
depends[tofkern-tools]="libtofkern0 (= $full)|libc6 (>= |libpng16-16|libtiff6|libopencv-core"
holds[tofkern-tools]="./usr/bin/tofkern|./usr/share/man/man1/tofkern.1.gz|./usr/share/doc/tofkern-tools/copyright"
# The viewer page, where the build has it (it needs the npm packages of scripts/install-viewer.sh).
[ -f "$build/tools/viewer/index.html" ] && holds[tofkern-tools]+="|./usr/share/tofkern/viewer/index.html"
section[python3-tofkern]=python
depends[python3-tofkern]="libtofkern0 (= $full)|python3 (>= |python3 (<< |python3-numpy"
holds[python3-tofkern]="./usr/lib/python3/dist-packages/tofkern/__init__.py|./usr/lib/python3/dist-packages/tofkern/_version.py|./usr/lib/python3/dist-packages/tofkern/_tofkern.*.so|./usr/share/doc/python3-tofkern/copyright"

debs=()
for p in "${packages[@]}"; do
  deb="$work/cpack/${p}_${full}_${arch}.deb"
  [ -f "$deb" ] || fail "no $(basename "$deb") (made: $(cd "$work/cpack" && ls ./*.deb 2>/dev/null | tr '\n' ' '))"
  debs+=("$deb")
  for field in Package:$p Version:$full Architecture:$arch Section:${section[$p]}; do
    got=$(dpkg-deb -f "$deb" "${field%%:*}")
    [ "$got" = "${field#*:}" ] || fail "$p: ${field%%:*} is '$got', expected '${field#*:}'"
  done
  [[ $(dpkg-deb -f "$deb" Maintainer) == *@* ]] || fail "$p: no maintainer address"
  deps=$(dpkg-deb -f "$deb" Depends)
  IFS='|' read -ra wanted <<< "${depends[$p]}"
  for w in "${wanted[@]}"; do [[ $deps == *"$w"* ]] || fail "$p: Depends '$deps' lacks '$w'"; done
  dpkg-deb -c "$deb" | awk '{print $6}' > "$work/$p.files"
  IFS='|' read -ra wanted <<< "${holds[$p]}"
  for w in "${wanted[@]}"; do
    found=no
    while read -r f; do [[ $f == $w ]] && { found=yes; break; }; done < "$work/$p.files"
    [ $found = yes ] || fail "$p holds no $w"
  done
  grep -v '/$' "$work/$p.files" >> "$work/all.files"
done
dups=$(sort "$work/all.files" | uniq -d)
[ -z "$dups" ] || fail "files in more than one package: $dups"
grep -q '^./usr/include/' "$work/libtofkern0.files" && fail "libtofkern0 holds headers"
dpkg-deb -I "${debs[0]}" shlibs | grep -q "^libtofkern 0 libtofkern0 (>= $full)$" || fail "libtofkern0: no shlibs line for libtofkern"
dpkg-deb -I "${debs[0]}" triggers | grep -q "ldconfig" || fail "libtofkern0: no ldconfig trigger"

# A throw-away root with a dpkg database of its own; --unpack runs no maintainer script.
root="$work/root"
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: > "$root/var/lib/dpkg/status"
dpkg --root="$root" --log=/dev/null --force-depends --force-architecture --unpack "${debs[@]}" > "$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log"; fail "dpkg --unpack into $root failed"; }
readelf -h "$root/usr/lib/libtofkern.so.0" | grep -q "Machine:.*$machine" || fail "libtofkern.so.0 is not built for $machine"

if command -v lintian > /dev/null; then
  lintian --tag-display-limit 0 "${debs[@]}" > "$work/lintian.log" 2>&1 || true
  grep '^[WE]: ' "$work/lintian.log" || true
  ! grep -q '^E: ' "$work/lintian.log" || fail "lintian reports errors (above)"
fi

cross=()
[ -n "$toolchain" ] && cross=(-DCMAKE_TOOLCHAIN_FILE="$toolchain" -Dtofkern_DIR="$root/usr/lib/cmake/tofkern"
                             -Dtofkern_road_DIR="$root/usr/lib/cmake/tofkern_road")
cmake -S "$consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$root/usr" "${cross[@]}" > "$work/consumer.log" 2>&1 &&
  cmake --build "$work/consumer" >> "$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "consumer build failed"; }
cc=$(sed -n 's/^CMAKE_C_COMPILER:[A-Z]*=//p' "$work/consumer/CMakeCache.txt")
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$work/consumer/CMakeCache.txt")
export PKG_CONFIG_PATH="$root/usr/lib/pkgconfig" PKG_CONFIG_LIBDIR="$root/usr/lib/pkgconfig"
# shellcheck disable=SC2046
"$cc" "$consumer/consumer.c" $(pkg-config --cflags --libs tofkern) -Wl,-rpath,"$root/usr/lib" -o "$work/consumer_pc"
# shellcheck disable=SC2046
"$cxx" "$consumer/consumer.cpp" $(pkg-config --cflags --libs tofkern_road) -Wl,-rpath,"$root/usr/lib" -o "$work/consumer_cpp_pc"
for program in consumer/consumer consumer/consumer_cpp consumer_pc consumer_cpp_pc; do
  "${emulator[@]}" "$work/$program" || fail "$program built against the unpacked packages failed"
done

if [ -x "$root/usr/bin/tofkern" ]; then
  [ "$("$root/usr/bin/tofkern" --version)" = "$version" ] || fail "the packaged tool does not report $version"
  "$root/usr/bin/tofkern" demo -o "$work/demo" > "$work/demo.log" 2>&1 || { cat "$work/demo.log"; fail "packaged tool: demo failed"; }
  for f in depth.png points.ply tofkern-run.json; do [ -s "$work/demo/$f" ] || fail "packaged tool: demo wrote no $f"; done
fi
if [ -n "$python" ]; then
  (cd "$work" && PYTHONPATH="$root/usr/lib/python3/dist-packages" "$python" - "$root" "$version" <<'PY'
import os, sys
import tofkern
root, version = os.path.realpath(sys.argv[1]), sys.argv[2]
library = os.path.realpath(tofkern.kernels.library_path())
if tofkern.__version__ != version or not library.startswith(root + os.sep):
    sys.exit(f"python3-tofkern: version {tofkern.__version__} (expected {version}), library {library} (expected under {root})")
PY
  ) || fail "python3-tofkern from the unpacked root"
fi
echo "check_debian_packages: ${packages[*]} ($arch) passed"
