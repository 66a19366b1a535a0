#!/usr/bin/env bash
# The documentation's checkers on small pages made here, one fault each: doc_links.py and
# doc_examples.py must fail on every fault, naming it, and pass on the pages without one.
#   checkers_test.sh PYTHON SOURCE_DIR BUILD_DIR CC CXX LIBTOFKERN LIBTOFKERN_ROAD
set -euo pipefail
python=$1 source=$2 build=$3 cc=$4 cxx=$5 core=$6 road=$7
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "checkers_test: $*" >&2; exit 1; }

# expect <pass|fail> <text the output must hold> <command...>
expect() {
  local want=$1 text=$2 status=0 output
  shift 2
  output=$("$@" 2>&1) || status=$?
  if [ "$want" = pass ] && [ $status -ne 0 ]; then fail "failed where it should pass: $output"; fi
  if [ "$want" = fail ] && [ $status -eq 0 ]; then fail "passed where it should fail ($text): $output"; fi
  grep -qF -- "$text" <<<"$output" || fail "output lacks '$text': $output"
}

# Links: a tree with README.md and docs/.
tree=$work/tree
mkdir -p "$tree/docs"
printf '# T\n\n[page](docs/a.md#sub-part), [code](`not a link`)\n' > "$tree/README.md"
printf '# A page\n\n## Sub part\n\n[back](../README.md), [here](#sub-part)\n' > "$tree/docs/a.md"
links() { "$python" "$source/tests/docs/doc_links.py" --source "$tree"; }
expect pass "0 faults" links
sed -i 's/#sub-part)/#no-such-part)/' "$tree/docs/a.md"
expect fail "no heading gives #no-such-part" links
sed -i 's/#no-such-part)/#sub-part)/' "$tree/docs/a.md"
printf '[gone](docs/gone.md)\n' >> "$tree/README.md"
expect fail "docs/gone.md: no such file" links
sed -i '/gone.md/d' "$tree/README.md"
printf '# Nobody links here\n' > "$tree/docs/lonely.md"
expect fail "docs/lonely.md: no page links to it" links
rm "$tree/docs/lonely.md"
for _ in $(seq 260); do echo >> "$tree/README.md"; done
expect fail "more than 250" links

# Examples: one page per case, run against this build.
examples() { "$python" "$source/tests/docs/doc_examples.py" "$1" --source "$source" --build "$build" \
               --cc "$cc" --cxx "$cxx" --python /usr/bin/python3 --library "$core" --library "$road"; }
page() { printf '%b' "$2" > "$work/$1.md"; echo "$work/$1.md"; }
expect pass "1 run" examples "$(page good_c '```c run\n#include <tofkern.h>\nint main(void) { return TOFKERN_VERSION_MAJOR < 0; }\n```\n')"
expect fail "exited 1" examples "$(page failing_c '```c run\nint main(void) { return 1; }\n```\n')"
expect fail "c example exited" examples "$(page warning_c '```c run\nint main(void) { int unused; return 0; }\n```\n')"
expect fail "python example exited" examples "$(page failing_python '```python run\nassert 1 == 2\n```\n')"
expect fail "sh example exited" examples "$(page failing_sh '```sh run\nfalse\necho never\n```\n')"
expect fail "says neither run" examples "$(page unmarked '```sh\nls\n```\n')"
expect pass "1 excerpts" examples "$(page excerpt_good '```c excerpt=tests/examples/road_example.c\n#include <tofkern.h>\ntofkern_quads_to_i_and_q_simd(quads, i, q, N); /* a comment of the page */\n```\n')"
expect fail "this line is not in tests/examples/road_example.c" examples \
  "$(page excerpt_drifted '```c excerpt=tests/examples/road_example.c\ntofkern_quads_to_i_and_q_simd(quads, q, i, N);\n```\n')"
expect fail "names scripts/no-such-script.sh" examples "$(page stale_path '```sh no-run\nscripts/no-such-script.sh --all\n```\n')"
expect fail "shell syntax" examples "$(page bad_syntax '```sh no-run\nif then fi (\n```\n')"
echo "checkers_test: every fault found"
