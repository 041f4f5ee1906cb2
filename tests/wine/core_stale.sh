#!/usr/bin/env bash
# At start the agent ends leftover copies of itself under Wine: one running from its own path in
# other letter case, one from a ".old" copy beside it, and the helper each of them started; never itself.
set -uo pipefail
source "$(dirname "$0")/../lib/wine.sh"
wine_console_up core-stale agent
work=$WINE_WORK
dir=$(dirname "$WINE_EXE")
cp "$WINE_EXE" "$dir/ombrix-agent.exe.old-1"
upper=$(winepath -w "$dir" 2>/dev/null | tr -d '\r' | tr '[:lower:]' '[:upper:]')

# started FILE: the agent's start line is in its console output within 30 s.
started() { poll 300 0.1 grep -qs "Ombrix agent 0.10.3 starting" "$1"; }
# logged FILE REGEX: a matching line within 10 s.
logged() { poll 100 0.1 grep -qsE -- "$2" "$1"; }

# The leftovers: the same executable named in upper case, and the old copy.
wine "$upper\\OMBRIX-AGENT.EXE" run >"$work/upper.txt" 2>&1 &
upper_pid=$!
WINE_PIDS+=("$upper_pid")
check "leftover in upper case started" started "$work/upper.txt"
wine "$dir/ombrix-agent.exe.old-1" run >"$work/old.txt" 2>&1 &
old_pid=$!
WINE_PIDS+=("$old_pid")
check "leftover .old copy started" started "$work/old.txt"
check "the .old copy left the other leftover alone" running "$upper_pid"
# Each leftover runs a helper of its own (the same executable), which must go too.
check "leftover in upper case started its helper" logged "$work/upper.txt" "helper: started in session"
check "leftover .old copy started its helper" logged "$work/old.txt" "helper: started in session"

wine "$dir/ombrix-agent.exe" run >"$work/agent.txt" 2>&1 &
agent_pid=$!
WINE_PIDS+=("$agent_pid")
check "agent started" started "$work/agent.txt"
check "agent logged the old copy" logged "$work/agent.txt" \
  "agent: ended a leftover process [0-9]+ \\(ombrix-agent\\.exe\\.old-1\\)"
check "agent logged the upper-case copy" logged "$work/agent.txt" \
  "agent: ended a leftover process [0-9]+ \\((OMBRIX-AGENT\\.EXE|ombrix-agent\\.exe)\\)"
check "upper-case copy ended" ended "$upper_pid" 100
check "old copy ended" ended "$old_pid" 100
sleep 1
check "the agent did not end itself" running "$agent_pid"
n=$(grep -c "agent: ended a leftover process" "$work/agent.txt")
check "exactly the two leftovers and their helpers ended (got $n)" [ "$n" = 4 ]

# Ctrl+C reaches a console agent as an interrupt: it stops cleanly.
kill -INT "$agent_pid"
check "agent stops on interrupt" poll 200 0.1 grep -qs "agent stopped" "$work/agent.txt"
check "agent process ended" ended "$agent_pid" 100

finish "$work/upper.txt" "$work/old.txt" "$work/agent.txt"
