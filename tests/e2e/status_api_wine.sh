#!/usr/bin/env bash
# The Windows agent under Wine in the simulated cable: its status comes from the Windows measurements
# (kernel32, the disk of C:, the registry, pdh), and the Mac changes the sleep setting.
set -uo pipefail
build=${OMBRIX_WINDOWS:-build/windows}
agent_exe=$build/src/ombrix-agent.exe
[ "$(id -u)" -eq 0 ] || { echo "skipped: network namespaces need root"; exit 77; }
[ -f "$agent_exe" ] || { echo "skipped: $agent_exe not built"; exit 77; }
command -v wine >/dev/null || { echo "skipped: wine is not installed"; exit 77; }
command -v curl >/dev/null || { echo "skipped: curl is not installed"; exit 77; }

id="$$$RANDOM"
id=${id:0:8}
box=ombrix-sbox-$id
mac=ombrix-smac-$id
vbox=thunderbolt$id
vbox=${vbox:0:15}
vmac=sm$id
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$(mktemp -d /tmp/ombrix-wine-status.XXXXXX)
  export WINEPREFIX=$own_prefix
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
folder=ombrix-status-$id
dir=$WINEPREFIX/drive_c/$folder
agent_pid=""
# Wine sets ProgramData itself: the agent's data directory is the prefix's. The settings this test
# writes are put back afterwards.
data=$WINEPREFIX/drive_c/ProgramData/Ombrix
settings=$data/settings.json
saved=$(mktemp /tmp/ombrix-status-settings.XXXXXX)
had_settings=0
[ -f "$settings" ] && cp "$settings" "$saved" && had_settings=1
cleanup() {
  [ -n "$agent_pid" ] && kill -9 "$agent_pid" 2>/dev/null
  ip netns pids "$box" 2>/dev/null | xargs -r kill -9 2>/dev/null
  wait 2>/dev/null
  ip netns del "$box" 2>/dev/null
  ip netns del "$mac" 2>/dev/null
  rm -rf "$dir"
  if [ $had_settings -eq 1 ]; then cp "$saved" "$settings"; else rm -f "$settings"; fi
  rm -f "$saved"
  if [ -n "$own_prefix" ]; then
    wineserver -k 2>/dev/null
    rm -rf "$own_prefix"
  fi
}
trap cleanup EXIT

failures=0
ok() { echo "ok   $1"; }
bad() {
  echo "FAIL $1"
  failures=$((failures + 1))
}
wait_for() {
  local end=$((SECONDS + $1))
  shift
  while [ $SECONDS -le $end ]; do
    "$@" && return 0
    sleep 0.3
  done
  return 1
}

ip netns add "$box" || exit 1
ip netns add "$mac" || exit 1
ip link add "$vbox" type veth peer name "$vmac" || exit 1
ip link set "$vbox" netns "$box"
ip link set "$vmac" netns "$mac"
# No PowerShell under Wine to set the address: the box end has it from the start.
ip -n "$box" addr add 10.77.0.1/24 dev "$vbox"
ip -n "$box" link set lo up
ip -n "$box" link set "$vbox" up
ip -n "$mac" addr add 10.77.0.2/24 dev "$vmac"
ip -n "$mac" link set lo up
ip -n "$mac" link set "$vmac" up

wineboot -i >/dev/null 2>&1 || true
# Wine's network service must start inside the box namespace to see the cable: wait for the
# prefix's server (started outside by wineboot) to end first.
timeout 30 wineserver -w 2>/dev/null
mkdir -p "$dir"
cp "$agent_exe" "$dir/ombrix-agent.exe"
# The console run prints its log lines too: this run's own lines, apart from earlier runs' in agent.log.
log=$dir/agent.out
ip netns exec "$box" wine "C:\\$folder\\ombrix-agent.exe" run >"$log" 2>&1 &
agent_pid=$!

api=http://10.77.0.1:47800
call() {  # call METHOD PATH [BODY]: sets $code and $body
  local out
  out=$(ip netns exec "$mac" curl -s --max-time 5 -X "$1" -w '\n%{http_code}' ${3:+--data "$3"} "$api$2")
  body=$(sed '$d' <<<"$out")
  code=$(tail -1 <<<"$out")
}
member() { sed -nE "s/.*\"$1\":(\"[^\"]*\"|[0-9.e+-]+).*/\1/p" <<<"$2"; }
status_up() { call GET /v1/status && [ "$code" == 200 ]; }

if ! wait_for 90 status_up; then
  bad "GET /v1/status answers within 90 s"
  cat "$log" 2>/dev/null
  exit 1
fi
ok "GET /v1/status answers"
sampled() {
  call GET /v1/status
  [ -n "$(member sampled_at "$body")" ] && [ "$(member sampled_at "$body")" != '"0001-01-01T00:00:00Z"' ]
}
wait_for 10 sampled && ok "a sample is stored: $body" || bad "no sample: $body"
total=$(member memory_total "$body")
used=$(member memory_used "$body")
[ "${total:-0}" -gt 0 ] 2>/dev/null && [ "${used:-0}" -gt 0 ] && [ "$used" -le "$total" ] && ok "memory from GlobalMemoryStatusEx" ||
  bad "memory: $body"
[ "$(member disk_total "$body")" -gt 0 ] 2>/dev/null && ok "disk of C:" || bad "disk: $body"
[ "$(member uptime_seconds "$body")" -gt 0 ] 2>/dev/null && ok "uptime from GetTickCount64" || bad "uptime: $body"
[ -n "$(member cpu_name "$body")" ] && ok "processor name from the registry" || bad "cpu_name: $body"
first=$(member sampled_at "$body")
newer() {
  call GET /v1/status
  [ "$(member sampled_at "$body")" != "$first" ]
}
wait_for 6 newer && ok "a new sample within 6 s" || bad "sampled_at stayed $first"
cpu=$(member cpu_percent "$body")
awk -v c="$cpu" 'BEGIN { exit !(c >= 0 && c <= 100) }' && ok "cpu_percent $cpu" || bad "cpu_percent: $body"

call POST /v1/settings '{"unplugged_sleep_minutes": 120}'
[ "$code $body" == '200 {"unplugged_sleep_minutes":120}' ] && ok "settings 120" || bad "settings 120: $code $body"
grep -q '"unplugged_sleep_minutes": 120' "$settings" 2>/dev/null && ok "settings.json holds 120" ||
  bad "settings.json: $(cat "$settings" 2>&1)"
call POST /v1/settings '{"unplugged_sleep_minutes": 45}'
[ "$code $body" == '400 {"error":"unsupported sleep time"}' ] && ok "settings 45 refused" || bad "settings 45: $code $body"
# Wine has a shutdown.exe of its own, so only the refused word is tried here.
call POST /v1/power/Restart
[ "$code $body" == '400 {"error":"action must be restart or shutdown"}' ] && ok "Restart refused" || bad "Restart: $code $body"
# Wine has no powercfg: noted as the agent's error, once.
wait_for 10 grep -q "error: power: powercfg: " "$log" && ok "powercfg failure noted" || bad "powercfg failure noted"

kill -9 "$agent_pid"
wait "$agent_pid" 2>/dev/null
agent_pid=""

if [ $failures -gt 0 ]; then
  echo "--- agent log"
  cat "$log" 2>/dev/null
  echo "$failures failed"
  exit 1
fi
echo "all passed"
