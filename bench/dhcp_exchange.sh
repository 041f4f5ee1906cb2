#!/usr/bin/env bash
# The full DISCOVER -> OFFER -> REQUEST -> ACK exchange of busybox udhcpc against the agent and against
# dnsmasq, on the same simulated cable, many rounds in the order agent, dnsmasq, dnsmasq, agent, ...;
# prints each median [min-max] and the ratio of the medians.
# A second figure, from bench/dhcp_probe.py when python3 is there: the same exchange timed inside one
# client process, so that the client's own start-up does not hide the servers' part.
# dnsmasq runs with --no-ping (else it waits for an ICMP check before offering), one address, no
# router, no DNS, no lease file: the same work the agent does. Each round starts the server, waits until
# it serves, times one client run, stops the server.
#   bash bench/dhcp_exchange.sh [ROUNDS] [PROBES]   (default 30 rounds, 20 probe exchanges each; root)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-30}
probes=${2:-20}
probe=""
command -v python3 >/dev/null && probe=$root/bench/dhcp_probe.py
source "$root/tests/lib/cable.sh"
cable_require
AGENT=${OMBRIX_LINUX:-$root/build/linux}/src/ombrix-agent
[ -x "$AGENT" ] || { echo "no agent at $AGENT: bash scripts/build.sh linux"; exit 1; }
if ! command -v dnsmasq >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends dnsmasq-base >/dev/null || exit 1
fi

cable_up tb0 "Thunderbolt(TM) Networking"
inbox ip addr add 10.77.0.1/24 dev tb0
cat >"$WORK/quiet.script" <<'SCRIPT'
#!/bin/sh
exit 0
SCRIPT
chmod +x "$WORK/quiet.script"

server_pid=""
stop_server() {
  [ -n "$server_pid" ] || return 0
  kill "$server_pid" 2>/dev/null
  wait "$server_pid" 2>/dev/null
  server_pid=""
}
cable_before_cleanup() { stop_server; }

start_ombrix() {
  rm -rf "$WORK/data"
  mkdir -p "$WORK/data"
  : >"$AGENT_LOG"
  ip netns exec "$BOX_NS" env ProgramData="$WORK/data" LOCALAPPDATA="$WORK/user" USERPROFILE="$WORK/user" "$AGENT" run >>"$AGENT_LOG" 2>&1 &
  server_pid=$!
  AGENT_PID=$server_pid
  wait_log 'dhcp: serving' 20 >/dev/null
}

start_dnsmasq() {
  ip netns exec "$BOX_NS" dnsmasq --no-daemon --no-ping --port=0 --interface=tb0 --bind-interfaces \
    --dhcp-range=10.77.0.2,10.77.0.2,255.255.255.0,86400 --dhcp-option=3 --dhcp-option=6 \
    --dhcp-authoritative --leasefile-ro --no-resolv --no-hosts --conf-file=/dev/null --log-facility=- \
    >"$WORK/dnsmasq.out" 2>&1 &
  server_pid=$!
  local end=$((SECONDS + 10))
  while [ $SECONDS -lt $end ]; do port67_open && return 0; sleep 0.05; done
  return 1
}

# One client run; its time in microseconds on stdout.
exchange() {
  local t0 t1
  t0=$(date +%s%N)
  ip netns exec "$MAC_NS" busybox udhcpc -f -q -n -t 3 -T 1 -i "$MAC_IF" -s "$WORK/quiet.script" >/dev/null 2>&1 || return 1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}

: >"$WORK/ombrix.times"
: >"$WORK/dnsmasq.times"
: >"$WORK/ombrix.probe"
: >"$WORK/dnsmasq.probe"
for i in $(seq "$rounds"); do
  order="ombrix dnsmasq"
  [ $((i % 2)) = 0 ] && order="dnsmasq ombrix"  # alternating, so that a noisy moment hits both
  for server in $order; do
    "start_$server" || { echo "round $i: $server did not start"; exit 1; }
    if t=$(exchange); then echo "$t" >>"$WORK/$server.times"; else echo "round $i: $server gave no lease"; fi
    if [ -n "$probe" ]; then
      timeout 60 ip netns exec "$MAC_NS" python3 "$probe" "$MAC_IF" "$probes" >>"$WORK/$server.probe" 2>>"$WORK/probe.err"
    fi
    stop_server
  done
done

median() { sort -n "$1" | awk '{a[NR]=$1} END {if (NR==0) print 0; else if (NR%2) print a[(NR+1)/2]; else print int((a[NR/2]+a[NR/2+1])/2)}'; }
span() { sort -n "$1" | awk 'NR == 1 {lo = $1} {hi = $1} END {if (NR) printf " [%d-%d]", lo, hi}'; }
ours=$(median "$WORK/ombrix.times")
theirs=$(median "$WORK/dnsmasq.times")
echo "rounds: $rounds (agent $(wc -l <"$WORK/ombrix.times") leases, dnsmasq $(wc -l <"$WORK/dnsmasq.times") leases)"
echo "median exchange, agent:   $ours us$(span "$WORK/ombrix.times")"
echo "median exchange, dnsmasq: $theirs us$(span "$WORK/dnsmasq.times")"
awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "ratio agent/dnsmasq: %.3f\n", a / b }'
if [ -n "$probe" ]; then
  ours=$(median "$WORK/ombrix.probe")
  theirs=$(median "$WORK/dnsmasq.probe")
  echo "in-process exchanges: agent $(wc -l <"$WORK/ombrix.probe"), dnsmasq $(wc -l <"$WORK/dnsmasq.probe"), timeouts $(grep -c timeout "$WORK/probe.err")"
  echo "median in-process exchange, agent:   $ours us$(span "$WORK/ombrix.probe")"
  echo "median in-process exchange, dnsmasq: $theirs us$(span "$WORK/dnsmasq.probe")"
  awk -v a="$ours" -v b="$theirs" 'BEGIN { if (b > 0) printf "ratio agent/dnsmasq: %.3f\n", a / b }'
fi
