#!/usr/bin/env bash
# A drop sent in pieces against the same drop sent whole: ombrix-mac on the Mac's side sends a SIZE
# file (default 1 GiB) through the Box API to the helper, into a tmpfs Desktop (needs root for the
# namespaces and the tmpfs), in 64 MiB pieces (the default) and in one PUT (--whole), alternating,
# ROUNDS times (default 5). Prints each round's rates and the median ratio against the goal (pieces at
# least 0.95 x whole).
#   bench/drop_ranged.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
size=${SIZE:-1G}
rounds=${ROUNDS:-5}
export OMBRIX_LINUX=$build
source "$root/tests/lib/cable.sh"
bin=$(agent_binary)
client=$build/tools/mac/ombrix-mac
[ -x "$client" ] || { echo "no ombrix-mac at $client"; exit 2; }

desk=$WORK/user/Desktop
cable_before_cleanup() { mountpoint -q "$desk" && umount "$desk"; }
cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
mkdir -p "$desk" "$WORK/user/local" "$WORK/pd"
bytes=$(numfmt --from=iec "$size")
mount -t tmpfs -o size=$((bytes * 3 + (64 << 20))) tmpfs "$desk"
mkdir -p "$desk/.src"
head -c "$bytes" /dev/urandom >"$desk/.src/drop.bin"  # read from memory by the client
start_agent env ProgramData="$WORK/pd" LOCALAPPDATA="$WORK/user/local" USERPROFILE="$WORK/user" "$bin" run
api=http://10.77.0.1:47800
wait_for 30 bash -c "ip netns exec $MAC_NS curl -sf --max-time 2 $api/v1/user/status >/dev/null" ||
  { echo "the helper does not answer through the agent"; cat "$AGENT_LOG"; exit 1; }
echo "$(nproc) cores; $size, $rounds round(s)"

# The seconds one drop took; a failed one ends the benchmark.
timed() {
  local t0 t1
  t0=$(date +%s.%N)
  inmac "$client" drop "$@" "$desk/.src/drop.bin" >"$WORK/client.out" 2>&1 || { echo "drop failed: $(cat "$WORK/client.out")" >&2; exit 1; }
  t1=$(date +%s.%N)
  cmp -s "$desk/.src/drop.bin" "$desk/drop.bin" || { echo "the dropped file differs" >&2; exit 1; }
  rm -f "$desk/drop.bin"
  python3 -c "print(float('$t1') - float('$t0'))"
}
rate() { awk -v b="$bytes" -v t="$1" 'BEGIN {printf "%.0f", b / t / 1048576}'; }
(void=$(timed --whole)) 2>/dev/null  # a warm-up: the page cache and the helper's first drop
whole=() pieces=()
for r in $(seq "$rounds"); do
  if [ $((r % 2)) -eq 1 ]; then  # the order alternates, so that neither always follows the other
    t_whole=$(timed --whole); t_pieces=$(timed)
  else
    t_pieces=$(timed); t_whole=$(timed --whole)
  fi
  whole+=("$(rate "$t_whole")") pieces+=("$(rate "$t_pieces")")
  printf 'round %d: whole %s MiB/s, in 64 MiB pieces %s MiB/s\n' "$r" "${whole[-1]}" "${pieces[-1]}"
done
python3 -c 'import sys, statistics as s; a=[float(x) for x in sys.argv[1].split()]; b=[float(x) for x in sys.argv[2].split()]
print("pieces / whole, median ratio: %.2f (goal >= 0.95)" % s.median([x / y for x, y in zip(a, b)]))' "${pieces[*]}" "${whole[*]}"
