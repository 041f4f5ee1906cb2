#!/usr/bin/env bash
# The Box API under load in the simulated cable (needs root for the namespaces):
#  1. wrk from the mac namespace, GET /v1/status, 64 connections, DURATION seconds (default 60), against
#     the agent and then against nginx in the box namespace returning a JSON body of the same size,
#     ROUNDS times (default 1), alternating so that a noisy moment hits both; the agent's RSS is sampled
#     every 5 s and each round prints the agent/nginx ratio (goal >= 0.8);
#  2. 200 connections sending their header one byte per second while normal requests go on (SLOW=0 skips).
#   bench/http_status.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
duration=${DURATION:-60}
rounds=${ROUNDS:-1}
export OMBRIX_LINUX=$build
cable=$root/tests/lib/cable.sh
[ -f "$cable" ] || cable=$root/tests/e2e/link-cable.bash
source "$cable"
bin=$(agent_binary)
slow=$build/bench/bench_http_slow_headers
if ! command -v nginx >/dev/null && [ -x /usr/sbin/nginx ]; then PATH=$PATH:/usr/sbin; fi
command -v wrk >/dev/null || apt-get install -y -qq wrk >/dev/null || { echo "wrk is needed"; exit 2; }
command -v nginx >/dev/null || apt-get install -y -qq nginx-light >/dev/null || { echo "nginx is needed"; exit 2; }

cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
mkdir -p "$WORK/pd"
start_agent env ProgramData="$WORK/pd" LOCALAPPDATA="$WORK/user" USERPROFILE="$WORK/user" "$bin" run
api=http://10.77.0.1:47800
for _ in $(seq 150); do
  inmac curl -s -o /dev/null --max-time 2 "$api/v1/status" && break
  sleep 0.2
done
body=$(inmac curl -s --max-time 2 "$api/v1/status") || { echo "the agent does not answer"; cat "$AGENT_LOG"; exit 1; }
echo "GET /v1/status body: ${#body} bytes; $(nproc) cores; wrk -t2 -c64 -d${duration}s; $rounds round(s)"

printf '%s' "$body" >"$WORK/status.json"
cat >"$WORK/nginx.conf" <<CONF
user root;
worker_processes auto;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/nginx.err;
events { worker_connections 1024; }
http {
  access_log off;
  server {
    listen 10.77.0.1:47801;
    location = /v1/status { default_type application/json; alias $WORK/status.json; }
  }
}
CONF
inbox nginx -c "$WORK/nginx.conf" &
CABLE_PIDS+=($!)
for _ in $(seq 50); do
  inmac curl -s -o /dev/null --max-time 1 http://10.77.0.1:47801/v1/status && break
  sleep 0.1
done

rss() { awk '$1 == "VmRSS:" {print $2}' "/proc/$AGENT_PID/status"; }
rps() { awk '$1 == "Requests/sec:" {print $2}' "$1"; }
ratios=()
for round in $(seq "$rounds"); do
  echo "--- round $round: agent"
  samples=()
  inmac wrk -t2 -c64 -d"${duration}s" "$api/v1/status" >"$WORK/wrk-agent.txt" 2>&1 &
  wrk_pid=$!
  while kill -0 $wrk_pid 2>/dev/null; do
    samples+=("$(rss)")
    sleep 5
  done
  wait $wrk_pid
  cat "$WORK/wrk-agent.txt"
  echo "agent RSS (KiB) every 5 s: ${samples[*]}"

  echo "--- round $round: nginx, same body size"
  inmac wrk -t2 -c64 -d"${duration}s" http://10.77.0.1:47801/v1/status >"$WORK/wrk-nginx.txt" 2>&1
  cat "$WORK/wrk-nginx.txt"
  a=$(rps "$WORK/wrk-agent.txt") n=$(rps "$WORK/wrk-nginx.txt")
  if [ -n "$a" ] && [ -n "$n" ]; then
    ratio=$(awk -v a="$a" -v n="$n" 'BEGIN { printf "%.2f", a / n }')
    ratios+=("$ratio")
    echo "round $round: agent $a rps, nginx $n rps, ratio $ratio"
  fi
done
echo "agent/nginx per round: ${ratios[*]}"

if [ "${SLOW:-1}" = 0 ]; then
  :
elif [ -x "$slow" ]; then
  echo "--- 200 slow header senders (one byte per second) with normal requests alongside"
  inmac "$slow" 10.77.0.1 47800 200
else
  echo "no $slow: build the bench_http_slow_headers target for the slow-header run"
fi
