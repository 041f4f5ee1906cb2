#!/usr/bin/env bash
# The clipboard and links behind the Box API in the simulated cable: the Mac sets a text and a picture
# through /v1/user/clipboard and reads each back after another change, a poll with the returned seq gets
# 204; an open-url call reaches a recording xdg-open first on the search path with the link byte for byte
# (never through a shell), and a file: link is refused.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up curl python3 base64
mac_address

export LOCALAPPDATA=$WORK/local USERPROFILE=$WORK/profile USERNAME=boxuser
mkdir -p "$LOCALAPPDATA" "$USERPROFILE" "$WORK/bin"
cat >"$WORK/bin/xdg-open" <<SCRIPT
#!/bin/sh
{ printf '%s\n' "\$#"; printf '%s' "\$1"; } >"$WORK/opened.tmp" && mv "$WORK/opened.tmp" "$WORK/opened"
SCRIPT
chmod 755 "$WORK/bin/xdg-open"
# The helper starts with a login's search path, /usr/local/bin first: in a mount namespace of the agent's
# own, that folder is this run's, holding the recording xdg-open (the machine's own stays untouched).
mkdir -p "$CABLE_DATA"
AGENT_DATA_LOG=$CABLE_DATA/Ombrix/agent.log
start_agent env ProgramData="$CABLE_DATA" LOCALAPPDATA="$LOCALAPPDATA" USERPROFILE="$USERPROFILE" \
  unshare -m --propagation private sh -c 'mount --bind "$0" /usr/local/bin && exec "$1" run' "$WORK/bin" "$AGENT"
seq_of() { json_number seq "$1"; }

wait_api 30 || finish "$AGENT_LOG"
wait_log "helper: started in session 1" 20 && ok "the helper started" || bad "no helper start"
poll 100 0.2 inmac curl -sf -o /dev/null --max-time 2 "$API/v1/user/status" || bad "the helper answers through the proxy"

api_call mac GET /v1/user/clipboard
first=$(seq_of "$body")
[ "$status" = 200 ] && [ "$body" = "{\"seq\":$first}" ] && ok "first poll learns the seq only" || bad "first poll: $code $body"

# A text, then a picture; each read back after the other change.
api_call mac POST /v1/user/clipboard '{"type":"text","text":"caf\u00e9 \ud83d\ude00 ; $(x)"}'
textseq=$(seq_of "$body")
[ "$status" = 200 ] && [ -n "$textseq" ] && [ "$textseq" != "$first" ] && ok "text set: seq $textseq" || bad "text set: $code $body"
api_call mac GET "/v1/user/clipboard?since=$textseq"
[ "$status" = 204 ] && [ -z "$body" ] && ok "poll with the returned seq gets 204" || bad "poll after set: $code $body"

python3 - "$WORK/pic.png" <<'PY'
import struct, sys, zlib
w, h = 4, 3
raw = b''.join(b'\0' + b''.join(bytes([x * 60, y * 100, 7, 255 - x * 10 - y]) for x in range(w)) for y in range(h))
chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
open(sys.argv[1], 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 6, 0, 0, 0))
                              + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
PY
pic=$(base64 -w0 "$WORK/pic.png")
api_call mac POST /v1/user/clipboard "{\"type\":\"png\",\"png\":\"$pic\"}"
picseq=$(seq_of "$body")
[ "$status" = 200 ] && [ -n "$picseq" ] && ok "picture set: seq $picseq" || bad "picture set: $code $body"
api_call mac GET "/v1/user/clipboard?since=$textseq"
expect "the picture read back" "200 application/json" "{\"seq\":$picseq,\"type\":\"png\",\"png\":\"$pic\"}"
api_call mac POST /v1/user/clipboard '{"type":"text","text":"caf\u00e9 \ud83d\ude00 ; $(x)"}'
againseq=$(seq_of "$body")
api_call mac GET "/v1/user/clipboard?since=$picseq"
expect "the text read back after the picture" "200 application/json" "{\"seq\":$againseq,\"type\":\"text\",\"text\":\"café 😀 ; \$(x)\"}"
api_call mac POST /v1/user/clipboard '{"type":"gif"}'
expect "another type is refused" "400 application/json" '{"error":"type must be text or png"}'

# Links.
link='https://example.com/a b;c$(touch /tmp/ombrix-pwned)`id`'"'"'q'"'"'"d"&x=1|y'
data=$(python3 -c 'import json,sys; print(json.dumps({"url": sys.argv[1]}))' "$link")
api_call mac POST /v1/user/open-url "$data"
expect "open-url answers" "200 application/json" '{"ok":true}'
wait_for 10 test -e "$WORK/opened" || bad "xdg-open was not started"
[ "$(cat "$WORK/opened")" = "1
$link" ] && ok "xdg-open got the link as its one argument, byte for byte" || bad "xdg-open got: $(cat "$WORK/opened" 2>&1)"
[ ! -e /tmp/ombrix-pwned ] && ok "no shell ran the link" || { bad "a shell ran the link"; rm -f /tmp/ombrix-pwned; }
rm -f "$WORK/opened"
api_call mac POST /v1/user/open-url '{"url":"file:///etc/passwd"}'
expect "a file: link is refused" "400 application/json" '{"error":"only web and mail links can be opened"}'
sleep 0.5
[ ! -e "$WORK/opened" ] && ok "nothing opened for the file: link" || bad "the file: link reached xdg-open"

finish "$AGENT_LOG" "$LOCALAPPDATA/Ombrix/helper.log"
