#!/usr/bin/env bash
# The Windows helper's clipboard under Wine with an X server, reached as the Mac reaches it: across the
# simulated cable, through the Box API, to the helper the agent starts in the user's session. The real
# Win32 clipboard code against a real X client (xclip); and the desktop routes as Wine answers them.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
need_tool Xvfb xclip curl python3

# The display comes first: Wine's desktop process and the agent take it from the environment they start
# with, and the agent passes it on to the helper it starts.
display=""
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { echo "skipped: no free X display"; exit 77; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$WORK/xvfb.txt" 2>&1 &
CABLE_PIDS+=($!)
wait_for 20 env DISPLAY=$display xclip -selection clipboard -o >/dev/null 2>&1 </dev/null ||
  wait_for 10 test -e "/tmp/.X11-unix/X${display#:}"

# The prefix boots without the display; only the agent is started with it, as on a desktop where the
# agent is run from a terminal. Whatever reaches the X server from the helper came through the agent.
wine_cable_up
timeout 60 ip netns exec "$BOX_NS" wineserver -w 2>/dev/null
export DISPLAY=$display
mac_address
start_wine_agent

mac() { inmac curl -s --max-time 20 "$@"; }
code() { mac -o /dev/null -w '%{http_code}' "$@"; }
helper_up() { [ "$(code "$API/v1/user/status")" = 200 ]; }
wait_api 90 || finish "$AGENT_LOG"
wait_for 40 helper_up && ok "the helper answers through the Box API" || { bad "no helper"; finish "$AGENT_LOG" "$AGENT_DATA_LOG"; }
clip=$API/v1/user/clipboard

json_field() { python3 -c 'import json,sys; v=json.load(sys.stdin).get(sys.argv[1]); print("" if v is None else v)' "$1"; }

# X side sets a UTF-8 text with non-ASCII characters; the Mac reads it.
text='grüße – 中文 ✓'
printf '%s' "$text" | xclip -selection clipboard -i
got=""
read_text() { got=$(mac "$clip?since=1" | json_field text); [ "$got" = "$text" ]; }
if wait_for 10 read_text; then ok "text set by xclip reaches the Mac"; else bad "text set by xclip reaches the Mac (got '$got')"; fi
seq=$(mac "$clip" | json_field seq)
check "a poll with the current seq gets 204" test "$(code "$clip?since=$seq")" = 204

# The Mac posts a text; the X side reads it.
posted='from the Mac: ½ ∞ 😀'
body=$(python3 -c 'import json,sys; print(json.dumps({"type":"text","text":sys.argv[1]}))' "$posted")
newseq=$(mac -d "$body" "$clip" | json_field seq)
check "posting text answers a seq" test -n "$newseq"
check "a poll with the posted seq gets 204" test "$(code "$clip?since=$newseq")" = 204
xread() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$posted" ]; }
check "xclip reads the text the Mac posted" wait_for 10 xread

# The Mac posts a picture; the X side reads a PNG with the same pixels.
python3 "$cable_lib/small_png.py" "$WORK/sent.png"
pngbody=$(python3 -c 'import base64,json,sys; print(json.dumps({"type":"png","png":base64.b64encode(open(sys.argv[1],"rb").read()).decode()}))' "$WORK/sent.png")
check "posting a picture answers 200" test "$(code -d "$pngbody" "$clip")" = 200
xpng() { xclip -selection clipboard -t image/png -o >"$WORK/got.png" 2>/dev/null && cmp -s "$WORK/sent.png" "$WORK/got.png"; }
check "xclip reads the picture as the PNG the Mac sent" wait_for 10 xpng
echo "X targets offered: $(xclip -selection clipboard -t TARGETS -o 2>/dev/null | tr '\n' ' ')"
# And the Mac reads back what it posted after another change.
mac -o /dev/null -d '{"type":"text","text":"between"}' "$clip"
mac -o /dev/null -d "$pngbody" "$clip"
back=$(mac "$clip?since=1")
check "the Mac reads its picture back as png" test "$(printf '%s' "$back" | json_field type)" = png
check "with the same bytes" test "$(printf '%s' "$back" | json_field png)" = "$(base64 -w0 "$WORK/sent.png")"

# The desktop routes as Wine answers them.
cursor=$(mac "$API/v1/user/cursor")
echo "cursor: $cursor"
check "cursor answers visible true or false" grep -qE '^\{"visible":(true|false)\}$' <<<"$cursor"
xinput="$(mac "$API/v1/user/xinput") $(code "$API/v1/user/xinput")"
echo "xinput: $xinput"
off='"connected":false,"packet":0,"buttons":0,"lt":0,"rt":0,"lx":0,"ly":0,"rx":0,"ry":0'
expected="{\"controllers\":[{\"index\":0,$off},{\"index\":1,$off},{\"index\":2,$off},{\"index\":3,$off}]} 200"
check "xinput answers four disconnected slots" test "$xinput" = "$expected"
wall="$(mac -X POST "$API/v1/user/wallpaper/refresh") $(code -X POST "$API/v1/user/wallpaper/refresh")"
echo "wallpaper refresh: $wall"
check "wallpaper refresh answers 200 with the screens" grep -qE '^\{"wallpaper":"[^"]*","screens":"[^"]+"\} 200$' <<<"$wall"
check "wallpaper history holds the refresh" grep -q '"reason":"asked by Ombrix"' <<<"$(mac "$API/v1/user/wallpaper")"

finish "$AGENT_LOG" "$AGENT_DATA_LOG" "$WINEPREFIX"/drive_c/users/*/AppData/Local/Ombrix/helper.log
