#!/usr/bin/env bash
# The Windows agent's console output under Wine is byte for byte what it writes: a line ends with a
# line feed alone, on standard output and on standard error alike.
set -uo pipefail
source "$(dirname "$0")/../lib/wine.sh"
wine_console_up core-console agent
work=$WINE_WORK

# same WHAT FILE EXPECTED: the file holds exactly the expected bytes (printf escapes).
same() {
  printf "$3" >"$work/want"
  if cmp -s "$work/want" "$2"; then ok "$1"; else
    bad "$1: got $(od -c "$2" | head -3 | tr -s ' ')"
  fi
}

wine "$WINE_EXE" version >"$work/version.out" 2>"$work/version.err"
check "version exits 0" [ $? = 0 ]
same "version prints the version and a line feed" "$work/version.out" '0.10.3\n'

wine "$WINE_EXE" frobnicate >"$work/unknown.out" 2>"$work/unknown.err"
check "an unknown command exits 2" [ $? = 2 ]
same "the usage line on standard error ends with a line feed alone" "$work/unknown.err" \
  'unknown command "frobnicate" (use run, install, uninstall, version)\n'
same "nothing on standard output for an unknown command" "$work/unknown.out" ''

wine "$WINE_EXE" helper >"$work/helper.out" 2>"$work/helper.err"
check "helper without its options exits 2" [ $? = 2 ]
same "the helper's refusal ends with a line feed alone" "$work/helper.err" 'helper is started by the Ombrix Agent\n'

finish
