#!/usr/bin/env bash
# The system's main job on a simulated cable: builds the Linux agent and runs it in a "box" network
# namespace joined by a veth pair to a "mac" namespace, where a real DHCP client (busybox udhcpc)
# asks for its address. The box end is called "Thunderbolt(TM) Networking" and starts without IPv4;
# the agent gives it 10.77.0.1/24 and serves DHCP, the Mac side receives 10.77.0.2/24. Both sides'
# output is shown ("box |" and "mac |"). Runs until Ctrl+C; the namespaces are removed on every exit.
# Network namespaces need root: sudo is used when not root.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "${1:-}" != "--built" ]; then
  bash scripts/setup.sh
  bash scripts/build.sh linux
  if [ "$(id -u)" -ne 0 ]; then
    echo "run: the simulated cable needs root (network namespaces); asking sudo"
    exec sudo bash "$0" --built
  fi
fi
[ "$(id -u)" -eq 0 ] || { echo "run: needs root for network namespaces" >&2; exit 1; }

source tests/lib/cable.sh
cable_after_cleanup() { echo "run: namespaces $BOX_NS and $MAC_NS removed"; }
cable_up tb0 "Thunderbolt(TM) Networking"
echo "run: cable $BOX_NS/tb0 \"Thunderbolt(TM) Networking\" <-> $MAC_NS/$MAC_IF, box end without IPv4"
mkdir -p "$CABLE_DATA" "$WORK/user/Desktop"
echo "run: data directory $CABLE_DATA/Ombrix"
# The helper (the signed-in user's side) keeps its files and its Desktop in this run's folder.
echo "run: the user's Desktop is $WORK/user/Desktop, the helper's log $WORK/user/local/Ombrix/helper.log"
# scripts/on.sh finds the two sides through this file while the cable runs.
mkdir -p build
printf 'BOX_NS=%q\nMAC_NS=%q\nLOCALAPPDATA=%q\nUSERPROFILE=%q\n' "$BOX_NS" "$MAC_NS" "$WORK/user/local" \
  "$WORK/user" >build/cable.env
cable_before_cleanup() { rm -f build/cable.env; }

ip netns exec "$BOX_NS" env ProgramData="$CABLE_DATA" LOCALAPPDATA="$WORK/user/local" USERPROFILE="$WORK/user" \
  ./build/linux/src/ombrix-agent run > >(trap '' INT; sed -u 's/^/box | /') 2>&1 &
CABLE_PIDS+=($!)

# The Mac side's client script: configure what was handed out and say so.
cat >"$WORK/udhcpc.script" <<'SCRIPT'
#!/bin/sh
case "$1" in
  bound|renew)
    ip addr flush dev "$interface"
    ip addr add "$ip/${mask:-24}" dev "$interface"
    echo "$1 $ip/${mask:-24} from server ${serverid:-?}, lease ${lease:-?} s, router ${router:-none}, dns ${dns:-none}"
    echo "$interface now has: $(ip -4 -o addr show dev "$interface" | awk '{print $4}')"
    ;;
  deconfig) ip addr flush dev "$interface" ;;
esac
exit 0
SCRIPT
chmod +x "$WORK/udhcpc.script"
ip netns exec "$MAC_NS" busybox udhcpc -f -i "$MAC_IF" -s "$WORK/udhcpc.script" -t 20 -T 2 \
  > >(trap '' INT; sed -u 's/^/mac | /') 2>&1 &
CABLE_PIDS+=($!)

echo "run: running; Ctrl+C stops it. Act as the Mac from another terminal: bash scripts/on.sh mac curl ..."
wait "${CABLE_PIDS[0]}" || true
