#!/usr/bin/env bash
# The stand-in host's video test under a crowd: N callers (32 by default) ask at once for the longest
# test (600 frames at 3840x2160) and give up after 2 s. Prints how many were refused as busy, the host's
# peak resident memory, and the CPU seconds it spent after the last caller had gone.
# Targets: all but one refused, peak RSS within one frame's working set (under 64 MiB), no more than
# a few hundredths of a CPU second after the callers have gone.
# Usage: bench/host_video_test.sh [callers] (the host from OMBRIX_LINUX, else build/linux)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
host=${OMBRIX_LINUX:-$root/build/linux}/tools/host/ombrix-host
callers=${1:-32}
[ -x "$host" ] || { echo "host_video_test: no host at $host (build it with scripts/build.sh linux)" >&2; exit 1; }
command -v curl >/dev/null || { echo "host_video_test: curl is needed" >&2; exit 1; }

data=$(mktemp -d /tmp/ombrix-video-bench.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null
  jobs -p | xargs -r kill -TERM 2>/dev/null
  wait 2>/dev/null
  rm -rf "$data"
}
trap cleanup EXIT

"$host" --health 127.0.0.1:0 --data "$data" &
pid=$!
port=""
for _ in $(seq 100); do
  port=$(sed -nE 's/.*serving its control API on 127\.0\.0\.1:([0-9]+).*/\1/p' "$data/host.log" 2>/dev/null | tail -1)
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "host_video_test: the host did not start" >&2; exit 1; }

hz=$(getconf CLK_TCK)
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
for i in $(seq "$callers"); do
  curl -s --max-time 2 -o /dev/null -w '%{http_code}\n' \
    "http://127.0.0.1:$port/video-test?frames=600&width=3840&height=2160" >"$data/caller.$i" &
done
wait $(jobs -p | grep -v "^$pid$") 2>/dev/null || true
after=$(ticks)
sleep 3
late=$(($(ticks) - after))
busy=$(cat "$data"/caller.* | grep -c '^409$' || true)
peak=$(awk '$1 == "VmHWM:" {print $2}' "/proc/$pid/status")
echo "callers: $callers, refused as busy: $busy"
echo "peak RSS: $((peak / 1024)) MiB"
echo "CPU after the callers had gone: $(awk -v t="$late" -v hz="$hz" 'BEGIN {printf "%.2f", t / hz}') s"

