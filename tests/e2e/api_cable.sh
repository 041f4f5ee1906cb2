#!/usr/bin/env bash
# The Box API in the simulated cable: the Mac reaches it, anyone else on the box is turned away,
# the router's own replies come through the guard, and sharing answers 503 while no helper runs.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/link-cable.bash"
command -v curl >/dev/null || { echo "skipped: curl is not installed"; exit 77; }
bin=$(agent_binary)

cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
# Another caller on the box itself, with an address off the cable's network.
inbox ip addr add 192.168.77.20/32 dev lo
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
wait_for() {
  local end=$((SECONDS + $1))
  shift
  while [ $SECONDS -le $end ]; do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}
# call WHERE METHOD PATH [BODY]: curl from the mac namespace (WHERE=mac) or from the box's other
# address (WHERE=other); sets $code ("status content-type"), $body and $headers.
call() {
  local where=$1 method=$2 path=$3 data=${4:-} out
  local run=(inmac curl)
  [ "$where" == other ] && run=(inbox curl --interface 192.168.77.20)
  out=$("${run[@]}" -s --max-time 5 -X "$method" -D "$WORK/headers" -w '\n%{http_code} %{content_type}' \
    ${data:+--data "$data"} "$api$path")
  body=$(sed '$d' <<<"$out")
  code=$(tail -1 <<<"$out")
  headers=$(tr -d '\r' <"$WORK/headers" 2>/dev/null)
}
expect() {  # expect NAME "CODE TYPE" BODY
  if [ "$code" == "$2" ] && [ "$body" == "$3" ]; then ok "$1"; else bad "$1: got $code $body"; fi
}

api_up() { call mac GET /v1/status && [ "${code%% *}" == 200 ]; }
wait_for 30 api_up || { bad "the API answers the Mac within 30 s"; sed 's/^/  agent| /' "$log" "$AGENT_LOG" >&2; exit 1; }
ok "GET /v1/status from the Mac: $code"
grep -qE "api: listening on 10\.77\.0\.1:47800" "$log" && ok "listening logged" || bad "no 'api: listening on' line"

inbox ss -Htln 'sport = :47800' | awk '{print $4}' | grep -qx "10.77.0.1:47800" && ok "bound to the box address only" ||
  bad "listener: $(inbox ss -Htln 'sport = :47800')"

call mac POST /v1/settings '{"unplugged_sleep_minutes": 120}'
expect "POST /v1/settings from the Mac" "200 application/json" '{"unplugged_sleep_minutes":120}'

not_on_link='{"error":"not on the box link"}'
for route in "GET /v1/status" "POST /v1/settings" "GET /v1/info" "POST /v1/pair" "POST /v1/power/restart" \
  "GET /v1/user/clipboard" "GET /v1/nothing" "GET /v1/user"; do
  call other ${route}
  expect "off the link: $route" "403 application/json" "$not_on_link"
done
grep -q "power: restart requested" "$log" && bad "a power action from off the link reached its handler" ||
  ok "no power action from off the link"

sign_in='{"error":"Sign in to Windows on the box to use sharing."}'
call mac GET /v1/user/clipboard
expect "sharing without a helper" "503 application/json" "$sign_in"
call mac POST /v1/user/files/a.txt 'data'
expect "sharing upload without a helper" "503 application/json" "$sign_in"

call mac GET /v1/nothing
expect "unknown path" "404 text/plain; charset=utf-8" "404 page not found"
call mac DELETE /v1/status
[ "${code%% *}" == 405 ] && grep -qx "Allow: GET, HEAD" <<<"$headers" && ok "405 with Allow" ||
  bad "DELETE /v1/status: $code $(grep -i allow <<<"$headers")"
call mac GET /v1/user
[ "${code%% *}" == 301 ] && grep -qx "Location: /v1/user/" <<<"$headers" && ok "/v1/user redirected" ||
  bad "GET /v1/user: $code $headers"
call mac GET /v1//status
[ "${code%% *}" == 301 ] && grep -qx "Location: /v1/status" <<<"$headers" && ok "doubled slash redirected" ||
  bad "GET /v1//status: $code $headers"
inmac curl -s --max-time 5 -I "$api/v1/status" -o /dev/null -w '%{http_code}' | grep -qx 200 && ok "HEAD of a GET route" ||
  bad "HEAD /v1/status"

# Keep-alive: several requests over one connection.
n=$(inmac curl -s --max-time 10 -w '%{num_connects}\n' -o /dev/null -o /dev/null -o /dev/null \
  "$api/v1/status" "$api/v1/status" "$api/v1/status" | awk '{s += $1} END {print s}')
[ "$n" == 1 ] && ok "three requests on one connection" || bad "connections used: $n"

# A header sent too slowly is cut at 5 s while others are served.
slow_cut() {
  inmac bash -c 'trap "" PIPE; exec 3<>/dev/tcp/10.77.0.1/47800 || exit 2
    start=$SECONDS
    for c in G E T " " / v 1 / s t a t u s " " H T T P / 1 . 1; do
      printf "%s" "$c" >&3 2>/dev/null || { echo $((SECONDS - start)); exit 0; }
      sleep 1
    done
    echo never'
}
slow=$(slow_cut)
if [ "$slow" != never ] && [ "$slow" -ge 4 ] 2>/dev/null && [ "$slow" -le 8 ]; then ok "slow header cut after ${slow}s"
else bad "slow header: $slow"; fi

if [ $failures -gt 0 ]; then
  echo "--- agent log"
  cat "$log"
  echo "$failures failed"
  exit 1
fi
echo "all passed"
