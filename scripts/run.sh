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

id="$$-$RANDOM"
box="box-$id"
mac="mac-$id"
data=$(mktemp -d /tmp/ombrix-run.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
  ip netns pids "$box" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
  ip netns pids "$mac" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
  ip netns del "$box" 2>/dev/null || true
  ip netns del "$mac" 2>/dev/null || true
  rm -rf "$data"
  echo "run: namespaces $box and $mac removed"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

ip netns add "$box"
ip netns add "$mac"
ip -n "$box" link set lo up
ip -n "$mac" link set lo up
ip link add tb0 netns "$box" type veth peer name mac0 netns "$mac"
ip -n "$box" link set tb0 alias "Thunderbolt(TM) Networking"
ip -n "$box" link set tb0 up
ip -n "$mac" link set mac0 up
echo "run: cable $box/tb0 \"Thunderbolt(TM) Networking\" <-> $mac/mac0, box end without IPv4"
echo "run: data directory $data/Ombrix"

ip netns exec "$box" env ProgramData="$data" ./build/linux/src/ombrix-agent run \
  > >(trap '' INT; sed -u 's/^/box | /') 2>&1 &
pids+=($!)

# The Mac side's client script: configure what was handed out and say so.
cat >"$data/udhcpc.script" <<'SCRIPT'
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
chmod +x "$data/udhcpc.script"
ip netns exec "$mac" busybox udhcpc -f -i mac0 -s "$data/udhcpc.script" -t 20 -T 2 \
  > >(trap '' INT; sed -u 's/^/mac | /') 2>&1 &
pids+=($!)

echo "run: running; Ctrl+C stops it"
wait "${pids[0]}" || true
