#!/usr/bin/env bash
# The Windows agent under Wine serves the Box API in the simulated cable: the Mac's curl gets its
# answers, a caller on another address of the box, on its own address or in a web page is turned away,
# sharing reaches the helper it started. The box has more adapters than the cable's.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
wine_cable_up curl
mac_address
inbox ip addr add "$OTHER_ADDR/32" dev lo
# More adapters than the adapter list's first buffer holds: the cable's is found on the list's second
# asking, with a buffer of the size Windows names.
for i in $(seq 16); do printf 'link add spare%s type veth peer name spare%sb\nlink set spare%s up\nlink set spare%sb up\n' \
  "$i" "$i" "$i" "$i"; done | ip -n "$BOX_NS" -batch -
check "34 adapters in the box" [ "$(inbox ip -o link show | wc -l)" = 34 ]
start_wine_agent
log=$AGENT_DATA_LOG

wait_api 90
grep -q '"cpu_percent"' <<<"$body" && ok "status body" || bad "status body: $body"
grep -q "api: listening on 10.77.0.1:47800" "$log" && ok "listening logged" || bad "no 'api: listening on' line"

api_call mac POST /v1/settings '{"unplugged_sleep_minutes": 120}'
expect "POST /v1/settings" "200 application/json" '{"unplugged_sleep_minutes":120}'
api_call mac POST /v1/settings '{"unplugged_sleep_minutes":'
expect "malformed settings" "400 application/json" '{"error":"invalid JSON"}'

for route in "GET /v1/status" "POST /v1/settings" "GET /v1/nothing" "GET /v1/user/clipboard"; do
  api_call other ${route}
  expect "off the link: $route" "403 application/json" '{"error":"not on the box link"}'
done

# The agent starts the helper in the Wine user's session; the proxy reaches it with its token.
helper_up() { api_call mac GET /v1/user/status && [ "$status" == 200 ]; }
wait_for 30 helper_up && ok "sharing reaches the helper: $body" || bad "sharing: $code $body"
only_the_mac_checks 'C:\\windows\\win.ini'
api_call mac GET /v1/nothing
expect "unknown path" "404 text/plain; charset=utf-8" "404 page not found"

finish "$log"
