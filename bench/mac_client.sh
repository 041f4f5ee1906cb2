#!/usr/bin/env bash
# ombrix-mac against curl making the same calls, on the simulated cable (needs root for the namespaces
# and the tmpfs folders). A SIZE file (default 1 GiB) is dropped (POST /v1/user/drop, PUT .../file,
# POST .../finish) and fetched from the outbox (GET /v1/user/outbox, GET .../file, POST .../done), by
# the client and by curl in turn, ROUNDS times (default 3). Both sides' files sit on tmpfs, so the disk
# is not measured. Prints each round's rates and the median ratios against the goal (at least 0.95 x
# curl's rate), the CPU time each client spends, and the client's peak RSS.
#   bench/mac_client.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
size=${SIZE:-1G}
rounds=${ROUNDS:-3}
export OMBRIX_LINUX=$build
source "$root/tests/lib/cable.sh"
bin=$(agent_binary)
client=$build/tools/mac/ombrix-mac
[ -x "$client" ] || { echo "no ombrix-mac at $client"; exit 2; }
bytes=$(numfmt --from=iec "$size")

desk=$WORK/user/Desktop
got=$WORK/got
cable_before_cleanup() {
  mountpoint -q "$desk" && umount "$desk"
  mountpoint -q "$got" && umount "$got"
}
cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
mkdir -p "$desk" "$got" "$WORK/user/local" "$WORK/pd"
mount -t tmpfs -o size=$((bytes * 2 + (64 << 20))) tmpfs "$desk"
mount -t tmpfs -o size=$((bytes * 2 + (64 << 20))) tmpfs "$got"
head -c "$bytes" /dev/urandom >"$got/source.bin"   # what the Mac drops
head -c "$bytes" /dev/urandom >"$desk/send.bin"    # what the box sends
start_agent env ProgramData="$WORK/pd" LOCALAPPDATA="$WORK/user/local" USERPROFILE="$WORK/user" "$bin" run
api=http://10.77.0.1:47800
wait_for 30 bash -c "ip netns exec $MAC_NS curl -sf --max-time 2 $api/v1/user/status >/dev/null" ||
  { echo "the helper does not answer through the agent"; cat "$AGENT_LOG"; exit 1; }
echo "$(nproc) cores; $size, $rounds round(s)"

now() { date +%s.%N; }
rate() { awk -v b="$bytes" -v t="$1" 'BEGIN {printf "%.0f", b / t / 1048576}'; }
die() { echo "$*" >&2; exit 1; }
queue() {  # queues send.bin in the outbox; prints the item's id
  inbox env LOCALAPPDATA="$WORK/user/local" "$bin" sendto "$desk/send.bin" >/dev/null || die "sendto failed"
  inmac curl -s "$api/v1/user/outbox" | sed -nE 's/.*"id":"(o[0-9]+)".*/\1/p' | tail -1
}
client_drop() {
  local t0 t1 out
  t0=$(now)
  out=$(inmac /usr/bin/time -f 'rss %M cpu %U %S' "$client" drop "$got/source.bin" 2>&1) || die "client drop: $out"
  t1=$(now)
  sed -nE 's/^rss ([0-9]+) .*/\1/p' <<<"$out" >>"$WORK/rss"
  sed -nE 's/^rss [0-9]+ cpu ([0-9.]+) ([0-9.]+)/\1 + \2/p' <<<"$out" | bc >>"$WORK/cpu.client_drop"
  rm -f "$desk/source.bin"
  echo "$t1 - $t0" | bc
}
curl_drop() {
  local t0 t1 body id code
  t0=$(now)
  body=$(inmac curl -s -X POST --data '{"names":["source.bin"]}' "$api/v1/user/drop")
  id=$(sed -nE 's/.*"id":"([^"]+)".*/\1/p' <<<"$body")
  code=$(inmac /usr/bin/time -f '%U + %S' -o "$WORK/t" curl -s -o /dev/null -w '%{http_code}' -T "$got/source.bin" \
    "$api/v1/user/drop/$id/file?path=source.bin")
  bc <"$WORK/t" >>"$WORK/cpu.curl_drop"
  inmac curl -s -X POST "$api/v1/user/drop/$id/finish" >/dev/null
  t1=$(now)
  [ "$code" = 200 ] || die "curl drop: $code"
  rm -f "$desk/source.bin"
  echo "$t1 - $t0" | bc
}
client_fetch() {
  local oid t0 t1 out
  oid=$(queue)
  t0=$(now)
  out=$(inmac /usr/bin/time -f 'rss %M cpu %U %S' "$client" fetch "$oid" "$got/c" 2>&1) || die "client fetch: $out"
  t1=$(now)
  sed -nE 's/^rss ([0-9]+) .*/\1/p' <<<"$out" >>"$WORK/rss"
  sed -nE 's/^rss [0-9]+ cpu ([0-9.]+) ([0-9.]+)/\1 + \2/p' <<<"$out" | bc >>"$WORK/cpu.client_fetch"
  rm -rf "$got/c"
  echo "$t1 - $t0" | bc
}
curl_fetch() {
  local oid t0 t1 code
  oid=$(queue)
  t0=$(now)
  inmac curl -s "$api/v1/user/outbox" >/dev/null
  code=$(inmac /usr/bin/time -f '%U + %S' -o "$WORK/t" curl -s -o "$got/curl.bin" -w '%{http_code}' \
    "$api/v1/user/outbox/$oid/file?path=send.bin")
  bc <"$WORK/t" >>"$WORK/cpu.curl_fetch"
  inmac curl -s -X POST "$api/v1/user/outbox/$oid/done" >/dev/null
  t1=$(now)
  [ "$code" = 200 ] || die "curl fetch: $code"
  rm -f "$got/curl.bin"
  echo "$t1 - $t0" | bc
}
command -v bc >/dev/null || die "bc is needed"
[ -x /usr/bin/time ] || die "/usr/bin/time is needed"
# One untimed drop and fetch each first: the first gigabyte into fresh tmpfs pages runs slower for
# whoever comes first.
client_drop >/dev/null; curl_drop >/dev/null; client_fetch >/dev/null; curl_fetch >/dev/null
cd_=() cu_=() cf_=() uf_=()
for r in $(seq "$rounds"); do
  # Alternate who goes first, so neither always meets a warm or a cold page cache.
  if [ $((r % 2)) -eq 1 ]; then a=$(client_drop); b=$(curl_drop); c=$(client_fetch); d=$(curl_fetch)
  else b=$(curl_drop); a=$(client_drop); d=$(curl_fetch); c=$(client_fetch); fi
  cd_+=("$(rate "$a")") cu_+=("$(rate "$b")") cf_+=("$(rate "$c")") uf_+=("$(rate "$d")")
  printf 'round %d: drop client %s MiB/s, curl %s MiB/s; fetch client %s MiB/s, curl %s MiB/s\n' "$r" \
    "${cd_[-1]}" "${cu_[-1]}" "${cf_[-1]}" "${uf_[-1]}"
done
median_ratio() {
  python3 -c 'import sys, statistics as s; a=[float(x) for x in sys.argv[1].split()]; b=[float(x) for x in sys.argv[2].split()]
print("%.2f (client %s MiB/s, curl %s MiB/s)" % (s.median([x / y for x, y in zip(a, b)]), s.median(a), s.median(b)))' "$1" "$2"
}
echo "drop, client / curl, median ratio: $(median_ratio "${cd_[*]}" "${cu_[*]}") (goal >= 0.95)"
echo "fetch, client / curl, median ratio: $(median_ratio "${cf_[*]}" "${uf_[*]}") (goal >= 0.95)"
# On a busy machine the rates wander; the CPU a transfer costs its client wanders less.
med() { python3 -c 'import sys, statistics as s; print("%.2f" % s.median(float(x) for x in open(sys.argv[1])))' "$WORK/cpu.$1"; }
echo "client CPU, median s: drop client $(med client_drop), curl $(med curl_drop); fetch client $(med client_fetch), curl $(med curl_fetch)"
echo "client peak RSS: $(( $(sort -n "$WORK/rss" | tail -1) / 1024 )) MiB"
