#!/usr/bin/env bash
# Clipboard polls through the Box API in the simulated cable (needs root for the namespaces): wrk from the
# mac namespace, 64 connections, GET /v1/user/clipboard?since=<current seq> (each answered 204 by the helper
# without opening the clipboard) next to GET /v1/status, DURATION seconds each (default 20), ROUNDS times
# (default 1), alternating; prints requests per second and the 99th percentile latency of both.
#   bench/clipboard_poll.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
duration=${DURATION:-20}
rounds=${ROUNDS:-1}
export OMBRIX_LINUX=$build
source "$root/tests/lib/cable.sh"
bin=$(agent_binary)
command -v wrk >/dev/null || apt-get install -y -qq wrk >/dev/null || { echo "wrk is needed"; exit 2; }

cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
mkdir -p "$WORK/pd" "$WORK/home"
start_agent env ProgramData="$WORK/pd" HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/home" LOCALAPPDATA="$WORK/home" \
  USERPROFILE="$WORK/home" "$bin" run
api=http://10.77.0.1:47800
seq=""
for _ in $(seq 300); do
  seq=$(inmac curl -s --max-time 2 "$api/v1/user/clipboard" | sed -n 's/^{"seq":\([0-9]*\)}$/\1/p')
  [ -n "$seq" ] && break
  sleep 0.2
done
[ -n "$seq" ] || { echo "the helper does not answer through the agent"; cat "$AGENT_LOG"; exit 1; }
code=$(inmac curl -s -o /dev/null -w '%{http_code}' "$api/v1/user/clipboard?since=$seq")
[ "$code" = 204 ] || { echo "a poll with the current seq got $code, not 204"; exit 1; }
echo "$(nproc) cores; wrk -t2 -c64 -d${duration}s --latency; $rounds round(s); seq $seq"

rps() { awk '$1 == "Requests/sec:" {print $2}' "$1"; }
p99() { awk '$1 == "99%" {print $2}' "$1"; }
run() {  # run NAME URL
  inmac wrk -t2 -c64 -d"${duration}s" --latency "$2" >"$WORK/wrk-$1.txt" 2>&1
  printf '  %-28s %10s req/s   p99 %s\n' "$1" "$(rps "$WORK/wrk-$1.txt")" "$(p99 "$WORK/wrk-$1.txt")"
}
for r in $(seq "$rounds"); do
  echo "round $r"
  if [ $((r % 2)) -eq 1 ]; then
    run "clipboard poll (204)" "$api/v1/user/clipboard?since=$seq"
    run "status" "$api/v1/status"
  else
    run "status" "$api/v1/status"
    run "clipboard poll (204)" "$api/v1/user/clipboard?since=$seq"
  fi
done
grep -q 'Non-2xx' "$WORK"/wrk-*.txt && grep 'Non-2xx' "$WORK"/wrk-*.txt
exit 0
