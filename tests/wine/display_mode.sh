#!/usr/bin/env bash
# The Windows agent under Wine edits the driver's settings file in the prefix's C:\VirtualDisplayDriver:
# the start-up fix and POST /v1/display/mode replace it byte-exactly, the reload fails honestly (no
# PowerShell), and the log endpoint lists the prefix's log files.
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
settings() {  # settings RATE... : the file with these global rates, HDR on, the kept sizes
  printf '\xef\xbb\xbf<vdd_settings>\r\n    <global>\r\n'
  for r in "$@"; do printf '\t\t<g_refresh_rate>%s</g_refresh_rate>\r\n' "$r"; done
  printf '    </global>\r\n    <resolutions>'
  for s in 1920x1080 2560x1440 3840x2160 1920x1200 2560x1600 1280x800 1440x900 2880x1800; do entry "${s%x*}" "${s#*x}"; done
  printf '\r\n    </resolutions>\r\n    <logging>false</logging>\r\n    <HDRPlus>true</HDRPlus>\r\n</vdd_settings>\r\n'
}
settings 60 144 >"$SETTINGS"
printf 'first\nsecond\n' >"$FOLDER/driver.log"
printf 'deeper\n' >"$FOLDER/sub/trace.txt"
touch -d '-1 hour' "$FOLDER/sub/trace.txt"

start_wine_agent
log=$AGENT_DATA_LOG
wait_api 90 || exit 1

# The start-up fix: the rates are written; the reload has no PowerShell and says so.
wait_for 30 grep -q "display: could not reload the virtual display: restarting the virtual display: " "$log" &&
  ok "start-up reload failure logged" || bad "no reload failure line"
want=$(mktemp)
{
  printf '\xef\xbb\xbf<vdd_settings>\r\n    <global>\r\n\t\t<g_refresh_rate>60</g_refresh_rate>\r\n'
  printf '\t\t<g_refresh_rate>120</g_refresh_rate>\r\n'
  settings | tail -c +$(( $(printf '\xef\xbb\xbf<vdd_settings>\r\n    <global>\r\n' | wc -c) + 1 ))
} >"$want"
cmp -s "$SETTINGS" "$want" && ok "rates replaced byte-exactly" || bad "settings after the fix: $(od -c "$SETTINGS" | head -20)"

api_call mac POST /v1/display/mode '{"width": 3456, "height": 2234}'
[ "$status" == 500 ] && grep -q '^{"error":"restarting the virtual display: .*","added":true}$' <<<"$body" &&
  ok "size written, reload failure answered" || bad "POST /v1/display/mode: $code $body"
{
  head -c $(( $(grep -ob '</resolutions>' "$want" | cut -d: -f1) - 6 )) "$want"
  entry 3456 2234
  tail -c +$(( $(grep -ob '</resolutions>' "$want" | cut -d: -f1) - 6 + 1 )) "$want"
} >"$want.2"
cmp -s "$SETTINGS" "$want.2" && ok "size inserted byte-exactly" || bad "settings after the size: $(tail -c 400 "$SETTINGS" | od -c)"
[ -e "$SETTINGS.tmp" ] && bad "temporary file left" || ok "no temporary file left"
grep -q "added 1 size" "$log" && bad "logged as added although the reload failed" || ok "no added line"

api_call mac GET /v1/debug/vdd-log
if [ "$code" == "200 text/plain; charset=utf-8" ] &&
  grep -qxF '===== C:\VirtualDisplayDriver\driver.log' <<<"$body" &&
  grep -qxF '===== C:\VirtualDisplayDriver\sub\trace.txt' <<<"$body" && grep -qx deeper <<<"$body" &&
  [ "$(grep -n '=====' <<<"$body" | head -1 | grep -c driver.log)" == 1 ]; then ok "log files of the prefix, newest first"
else bad "vdd-log: $code $body"; fi

api_call mac GET /v1/debug/displays
[ "$status" == 200 ] && grep -qx "== vdd_settings.xml resolutions: 9 listed" <<<"$body" && grep -q "^error: " <<<"$body" &&
  ok "display report without PowerShell" || bad "displays: $code $body"
rm -f "$want" "$want.2"
finish "$log"
