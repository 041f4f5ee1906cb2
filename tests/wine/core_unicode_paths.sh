#!/usr/bin/env bash
# Folders outside the code page under Wine: the agent runs from a folder named "Grüße", its data folder
# (ProgramData) is "C:\ProgramData\José", and the helper's profile folder (LOCALAPPDATA) is under
# "C:\users\José". The agent writes its log there, writes its host next to itself and starts it with its
# data folder; the helper writes its connection file and log in the profile folder.
set -uo pipefail
source "$(dirname "$0")/../lib/wine.sh"
export LC_ALL=C.UTF-8  # Wine reads names and arguments as UTF-8
unset WINEPREFIX       # a prefix of its own: the folders below are changed in its registry
wine_console_up core-unicode "Grüße"
work=$WINE_WORK

# Wine sets ProgramData and LOCALAPPDATA from its registry in every process, whatever the caller's
# environment says: the folders are moved there.
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\ProfileList' /v ProgramData /t REG_EXPAND_SZ \
  /d 'C:\ProgramData\José' /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders' /v 'Local AppData' \
  /t REG_EXPAND_SZ /d 'C:\users\José\AppData\Local' /f >/dev/null 2>&1
wineserver -k 2>/dev/null

data_unix=$WINEPREFIX/drive_c/ProgramData/José/Ombrix
profile_unix=$WINEPREFIX/drive_c/users/José/AppData/Local
WINE_DATA_DIRS+=("$data_unix" "$WINEPREFIX/drive_c/users/José")
mkdir -p "$data_unix"
echo '{"adapter_match": ["ombrix-test-no-such-adapter"]}' >"$data_unix/agent.json"

wine "$WINE_EXE" run >"$work/agent.txt" 2>&1 &
agent_pid=$!
WINE_PIDS+=("$agent_pid")
check "the agent starts" poll 300 0.1 grep -qs "Ombrix agent 0.10.3 starting" "$work/agent.txt"
check "its log is in the data folder" poll 100 0.1 grep -qs "Ombrix agent 0.10.3 starting" "$data_unix/agent.log"
check "the host is written next to the agent" poll 300 0.1 grep -qs "host: installed Ombrix Host (" "$data_unix/agent.log"
check "ombrix-host.exe is in Grüße" [ -s "$WINE_WORK/Grüße/ombrix-host.exe" ]
check "the host is started" poll 300 0.1 grep -qs "host: started in session 1" "$data_unix/agent.log"
check "the host writes its log in the data folder" poll 300 0.1 test -s "$data_unix/Host/host.log"
kill -INT "$agent_pid"
check "the agent stops" poll 200 0.1 grep -qs "agent stopped" "$work/agent.txt"
check "the agent process ended" ended "$agent_pid" 100

# The helper with a profile folder of its own; a parent that is gone makes it exit after its start.
port=$((47900 + RANDOM % 50))
timeout 60 wine "$WINE_EXE" helper --port "$port" --token unicode-test --parent 999999 >"$work/helper.txt" 2>&1
check "the helper writes helper.json in the profile folder" \
  grep -qs "\"port\": *$port" "$profile_unix/Ombrix/helper.json"
check "the helper writes helper.log in the profile folder" grep -qs "helper: " "$profile_unix/Ombrix/helper.log"
check "nothing was written under a mangled name" \
  bash -c "! find '$WINEPREFIX/drive_c' '$WINE_WORK' -name '*Ã*' | grep -q ."

finish "$work/agent.txt" "$data_unix/agent.log" "$work/helper.txt" "$profile_unix/Ombrix/helper.log"
