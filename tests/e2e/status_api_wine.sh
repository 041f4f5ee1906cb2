#!/usr/bin/env bash
# The Windows agent under Wine in the simulated cable: its status comes from the Windows measurements
# (kernel32, the disk of C:, the registry, pdh), and the Mac changes the sleep setting, reads the
# controllers and tries a capture.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
wine_cable_up curl
mac_address

# Wine sets ProgramData itself: the agent's data directory is the prefix's. The settings this test
# writes are put back afterwards.
settings=$WINEPREFIX/drive_c/ProgramData/Ombrix/settings.json
saved=$WORK/settings.saved
had_settings=0
[ -f "$settings" ] && cp "$settings" "$saved" && had_settings=1
cable_before_cleanup() {
  if [ $had_settings -eq 1 ]; then cp "$saved" "$settings"; else rm -f "$settings"; fi
}

start_wine_agent
# The console run prints its log lines too: this run's own lines, apart from earlier runs' in agent.log.
log=$AGENT_LOG

wait_api 90 || exit 1
sampled() {
  api_call mac GET /v1/status
  [ -n "$(json_member sampled_at "$body")" ] && [ "$(json_member sampled_at "$body")" != '"0001-01-01T00:00:00Z"' ]
}
wait_for 10 sampled && ok "a sample is stored: $body" || bad "no sample: $body"
total=$(json_member memory_total "$body")
used=$(json_member memory_used "$body")
[ "${total:-0}" -gt 0 ] 2>/dev/null && [ "${used:-0}" -gt 0 ] && [ "$used" -le "$total" ] && ok "memory from GlobalMemoryStatusEx" ||
  bad "memory: $body"
[ "$(json_member disk_total "$body")" -gt 0 ] 2>/dev/null && ok "disk of C:" || bad "disk: $body"
[ "$(json_member uptime_seconds "$body")" -gt 0 ] 2>/dev/null && ok "uptime from GetTickCount64" || bad "uptime: $body"
[ -n "$(json_member cpu_name "$body")" ] && ok "processor name from the registry" || bad "cpu_name: $body"
first=$(json_member sampled_at "$body")
newer() {
  api_call mac GET /v1/status
  [ "$(json_member sampled_at "$body")" != "$first" ]
}
wait_for 6 newer && ok "a new sample within 6 s" || bad "sampled_at stayed $first"
cpu=$(json_member cpu_percent "$body")
awk -v c="$cpu" 'BEGIN { exit !(c >= 0 && c <= 100) }' && ok "cpu_percent $cpu" || bad "cpu_percent: $body"

api_call mac POST /v1/settings '{"unplugged_sleep_minutes": 120}'
[ "$status $body" == '200 {"unplugged_sleep_minutes":120}' ] && ok "settings 120" || bad "settings 120: $status $body"
grep -q '"unplugged_sleep_minutes": 120' "$settings" 2>/dev/null && ok "settings.json holds 120" ||
  bad "settings.json: $(cat "$settings" 2>&1)"
api_call mac POST /v1/settings '{"unplugged_sleep_minutes": 45}'
[ "$status $body" == '400 {"error":"unsupported sleep time"}' ] && ok "settings 45 refused" || bad "settings 45: $status $body"
# Wine has a shutdown.exe of its own, so only the refused word is tried here.
api_call mac POST /v1/power/Restart
[ "$status $body" == '400 {"error":"action must be restart or shutdown"}' ] && ok "Restart refused" || bad "Restart: $status $body"
# Wine has no powercfg: noted as the agent's error, once.
wait_for 10 grep -q "error: power: powercfg: " "$log" && ok "powercfg failure noted" || bad "powercfg failure noted"

# The controllers through xinput1_4.dll: four slots, none connected.
api_call mac GET /v1/debug/xinput
[ "$status" == 200 ] && [ "$(grep -o '"index":[0-3],"connected":false' <<<"$body" | wc -l)" == 4 ] &&
  ok "four controller slots from XInput" || bad "xinput: $code $body"
# Wine has no pktmon: the capture fails at clearing the filters, and the fetch says so.
api_call mac POST /v1/debug/capture '{"seconds": 1}'
[ "$status" == 202 ] && ok "capture started" || bad "capture start: $code $body"
capture_ended() { api_call mac GET /v1/debug/capture/latest && [ "$status" != 409 ]; }
wait_for 20 capture_ended
expect "capture without pktmon" "500 application/json" \
  '{"error":"pktmon filter remove: exec: \"pktmon.exe\": executable file not found in %PATH%: "}'

coverage_settle
kill -9 "$AGENT_PID"
wait "$AGENT_PID" 2>/dev/null

finish "$log"
