#!/usr/bin/env bash
# A large drop from ombrix-mac that is cut and goes on: a 1 GiB file sent in pieces, the Mac's link
# taken down at about half and brought back, then a second one whose helper is killed at about half
# (the agent starts a new one, which takes the open drop over). Each time the client goes on from
# what the box holds, the file arrives byte-identical (SHA-256), and the bytes the Mac sent over the
# link in all stay within 1.1 times the file.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up sha256sum python3 tc
mac_client_box

size=$((1 << 30))
sha() { sha256sum "$1" | cut -d' ' -f1; }
tx_bytes() { inmac cat "/sys/class/net/$MAC_IF/statistics/tx_bytes"; }
helper_pids() {
  local d
  for d in $(inbox ip netns pids "$BOX_NS" 2>/dev/null); do
    tr '\0' ' ' 2>/dev/null <"/proc/$d/cmdline" | grep -q " helper --port " && echo "$d"
  done
}
held() { stat -c %s "$1" 2>/dev/null || echo 0; }
half_there() { [ "$(held "$1")" -ge $((size / 2)) ]; }

wait_api 30 || finish "$AGENT_LOG"
helper_up() { [ "$(mac_curl "$API/v1/user/status")" = '{"ok":true,"user":"boxuser"}' ]; }
wait_for 20 helper_up && ok "the helper answers through the agent" || bad "no helper behind the agent"
[ $failures -eq 0 ] || finish "$AGENT_LOG" "$hlog"

head -c "$size" /dev/urandom >"$WORK/movie.mov"
want=$(sha "$WORK/movie.mov")
# Slow enough that "about half" can be caught: about 20 s for the file.
inmac tc qdisc add dev "$MAC_IF" root tbf rate 400mbit burst 256kb latency 500ms

# drop_cut NAME ACTION: drops the file under NAME, runs ACTION once the box holds half of it, and
# checks that the client went on and the file arrived whole.
drop_cut() {
  local name=$1 action=$2 tx0 sent client rc
  ln -f "$WORK/movie.mov" "$WORK/$name" 2>/dev/null || cp "$WORK/movie.mov" "$WORK/$name"
  tx0=$(tx_bytes)
  inmac "$CLIENT" drop "$WORK/$name" >"$WORK/$name.out" 2>"$WORK/$name.err" &
  client=$!
  if wait_for 120 half_there "$desktop/$name.ombrix-partial"; then ok "$name: half of it is on the box"
  else bad "$name: the box never held half: $(ls -l "$desktop")"; fi
  $action
  poll 1800 0.1 exited "$client" || { bad "$name: the client still runs"; kill -9 "$client"; }
  wait "$client"
  rc=$?
  [ $rc -eq 0 ] && ok "$name: the client ended well" || bad "$name: rc $rc $(cat "$WORK/$name.out" "$WORK/$name.err")"
  grep -q "^$name: going on from " "$WORK/$name.out" && ok "$name: it said where it went on: $(grep -o 'going on from .*' "$WORK/$name.out" | head -1)" ||
    bad "$name: no resume line: $(tr '\r' '\n' <"$WORK/$name.out" | tail -5)"
  [ "$(sha "$desktop/$name")" = "$want" ] && ok "$name: byte-identical" || bad "$name: differs ($(held "$desktop/$name") bytes)"
  [ ! -e "$desktop/$name.ombrix-partial" ] && ok "$name: no partial file left" || bad "$name: a partial file is left"
  sent=$(( $(tx_bytes) - tx0 ))
  echo "     $name: $sent bytes sent over the link for $size ($(python3 -c "print('%.3f' % ($sent / $size))") x)"
  [ "$sent" -le $((size * 11 / 10)) ] && ok "$name: at most 1.1 x the file sent" || bad "$name: $sent bytes sent"
}

link_down_and_up() {
  inmac ip link set "$MAC_IF" down
  wait_log 'link: Thunderbolt adapter gone or down' 10 && ok "the box saw the link go" || bad "the box did not see the link go"
  sleep 2
  inmac ip link set "$MAC_IF" up
}
drop_cut cable.mov link_down_and_up

kill_helper() {
  local pids
  pids=$(helper_pids)
  [ -n "$pids" ] && kill -9 $pids
  wait_log "helper: exited; starting it again" 15 && ok "the agent saw the helper go" || bad "helper exit not noticed"
}
drop_cut helper.mov kill_helper
grep -q "helper: took over 1 open drop(s) an earlier helper left" "$hlog" && ok "the new helper took the drop over" ||
  bad "no take-over in the helper's log"

finish "$AGENT_LOG" "$hlog"
