#!/usr/bin/env bash
# The Windows helper's clipboard under Wine with an X server, reached as the Mac reaches it: across the
# simulated cable, through the Box API, to the helper the agent starts in the user's session. The real
# Win32 clipboard code against a real X client (xclip); and the desktop routes as Wine answers them.
# First the "Send to" failure box on the same display.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
source "$(dirname "$0")/../lib/clipboard_x11.sh"
need_tool Xvfb xclip curl python3

# The display comes first: Wine's desktop process and the agent take it from the environment they start
# with, and the agent passes it on to the helper it starts.
x11_free_display || { echo "skipped: no free X display"; exit 77; }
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
# The "Send to" failure box on this display, from the Windows unit test that closes it itself.
box=$(timeout 60 ip netns exec "$BOX_NS" wine "$WINDOWS_BUILD/tests/test_helper.exe" --gtest_filter='ShowErrorWindows.*' 2>&1)
grep -q '^\[  PASSED  \] 1 test' <<<"$box" && ! grep -q SKIPPED <<<"$box" &&
  ok "the Send to failure box shows its text under \"Ombrix\" until closed" || bad "failure box: $box"
start_wine_agent

reach() { inmac curl -s --max-time 20 "$@"; }
helper_up() { [ "$(reach_code "$API/v1/user/status")" = 200 ]; }
wait_api 90 || finish "$AGENT_LOG"
wait_for 40 helper_up && ok "the helper answers through the Box API" || { bad "no helper"; finish "$AGENT_LOG" "$AGENT_DATA_LOG"; }
x11_helper_checks "$API/v1/user" "$WORK"

finish "$AGENT_LOG" "$AGENT_DATA_LOG" "$WINEPREFIX"/drive_c/users/*/AppData/Local/Ombrix/helper.log
