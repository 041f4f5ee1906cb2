#!/usr/bin/env bash
# The Windows agent under Wine serves the Box API in the simulated cable: the Mac's curl gets its
# answers, a caller on another address of the box is turned away, sharing says to sign in.
set -uo pipefail
build=${OMBRIX_WINDOWS:-build/windows}
agent_exe=$build/src/ombrix-agent.exe
[ "$(id -u)" -eq 0 ] || { echo "skip: needs root for network namespaces"; exit 77; }
[ -f "$agent_exe" ] || { echo "skip: $agent_exe not built"; exit 77; }
command -v wine >/dev/null || { echo "skip: wine missing"; exit 77; }
command -v curl >/dev/null || { echo "skip: curl missing"; exit 77; }

id="$$$RANDOM"
id=${id:0:8}
box=ombrix-abox-$id
mac=ombrix-amac-$id
vbox=thunderbolt$id
vbox=${vbox:0:15}
vmac=am$id
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$(mktemp -d /tmp/ombrix-wine-api.XXXXXX)
  export WINEPREFIX=$own_prefix
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
folder=ombrix-api-$id
dir=$WINEPREFIX/drive_c/$folder
agent_pid=""
cleanup() {
  [ -n "$agent_pid" ] && { kill -9 "$agent_pid"; wait "$agent_pid"; } 2>/dev/null
  for p in $(pgrep -f "$folder" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  ip netns del "$box" 2>/dev/null
  ip netns del "$mac" 2>/dev/null
  rm -rf "$dir"
  if [ -n "$own_prefix" ]; then
    wineserver -k 2>/dev/null
    rm -rf "$own_prefix"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

failures=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; failures=$((failures + 1)); }
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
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
# Wine has no PowerShell to set the address: the box end has it from the start.
ip -n "$box" addr add 10.77.0.1/24 dev "$vbox"
ip -n "$box" addr add 192.168.77.20/32 dev lo
ip -n "$box" link set lo up
ip -n "$box" link set "$vbox" up
ip -n "$mac" addr add 10.77.0.2/24 dev "$vmac"
ip -n "$mac" link set lo up
ip -n "$mac" link set "$vmac" up

# Wine's network view is that of its server: start it inside the box namespace, and wait for any
# server of this prefix started elsewhere to be gone first.
wineserver -w 2>/dev/null
ip netns exec "$box" wineboot -i >/dev/null 2>&1 || true
mkdir -p "$dir"
cp "$agent_exe" "$dir/ombrix-agent.exe"
log=$WINEPREFIX/drive_c/ProgramData/Ombrix/agent.log
ip netns exec "$box" wine "C:\\$folder\\ombrix-agent.exe" run >"$dir/agent.out" 2>&1 &
agent_pid=$!

api=http://10.77.0.1:47800
# call WHERE METHOD PATH [BODY]: sets $code ("status content-type") and $body.
call() {
  local where=$1 method=$2 path=$3 data=${4:-} out
  local run=(ip netns exec "$mac" curl)
  [ "$where" == other ] && run=(ip netns exec "$box" curl --interface 192.168.77.20)
  out=$("${run[@]}" -s --max-time 5 -X "$method" -w '\n%{http_code} %{content_type}' ${data:+--data "$data"} "$api$path")
  body=$(sed '$d' <<<"$out")
  code=$(tail -1 <<<"$out")
}
expect() {
  if [ "$code" == "$2" ] && [ "$body" == "$3" ]; then ok "$1"; else bad "$1: got $code $body"; fi
}

api_up() { call mac GET /v1/status && [ "${code%% *}" == 200 ]; }
if wait_for 90 api_up; then ok "GET /v1/status from the Mac: $code"; else bad "the .exe answers the Mac: $code $body"; cat "$dir/agent.out"; fi
grep -q '"cpu_percent"' <<<"$body" && ok "status body" || bad "status body: $body"
grep -q "api: listening on 10.77.0.1:47800" "$log" && ok "listening logged" || bad "no 'api: listening on' line"

call mac POST /v1/settings '{"unplugged_sleep_minutes": 120}'
expect "POST /v1/settings" "200 application/json" '{"unplugged_sleep_minutes":120}'
call mac POST /v1/settings '{"unplugged_sleep_minutes":'
expect "malformed settings" "400 application/json" '{"error":"invalid JSON"}'

for route in "GET /v1/status" "POST /v1/settings" "GET /v1/nothing" "GET /v1/user/clipboard"; do
  call other ${route}
  expect "off the link: $route" "403 application/json" '{"error":"not on the box link"}'
done

call mac GET /v1/user/clipboard
expect "sharing without a helper" "503 application/json" '{"error":"Sign in to Windows on the box to use sharing."}'
call mac GET /v1/nothing
expect "unknown path" "404 text/plain; charset=utf-8" "404 page not found"

if [ $failures -gt 0 ]; then echo "--- agent log"; cat "$log" 2>/dev/null; echo "$failures failed"; exit 1; fi
echo "all passed"
