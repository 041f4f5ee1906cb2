#!/usr/bin/env bash
# Taking the cable's link down stops DHCP (logged once, port 67 closed); bringing it up serves again.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up busybox
start_linux_agent
wait_log 'dhcp: serving 10\.77\.0\.2 on 10\.77\.0\.1' || exit 1
port67_open || fail "nothing on UDP port 67 while serving"

inbox ip link set tb0 down
wait_log 'link: Thunderbolt adapter gone or down' 10 || exit 1
end=$((SECONDS + 10))
while [ $SECONDS -lt $end ] && port67_open; do sleep 0.2; done
port67_open && fail "UDP port 67 still open with the link down"
sleep 5  # a few more ticks with the link down
[ "$(count_log 'link: Thunderbolt adapter gone or down')" -eq 1 ] || fail "gone-or-down not logged exactly once"

inbox ip link set tb0 up
end=$((SECONDS + 15))
while [ $SECONDS -lt $end ] && [ "$(count_log 'dhcp: serving')" -lt 2 ]; do sleep 0.2; done
[ "$(count_log 'dhcp: serving')" -eq 2 ] || fail "DHCP not served again after the link came up"
[ "$(count_log 'link: found "Thunderbolt\(TM\) Networking"')" -eq 2 ] || fail "link not found again"
dhcp_udhcpc || fail "udhcpc got no lease after the link came back"
expect_lease 86400
echo "ok"
