#!/usr/bin/env bash
# The helper behind the Box API in the simulated cable: the agent starts it in the console session,
# the Mac drops files and a nested folder through /v1/user/ beside existing Desktop items (compared by
# SHA-256), a cut upload leaves nothing, a file sent in pieces, the sendto command queues an item that the Mac lists, downloads
# whole and by range and confirms; a helper killed mid-upload is replaced with a new port and token
# and its partial file removed, and killing the agent leaves no helper.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up curl sha256sum python3
mac_address

export LOCALAPPDATA=$WORK/local APPDATA=$WORK/roaming USERPROFILE=$WORK/profile USERNAME=boxuser
desktop=$USERPROFILE/Desktop
mkdir -p "$desktop/Photos" "$LOCALAPPDATA"
echo old >"$desktop/report.pdf"
info=$LOCALAPPDATA/Ombrix/helper.json
hlog=$LOCALAPPDATA/Ombrix/helper.log
start_linux_agent
log=$AGENT_DATA_LOG

sha() { sha256sum "$1" | cut -d' ' -f1; }
same() { [ "$(sha "$1")" = "$(sha "$2")" ]; }
member() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$2" "$1"; }
helper_pids() {
  local d
  for d in $(inbox ip netns pids "$BOX_NS" 2>/dev/null); do
    tr '\0' ' ' 2>/dev/null <"/proc/$d/cmdline" | grep -q " helper --port " && echo "$d"
  done
}
upload() {  # upload FILE PATH-QUERY: PUT from the Mac through the proxy; sets $body
  body=$(inmac curl -s --max-time 60 -T "$1" "$API/v1/user/drop/$id/file?path=$2")
}

wait_api 30 || finish "$AGENT_LOG"
wait_log "helper: started in session 1" 20 && ok "the helper started in the console session" || bad "no helper start"
wait_for 10 test -s "$info" || bad "no helper.json"
api_call mac GET /v1/user/status
expect "status through the proxy" "200 application/json" '{"ok":true,"user":"boxuser"}'

# A drop of two files and a nested folder, names colliding with the Desktop's.
head -c $((8 << 20)) /dev/urandom >"$WORK/report.bin"
head -c 70000 /dev/urandom >"$WORK/nested.bin"
api_call mac POST /v1/user/drop '{"names":["report.pdf","Photos","notes.txt"]}'
[ "$status" = 200 ] && ok "drop begun" || bad "drop begin: $code $body"
id=$(member id "$body")
[ "$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["names"])' "$body")" = "['report (2).pdf', 'Photos (2)', 'notes.txt']" ] &&
  ok "final names beside the Desktop's items" || bad "names: $body"
upload "$WORK/report.bin" report.pdf
[ "$body" = "{\"bytes\":$((8 << 20))}" ] && ok "large file through the proxy" || bad "upload: $body"
upload "$WORK/nested.bin" "Photos%2F2024%2Fa.bin"
[ "$body" = '{"bytes":70000}' ] && ok "nested file" || bad "nested upload: $body"
echo hi >"$WORK/notes.txt"
upload "$WORK/notes.txt" notes.txt
api_call mac POST "/v1/user/drop/$id/dir?path=Photos/Empty"
expect "empty folder" "200 application/json" '{"ok":true}'
api_call mac POST "/v1/user/drop/$id/finish"
[ "$status" = 200 ] && ok "drop finished" || bad "finish: $code $body"
same "$WORK/report.bin" "$desktop/report (2).pdf" && ok "large file byte-identical" || bad "large file differs"
same "$WORK/nested.bin" "$desktop/Photos (2)/2024/a.bin" && ok "nested file byte-identical" || bad "nested file differs"
same "$WORK/notes.txt" "$desktop/notes.txt" && ok "third file byte-identical" || bad "notes.txt differs"
[ -d "$desktop/Photos (2)/Empty" ] && [ "$(cat "$desktop/report.pdf")" = old ] && ok "folder made, old file untouched" ||
  bad "Desktop: $(ls -R "$desktop")"

# An upload whose client is killed mid-body leaves neither the partial nor the final file.
api_call mac POST /v1/user/drop '{"names":["cut.bin"]}'
id=$(member id "$body")
ip netns exec "$MAC_NS" curl -s --max-time 60 --limit-rate 1M -T "$WORK/report.bin" "$API/v1/user/drop/$id/file?path=cut.bin" >/dev/null &
cutter=$!
wait_for 10 test -e "$desktop/cut.bin.ombrix-partial" && ok "cut upload under way" || bad "cut upload never started"
kill -9 "$cutter" 2>/dev/null
wait "$cutter" 2>/dev/null
wait_for 10 test ! -e "$desktop/cut.bin.ombrix-partial" && [ ! -e "$desktop/cut.bin" ] && ok "cut upload left nothing" ||
  bad "after the cut: $(ls "$desktop" | tr "\n" " ") $(ls -l "$desktop"/cut.bin* 2>&1)"

# A file in pieces through the proxy: the box says how much it holds, and the last piece puts it in place.
api_call mac POST /v1/user/drop '{"names":["pieces.bin"]}'
id=$(member id "$body")
head -c 2000 "$WORK/report.bin" >"$WORK/pieces.bin"
head -c 1000 "$WORK/pieces.bin" >"$WORK/piece1"
tail -c 1000 "$WORK/pieces.bin" >"$WORK/piece2"
body=$(inmac curl -s --max-time 30 -T "$WORK/piece1" -H "Content-Range: bytes 0-999/2000" "$API/v1/user/drop/$id/file?path=pieces.bin")
[ "$body" = '{"have":1000}' ] && ok "a first piece through the proxy" || bad "first piece: $body"
api_call mac GET "/v1/user/drop/$id/file?path=pieces.bin"
expect "how much the box holds, through the proxy" "200 application/json" '{"have":1000}'
body=$(inmac curl -s --max-time 30 -T "$WORK/piece2" -H "Content-Range: bytes 1000-1999/2000" "$API/v1/user/drop/$id/file?path=pieces.bin")
[ "$body" = '{"bytes":2000}' ] && same "$WORK/pieces.bin" "$desktop/pieces.bin" && ok "the last piece puts the file in place" ||
  bad "last piece: $body"
api_call mac POST "/v1/user/drop/$id/finish"
[ "$status" = 200 ] && ok "the pieced drop finished" || bad "finish: $code $body"

# The outbox: sendto on the box, the Mac lists, downloads whole and by range, confirms.
mkdir -p "$WORK/send/Album"
cp "$WORK/nested.bin" "$WORK/send/Album/n.bin"
if inbox "$AGENT" sendto "$WORK/report.bin" "$WORK/send/Album"; then ok "sendto queued"; else bad "sendto failed"; fi
api_call mac GET /v1/user/outbox
oid=$(python3 -c 'import json,sys; i=json.loads(sys.argv[1])["items"]; print(i[0]["id"] if len(i)==1 else "")' "$body")
[ -n "$oid" ] && grep -qF '"files":[{"path":"report.bin","size":8388608},{"path":"Album/n.bin","size":70000}]' <<<"$body" &&
  ok "the Mac lists the item" || bad "outbox: $body"
inmac curl -s --max-time 60 -o "$WORK/down.bin" "$API/v1/user/outbox/$oid/file?path=report.bin"
same "$WORK/report.bin" "$WORK/down.bin" && ok "downloaded whole" || bad "download differs"
inmac curl -s --max-time 10 -H "Range: bytes=0-9" -o "$WORK/range.bin" -w '%{http_code}' \
  "$API/v1/user/outbox/$oid/file?path=Album%2Fn.bin" >"$WORK/range.code"
[ "$(cat "$WORK/range.code")" = 206 ] && [ "$(sha "$WORK/range.bin")" = "$(head -c 10 "$WORK/nested.bin" | sha256sum | cut -d' ' -f1)" ] &&
  ok "downloaded by range" || bad "range: $(cat "$WORK/range.code")"
api_call mac POST "/v1/user/outbox/$oid/done"
expect "confirmed" "200 application/json" '{"ok":true}'
api_call mac GET /v1/user/outbox
expect "the outbox is empty again" "200 application/json" '{"items":[]}'

# A killed helper is replaced within about 12 s with a new port and token; the old token is refused.
# It is killed mid-upload: the Mac is told that its connection ended, and the new helper removes the
# partial file it left.
api_call mac POST /v1/user/drop '{"names":["half.bin"]}'
id=$(member id "$body")
ip netns exec "$MAC_NS" curl -s --max-time 60 --limit-rate 1M -T "$WORK/report.bin" \
  "$API/v1/user/drop/$id/file?path=half.bin" >"$WORK/half.reply" 2>&1 &
halfway=$!
wait_for 10 test -e "$desktop/half.bin.ombrix-partial" && ok "an upload under way" || bad "the upload never started"
old=$(cat "$info")
old_token=$(member token "$old")
kill -9 $(helper_pids) 2>/dev/null
wait "$halfway" 2>/dev/null
grep -qF '"the Ombrix Helper on the box did not answer: the connection ended before a reply: ' "$WORK/half.reply" &&
  ok "the Mac is told the helper's connection ended" || bad "the Mac was told: $(cat "$WORK/half.reply")"
wait_log "helper: exited; starting it again" 15 && ok "the exit was noticed" || bad "exit not noticed"
two_starts() { [ "$(count_log 'helper: started in session 1')" -ge 2 ]; }
wait_for 15 two_starts && ok "a new helper started" || bad "no new helper"
wait_for 5 bash -c "[ -s '$info' ] && [ \"\$(cat '$info')\" != '$old' ]" && ok "new port and token" || bad "helper.json: $(cat "$info")"
new_port=$(member port "$(cat "$info")")
[ "$new_port" != "$(member port "$old")" ] || bad "the port did not change"
got=$(inbox curl -s --max-time 5 -H "X-Ombrix-Token: $old_token" "http://127.0.0.1:$new_port/status")
[ "$got" = '{"error":"bad token"}' ] && ok "the old token gets 403" || bad "old token: $got"
proxied_status() { [ "$(mac_curl "$API/v1/user/status")" = '{"ok":true,"user":"boxuser"}' ]; }
wait_for 10 proxied_status && ok "the proxy reaches the new helper" || bad "proxy after the restart"
wait_for 10 test ! -e "$desktop/half.bin.ombrix-partial" && [ ! -e "$desktop/half.bin" ] &&
  ok "the new helper removed the partial file the killed one left" || bad "after the restart: $(ls "$desktop" | tr "\n" " ")"

# Killing the agent leaves no helper behind.
survivor=$(helper_pids)
kill -9 "$AGENT_PID"
wait "$AGENT_PID" 2>/dev/null
wait_for 10 bash -c "! kill -0 $survivor 2>/dev/null || grep -q Z /proc/$survivor/stat" && ok "no helper outlives the agent" ||
  bad "helper $survivor still runs"

finish "$AGENT_LOG" "$log" "$hlog"
