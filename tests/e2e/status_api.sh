#!/usr/bin/env bash
# Status and power in the simulated cable: the Mac reads the box's status and changes the sleep
# setting; power actions are refused or fail honestly where Windows' programs are missing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/link-cable.bash"
command -v curl >/dev/null || { echo "skipped: curl is not installed"; exit 77; }
bin=$(agent_binary)

cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
mkdir -p "$WORK/pd"
start_agent env ProgramData="$WORK/pd" "$bin" run
log=$WORK/pd/Ombrix/agent.log
api=http://10.77.0.1:47800

failures=0
ok() { echo "ok   $1"; }
bad() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
# wait_for SECONDS COMMAND...: runs the command every 0.2 s until it succeeds or the time is up.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  while [ $SECONDS -le $end ]; do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
# call METHOD PATH [BODY]: sets $code and $body.
call() {
  local out
  out=$(inmac curl -s --max-time 5 -X "$1" -w '\n%{http_code} %{content_type}' ${3:+--data "$3"} "$api$2")
  body=$(sed '$d' <<<"$out")
  code=$(tail -1 <<<"$out")
}
expect() {  # expect NAME "CODE TYPE" BODY
  if [ "$code" == "$2" ] && [ "$body" == "$3" ]; then ok "$1"; else bad "$1: got $code $body"; fi
}
member() { sed -nE "s/.*\"$1\":(\"[^\"]*\"|[0-9.e+-]+).*/\1/p" <<<"$2"; }

api_up() { call GET /v1/status && [ "${code%% *}" == 200 ]; }
wait_for 30 api_up || { bad "the API answers within 30 s"; sed 's/^/  agent| /' "$log" >&2; exit 1; }
ok "GET /v1/status answers"

call GET /v1/status
[ "$code" == "200 application/json" ] && ok "status is JSON" || bad "status content type: $code"
first=$(member sampled_at "$body")
[ -n "$first" ] && [ "$first" != '"0001-01-01T00:00:00Z"' ] && ok "a sample is stored at start ($first)" || bad "sampled_at: $body"
[ "$(member memory_total "$body")" -gt 0 ] 2>/dev/null && ok "memory_total" || bad "memory_total: $body"
used=$(member memory_used "$body")
[ "$used" -gt 0 ] 2>/dev/null && [ "$used" -le "$(member memory_total "$body")" ] && ok "memory_used" || bad "memory_used: $body"
[ "$(member disk_total "$body")" -gt 0 ] 2>/dev/null && ok "disk_total" || bad "disk_total: $body"
[ "$(member uptime_seconds "$body")" -gt 0 ] 2>/dev/null && ok "uptime_seconds" || bad "uptime_seconds: $body"
grep -q '"gpu_percent"' <<<"$body" && bad "no GPU counter here, yet gpu_percent: $body" || ok "gpu_percent absent"
order=$(grep -oE '"[a-z_]+":' <<<"$body" | tr -d '":' | grep -vE '^(cpu_name|gpu_name|gpu_percent|temperature_c)$' | tr '\n' ' ')
[ "$order" == "cpu_percent memory_used memory_total disk_free disk_total uptime_seconds sampled_at " ] &&
  ok "members in order" || bad "member order: $order"
newer() {
  call GET /v1/status
  [ "$(member sampled_at "$body")" != "$first" ]
}
wait_for 6 newer && ok "a new sample within 6 s" || bad "sampled_at stayed $first"

call POST /v1/settings '{"unplugged_sleep_minutes": 120}'
expect "settings 120" "200 application/json" '{"unplugged_sleep_minutes":120}'
grep -q '"unplugged_sleep_minutes": 120' "$WORK/pd/Ombrix/settings.json" 2>/dev/null && ok "settings.json holds 120" ||
  bad "settings.json: $(cat "$WORK/pd/Ombrix/settings.json" 2>&1)"
call POST /v1/settings '{"unplugged_sleep_minutes": 45}'
expect "settings 45 refused" "400 application/json" '{"error":"unsupported sleep time"}'
call POST /v1/settings '{}'
expect "settings {} answers the current value" "200 application/json" '{"unplugged_sleep_minutes":120}'
call POST /v1/settings '{"unplugged_sleep_minutes":'
expect "malformed settings" "400 application/json" '{"error":"invalid JSON"}'
grep -q "settings: unplugged sleep set to 120 minutes" "$log" && ok "setting logged" || bad "setting logged"

call POST /v1/power/Restart
expect "power action Restart refused" "400 application/json" '{"error":"action must be restart or shutdown"}'
grep -q "power: Restart requested" "$log" && bad "a refused action was logged" || ok "refused action not logged"
# No shutdown program here: the failure comes back as 500, after the request was logged.
call POST /v1/power/restart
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

if [ $failures -gt 0 ]; then
  echo "--- agent log"
  cat "$log"
  echo "$failures failed"
  exit 1
fi
echo "all passed"
