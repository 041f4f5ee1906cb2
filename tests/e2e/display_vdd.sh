#!/usr/bin/env bash
# The virtual display end to end on the simulated cable, with the stand-in driver: the start-up fix of
# the driver's settings file (rates, HDR) and the HDR fallback, the Mac adding a size, and the driver's
# logs and display report.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
source "$(dirname "$0")/../lib/vdd.sh"
linux_cable_up curl
mac_address
VDD=$LINUX_BUILD/src/ombrix-vdd
[ -x "$VDD" ] || { echo "skipped: no stand-in driver at $VDD"; exit 77; }
# The Linux build's stand-in for C:\VirtualDisplayDriver: beside the data directory.
FOLDER=$CABLE_DATA/VirtualDisplayDriver
SETTINGS=$FOLDER/vdd_settings.xml
MARKER=$CABLE_DATA/Ombrix/vdd-hdr-failed
mkdir -p "$FOLDER"

# A settings file with CR LF and a byte order mark: rates 60 and 144, HDR off, the eight kept sizes.
write_settings() {
  {
    printf '\xef\xbb\xbf<?xml version="1.0" encoding="utf-8"?>\r\n<vdd_settings>\r\n    <global>\r\n'
    printf '\t\t<g_refresh_rate>60</g_refresh_rate>\r\n\t\t<g_refresh_rate>144</g_refresh_rate>\r\n'
    printf '    </global>\r\n'
    vdd_settings_rest 1920x1080 2560x1440 3840x2160 1920x1200 2560x1600 1280x800 1440x900 2880x1800
  } >"$SETTINGS"
}
starts() { sed -nE 's/.*"starts": *([0-9]+).*/\1/p' "$FOLDER/ombrix-vdd-state.json" 2>/dev/null || echo 0; }
rates() { grep -o '<g_refresh_rate>[0-9]*</g_refresh_rate>' "$SETTINGS" | tr -dc '0-9\n' | tr '\n' ' '; }
stop_agent() {
  kill "$AGENT_PID" 2>/dev/null
  ended "$AGENT_PID" 100 || bad "the agent ends on SIGTERM"
}
updated_hdr_on='display: virtual display settings updated \(refresh rates \[60 120\], at most 20 sizes, HDR true\)'
not_back='display: the virtual monitor did not come back with HDR on; turning HDR off again'

# 1. Rates 60 and 144 and HDR off: both fixed with one write and one reload; the monitor stays.
write_settings
head_bytes=$(head -c 120 "$SETTINGS" | od -An -tx1)
start_linux_agent
wait_log "$updated_hdr_on" 20 && ok "start-up fix logged" || bad "no settings-updated line"
[ "$(rates)" == "60 120 " ] && ok "rates 60 120" || bad "rates: $(rates)"
grep -q '<HDRPlus>true</HDRPlus>' "$SETTINGS" && ok "HDR switched on" || bad "HDR not on"
[ "$(starts)" == 1 ] && ok "the device restarted once" || bad "device starts: $(starts)"
[ "$(head -c 120 "$SETTINGS" | od -An -tx1)" == "$head_bytes" ] && ok "bytes before the rates unchanged" ||
  bad "the file's start changed"
[ "$(grep -c $'^\t\t<g_refresh_rate>\\(60\\|120\\)</g_refresh_rate>\r$' "$SETTINGS")" == 2 ] &&
  ok "rates written with CR LF and two tabs" || bad "rates' layout"
sleep 7  # past the six-second check
[ -e "$MARKER" ] && bad "marker written although the monitor came back" || ok "no marker: the monitor came back"
grep -q '<HDRPlus>true</HDRPlus>' "$SETTINGS" && ok "HDR stays on" || bad "HDR turned off"

# 2. The Mac adds a size: in the file, one reload; the same again changes nothing.
wait_api 30 || exit 1
api_call mac POST /v1/display/mode '{"width": 3456, "height": 2234}'
expect "POST /v1/display/mode" "200 application/json" '{"added":true,"count":1}'
grep -q '<width>3456</width>' "$SETTINGS" && grep -q '<height>2234</height>' "$SETTINGS" && ok "size in the file" ||
  bad "size missing from the file"
[ "$(starts)" == 2 ] && ok "the device restarted once for the size" || bad "device starts: $(starts)"
grep -q 'display: added 1 size(s) to the virtual display, 9 listed (requested by 10.77.0.2:' "$AGENT_LOG" &&
  ok "size logged with the caller" || bad "no added-size line"
api_call mac POST /v1/display/mode '{"width": 3456, "height": 2234}'
expect "the same size again" "200 application/json" '{"added":false,"count":0}'
[ "$(starts)" == 2 ] && ok "no reload for a listed size" || bad "device starts: $(starts)"
api_call mac POST /v1/display/mode '{"width": 3457, "height": 2234}'
expect "an odd width" "400 application/json" '{"error":"width and height must be even, 640 to 7680"}'

# 3. The driver's logs and the display report.
api_call mac GET /v1/debug/vdd-log
[ "$status" == 200 ] && grep -qF "===== $FOLDER/vdd_driver.log" <<<"$body" && grep -q "device started (start 2)" <<<"$body" &&
  ok "driver log shown" || bad "vdd-log: $code $body"
api_call mac GET /v1/debug/displays
if [ "$code" == "200 text/plain; charset=utf-8" ] && grep -q "^VDD by MTT | status OK" <<<"$body" &&
  grep -qx "== vdd_settings.xml resolutions: 9 listed" <<<"$body"; then ok "display report"
else bad "displays: $code $body"; fi
stop_agent

# 4. A driver whose monitor does not come back with HDR on: the marker, and HDR off again in the file.
write_settings
"$VDD" set-fail-with-hdr true --folder "$FOLDER" || bad "stand-in switch"
before=$(starts)
start_linux_agent
wait_log "$not_back" 30 && ok "fallback logged" || bad "no fallback line"
wait_for 10 grep -q '<HDRPlus>false</HDRPlus>' "$SETTINGS" && ok "HDR off again in the file" || bad "HDR still on"
[ -s "$MARKER" ] && grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})$' "$MARKER" &&
  ok "marker written: $(cat "$MARKER")" || bad "marker: $(cat "$MARKER" 2>&1)"
wait_for 10 test "$(starts)" == $((before + 2)) && ok "two reloads: HDR on, HDR off" || bad "device starts: $(starts)"
[ "$(rates)" == "60 120 " ] && ok "rates still 60 120" || bad "rates: $(rates)"
stop_agent

# 5. The next start: the marker keeps HDR off, the file is in shape: no write, no reload.
before=$(starts)
sum=$(md5sum <"$SETTINGS")
start_linux_agent
wait_api 30 || exit 1
sleep 1
[ "$(starts)" == "$before" ] && ok "no reload for a file in shape" || bad "device starts: $(starts)"
[ "$(md5sum <"$SETTINGS")" == "$sum" ] && ok "file untouched" || bad "file rewritten"
grep -q "settings updated" "$AGENT_LOG" && bad "settings updated again" || ok "nothing logged"

finish "$AGENT_DATA_LOG"
