#!/usr/bin/env bash
# Runs a Windows test program under Wine, in the prefix the test script made (WINEPREFIX).
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
exec wine "$@"
