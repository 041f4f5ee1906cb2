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
source "$(dirname "$0")/../lib/clipboard_x11.sh"
need_tool Xvfb xclip curl python3
wine_console_up helper-x11 helper
work=$WINE_WORK

x11_free_display || { echo "skipped: no free X display"; exit 77; }
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.txt" 2>&1 &
WINE_PIDS+=("$!")
export DISPLAY=$display
wait_for 20 xclip -selection clipboard -o >/dev/null 2>&1 </dev/null || wait_for 10 test -e "/tmp/.X11-unix/X${display#:}"

token=0123456789abcdef0123456789abcdef0123456789abcdef
port=$((47000 + RANDOM % 800))
export LOCALAPPDATA=$(winepath -w "$work" 2>/dev/null | tr -d '\r')
wine "$WINE_EXE" helper --port "$port" --token "$token" --parent 0 >"$work/helper.txt" 2>&1 &
WINE_PIDS+=("$!")
reach() { curl -s --max-time 20 -H "X-Ombrix-Token: $token" "$@"; }
up() { reach -o /dev/null "http://127.0.0.1:$port/status"; }
wait_for 60 up || { bad "helper answers"; finish "$work/helper.txt"; }

x11_helper_checks "http://127.0.0.1:$port" "$work"

finish "$work/helper.txt" "$work"/*/helper.log
