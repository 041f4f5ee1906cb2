#!/usr/bin/env bash
# The diagnostics report and the box information in the simulated cable (needs root for the namespaces):
#  1. GET /v1/diagnostics with a 5 MiB agent.log and 2 MiB update.log, setup.log and Host/host.log:
#     time per report (curl, REPORTS sequential calls, default 20) and bytes the agent read per report
#     (rchar of /proc/PID/io over the calls, less an idle baseline of the same length);
#  2. wrk from the mac namespace, 64 connections, DURATION seconds (default 20): GET /v1/info, then
#     GET /v1/status in the same run; wrk with one thread per client CPU (WRK_THREADS to change), the
#     share of its cores it used printed beside its figures. With 4 usable CPUs or more (PIN=auto|1|0)
#     the agent and wrk run on CPUs of their own.
#   bench/diagnostics_info.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
duration=${DURATION:-20}
reports=${REPORTS:-20}
export OMBRIX_LINUX=$build
source "$root/tests/lib/cable.sh"
source "$root/bench/lib.sh"
bench_split_cpus
threads=$(wrk_threads)
bin=$(agent_binary)
command -v wrk >/dev/null || { echo "wrk is needed"; exit 2; }

# Logs of many short lines, as real logs are; agent.log stays just under its 5 MiB rotation limit.
fill() {
  local path=$1 bytes=$2
  mkdir -p "$(dirname "$path")"
  awk -v n="$bytes" 'BEGIN { line = "2026/12/20 10:00:00 host: a log line of a typical length for the report"; s = 0;
    while (s + length(line) + 1 <= n) { print line; s += length(line) + 1 } }' >"$path"
}
data=$CABLE_DATA/Ombrix
fill "$data/agent.log" $((5 * 1024 * 1024 - 4096))
fill "$data/update.log" $((2 * 1024 * 1024))
fill "$data/setup.log" $((2 * 1024 * 1024))
fill "$data/Host/host.log" $((2 * 1024 * 1024))

cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
start_agent ${SERVER_CPUS:+taskset -c "$SERVER_CPUS"} env ProgramData="$CABLE_DATA" "$bin" run
api=http://10.77.0.1:47800
for _ in $(seq 150); do
  inmac curl -s -o /dev/null --max-time 2 "$api/v1/status" && break
  sleep 0.2
done
inmac curl -s -o "$WORK/report.txt" --max-time 10 "$api/v1/diagnostics" || { echo "the agent does not answer"; exit 1; }
echo "report: $(wc -c <"$WORK/report.txt") bytes, $(wc -l <"$WORK/report.txt") lines; $(nproc) cores"

rchar() { awk '$1 == "rchar:" {print $2}' "/proc/$AGENT_PID/io"; }
# The same span of time without reports, for what the agent reads anyway (the sampler's /proc files).
start=$SECONDS; inmac bash -c "for i in \$(seq $reports); do curl -s -o /dev/null --max-time 10 $api/v1/status; done"
span=$((SECONDS - start + 1))
r0=$(rchar); sleep "$span"; r1=$(rchar); idle=$((r1 - r0))
r0=$(rchar)
inmac bash -c "for i in \$(seq $reports); do curl -s -o /dev/null --max-time 10 -w '%{time_total}\n' $api/v1/diagnostics; done" \
  >"$WORK/times.txt"
r1=$(rchar)
awk -v n="$reports" '{ s += $1; if ($1 > m) m = $1 } END { printf "GET /v1/diagnostics: %d reports, mean %.1f ms, max %.1f ms\n", n, s * 1000 / n, m * 1000 }' \
  "$WORK/times.txt"
echo "bytes read per report: $(( (r1 - r0 - idle) / reports )) (window per log $((2 * 1024 * 1024)), four logs; idle baseline $idle over ${span}s)"

echo "--- wrk -t$threads -c64 -d${duration}s GET /v1/info${SERVER_CPUS:+ (agent on CPUs $SERVER_CPUS, wrk on $CLIENT_CPUS)}"
wrk_run "$WORK/wrk-info.txt" "$threads" -c64 -d"${duration}s" "$api/v1/info"
cat "$WORK/wrk-info.txt"
echo "client CPU: $CLIENT_SHARE % of its threads' cores"
echo "--- wrk -t$threads -c64 -d${duration}s GET /v1/status"
wrk_run "$WORK/wrk-status.txt" "$threads" -c64 -d"${duration}s" "$api/v1/status"
cat "$WORK/wrk-status.txt"
echo "client CPU: $CLIENT_SHARE % of its threads' cores"
rps() { awk '$1 == "Requests/sec:" {print $2}' "$1"; }
echo "GET /v1/info $(rps "$WORK/wrk-info.txt") rps, GET /v1/status $(rps "$WORK/wrk-status.txt") rps"
