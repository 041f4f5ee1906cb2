#!/usr/bin/env bash
# The Windows helper under Wine behind the Box API: the agent starts it in the user's session, the
# Mac's drop lands on the Wine user's Desktop byte-identical, whole and in pieces, the sendto command
# queues a file the Mac downloads, and ending the agent ends the helper.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
wine_cable_up curl sha256sum python3
mac_address
# Wine links the user's Desktop to the Linux home; the drop must land in this run's prefix only.
for d in "$WINEPREFIX"/drive_c/users/*/Desktop; do
  if [ -L "$d" ]; then rm -f "$d" && mkdir "$d"; fi
done
start_wine_agent
log=$AGENT_DATA_LOG

sha() { sha256sum "$1" | cut -d' ' -f1; }
member() { python3 -c 'import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])' "$2" "$1"; }
helper_up() { api_call mac GET /v1/user/status && [ "$status" == 200 ]; }

wait_api 90 || finish "$AGENT_LOG"
wait_for 40 helper_up && ok "the helper answers through the proxy: $body" || bad "no helper: $code $body"
user=$(member user "$body")
desktop=$WINEPREFIX/drive_c/users/$user/Desktop

head -c $((3 << 20)) /dev/urandom >"$WORK/drop.bin"
api_call mac POST /v1/user/drop '{"names":["drop.bin"]}'
[ "$status" = 200 ] && ok "drop begun: $body" || bad "drop: $code $body"
id=$(member id "$body")
got=$(inmac curl -s --max-time 60 -T "$WORK/drop.bin" "$API/v1/user/drop/$id/file?path=drop.bin")
[ "$got" = "{\"bytes\":$((3 << 20))}" ] && ok "uploaded" || bad "upload: $got"
api_call mac POST "/v1/user/drop/$id/finish"
[ "$status" = 200 ] && ok "finished" || bad "finish: $code $body"
final=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["dest"])' "$body" 2>/dev/null)
[ -f "$desktop/drop.bin" ] && [ "$(sha "$desktop/drop.bin")" = "$(sha "$WORK/drop.bin")" ] &&
  ok "on the Wine user's Desktop, byte-identical ($final)" || bad "not on $desktop: $(ls "$desktop" 2>&1)"

# The same file in two pieces, a short second piece refused on the way: the partial file is cut back
# and the right piece completes it.
api_call mac POST /v1/user/drop '{"names":["pieces.bin"]}'
id=$(member id "$body")
head -c $((1 << 20)) "$WORK/drop.bin" >"$WORK/piece1"
tail -c +$(((1 << 20) + 1)) "$WORK/drop.bin" >"$WORK/piece2"
piece() { inmac curl -s --max-time 60 -T "$1" -H "Content-Range: bytes $2/$((3 << 20))" "$API/v1/user/drop/$id/file?path=pieces.bin"; }
got=$(piece "$WORK/piece1" "0-$(((1 << 20) - 1))")
[ "$got" = "{\"have\":$((1 << 20))}" ] && ok "a first piece" || bad "first piece: $got"
got=$(piece "$WORK/piece1" "$((1 << 20))-$(((3 << 20) - 1))")
[ "$got" = '{"error":"the body is not as long as its range"}' ] && ok "a piece of the wrong length is refused" || bad "short piece: $got"
api_call mac GET "/v1/user/drop/$id/file?path=pieces.bin"
[ "$body" = "{\"have\":$((1 << 20))}" ] && ok "the box still holds the first piece" || bad "have: $body"
got=$(piece "$WORK/piece2" "$((1 << 20))-$(((3 << 20) - 1))")
[ "$got" = "{\"bytes\":$((3 << 20))}" ] && [ "$(sha "$desktop/pieces.bin")" = "$(sha "$WORK/drop.bin")" ] &&
  ok "the last piece puts it in place, byte-identical" || bad "last piece: $got"
api_call mac POST "/v1/user/drop/$id/finish"

cp "$WORK/drop.bin" "$WINE_DIR/send.bin"
if timeout 60 ip netns exec "$BOX_NS" wine "C:\\$WINE_FOLDER\\ombrix-agent.exe" sendto "C:\\$WINE_FOLDER\\send.bin" \
  >"$WORK/sendto.out" 2>&1; then ok "sendto queued"; else bad "sendto: $(cat "$WORK/sendto.out")"; fi
api_call mac GET /v1/user/outbox
oid=$(python3 -c 'import json,sys; i=json.loads(sys.argv[1])["items"]; print(i[0]["id"] if i else "")' "$body")
[ -n "$oid" ] && ok "listed: $body" || bad "outbox: $body"
inmac curl -s --max-time 60 -o "$WORK/down.bin" "$API/v1/user/outbox/$oid/file?path=send.bin"
[ "$(sha "$WORK/down.bin")" = "$(sha "$WORK/drop.bin")" ] && ok "downloaded byte-identical" || bad "download differs"

# This run's helpers only: other runs on the machine have their own folders.
helpers() { pgrep -f "$WINE_FOLDER.ombrix-agent.exe helper --port" >/dev/null; }
no_helpers() { ! helpers; }
helpers && ok "a helper process runs" || bad "no helper process seen"
coverage_settle
kill -9 "$AGENT_PID"
wait "$AGENT_PID" 2>/dev/null
wait_for 20 no_helpers && ok "ending the agent ended the helper" ||
  bad "a helper outlived the agent: $(pgrep -af "$WINE_FOLDER.ombrix-agent.exe helper --port")"

finish "$AGENT_LOG" "$log"
