#!/usr/bin/env bash
# At start the agent ends leftover copies of itself under Wine: one running from its own path in
# other letter case, one from a ".old" copy beside it; never itself.
set -uo pipefail

exe_built=${OMBRIX_WINDOWS:-${OMBRIX_ROOT:-.}/build/windows}/src/ombrix-agent.exe
if [ ! -f "$exe_built" ]; then
  echo "skip: no Windows agent at $exe_built"
  exit 77
fi
if ! command -v wine >/dev/null; then
  echo "skip: wine is not installed"
  exit 77
fi
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-}
own_prefix=""
if [ -z "$WINEPREFIX" ]; then
  WINEPREFIX=$(mktemp -d /tmp/ombrix-wine.XXXXXX)
  own_prefix=$WINEPREFIX
  wineboot -i >/dev/null 2>&1
fi

work=$(mktemp -d /tmp/ombrix-core-stale.XXXXXX)
dir="$work/agent"
mkdir -p "$dir"
cp "$exe_built" "$dir/ombrix-agent.exe"
cp "$exe_built" "$dir/ombrix-agent.exe.old-1"
upper=$(winepath -w "$dir" 2>/dev/null | tr -d '\r' | tr '[:lower:]' '[:upper:]')

data_dirs=("$WINEPREFIX/drive_c/ProgramData/Ombrix" "$WINEPREFIX/drive_c/users/Public/Ombrix")
# The data folders are set aside and given back afterwards, so other tests see them as they were.
for d in "${data_dirs[@]}"; do
  [ -e "$d" ] && mv "$d" "$d.saved-by-core-test"
  mkdir -p "$d"
  # A word no adapter of this machine carries: the agent only scans.
  echo '{"adapter_match": ["ombrix-test-no-such-adapter"]}' >"$d/agent.json"
done

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  wineserver -k 2>/dev/null
  for d in "${data_dirs[@]}"; do
    rm -rf "$d"
    [ -e "$d.saved-by-core-test" ] && mv "$d.saved-by-core-test" "$d"
  done
  rm -rf "$work"
  [ -n "$own_prefix" ] && rm -rf "$own_prefix"
}
trap cleanup EXIT

failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}

wait_for() {  # wait_for FILE TENTHS EXTENDED-REGEX
  local i
  for ((i = 0; i < $2; i++)); do
    grep -qE -- "$3" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
ended() {  # ended PID TENTHS: the process is gone (or a zombie)
  local i
  for ((i = 0; i < $2; i++)); do
    if ! kill -0 "$1" 2>/dev/null || ps -o stat= -p "$1" | grep -q Z; then
      return 0
    fi
    sleep 0.1
  done
  return 1
}
running() { kill -0 "$1" 2>/dev/null && ! ps -o stat= -p "$1" | grep -q Z; }

# The leftovers: the same executable named in upper case, and the old copy.
wine "$upper\\OMBRIX-AGENT.EXE" run >"$work/upper.txt" 2>&1 &
upper_pid=$!
pids+=("$upper_pid")
check "leftover in upper case started" wait_for "$work/upper.txt" 300 "Ombrix agent 0.10.3 starting"
wine "$dir/ombrix-agent.exe.old-1" run >"$work/old.txt" 2>&1 &
old_pid=$!
pids+=("$old_pid")
check "leftover .old copy started" wait_for "$work/old.txt" 300 "Ombrix agent 0.10.3 starting"
check "the .old copy left the other leftover alone" running "$upper_pid"

wine "$dir/ombrix-agent.exe" run >"$work/agent.txt" 2>&1 &
agent_pid=$!
pids+=("$agent_pid")
check "agent started" wait_for "$work/agent.txt" 300 "Ombrix agent 0.10.3 starting"
check "agent logged the old copy" wait_for "$work/agent.txt" 100 \
  "agent: ended a leftover process [0-9]+ \\(ombrix-agent\\.exe\\.old-1\\)"
check "agent logged the upper-case copy" wait_for "$work/agent.txt" 100 \
  "agent: ended a leftover process [0-9]+ \\((OMBRIX-AGENT\\.EXE|ombrix-agent\\.exe)\\)"
check "upper-case copy ended" ended "$upper_pid" 100
check "old copy ended" ended "$old_pid" 100
sleep 1
check "the agent did not end itself" running "$agent_pid"
n=$(grep -c "agent: ended a leftover process" "$work/agent.txt")
check "exactly two processes ended (got $n)" [ "$n" = 2 ]

# Ctrl+C reaches a console agent as an interrupt: it stops cleanly.
kill -INT "$agent_pid"
check "agent stops on interrupt" wait_for "$work/agent.txt" 200 "agent stopped"
check "agent process ended" ended "$agent_pid" 100

if [ $failures -gt 0 ]; then
  echo "$failures checks failed"
  for f in upper old agent; do
    echo "--- $f"
    tr -d '\r' <"$work/$f.txt" | head -20
  done
  exit 1
fi
echo "leftover processes under wine: all checks passed"
