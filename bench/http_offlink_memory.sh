#!/usr/bin/env bash
# The agent's memory under large requests in the simulated cable (needs root for the namespaces):
# COUNT (default 400) connections at once each send a request of FIELDS (default 50,000) header fields,
# about 600 KB, and read the reply. Once from an address off the box link (answered 403), once from
# the Mac's own address. For each it prints the agent's resident memory before, at its peak and 3 s
# after the last reply, and how the replies went.
#   bench/http_offlink_memory.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
count=${COUNT:-400}
fields=${FIELDS:-50000}
export OMBRIX_LINUX=$build
source "$root/tests/lib/cable.sh"
bin=$(agent_binary)
[ -x "$bin" ] || { echo "no agent at $bin"; exit 2; }

cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
# A caller from elsewhere: an address of the documentation range, routed over the same cable.
inmac ip addr add 192.0.2.20/32 dev "$MAC_IF"
api=http://10.77.0.1:47800

cat >"$WORK/flood.py" <<'PY'
import selectors, socket, sys, time
src, count, fields = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
head = b"GET /v1/info HTTP/1.1\r\nHost: 10.77.0.1:47800\r\n"
req = head + b"".join(b"X-%05d: v\r\n" % i for i in range(fields)) + b"\r\n"
sel = selectors.DefaultSelector()
state = {}
for _ in range(count):
    s = socket.socket()
    s.bind((src, 0))
    s.setblocking(False)
    s.connect_ex(("10.77.0.1", 47800))
    state[s] = {"sent": 0, "got": b""}
    sel.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
statuses = {}
deadline = time.time() + 120
while state and time.time() < deadline:
    for key, ev in sel.select(timeout=1):
        s, st = key.fileobj, state[key.fileobj]
        done = False
        try:
            if ev & selectors.EVENT_WRITE and st["sent"] < len(req):
                st["sent"] += s.send(req[st["sent"]:st["sent"] + 65536])
                if st["sent"] == len(req):
                    sel.modify(s, selectors.EVENT_READ)
            if ev & selectors.EVENT_READ:
                b = s.recv(65536)
                st["got"] += b
                done = not b
        except (BrokenPipeError, ConnectionResetError):
            done = True
        if done:
            line = st["got"].split(b"\r\n", 1)[0].decode(errors="replace") or "(no reply)"
            statuses[line] = statuses.get(line, 0) + 1
            sel.unregister(s)
            s.close()
            del state[s]
if state:
    statuses["(unfinished)"] = len(state)
print(f"  {count} requests of {len(req)} bytes ({fields} fields) from {src}: " +
      ", ".join(f"{n} x {k}" for k, n in sorted(statuses.items())))
PY

field() { awk -v k="$1:" '$1 == k {printf "%.1f", $2 / 1024}' "/proc/$AGENT_PID/status"; }

run() {  # run TITLE SOURCE
  rm -rf "$WORK/pd"
  mkdir -p "$WORK/pd"
  start_agent env ProgramData="$WORK/pd" LOCALAPPDATA="$WORK/user" USERPROFILE="$WORK/user" "$bin" run
  for _ in $(seq 150); do
    inmac curl -s -o /dev/null --max-time 2 "$api/v1/status" && break
    sleep 0.2
  done
  inmac curl -s -o /dev/null --max-time 2 "$api/v1/status" || { echo "the agent does not answer"; cat "$AGENT_LOG"; exit 1; }
  inbox ip route replace 192.0.2.20/32 dev tb0
  local before
  before=$(field VmRSS)
  echo "$1:"
  inmac python3 "$WORK/flood.py" "$2" "$count" "$fields"
  sleep 3
  echo "  agent RSS: before $before MiB, peak $(field VmHWM) MiB, 3 s after $(field VmRSS) MiB"
  kill -TERM "$AGENT_PID"
  for _ in $(seq 100); do kill -0 "$AGENT_PID" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$AGENT_PID" 2>/dev/null
  wait "$AGENT_PID" 2>/dev/null
}

echo "agent: $bin"
run "off the link" 192.0.2.20
run "on the link (the Mac's address)" 10.77.0.2
