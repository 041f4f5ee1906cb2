#!/usr/bin/env bash
# GET /v1/status under load in the simulated cable (needs root for the namespaces), the agent against
# nginx in the box namespace serving a JSON file of the same size, tuned as its users tune it
# (worker_processes auto, sendfile, tcp_nopush, an open-file cache, keep-alive without a request limit).
#  1. wrk from the mac namespace, CONNS connections (default 64), DURATION seconds (default 30), ROUNDS
#     rounds (default 3) in the order agent, nginx, nginx, agent, ...; per side the median and range
#     of requests/s, of requests per server CPU-second and of the 99th percentile latency, and the
#     ratio of the medians. The client's CPU is read from its process and printed with each run: a
#     client above 90 % of its threads' cores is flagged, as its figure then measures the client.
#  2. a sweep over SWEEP connections (default "1 16 64 256 1024 4096", SWEEP_DURATION seconds each,
#     default 10, alternating which side goes first): requests/s, p99, socket errors per side, and
#     each side's rate against its own rate at 256 connections (SWEEP= skips);
#  3. 200 connections sending their header one byte per second while normal requests go on (SLOW=0
#     skips).
# Placement: with 4 usable CPUs or more (PIN=auto; PIN=1 always, PIN=0 never) the first CPU is left to
# the system, SERVER_SHARE per cent (default 45) of the rest run the server under test (the agent or
# nginx, never both at once) and the others the client; nginx then gets one worker per server CPU,
# which is what "auto" gives on a machine of that size. THREADS sets wrk's threads (default: one per
# client CPU). QUICK=1: 5 s runs, 3 rounds, 3 s sweep points.
#   bench/http_status.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
if [ "${QUICK:-0}" = 1 ]; then
  : "${DURATION:=5}" "${SWEEP_DURATION:=3}"
fi
duration=${DURATION:-30}
rounds=${ROUNDS:-3}
conns=${CONNS:-64}
sweep=${SWEEP-1 16 64 256 1024 4096}
sweep_duration=${SWEEP_DURATION:-10}
export OMBRIX_LINUX=$build
source "$root/tests/lib/cable.sh"
source "$root/bench/lib.sh"
bin=$(agent_binary)
slow=$build/bench/bench_http_slow_headers
if ! command -v nginx >/dev/null && [ -x /usr/sbin/nginx ]; then PATH=$PATH:/usr/sbin; fi
command -v wrk >/dev/null || apt-get install -y -qq wrk >/dev/null || { echo "wrk is needed"; exit 2; }
command -v nginx >/dev/null || apt-get install -y -qq nginx-light >/dev/null || { echo "nginx is needed"; exit 2; }
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"

bench_split_cpus
threads=${THREADS:-$([ "$CLIENT_NCPU" -gt 0 ] && echo "$CLIENT_NCPU" || echo $(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 )))}
workers=auto
[ "$SERVER_NCPU" -gt 0 ] && workers=$SERVER_NCPU
if [ -n "$SERVER_CPUS" ]; then
  placement="server CPUs $SERVER_CPUS, client CPUs $CLIENT_CPUS"
else
  placement="not pinned"
fi

cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
mkdir -p "$WORK/pd"
if [ -n "$SERVER_CPUS" ]; then
  start_agent taskset -c "$SERVER_CPUS" env ProgramData="$WORK/pd" LOCALAPPDATA="$WORK/user" USERPROFILE="$WORK/user" "$bin" run
else
  start_agent env ProgramData="$WORK/pd" LOCALAPPDATA="$WORK/user" USERPROFILE="$WORK/user" "$bin" run
fi
api=http://10.77.0.1:47800
for _ in $(seq 150); do
  inmac curl -s -o /dev/null --max-time 2 "$api/v1/status" && break
  sleep 0.2
done
body=$(inmac curl -s --max-time 2 "$api/v1/status") || { echo "the agent does not answer"; cat "$AGENT_LOG"; exit 1; }

printf '%s' "$body" >"$WORK/status.json"
cat >"$WORK/nginx.conf" <<CONF
user root;
worker_processes $workers;
worker_rlimit_nofile 65536;
daemon off;
pid $WORK/nginx.pid;
error_log $WORK/nginx.err;
events { worker_connections 16384; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 1000000;
  open_file_cache max=16 inactive=60s;
  open_file_cache_valid 60s;
  server {
    listen 10.77.0.1:47801 backlog=4096;
    location = /v1/status { default_type application/json; alias $WORK/status.json; }
  }
}
CONF
if [ -n "$SERVER_CPUS" ]; then
  inbox taskset -c "$SERVER_CPUS" nginx -c "$WORK/nginx.conf" &
else
  inbox nginx -c "$WORK/nginx.conf" &
fi
CABLE_PIDS+=($!)
ngx=http://10.77.0.1:47801
for _ in $(seq 50); do
  inmac curl -s -o /dev/null --max-time 1 "$ngx/v1/status" && break
  sleep 0.1
done
nbody=$(inmac curl -s --max-time 2 "$ngx/v1/status") || { echo "nginx does not answer"; cat "$WORK/nginx.err"; exit 1; }
[ "${#nbody}" = "${#body}" ] || { echo "nginx's body is ${#nbody} bytes, the agent's ${#body}"; exit 1; }
nginx_pids() { local m; m=$(cat "$WORK/nginx.pid"); echo "$m $(pgrep -P "$m" | tr '\n' ' ')" | tr -s ' ' ','; }
hz=$(getconf CLK_TCK)
echo "GET /v1/status body: ${#body} bytes; $(nproc) cores, $placement; wrk $threads threads; nginx worker_processes $workers"
echo "runs: ${conns} connections, ${duration}s each, $rounds rounds (agent, nginx, nginx, agent, ...)"

# wrk_ms FILE: the 99th percentile latency in milliseconds.
wrk_p99() {
  awk '$1 == "99%" { v = $2; u = v; sub(/[0-9.]+/, "", u); sub(/[a-z]+$/, "", v);
    f = (u == "us") ? 0.001 : (u == "ms") ? 1 : (u == "s") ? 1000 : (u == "m") ? 60000 : 1; printf "%.3f\n", v * f }' "$1"
}
wrk_rps() { awk '$1 == "Requests/sec:" {print $2}' "$1"; }
wrk_errors() {
  awk '/Socket errors:/ { gsub(/,/, ""); c += $4; r += $6; w += $8; t += $10 }
    /Non-2xx/ { n += $NF } END { printf "connect %d read %d write %d timeout %d non-2xx %d\n", c, r, w, t, n }' "$1"
}

# run NAME CONNS SECONDS: one wrk run against the side; sets rps, p99, srv_cps (requests per server
# CPU-second), cli_share (the client's CPU over its threads' time) and errs; prints one line.
run() {
  local name=$1 c=$2 d=$3 url pids t out s0 s1 cl_ticks ns0 ns1
  if [ "$name" = agent ]; then url=$api/v1/status pids=$AGENT_PID; else url=$ngx/v1/status pids=$(nginx_pids); fi
  t=$threads
  [ "$t" -gt "$c" ] && t=$c
  out=$WORK/wrk-$name-$c.txt
  s0=$(ticks "$pids")
  ns0=$(date +%s%N)
  cl_ticks=$(child_ticks "$out" on_cpus "$CLIENT_CPUS" ip netns exec "$MAC_NS" \
    wrk -t"$t" -c"$c" -d"${d}s" --timeout 5s --latency "$url")
  ns1=$(date +%s%N)
  s1=$(ticks "$pids")
  rps=$(wrk_rps "$out")
  p99=$(wrk_p99 "$out")
  errs=$(wrk_errors "$out")
  [ -n "$rps" ] || { echo "wrk gave no figure:"; cat "$out"; exit 1; }
  local wall srv
  wall=$(awk -v a="$ns0" -v b="$ns1" 'BEGIN {print (b - a) / 1e9}')
  srv=$(awk -v t=$((s1 - s0)) -v hz="$hz" 'BEGIN {print t / hz}')
  srv_cps=$(awk -v r="$rps" -v d="$d" -v s="$srv" 'BEGIN { if (s > 0) printf "%.0f\n", r * d / s; else print "-" }')
  cli_share=$(awk -v t="$cl_ticks" -v hz="$hz" -v w="$wall" -v n="$t" 'BEGIN {printf "%.0f\n", 100 * t / hz / w / n}')
  local flag=""
  [ "$cli_share" -ge 90 ] && flag="  CLIENT-BOUND"
  printf '  %-5s c=%-4d %9.0f req/s  p99 %8.2f ms  server CPU %5.1f s (%7s req/CPU-s)  client %d threads at %3d %%%s  %s\n' \
    "$name" "$c" "$rps" "$p99" "$srv" "$srv_cps" "$t" "$cli_share" "$flag" \
    "$(sed 's/connect 0 read 0 write 0 timeout 0 non-2xx 0//' <<<"$errs")"
}

a_rps=() n_rps=() a_cps=() n_cps=() a_p99=() n_p99=() a_cli=() n_cli=()
rss0=$(awk '$1 == "VmRSS:" {print $2}' "/proc/$AGENT_PID/status")
for round in $(seq "$rounds"); do
  echo "round $round"
  if [ $((round % 2)) = 1 ]; then order="agent nginx"; else order="nginx agent"; fi
  for side in $order; do
    run "$side" "$conns" "$duration"
    if [ "$side" = agent ]; then
      a_rps+=("$rps") a_cps+=("$srv_cps") a_p99+=("$p99") a_cli+=("$cli_share")
    else
      n_rps+=("$rps") n_cps+=("$srv_cps") n_p99+=("$p99") n_cli+=("$cli_share")
    fi
  done
done
st=/proc/$AGENT_PID/status
echo "median [min-max] of $rounds rounds, ${conns} connections:"
printf '  requests/s             agent %-24s nginx %s\n' "$(fig "${a_rps[@]}")" "$(fig "${n_rps[@]}")"
printf '  requests/server CPU-s  agent %-24s nginx %s\n' "$(fig "${a_cps[@]}")" "$(fig "${n_cps[@]}")"
printf '  p99 latency (ms)       agent %-24s nginx %s\n' "$(DIGITS=2 fig "${a_p99[@]}")" "$(DIGITS=2 fig "${n_p99[@]}")"
printf '  client CPU (%% of its threads) agent %s, nginx %s\n' "$(fig "${a_cli[@]}")" "$(fig "${n_cli[@]}")"
echo "  agent RSS: before $rss0 KiB, peak $(awk '$1 == "VmHWM:" {print $2}' "$st") KiB, after $(awk '$1 == "VmRSS:" {print $2}' "$st") KiB"
result_of "GET /v1/status req/s at $conns conns, agent/nginx" "${a_rps[*]}" "${n_rps[*]}"
result_of "GET /v1/status req per server CPU-s, agent/nginx" "${a_cps[*]}" "${n_cps[*]}"
result_of "GET /v1/status p99 at $conns conns, nginx/agent (>1: agent faster)" "${n_p99[*]}" "${a_p99[*]}"

if [ -n "$sweep" ]; then
  echo "--- sweep: ${sweep_duration}s per point and side, the first side alternating"
  declare -A s_rps s_p99 s_err
  i=0
  for c in $sweep; do
    if [ $((i % 2)) = 0 ]; then order="agent nginx"; else order="nginx agent"; fi
    i=$((i + 1))
    for side in $order; do
      run "$side" "$c" "$sweep_duration"
      s_rps[$side,$c]=$rps s_p99[$side,$c]=$p99
      s_err[$side,$c]=$(awk '{printf "%d/%d", $4, $8}' <<<"$errs")
    done
  done
  echo "  (errors: socket read errors / timeouts, as wrk counts them)"
  printf '  %-6s %12s %9s %9s %9s  %12s %9s %9s %9s\n' conns "agent req/s" "p99 ms" "vs c=256" errors \
    "nginx req/s" "p99 ms" "vs c=256" errors
  for c in $sweep; do
    printf '  %-6s %12.0f %9.2f %9s %9s  %12.0f %9.2f %9s %9s\n' "$c" "${s_rps[agent,$c]}" "${s_p99[agent,$c]}" \
      "$(ratio "${s_rps[agent,$c]}" "${s_rps[agent,256]:-}")" "${s_err[agent,$c]}" "${s_rps[nginx,$c]}" \
      "${s_p99[nginx,$c]}" "$(ratio "${s_rps[nginx,$c]}" "${s_rps[nginx,256]:-}")" "${s_err[nginx,$c]}"
  done
  for c in 1024 4096; do
    [ -n "${s_rps[agent,$c]:-}" ] && [ -n "${s_rps[agent,256]:-}" ] || continue
    r=$(ratio "${s_rps[agent,$c]}" "${s_rps[agent,256]}")
    result "GET /v1/status agent req/s at $c conns / at 256 (one run)" "$r" "$r" "$r"
  done
fi

if [ "${SLOW:-1}" = 0 ]; then
  :
elif [ -x "$slow" ]; then
  echo "--- 200 slow header senders (one byte per second) with normal requests alongside"
  inmac "$slow" 10.77.0.1 47800 200
else
  echo "no $slow: build the bench_http_slow_headers target for the slow-header run"
fi
exit 0
