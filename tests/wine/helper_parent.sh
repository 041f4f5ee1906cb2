#!/usr/bin/env bash
# The helper under Wine exits on its own when the process named by --parent ends: it logs that the agent
# stopped and ends with exit code 0. The parent here is a Windows program of the test's, so no job
# object ends the helper first.
set -uo pipefail
source "$(dirname "$0")/../lib/wine.sh"
need_tool curl
wine_console_up helper-parent helper
work=$WINE_WORK

# The parent: a console program that waits, and its Windows process id as Wine's debugger lists it.
wine cmd /c ping -n 300 127.0.0.1 >/dev/null 2>&1 &
parent_pid=$!
WINE_PIDS+=("$parent_pid")
parent_id=""
find_parent() {
  local hex
  hex=$(timeout 30 wine winedbg --command "info process" 2>/dev/null | tr -d '\r' |
    awk '/'"'"'cmd\.exe'"'"'/ { print $1; exit }' | tr -d '=')
  [ -n "$hex" ] && parent_id=$((16#$hex))
}
check "the parent runs" wait_for 30 find_parent
[ -n "$parent_id" ] || finish

token=0123456789abcdef0123456789abcdef0123456789abcdef
port=$((47000 + RANDOM % 800))
wine "$WINE_EXE" helper --port "$port" --token "$token" --parent "$parent_id" >"$work/helper.txt" 2>&1 &
helper_pid=$!
WINE_PIDS+=("$helper_pid")
up() { curl -s --max-time 5 -o /dev/null -H "X-Ombrix-Token: $token" "http://127.0.0.1:$port/status"; }
check "the helper answers" wait_for 60 up
check "the helper stays while its parent runs" running "$helper_pid"

kill -KILL "$parent_pid"
wait "$parent_pid" 2>/dev/null
check "the helper ends after its parent" ended "$helper_pid" 200
wait "$helper_pid"
code=$?
check "the helper's exit code is 0 (got $code)" [ "$code" = 0 ]
# Wine gives every process the profile's folders from its registry: the log is in the prefix's profile.
logs=("$WINEPREFIX"/drive_c/users/*/AppData/Local/Ombrix/helper.log)
check "the helper logged why" grep -qs "helper: agent stopped; exiting" "${logs[@]}"

finish "$work/helper.txt" "${logs[@]}"
