#!/usr/bin/env bash
# The debug packet capture over the simulated cable: a short capture while the Mac sends to the watched
# ports, calls the API and asks for an address; the file holds the watched traffic and nothing else.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up busybox curl dumpcap tshark
mac_address
start_linux_agent
log=$AGENT_DATA_LOG

wait_api 30 || exit 1

api_call mac POST /v1/debug/capture '{"seconds": 301}'
expect "too long a capture" "400 application/json" '{"error":"seconds must be 1 to 300"}'

api_call mac POST /v1/debug/capture '{"seconds": 3}'
[ "$status" == 202 ] && grep -q '"capturing":true' <<<"$body" && ok "capture started: $body" || bad "start: $code $body"
until=$(json_member until "$body")
api_call mac POST /v1/debug/capture '{"seconds": 3}'
expect "a second start" "409 application/json" "{\"error\":\"a capture is already running\",\"until\":$until}"
api_call mac GET /v1/debug/capture/latest
expect "fetch while running" "409 application/json" "{\"error\":\"capture still running\",\"until\":$until}"

# The capture program holds none of the agent's sockets: the API's listener could not be opened again
# while it runs (after a link flap or an agent restart) if it did.
listener_inode=$(inbox awk '$2 == "01004D0A:BAB8" && $4 == "0A" { print $10 }' /proc/net/tcp)
agent_sockets=$(for l in /proc/"$AGENT_PID"/fd/*; do readlink "$l"; done 2>/dev/null | grep '^socket:' | sort -u)
capture_pid=""
for d in /proc/[0-9]*; do
  [ "$(awk '$1 == "PPid:" { print $2 }' "$d/status" 2>/dev/null)" = "$AGENT_PID" ] || continue
  case "$(readlink "$d/exe" 2>/dev/null)" in */dumpcap | */tcpdump) capture_pid=${d#/proc/} ;; esac
done
if [ -z "$capture_pid" ] || [ -z "$listener_inode" ]; then
  bad "capture program ($capture_pid) or API listener ($listener_inode) not found"
else
  shared=$(for l in /proc/"$capture_pid"/fd/*; do readlink "$l"; done 2>/dev/null | grep -Fx -f <(echo "$agent_sockets"))
  if [ -z "$shared" ] && [ -n "$agent_sockets" ]; then
    ok "the capture program holds none of the agent's sockets (the listener among them)"
  else
    bad "the capture program holds the agent's sockets: $shared"
  fi
  grep -qx "socket:\[$listener_inode\]" <<<"$agent_sockets" && ok "the API listener is the agent's" || bad "listener not seen"
fi

# The Mac's traffic while the capture records: datagrams to two watched ports, API calls, a DHCP exchange.
sleep 1
( timeout 10 ip netns exec "$MAC_NS" busybox udhcpc -f -q -n -t 3 -T 1 -i "$MAC_IF" -s /bin/true >/dev/null 2>&1
  echo $? >"$WORK/udhcpc.rc" ) &
dhcp_pid=$!
inmac bash -c 'for i in 1 2 3 4 5 6 7 8; do
    echo "probe 48110 $i" >/dev/udp/10.77.0.1/48110
    echo "probe 48098 $i" >/dev/udp/10.77.0.1/48098
    sleep 0.2
  done' 2>/dev/null
for i in 1 2 3; do api_call mac GET /v1/status; done
wait $dhcp_pid
[ "$(cat "$WORK/udhcpc.rc")" == 0 ] && ok "the Mac got a lease during the capture" || bad "no lease during the capture"

fetch_status() { inmac curl -s --max-time 5 -o /dev/null -w '%{http_code}' "$API/v1/debug/capture/latest"; }
done_capturing() { [ "$(fetch_status)" != 409 ]; }
wait_for 20 done_capturing || bad "the capture did not end within 20 s"
file=$WORK/capture.pcapng
inmac curl -s --max-time 10 -D "$WORK/capture.headers" -o "$file" "$API/v1/debug/capture/latest"
heads=$(tr -d '\r' <"$WORK/capture.headers")
grep -q "^HTTP/1.1 200" <<<"$heads" && ok "capture fetched" || bad "fetch: $heads $(cat "$file")"
grep -qx 'Content-Disposition: attachment; filename="ombrix-capture.pcapng"' <<<"$heads" && ok "download name" ||
  bad "headers: $heads"
[ "$(head -c 4 "$file" | od -An -tx1 | tr -d ' \n')" == 0a0d0d0a ] && ok "a pcapng file" || bad "not pcapng"
grep -qE "debug: packet capture for 3 s \(ports \[48110 48098 48099 48100\]\) requested by 10\.77\.0\.2:[0-9]+" "$log" &&
  ok "request logged" || bad "no request line"
grep -qE "debug: capture saved to .*/debug/capture.pcapng" "$log" && ok "result logged" || bad "no saved line"

count() { tshark -r "$file" -Y "$1" 2>/dev/null | wc -l; }
n10=$(count "udp.dstport == 48110 && ip.src == 10.77.0.2")
n98=$(count "udp.dstport == 48098 && ip.src == 10.77.0.2")
[ "$n10" -ge 1 ] && [ "$n98" -ge 1 ] && ok "watched ports: $n10 on 48110, $n98 on 48098" ||
  bad "watched ports: $n10 on 48110, $n98 on 48098"
[ "$(count "tcp.port == 47800")" == 0 ] && ok "no API traffic" || bad "API traffic captured"
[ "$(count "bootp || dhcp")" == 0 ] && ok "no DHCP" || bad "DHCP captured"
all=$(count "frame")
[ "$all" == $((n10 + n98)) ] && ok "only the watched traffic ($all packets)" || bad "$all packets, $((n10 + n98)) watched"

# The file stays and can be fetched again.
got=$(fetch_status)
[ "$got" == 200 ] && ok "fetched again" || bad "second fetch: $got"

finish "$log"
