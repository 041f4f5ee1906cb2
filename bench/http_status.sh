#!/usr/bin/env bash
# The Box API under load in the simulated cable (needs root for the namespaces):
#  1. wrk from the mac namespace, GET /v1/status, 64 connections, DURATION seconds (default 60),
#     the agent's RSS sampled every 5 s;
#  2. the same against nginx in the box namespace returning a JSON body of the same size;
#  3. 200 connections sending their header one byte per second while normal requests go on.
#   bench/http_status.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
duration=${DURATION:-60}
export OMBRIX_LINUX=$build
source "$root/tests/e2e/link-cable.bash"
bin=$(agent_binary)
slow=$build/bench/bench_http_slow_headers
if ! command -v nginx >/dev/null && [ -x /usr/sbin/nginx ]; then PATH=$PATH:/usr/sbin; fi
command -v wrk >/dev/null || apt-get install -y -qq wrk >/dev/null || { echo "wrk is needed"; exit 2; }
command -v nginx >/dev/null || apt-get install -y -qq nginx-light >/dev/null || { echo "nginx is needed"; exit 2; }

cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
mkdir -p "$WORK/pd"
start_agent env ProgramData="$WORK/pd" "$bin" run
api=http://10.77.0.1:47800
for _ in $(seq 150); do
  inmac curl -s -o /dev/null --max-time 2 "$api/v1/status" && break
  sleep 0.2
done
body=$(inmac curl -s --max-time 2 "$api/v1/status") || { echo "the agent does not answer"; cat "$AGENT_LOG"; exit 1; }
echo "GET /v1/status body: ${#body} bytes; $(nproc) cores; wrk -t2 -c64 -d${duration}s"

rss() { awk '$1 == "VmRSS:" {print $2}' "/proc/$AGENT_PID/status"; }
echo "--- agent"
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

echo "--- nginx, same body size"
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
inmac wrk -t2 -c64 -d"${duration}s" http://10.77.0.1:47801/v1/status

if [ -x "$slow" ]; then
  echo "--- 200 slow header senders (one byte per second) with normal requests alongside"
  inmac "$slow" 10.77.0.1 47800 200
else
  echo "no $slow: build the bench_http_slow_headers target for the slow-header run"
fi
