#!/usr/bin/env bash
# The Windows agent under Wine serves the Box API in the simulated cable: the Mac's curl gets its
# answers, a caller on another address of the box is turned away, sharing says to sign in.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib/cable.sh"
cable_require_root
need_windows_agent
cable_need curl
wine_prefix

cable_up thunderbolt0
# Wine has no PowerShell to set the address: the box end has it from the start.
inbox ip addr add 10.77.0.1/24 dev "$BOX_IF"
inbox ip addr add "$OTHER_ADDR/32" dev lo
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"

wine_boot_in_box
start_wine_agent
log=$AGENT_DATA_LOG

api_up() { api_call mac GET /v1/status && [ "${code%% *}" == 200 ]; }
if wait_for 90 api_up; then ok "GET /v1/status from the Mac: $code"; else bad "the .exe answers the Mac: $code $body"; cat "$AGENT_LOG"; fi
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

api_call mac GET /v1/user/clipboard
expect "sharing without a helper" "503 application/json" '{"error":"Sign in to Windows on the box to use sharing."}'
api_call mac GET /v1/nothing
expect "unknown path" "404 text/plain; charset=utf-8" "404 page not found"

finish "$log"
