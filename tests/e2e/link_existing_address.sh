#!/usr/bin/env bash
# A box address already on the adapter stays as it is (no removal and re-adding, so its prefix is
# kept); only the other IPv4 addresses go.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up busybox
inbox ip addr add 10.77.0.1/16 dev tb0
inbox ip addr add 192.168.77.5/24 dev tb0
start_linux_agent

wait_log 'link: assigning 10\.77\.0\.1/24 to "tb0" \(has \[10\.77\.0\.1 192\.168\.77\.5\]\)' || exit 1
end=$((SECONDS + 5))
while [ $SECONDS -lt $end ] && [ "$(box_ipv4 tb0)" != "10.77.0.1/16" ]; do sleep 0.2; done
[ "$(box_ipv4 tb0)" = "10.77.0.1/16" ] || fail "box end has $(box_ipv4 tb0)"
wait_log 'dhcp: serving 10\.77\.0\.2 on 10\.77\.0\.1' || exit 1
sleep 3
[ "$(count_log 'link: assigning')" -eq 1 ] || fail "the address was applied again with only the box address present"
echo "ok"
