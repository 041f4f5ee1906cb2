#!/usr/bin/env bash
# The adapter deleted and created again gets a new interface index: the listener follows it.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up busybox
start_linux_agent
wait_log 'dhcp: serving 10\.77\.0\.2 on 10\.77\.0\.1' || exit 1
old=$(inbox cat /sys/class/net/tb0/ifindex)

inbox ip link del tb0
cable_link tb0 "Thunderbolt(TM) Networking"
new=$(inbox cat /sys/class/net/tb0/ifindex)
[ "$new" != "$old" ] || fail "the re-created adapter kept index $old"

wait_log "link: found \"Thunderbolt\\(TM\\) Networking\" \\(tb0, index $new\\)" 15 || exit 1
end=$((SECONDS + 15))
while [ $SECONDS -lt $end ] && [ "$(count_log 'dhcp: serving')" -lt 2 ]; do sleep 0.2; done
[ "$(count_log 'dhcp: serving')" -eq 2 ] || fail "DHCP not restarted on the new index"
dhcp_udhcpc || fail "udhcpc got no lease on the re-created adapter"
expect_lease 86400
inbox ss -Huan 'sport = :67' | grep -q '%tb0' || fail "port 67 not tied to tb0: $(inbox ss -Huan)"
echo "ok"
