# The clipboard and desktop checks of the Windows helper under Wine with an X server, made from the
# Mac's side against a real X client (xclip) on DISPLAY; sourced after checks.sh.
#   x11_free_display           sets display to a free X display, or returns 1
#   x11_helper_checks BASE WORK  the checks against the helper's routes under BASE (/clipboard,
#                              /cursor, /xinput, /wallpaper), through the caller's `reach` (curl's
#                              arguments, with whatever the way to the helper needs); files in WORK
x11_lib=$(dirname "${BASH_SOURCE[0]}")

x11_free_display() {
  local n
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=":$n"; return 0; }
  done
  return 1
}

json_field() { python3 -c 'import json,sys; v=json.load(sys.stdin).get(sys.argv[1]); print("" if v is None else v)' "$1"; }
reach_code() { reach -o /dev/null -w '%{http_code}' "$@"; }

x11_helper_checks() {
  local base=$1 work=$2 clip=$1/clipboard
  local text posted body seq newseq back cursor xinput off expected wall got
  # X side sets a UTF-8 text with non-ASCII characters; the Mac reads it.
  text='grüße – 中文 ✓'
  printf '%s' "$text" | xclip -selection clipboard -i
  got=""
  read_text() { got=$(reach "$clip?since=1" | json_field text); [ "$got" = "$text" ]; }
  if wait_for 10 read_text; then ok "text set by xclip reaches the Mac"; else bad "text set by xclip reaches the Mac (got '$got')"; fi
  seq=$(reach "$clip" | json_field seq)
  check "a poll with the current seq gets 204" test "$(reach_code "$clip?since=$seq")" = 204

  # The Mac posts a text; the X side reads it.
  posted='from the Mac: ½ ∞ 😀'
  body=$(python3 -c 'import json,sys; print(json.dumps({"type":"text","text":sys.argv[1]}))' "$posted")
  newseq=$(reach -d "$body" "$clip" | json_field seq)
  check "posting text answers a seq" test -n "$newseq"
  check "a poll with the posted seq gets 204" test "$(reach_code "$clip?since=$newseq")" = 204
  xread() { [ "$(xclip -selection clipboard -o 2>/dev/null)" = "$posted" ]; }
  check "xclip reads the text the Mac posted" wait_for 10 xread

  # The Mac posts a picture; the X side reads a PNG with the same pixels.
  python3 "$x11_lib/small_png.py" "$work/sent.png"
  body=$(python3 -c 'import base64,json,sys; print(json.dumps({"type":"png","png":base64.b64encode(open(sys.argv[1],"rb").read()).decode()}))' "$work/sent.png")
  check "posting a picture answers 200" test "$(reach_code -d "$body" "$clip")" = 200
  xpng() { xclip -selection clipboard -t image/png -o >"$work/got.png" 2>/dev/null && cmp -s "$work/sent.png" "$work/got.png"; }
  check "xclip reads the picture as the PNG the Mac sent" wait_for 10 xpng
  echo "X targets offered: $(xclip -selection clipboard -t TARGETS -o 2>/dev/null | tr '\n' ' ')"
  # And the Mac reads back what it posted after another change.
  reach -o /dev/null -d '{"type":"text","text":"between"}' "$clip"
  reach -o /dev/null -d "$body" "$clip"
  back=$(reach "$clip?since=1")
  check "the Mac reads its picture back as png" test "$(printf '%s' "$back" | json_field type)" = png
  check "with the same bytes" test "$(printf '%s' "$back" | json_field png)" = "$(base64 -w0 "$work/sent.png")"

  # The desktop routes as Wine answers them.
  cursor=$(reach "$base/cursor")
  echo "cursor: $cursor"
  check "cursor answers visible true or false" grep -qE '^\{"visible":(true|false)\}$' <<<"$cursor"
  xinput="$(reach "$base/xinput") $(reach_code "$base/xinput")"
  echo "xinput: $xinput"
  off='"connected":false,"packet":0,"buttons":0,"lt":0,"rt":0,"lx":0,"ly":0,"rx":0,"ry":0'
  expected="{\"controllers\":[{\"index\":0,$off},{\"index\":1,$off},{\"index\":2,$off},{\"index\":3,$off}]} 200"
  check "xinput answers four disconnected slots" test "$xinput" = "$expected"
  wall="$(reach -X POST "$base/wallpaper/refresh") $(reach_code -X POST "$base/wallpaper/refresh")"
  echo "wallpaper refresh: $wall"
  check "wallpaper refresh answers 200 with the screens" grep -qE '^\{"wallpaper":"[^"]*","screens":"[^"]+"\} 200$' <<<"$wall"
  check "wallpaper history holds the refresh" grep -q '"reason":"asked by Ombrix"' <<<"$(reach "$base/wallpaper")"
}
