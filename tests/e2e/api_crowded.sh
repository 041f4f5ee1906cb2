#!/usr/bin/env bash
# The Box API crowded by callers off the link. First 600 connections from another address each send
# one request and then stay: every one gets its 403 and is closed by the agent, and the Mac is served
# meanwhile. Then 600 connections from there that send nothing and stay: the Mac still gets in.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up busybox curl python3
mac_address
inbox ip addr add "$OTHER_ADDR/32" dev lo
start_linux_agent
log=$AGENT_DATA_LOG
wait_api 30 || exit 1

# crowd MODE COUNT SECONDS: opens COUNT connections from the other address (MODE request: each sends
# one request), watches them for at most SECONDS, then prints how many are open and how many the
# agent closed, and how many of those had a 403 first.
crowd() {
  inbox python3 - "$OTHER_ADDR" "$1" "$2" "$3" <<'PY'
import selectors, socket, sys, time
src, mode, count, hold = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
sel = selectors.DefaultSelector()
got = {}
for _ in range(count):
    s = socket.socket()
    s.bind((src, 0))
    s.settimeout(5)
    try:
        s.connect(("10.77.0.1", 47800))
    except OSError:
        s.close()
        continue
    if mode == "request":
        s.sendall(b"GET /v1/status HTTP/1.1\r\nHost: 10.77.0.1:47800\r\n\r\n")
    s.setblocking(False)
    sel.register(s, selectors.EVENT_READ)
    got[s] = b""
opened, closed, refused = len(got), 0, 0
deadline = time.time() + hold
while time.time() < deadline and got:
    for key, _ in sel.select(0.2):
        s = key.fileobj
        try:
            data = s.recv(65536)
        except OSError:
            data = b""
        if data:
            got[s] += data
            continue
        closed += 1
        refused += got[s].startswith(b"HTTP/1.1 403 ")
        sel.unregister(s)
        s.close()
        del got[s]
print(opened, closed, refused, flush=True)
PY
}

mac_status() { inmac curl -s -o /dev/null --max-time 3 -w '%{http_code}' "$API/v1/status"; }

crowd request 600 10 >"$WORK/crowd1" &
crowd_pid=$!
sleep 3
code=$(mac_status)
[ "$code" == 200 ] && ok "the Mac is served while 600 refused callers stay" || bad "the Mac got $code"
wait $crowd_pid
read -r opened closed refused <"$WORK/crowd1"
[ "$opened" == 600 ] && [ "$closed" == 600 ] && [ "$refused" == 600 ] &&
  ok "each refused connection got its 403 and was closed" || bad "opened $opened, closed $closed, with a 403 $refused"

crowd silent 600 4 >"$WORK/crowd2" &
crowd_pid=$!
sleep 2
code=$(mac_status)
[ "$code" == 200 ] && ok "the Mac is served while 600 silent callers fill the slots" || bad "the Mac got $code"
wait $crowd_pid
grep -q "api: too many connections (512); new ones from elsewhere are turned away" "$log" &&
  ok "reaching the cap logged" || bad "no cap line in the log"

finish "$log"
