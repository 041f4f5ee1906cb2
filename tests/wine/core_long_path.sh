#!/usr/bin/env bash
# The agent run from a folder whose path is longer than MAX_PATH under Wine: it finds its own path whole,
# and writes its host next to itself there.
set -uo pipefail
source "$(dirname "$0")/../lib/wine.sh"
deep=agent
for i in 1 2 3 4 5 6 7; do deep=$deep/folder-$i-of-a-path-longer-than-max-path; done
wine_console_up core-long "$deep"
work=$WINE_WORK
# Wine names the Unix root Z: (winepath cuts a longer name at MAX_PATH).
windows_exe="Z:${WINE_EXE//\//\\}"
echo "agent at $windows_exe (${#windows_exe} characters)"
check "the agent's path is longer than MAX_PATH" [ ${#windows_exe} -gt 260 ]
logs=("${WINE_DATA_DIRS[@]/%//agent.log}")

wine "$WINE_EXE" run >"$work/agent.txt" 2>&1 &
agent_pid=$!
WINE_PIDS+=("$agent_pid")
check "the agent starts" poll 300 0.1 grep -qs "Ombrix agent 0.10.3 starting" "$work/agent.txt"
check "the host is written next to the agent" poll 300 0.1 grep -qsF "host: installed Ombrix Host (" "${logs[@]}"
check "ombrix-host.exe is in the deep folder" [ -s "$(dirname "$WINE_EXE")/ombrix-host.exe" ]
kill -INT "$agent_pid"
check "the agent stops" poll 200 0.1 grep -qs "agent stopped" "$work/agent.txt"

finish "$work/agent.txt" "${logs[@]}"
