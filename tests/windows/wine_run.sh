#!/bin/sh
# Runs a cross-built Windows program under Wine, quietly and in a prefix of its
# own: wine_run.sh <default prefix> <program.exe> [arguments...]
# WINEPREFIX from the environment wins over the default (CI passes a fresh one
# in a temporary folder). The exit status is the program's.
set -eu
default_prefix=$1
shift
: "${WINEPREFIX:=$default_prefix}"
export WINEPREFIX
export WINEDEBUG=-all
# No menu entries, no Mono or Gecko downloads when the prefix is set up.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}"

# A program that faults on purpose (death tests, guard pages) ends at once:
# the post-mortem debugger is a command that does nothing, instead of winedbg
# printing a backtrace.
setup_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  wine wineboot --init >/dev/null 2>&1 || true
  aedebug='HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug'
  wine reg add "$aedebug" /v Debugger /d 'cmd.exe /c rem %ld %ld' /f >/dev/null 2>&1 || true
  wine reg add "$aedebug" /v Auto /d 1 /f >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
}

mkdir -p "$WINEPREFIX"
# Parallel test runs share the prefix: the first one sets it up, the others wait.
if [ ! -f "$WINEPREFIX/.tofkern-ready" ]; then
  exec 9>"$WINEPREFIX/.setup.lock"
  command -v flock >/dev/null 2>&1 && flock 9
  if [ ! -f "$WINEPREFIX/.tofkern-ready" ]; then
    setup_prefix
    : >"$WINEPREFIX/.tofkern-ready"
  fi
  exec 9>&-
fi
exec wine "$@"
