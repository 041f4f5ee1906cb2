#!/usr/bin/env bash
# The Box API in the simulated cable: the Mac reaches it, anyone else on the box (its own address
# included) and web pages are turned away, the router's own replies come through the guard, and the
# Mac's sharing routes reach the helper the agent started.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up busybox curl
mac_address
# Another caller on the box itself, with an address off the cable's network.
inbox ip addr add "$OTHER_ADDR/32" dev lo
start_linux_agent
log=$AGENT_DATA_LOG

wait_api 30 || exit 1
grep -qE "api: listening on 10\.77\.0\.1:47800" "$log" && ok "listening logged" || bad "no 'api: listening on' line"

inbox ss -Htln 'sport = :47800' | awk '{print $4}' | grep -qx "10.77.0.1:47800" && ok "bound to the box address only" ||
  bad "listener: $(inbox ss -Htln 'sport = :47800')"

api_call mac POST /v1/settings '{"unplugged_sleep_minutes": 120}'
expect "POST /v1/settings from the Mac" "200 application/json" '{"unplugged_sleep_minutes":120}'

not_on_link='{"error":"not on the box link"}'
for route in "GET /v1/status" "POST /v1/settings" "GET /v1/info" "POST /v1/pair" "POST /v1/power/restart" \
  "GET /v1/user/clipboard" "GET /v1/nothing" "GET /v1/user"; do
  api_call other ${route}
  expect "off the link: $route" "403 application/json" "$not_on_link"
done
grep -q "power: restart requested" "$log" && bad "a power action from off the link reached its handler" ||
  ok "no power action from off the link"

# The helper runs as the console's user (the agent's own here); the proxy adds its token.
helper_up() { api_call mac GET /v1/user/status && [ "$status" == 200 ]; }
wait_for 20 helper_up && ok "sharing reaches the helper: $body" || bad "sharing: $code $body"
api_call mac POST /v1/user/files/a.txt 'data'
expect "an unknown sharing path is the router's 404" "404 text/plain; charset=utf-8" "404 page not found"
only_the_mac_checks /etc/shadow

api_call mac GET /v1/nothing
expect "unknown path" "404 text/plain; charset=utf-8" "404 page not found"
api_call mac DELETE /v1/status
[ "${code%% *}" == 405 ] && grep -qx "Allow: GET, HEAD" <<<"$headers" && ok "405 with Allow" ||
  bad "DELETE /v1/status: $code $(grep -i allow <<<"$headers")"
api_call mac GET /v1/user
[ "${code%% *}" == 301 ] && grep -qx "Location: /v1/user/" <<<"$headers" && ok "/v1/user redirected" ||
  bad "GET /v1/user: $code $headers"
api_call mac GET /v1//status
[ "${code%% *}" == 301 ] && grep -qx "Location: /v1/status" <<<"$headers" && ok "doubled slash redirected" ||
  bad "GET /v1//status: $code $headers"
inmac curl -s --max-time 5 -I "$API/v1/status" -o /dev/null -w '%{http_code}' | grep -qx 200 && ok "HEAD of a GET route" ||
  bad "HEAD /v1/status"

# Keep-alive: several requests over one connection.
n=$(inmac curl -s --max-time 10 -w '%{num_connects}\n' -o /dev/null -o /dev/null -o /dev/null \
  "$API/v1/status" "$API/v1/status" "$API/v1/status" | awk '{s += $1} END {print s}')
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

finish "$log"
