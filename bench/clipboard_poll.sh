#!/usr/bin/env bash
# Clipboard polls through the Box API in the simulated cable (needs root for the namespaces): wrk from the
# mac namespace, 64 connections, GET /v1/user/clipboard?since=<current seq> (each answered 204 by the helper
# without opening the clipboard) next to GET /v1/status, DURATION seconds each (default 20), ROUNDS times
# (default 3), alternating; prints requests per second and the 99th percentile latency of both, and the
# share of its cores the client used. With 4 usable CPUs or more (PIN=auto|1|0) the agent and wrk run
# on CPUs of their own; wrk has one thread per client CPU (WRK_THREADS to change).
#   bench/clipboard_poll.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
duration=${DURATION:-20}
rounds=${ROUNDS:-3}
export OMBRIX_LINUX=$build
source "$root/tests/lib/cable.sh"
source "$root/bench/lib.sh"
bench_split_cpus
threads=$(wrk_threads)
bin=$(agent_binary)
command -v wrk >/dev/null || apt-get install -y -qq wrk >/dev/null || { echo "wrk is needed"; exit 2; }

cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
mkdir -p "$WORK/pd" "$WORK/home"
start_agent ${SERVER_CPUS:+taskset -c "$SERVER_CPUS"} env ProgramData="$WORK/pd" HOME="$WORK/home" \
  XDG_RUNTIME_DIR="$WORK/home" LOCALAPPDATA="$WORK/home" USERPROFILE="$WORK/home" "$bin" run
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
echo "$(nproc) cores, ${SERVER_CPUS:+agent on CPUs $SERVER_CPUS, wrk on CPUs $CLIENT_CPUS; }wrk -t$threads -c64" \
  "-d${duration}s --latency; $rounds round(s); seq $seq"

rps() { awk '$1 == "Requests/sec:" {print $2}' "$1"; }
p99() { awk '$1 == "99%" {print $2}' "$1"; }
run() {  # run NAME URL
  wrk_run "$WORK/wrk-$1.txt" "$threads" -c64 -d"${duration}s" --latency "$2"
  printf '  %-28s %10s req/s   p99 %s   client CPU %s %%\n' "$1" "$(rps "$WORK/wrk-$1.txt")" "$(p99 "$WORK/wrk-$1.txt")" \
    "$CLIENT_SHARE"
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
