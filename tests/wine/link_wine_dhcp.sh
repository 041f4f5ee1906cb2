#!/usr/bin/env bash
# The Windows agent under Wine on a simulated cable: GetAdaptersAddresses finds the box end (Wine
# names it by the interface, so the name carries "thunderbolt"), the Winsock socket with IP_PKTINFO
# answers busybox udhcpc, and with an extra address on the adapter the failed "set static ip" is noted
# (never twice in a row: under Wine the power setting fails too, and the agent's error note keeps only
# the last error) while DHCP keeps being served.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
# A prefix of our own, booted inside the box namespace.
wine_prefix own
wine_cable_up busybox
# Wine's powershell.exe is a stub that does nothing and exits 0; without it the agent meets what a box
# without PowerShell gives: the program is not found.
rm -f "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
start_wine_agent

wait_log 'link: found "thunderbolt0" \(.*, index [0-9]+\)' 60 || exit 1
wait_log 'dhcp: serving 10\.77\.0\.2 on 10\.77\.0\.1' 20 || exit 1
dhcp_udhcpc || fail "udhcpc got no lease from the Windows agent"
expect_lease 86400
wait_log 'dhcp: ACK 10\.77\.0\.2 to ([0-9a-f]{2}:){5}[0-9a-f]{2}' || exit 1
[ "$(count_log 'set static ip on')" -eq 0 ] || fail "static address attempted with only the box address present"
echo "udhcpc: $(tr '\n' ' ' <"$LEASE")"

# An extra address: re-applied every 10 s at most, the failure noted once, DHCP left running.
inbox ip addr add 10.77.0.9/24 dev thunderbolt0
wait_log 'error: set static ip on "[^"]*thunderbolt0[^"]*": ' 20 || exit 1
end=$((SECONDS + 30))
while [ $SECONDS -lt $end ] && [ "$(count_log 'link: assigning 10\.77\.0\.1/24')" -lt 3 ]; do sleep 0.5; done
[ "$(count_log 'link: assigning 10\.77\.0\.1/24')" -ge 3 ] || fail "the address was not re-applied every 10 s"
repeats=$(grep -E '^.{19} error: ' "$AGENT_LOG" | cut -c21- | uniq -d | wc -l)
[ "$repeats" -eq 0 ] || fail "an error was logged twice in a row"
[ "$(count_log 'set static ip on')" -le "$(count_log 'link: assigning 10\.77\.0\.1/24')" ] || fail "more failures than attempts"
if [ "$(count_log 'error: power: ')" -eq 0 ]; then
  [ "$(count_log 'set static ip on')" -eq 1 ] || fail "the static address failure was logged more than once"
fi
inmac ip addr flush dev "$MAC_IF"
dhcp_udhcpc || fail "udhcpc got no lease with the extra address present"
expect_lease 86400
[ "$(count_log 'dhcp: serving')" -eq 1 ] || fail "the DHCP listener was restarted"
grep -E 'set static ip on|link: ' "$AGENT_LOG"
echo "ok"
