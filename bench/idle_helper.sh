#!/usr/bin/env bash
# The idle helper: started on loopback as the agent starts it, left alone DURATION seconds (default 60)
# while its background tasks run; prints its peak RSS (goal at most 6 MiB) and the CPU it used as a
# share of one core (goal at most 0.1 %).
#   bench/idle_helper.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-${OMBRIX_LINUX:-$root/build/linux}}/src/ombrix-agent
duration=${DURATION:-60}
[ -x "$bin" ] || { echo "no agent at $bin"; exit 2; }
work=$(mktemp -d /tmp/ombrix-idle-helper.XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
LOCALAPPDATA=$work USERPROFILE=$work "$bin" helper --port "$port" --token "$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')" \
  --parent 0 >/dev/null 2>&1 &
pid=$!
sleep 1
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
t0=$(ticks)
sleep "$duration"
t1=$(ticks)
hz=$(getconf CLK_TCK)
st=/proc/$pid/status
echo "idle helper, ${duration}s: peak RSS $(awk '/VmHWM/ {print $2}' "$st") kB (goal <= 6144; now $(awk '/RssAnon/ {print $2}' "$st")" \
  "kB private, $(awk '/RssFile/ {print $2}' "$st") kB the executable's pages)," \
  "CPU $(awk -v t=$((t1 - t0)) -v hz="$hz" -v d="$duration" 'BEGIN {printf "%.3f", 100 * t / hz / d}') % of a core (goal <= 0.1)"
