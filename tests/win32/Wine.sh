#!/usr/bin/env bash
# Makes the Windows tests' prefix (WINEPREFIX, WINEARCH) ready and starts its Wine server, kept
# for a minute after its last program ends (and so never stopped by a test: other suites may
# share it). A server already running is left as it is. Every stream goes to /dev/null: a
# server that outlives this script must not hold ctest's output open.
set -u
wineserver -p60 </dev/null >/dev/null 2>&1
wineboot </dev/null >/dev/null 2>&1
exit 0
