#!/usr/bin/env bash
# The Windows helper's clipboard under Wine with an X server, on a machine without root: the helper
# started by hand and reached on loopback, the real Win32 clipboard code against a real X client (xclip);
# and the desktop routes as Wine answers them. With root, helper_clipboard_x11.sh checks the same through
# the Box API and the agent's helper, and this one steps aside.
set -uo pipefail
if [ "$(id -u)" -eq 0 ]; then
  echo "skipped: with root the Box API test covers this"
  exit 77
fi
source "$(dirname "$0")/../lib/wine.sh"
need_tool Xvfb xclip curl python3
wine_console_up helper-x11 helper
work=$WINE_WORK

display=""
for n in $(seq 90 140); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; break; }
done
[ -n "$display" ] || { echo "skipped: no free X display"; exit 77; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.txt" 2>&1 &
WINE_PIDS+=("$!")
export DISPLAY=$display
wait_for 20 xclip -selection clipboard -o >/dev/null 2>&1 </dev/null || wait_for 10 test -e "/tmp/.X11-unix/X${display#:}"

token=0123456789abcdef0123456789abcdef0123456789abcdef
port=$((47000 + RANDOM % 800))
export LOCALAPPDATA=$(winepath -w "$work" 2>/dev/null | tr -d '\r')
wine "$WINE_EXE" helper --port "$port" --token "$token" --parent 0 >"$work/helper.txt" 2>&1 &
WINE_PIDS+=("$!")
api() { curl -s --max-time 20 -H "X-Ombrix-Token: $token" "$@"; }
up() { api -o /dev/null "http://127.0.0.1:$port/status"; }
wait_for 60 up || { bad "helper answers"; finish "$work/helper.txt"; }

json_field() { python3 -c 'import json,sys; v=json.load(sys.stdin).get(sys.argv[1]); print("" if v is None else v)' "$1"; }

# X side sets a UTF-8 text with non-ASCII characters; the Mac reads it.
text='grüße – 中文 ✓'
printf '%s' "$text" | xclip -selection clipboard -i
seq=$(api "http://127.0.0.1:$port/clipboard" | json_field seq)
got=""
read_text() { got=$(api "http://127.0.0.1:$port/clipboard?since=1" | json_field text); [ "$got" = "$text" ]; }
if wait_for 10 read_text; then ok "text set by xclip reaches the Mac"; else bad "text set by xclip reaches the Mac (got '$got')"; fi
check "a poll with the current seq gets 204" test "$(api -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/clipboard?since=$seq")" = 204

# The Mac posts a text; the X side reads it.
posted='from the Mac: ½ ∞ 😀'
body=$(python3 -c 'import json,sys; print(json.dumps({"type":"text","text":sys.argv[1]}))' "$posted")
reply=$(api -d "$body" "http://127.0.0.1:$port/clipboard")
newseq=$(printf '%s' "$reply" | json_field seq)
check "posting text answers a seq" test -n "$newseq"
check "a poll with the posted seq gets 204" test "$(api -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/clipboard?since=$newseq")" = 204
xread() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$posted" ]; }
check "xclip reads the text the Mac posted" wait_for 10 xread

# The Mac posts a picture; the X side reads a PNG with the same pixels.
python3 "$wine_lib/small_png.py" "$work/sent.png"
body=$(python3 -c 'import base64,json,sys; print(json.dumps({"type":"png","png":base64.b64encode(open(sys.argv[1],"rb").read()).decode()}))' "$work/sent.png")
check "posting a picture answers 200" test "$(api -o /dev/null -w '%{http_code}' -d "$body" "http://127.0.0.1:$port/clipboard")" = 200
xpng() { xclip -selection clipboard -t image/png -o >"$work/got.png" 2>/dev/null && cmp -s "$work/sent.png" "$work/got.png"; }
check "xclip reads the picture as the PNG the Mac sent" wait_for 10 xpng
targets=$(xclip -selection clipboard -t TARGETS -o 2>/dev/null | tr '\n' ' ')
echo "X targets offered: $targets"
# And the Mac reads back what it posted after another change.
body=$(python3 -c 'import json; print(json.dumps({"type":"text","text":"between"}))')
api -o /dev/null -d "$body" "http://127.0.0.1:$port/clipboard"
api -o /dev/null -d "$(python3 -c 'import base64,json,sys; print(json.dumps({"type":"png","png":base64.b64encode(open(sys.argv[1],"rb").read()).decode()}))' "$work/sent.png")" "http://127.0.0.1:$port/clipboard"
back=$(api "http://127.0.0.1:$port/clipboard?since=1")
check "the Mac reads its picture back as png" test "$(printf '%s' "$back" | json_field type)" = png
check "with the same bytes" test "$(printf '%s' "$back" | json_field png)" = "$(base64 -w0 "$work/sent.png")"

# The desktop routes as Wine answers them.
cursor=$(api "http://127.0.0.1:$port/cursor")
echo "cursor: $cursor"
check "cursor answers visible true or false" grep -qE '^\{"visible":(true|false)\}$' <<<"$cursor"
code() { api -o /dev/null -w '%{http_code}' "$@"; }
xinput="$(api "http://127.0.0.1:$port/xinput") $(code "http://127.0.0.1:$port/xinput")"
echo "xinput: $xinput"
off='"connected":false,"packet":0,"buttons":0,"lt":0,"rt":0,"lx":0,"ly":0,"rx":0,"ry":0'
expected="{\"controllers\":[{\"index\":0,$off},{\"index\":1,$off},{\"index\":2,$off},{\"index\":3,$off}]} 200"
check "xinput answers four disconnected slots" test "$xinput" = "$expected"
wall="$(api -X POST "http://127.0.0.1:$port/wallpaper/refresh") $(code -X POST "http://127.0.0.1:$port/wallpaper/refresh")"
echo "wallpaper refresh: $wall"
check "wallpaper refresh answers 200 with the screens" grep -qE '^\{"wallpaper":"[^"]*","screens":"[^"]+"\} 200$' <<<"$wall"
status=$(api "http://127.0.0.1:$port/wallpaper")
check "wallpaper history holds the refresh" grep -q '"reason":"asked by Ombrix"' <<<"$status"

finish "$work/helper.txt" "$work"/*/helper.log
