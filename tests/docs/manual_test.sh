#!/usr/bin/env bash
# The tool's manual page and bash completion, as the build made them from its --help:
#   manual_test.sh TOOL MANUAL COMPLETION
# The page renders, has a section for every subcommand and names every option of `process`;
# the completion offers the subcommands, the options of the command typed, the layouts after
# --layout and calibrate's first word.
set -euo pipefail
tool=$1 manual=$2 completion=$3
fail() { echo "manual_test: $*" >&2; exit 1; }

page=$(MANWIDTH=200 man -l "$manual" 2>/dev/null) || fail "man cannot render $manual"
for command in $("$tool" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF {print $1}'); do
  grep -q "tofkern $command" <<<"$page" || fail "no section for tofkern $command in the manual"
done
for option in $("$tool" process --help | grep -oE -- '--[a-z][a-z0-9-]+' | sort -u); do
  grep -q -- "$option" <<<"$page" || fail "the manual leaves out process $option"
done

# shellcheck source=/dev/null
source "$completion"
complete_line() { # words of the line; the last one is being completed
  COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMPREPLY=(); _tofkern; echo "${COMPREPLY[*]}"
}
[ "$(complete_line tofkern pro)" = process ] || fail "tofkern pro<TAB> gives '$(complete_line tofkern pro)'"
[ "$(complete_line tofkern process --lay)" = --layout ] || fail "process --lay<TAB> is not --layout"
layouts=$(complete_line tofkern process --layout tarn-2)
[ "$layouts" = "tarn-2.0-16 tarn-2.0-24" ] || fail "--layout tarn-2<TAB> gives '$layouts'"
[ "$(complete_line tofkern process --depth r)" = radial ] || fail "--depth r<TAB> is not radial"
case " $(complete_line tofkern demo --) " in
  *" --save-raw "*) ;;
  *) fail "demo --<TAB> does not offer --save-raw" ;;
esac
[ "$(complete_line tofkern calibrate p)" = phase ] || fail "calibrate p<TAB> gives '$(complete_line tofkern calibrate p)'"
[ "$(complete_line tofkern calibrate phase wall.raw --layout i8)" = "i8iq i8cp" ] ||
  fail "calibrate's --layout i8<TAB> gives '$(complete_line tofkern calibrate phase wall.raw --layout i8)'"
case " $(complete_line tofkern view --) " in
  *" --layout "*) fail "view --<TAB> offers process's --layout" ;;
esac
echo "manual_test: manual and completion agree with the tool's help"
