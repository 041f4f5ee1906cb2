#!/usr/bin/env bash
# The idle agent: the Linux agent runs with no cable for a while (60 s by default); prints its peak
# resident memory over the idle period (the high-water mark is reset once the warm-up is over), the
# peak of its start-up apart, and its CPU use in per cent of one core over the idle period.
# Targets: idle peak RSS at most 6 MiB, start-up peak at most 8 MiB, CPU at most 0.1 %.
# It then measures the agent core alone (bench_idle_core: the loop and the adapter scan) the same way,
# so the core's share can be told from the other subsystems'.
# Usage: bench/idle_agent.sh [seconds] (the programs from OMBRIX_LINUX, else build/linux)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${OMBRIX_LINUX:-$root/build/linux}/src/ombrix-agent
seconds=${1:-60}
warmup=5
if [ ! -x "$bin" ]; then
  echo "idle_agent: no agent at $bin (build it with scripts/build.sh linux)" >&2
  exit 1
fi

data=$(mktemp -d /tmp/ombrix-idle.XXXXXX)
pid=""
stop_program() {
  if [ -n "$pid" ]; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    pid=""
  fi
  for d in /proc/[0-9]*; do
    exe=$(readlink "$d/exe" 2>/dev/null) || continue
    case "$exe" in "$data"/*) kill -KILL "${d#/proc/}" 2>/dev/null || true ;; esac
  done
}
cleanup() {
  stop_program
  rm -rf "$data"
}
trap cleanup EXIT

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
field() { awk -v k="$1:" '$1 == k {print $2}' "/proc/$pid/status"; }

measure() {  # measure TITLE PROGRAM ARGS...
  local title=$1
  shift
  rm -rf "$data/Ombrix"
  mkdir -p "$data/Ombrix"
  # No adapter carries this word: the loop scans every two seconds and finds nothing.
  echo '{"adapter_match": ["ombrix-bench-no-such-adapter"]}' >"$data/Ombrix/agent.json"
  ProgramData=$data LOCALAPPDATA=$data/user USERPROFILE=$data/user "$@" >"$data/console.txt" 2>&1 &
  pid=$!
  sleep "$warmup"
  local t0 n0 t1 n1 start_hwm
  start_hwm=$(field VmHWM)
  echo 5 >"/proc/$pid/clear_refs"  # resets VmHWM to the current RSS
  t0=$(ticks)
  n0=$(date +%s%N)
  sleep "$seconds"
  t1=$(ticks)
  n1=$(date +%s%N)
  awk -v t0="$t0" -v t1="$t1" -v n0="$n0" -v n1="$n1" -v hz="$hz" -v hwm="$(field VmHWM)" -v rss="$(field VmRSS)" \
    -v anon="$(field RssAnon)" -v file="$(field RssFile)" -v th="$(field Threads)" -v secs="$seconds" \
    -v warm="$warmup" -v title="$title" -v start="$start_hwm" 'BEGIN {
    cpu = (t1 - t0) / hz;
    wall = (n1 - n0) / 1e9;
    printf "%s, %d s after a %d s warm-up:\n", title, secs, warm;
    printf "  peak RSS     %.2f MiB over the idle period (target <= 6 MiB)\n", hwm / 1024;
    printf "  start-up     %.2f MiB peak RSS during the warm-up (target <= 8 MiB)\n", start / 1024;
    printf "  RSS at end   %.2f MiB (anonymous %.2f MiB, file-backed %.2f MiB), %d threads\n", rss / 1024, anon / 1024, file / 1024, th;
    printf "  CPU          %.3f %% of one core (%.2f s in %.1f s; target <= 0.1 %%)\n", 100 * cpu / wall, cpu, wall;
  }'
  stop_program
}

measure "idle agent" "$bin" run
core=${OMBRIX_LINUX:-$root/build/linux}/bench/bench_idle_core
if [ -x "$core" ]; then
  measure "agent core alone" "$core"
fi
