#!/usr/bin/env bash
# Starts or stops the Wine server of the Windows tests' prefix (WINEPREFIX, WINEARCH): started
# once and kept (-p) with the prefix made ready, so that the tests do not each wait for it;
# stopped at the end. Every stream goes to /dev/null: a server that outlives this script must
# not hold ctest's output open.
set -u
case ${1:-} in
start)
  wineserver -p </dev/null >/dev/null 2>&1
  wineboot </dev/null >/dev/null 2>&1
  ;;
stop) wineserver -k </dev/null >/dev/null 2>&1 || true ;;
*)
  echo "usage: $0 start|stop" >&2
  exit 2
  ;;
esac
