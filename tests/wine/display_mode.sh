#!/usr/bin/env bash
# The Windows agent under Wine edits the driver's settings file in the prefix's C:\VirtualDisplayDriver:
# the start-up fix and POST /v1/display/mode replace it byte-exactly, and the log endpoint lists the
# prefix's log files. Wine's powershell.exe is a stub that prints nothing and exits 0: the reload
# "succeeds" without a driver, and the display report never shows the virtual monitor, so the start-up
# fix takes its HDR fallback.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
wine_cable_up curl
mac_address
FOLDER=$WINEPREFIX/drive_c/VirtualDisplayDriver
SETTINGS=$FOLDER/vdd_settings.xml
cable_before_cleanup() { rm -rf "$FOLDER"; }
rm -rf "$FOLDER"
mkdir -p "$FOLDER/sub"

entry() {
  printf '\r\n        <resolution>\r\n            <width>%s</width>\r\n            <height>%s</height>\r\n' "$1" "$2"
  printf '            <refresh_rate>60</refresh_rate>\r\n        </resolution>'
}
HDR=false
settings() {  # settings RATE... : the file with these global rates, HDR as $HDR, the kept sizes
  printf '\xef\xbb\xbf<vdd_settings>\r\n    <global>\r\n'
  for r in "$@"; do printf '\t\t<g_refresh_rate>%s</g_refresh_rate>\r\n' "$r"; done
  printf '    </global>\r\n    <resolutions>'
  for s in 1920x1080 2560x1440 3840x2160 1920x1200 2560x1600 1280x800 1440x900 2880x1800; do entry "${s%x*}" "${s#*x}"; done
  printf '\r\n    </resolutions>\r\n    <logging>false</logging>\r\n    <HDRPlus>%s</HDRPlus>\r\n</vdd_settings>\r\n' "$HDR"
}
settings 60 144 >"$SETTINGS"
printf 'first\nsecond\n' >"$FOLDER/driver.log"
printf 'deeper\n' >"$FOLDER/sub/trace.txt"
touch -d '-1 hour' "$FOLDER/sub/trace.txt"

start_wine_agent
log=$AGENT_DATA_LOG
wait_api 90 || exit 1

# The start-up fix: rates and HDR written, HDR off again after the report lacks the monitor.
wait_for 40 grep -q "display: the virtual monitor did not come back with HDR on; turning HDR off again" "$log" &&
  ok "HDR fallback logged" || bad "no fallback line"
grep -q "display: virtual display settings updated (refresh rates \[60 120\], at most 20 sizes, HDR true)" "$log" &&
  ok "settings update logged" || bad "no settings-updated line"
want=$(mktemp)
{
  printf '\xef\xbb\xbf<vdd_settings>\r\n    <global>\r\n\t\t<g_refresh_rate>60</g_refresh_rate>\r\n'
  printf '\t\t<g_refresh_rate>120</g_refresh_rate>\r\n'
  settings | tail -c +$(( $(printf '\xef\xbb\xbf<vdd_settings>\r\n    <global>\r\n' | wc -c) + 1 ))
} >"$want"
wait_for 10 cmp -s "$SETTINGS" "$want" && ok "rates replaced, HDR off again, byte-exactly" || bad "settings after the fix: $(od -c "$SETTINGS" | head -20)"
MARKER=$WINEPREFIX/drive_c/ProgramData/Ombrix/vdd-hdr-failed
grep -qE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(Z|[+-][0-9]{2}:[0-9]{2})$' "$MARKER" &&
  ok "marker in the prefix's data directory: $(cat "$MARKER")" || bad "marker: $(cat "$MARKER" 2>&1)"

api_call mac POST /v1/display/mode '{"width": 3456, "height": 2234}'
expect "POST /v1/display/mode" "200 application/json" '{"added":true,"count":1}'
{
  head -c $(( $(grep -ob '</resolutions>' "$want" | cut -d: -f1) - 6 )) "$want"
  entry 3456 2234
  tail -c +$(( $(grep -ob '</resolutions>' "$want" | cut -d: -f1) - 6 + 1 )) "$want"
} >"$want.2"
cmp -s "$SETTINGS" "$want.2" && ok "size inserted byte-exactly" || bad "settings after the size: $(tail -c 400 "$SETTINGS" | od -c)"
[ -e "$SETTINGS.tmp" ] && bad "temporary file left" || ok "no temporary file left"
grep -q "display: added 1 size(s) to the virtual display, 9 listed (requested by 10.77.0.2:" "$log" &&
  ok "size logged with the caller" || bad "no added line"

api_call mac GET /v1/debug/vdd-log
if [ "$code" == "200 text/plain; charset=utf-8" ] &&
  grep -qxF '===== C:\VirtualDisplayDriver\driver.log' <<<"$body" &&
  grep -qxF '===== C:\VirtualDisplayDriver\sub\trace.txt' <<<"$body" && grep -qx deeper <<<"$body" &&
  [ "$(grep -n '=====' <<<"$body" | head -1 | grep -c driver.log)" == 1 ]; then ok "log files of the prefix, newest first"
else bad "vdd-log: $code $body"; fi

api_call mac GET /v1/debug/displays
[ "$code" == "200 text/plain; charset=utf-8" ] && grep -qx "== vdd_settings.xml resolutions: 9 listed" <<<"$body" &&
  ok "display report with the listed sizes" || bad "displays: $code $body"
rm -f "$want" "$want.2"
finish "$log"
