#!/usr/bin/env bash
# The box address as a secondary one behind another address of its subnet: the kernel removes it
# together with that primary, so the agent's assignment must end with the box address in place, and
# DHCP and the API serve on it at once.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up busybox curl
# A secondary is removed with its primary unless the interface promotes secondaries.
inbox sysctl -qw net.ipv4.conf.all.promote_secondaries=0 net.ipv4.conf.tb0.promote_secondaries=0
inbox ip addr add 10.77.0.5/24 dev tb0
inbox ip addr add 10.77.0.1/24 dev tb0
inbox ip -4 -o addr show dev tb0 | grep -q '10\.77\.0\.1/24 .*secondary' || fail "setup: 10.77.0.1 is not a secondary address"
start_linux_agent

wait_log 'link: assigning 10\.77\.0\.1/24 to "tb0" \(has \[10\.77\.0\.5 10\.77\.0\.1\]\)' || exit 1
wait_log 'dhcp: serving 10\.77\.0\.2 on 10\.77\.0\.1' || exit 1
[ "$(box_ipv4 tb0)" = "10.77.0.1/24" ] || fail "after the assignment the box end has [$(box_ipv4 tb0)]"
dhcp_udhcpc || fail "udhcpc got no lease"
expect_lease 86400
inmac curl -s --max-time 5 -o /dev/null -w '%{http_code}' http://10.77.0.1:47800/v1/status | grep -q 200 ||
  fail "the API does not answer on the box address"
[ "$(count_log 'link: assigning')" -eq 1 ] || fail "the address was assigned more than once"
[ "$(count_log 'error: (dhcp|api|adapter scan|set static ip)')" -eq 0 ] || fail "the agent noted link or listener errors"
echo "ok"
