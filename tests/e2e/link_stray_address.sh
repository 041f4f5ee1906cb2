#!/usr/bin/env bash
# Other IPv4 addresses on the cable's adapter (an automatic 169.254.x one) are removed by the agent:
# one present at start, and one that appears while DHCP is being served, which keeps being served.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up busybox
inbox ip addr add 169.254.7.7/16 dev tb0
start_linux_agent

wait_log 'link: assigning 10\.77\.0\.1/24 to "tb0" \(has \[169\.254\.7\.7\]\)' || exit 1
wait_log 'dhcp: serving 10\.77\.0\.2 on 10\.77\.0\.1' || exit 1
[ "$(box_ipv4 tb0)" = "10.77.0.1/24" ] || fail "box end has $(box_ipv4 tb0)"

# While serving: the extra address is removed within the 10-second re-apply rhythm, DHCP stays up.
inbox ip addr add 169.254.9.9/16 dev tb0
wait_log 'link: assigning 10\.77\.0\.1/24 to "tb0" \(has \[10\.77\.0\.1 169\.254\.9\.9\]\)' 15 || exit 1
end=$((SECONDS + 5))
while [ $SECONDS -lt $end ] && [ "$(box_ipv4 tb0)" != "10.77.0.1/24" ]; do sleep 0.2; done
[ "$(box_ipv4 tb0)" = "10.77.0.1/24" ] || fail "box end still has $(box_ipv4 tb0)"
dhcp_udhcpc || fail "udhcpc got no lease"
expect_lease 86400
[ "$(count_log 'dhcp: serving')" -eq 1 ] || fail "the DHCP listener was restarted"
[ "$(count_log 'error: (dhcp|adapter scan|set static ip)')" -eq 0 ] || fail "the agent noted link errors"
echo "ok"
