#!/usr/bin/env bash
# The Linux agent on a simulated cable: it gives the box end its address and hands busybox udhcpc and
# ISC dhclient each 10.77.0.2/24 with a one-day lease, no router and no DNS server.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up busybox dhclient
start_linux_agent

wait_log 'link: found "Thunderbolt\(TM\) Networking" \(tb0, index [0-9]+\)' || exit 1
wait_log 'link: assigning 10\.77\.0\.1/24 to "tb0" \(has \[\]\)' || exit 1
wait_log 'dhcp: serving 10\.77\.0\.2 on 10\.77\.0\.1' || exit 1
[ "$(box_ipv4 tb0)" = "10.77.0.1/24" ] || fail "box end has $(box_ipv4 tb0)"

dhcp_udhcpc || fail "udhcpc got no lease"
expect_lease 86400
wait_log 'dhcp: OFFER 10\.77\.0\.2 to ([0-9a-f]{2}:){5}[0-9a-f]{2}' || exit 1
wait_log 'dhcp: ACK 10\.77\.0\.2 to ([0-9a-f]{2}:){5}[0-9a-f]{2}' || exit 1
[ "$(inmac ip -4 -o addr show dev "$MAC_IF" | awk '{print $4}')" = "10.77.0.2/24" ] || fail "mac end not configured"
inmac busybox ping -c 1 -W 2 10.77.0.1 >/dev/null || fail "mac cannot reach the box over the cable"
echo "udhcpc: $(tr '\n' ' ' <"$LEASE")"

inmac ip addr flush dev "$MAC_IF"
dhcp_dhclient || fail "dhclient got no lease"
expect_lease 86400
echo "dhclient: $(tr '\n' ' ' <"$LEASE")"

[ "$(count_log "error: (dhcp|adapter scan|set static ip)")" -eq 0 ] || fail "the agent noted link errors"
echo "ok"
