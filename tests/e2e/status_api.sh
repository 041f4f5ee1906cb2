#!/usr/bin/env bash
# Status and power in the simulated cable: the Mac reads the box's status and changes the sleep
# setting; power actions are refused or fail honestly where Windows' programs are missing.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up busybox curl
mac_address
start_linux_agent
log=$AGENT_DATA_LOG

wait_api 30 || exit 1

api_call mac GET /v1/status
[ "$code" == "200 application/json" ] && ok "status is JSON" || bad "status content type: $code"
first=$(json_member sampled_at "$body")
[ -n "$first" ] && [ "$first" != '"0001-01-01T00:00:00Z"' ] && ok "a sample is stored at start ($first)" || bad "sampled_at: $body"
[ "$(json_member memory_total "$body")" -gt 0 ] 2>/dev/null && ok "memory_total" || bad "memory_total: $body"
used=$(json_member memory_used "$body")
[ "$used" -gt 0 ] 2>/dev/null && [ "$used" -le "$(json_member memory_total "$body")" ] && ok "memory_used" || bad "memory_used: $body"
[ "$(json_member disk_total "$body")" -gt 0 ] 2>/dev/null && ok "disk_total" || bad "disk_total: $body"
[ "$(json_member uptime_seconds "$body")" -gt 0 ] 2>/dev/null && ok "uptime_seconds" || bad "uptime_seconds: $body"
grep -q '"gpu_percent"' <<<"$body" && bad "no GPU counter here, yet gpu_percent: $body" || ok "gpu_percent absent"
order=$(grep -oE '"[a-z_]+":' <<<"$body" | tr -d '":' | grep -vE '^(cpu_name|gpu_name|gpu_percent|temperature_c)$' | tr '\n' ' ')
[ "$order" == "cpu_percent memory_used memory_total disk_free disk_total uptime_seconds sampled_at " ] &&
  ok "members in order" || bad "member order: $order"
newer() {
  api_call mac GET /v1/status
  [ "$(json_member sampled_at "$body")" != "$first" ]
}
wait_for 6 newer && ok "a new sample within 6 s" || bad "sampled_at stayed $first"

api_call mac POST /v1/settings '{"unplugged_sleep_minutes": 120}'
expect "settings 120" "200 application/json" '{"unplugged_sleep_minutes":120}'
grep -q '"unplugged_sleep_minutes": 120' "$CABLE_DATA/Ombrix/settings.json" 2>/dev/null && ok "settings.json holds 120" ||
  bad "settings.json: $(cat "$CABLE_DATA/Ombrix/settings.json" 2>&1)"
api_call mac POST /v1/settings '{"unplugged_sleep_minutes": 45}'
expect "settings 45 refused" "400 application/json" '{"error":"unsupported sleep time"}'
api_call mac POST /v1/settings '{}'
expect "settings {} answers the current value" "200 application/json" '{"unplugged_sleep_minutes":120}'
api_call mac POST /v1/settings '{"unplugged_sleep_minutes":'
expect "malformed settings" "400 application/json" '{"error":"invalid JSON"}'
grep -q "settings: unplugged sleep set to 120 minutes" "$log" && ok "setting logged" || bad "setting logged"

api_call mac POST /v1/power/Restart
expect "power action Restart refused" "400 application/json" '{"error":"action must be restart or shutdown"}'
grep -q "power: Restart requested" "$log" && bad "a refused action was logged" || ok "refused action not logged"
# No shutdown program here: the failure comes back as 500, after the request was logged.
api_call mac POST /v1/power/restart
[ "${code%% *}" == 500 ] && grep -q '^{"error":"' <<<"$body" && ok "restart without shutdown.exe: 500 $body" ||
  bad "restart without shutdown.exe: $code $body"
grep -qE "power: restart requested by 10\.77\.0\.2:[0-9]+" "$log" && ok "restart request logged with the caller" ||
  bad "restart request logged"

# powercfg is missing too: the error is noted once although every tick retries it.
wait_for 5 grep -q "error: power: powercfg: " "$log" && ok "powercfg failure noted" || bad "powercfg failure noted"
sleep 4
n=$(grep -c "error: power: powercfg: " "$log")
[ "$n" == 1 ] && ok "powercfg failure logged once" || bad "powercfg failure logged $n times"
grep -q "power: sleep off" "$log" && bad "sleep off logged although powercfg failed" || ok "no sleep line without powercfg"
wait_for 5 grep -q "power: wake on LAN setup failed: " "$log" && ok "wake on LAN failure logged" ||
  bad "wake on LAN failure logged"

finish "$log"
