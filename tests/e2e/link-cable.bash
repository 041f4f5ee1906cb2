# The simulated cable, sourced by the link scripts: a "box" and a "mac" network namespace (names unique
# to this run) joined by a veth pair. Everything made here is removed on every exit.
#   cable_up BOXNAME [ALIAS]   creates the namespaces and the pair; the box end gets the alias when given
#   start_agent CMD...         runs CMD in the box namespace, output in $AGENT_LOG
#   wait_log PATTERN [SECONDS] waits until the agent's output has a line matching PATTERN
#   dhcp_udhcpc / dhcp_dhclient  runs one real client in the mac namespace; its findings in $LEASE
# A script may define cable_before_cleanup to stop what it started itself.

cable_require() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: network namespaces need root"
    exit 77
  fi
  for tool in ip busybox; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
}

CABLE_ID="$$-$RANDOM"
BOX_NS="box-$CABLE_ID"
MAC_NS="mac-$CABLE_ID"
MAC_IF="mac0"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-cable.XXXXXX")
AGENT_LOG="$WORK/agent.out"
LEASE="$WORK/lease"
CABLE_PIDS=()

cable_cleanup() {
  local pid
  declare -F cable_before_cleanup >/dev/null && cable_before_cleanup
  for pid in "${CABLE_PIDS[@]}"; do
    kill "$pid" 2>/dev/null
  done
  for pid in "${CABLE_PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null
  done
  ip netns pids "$BOX_NS" 2>/dev/null | xargs -r kill -9 2>/dev/null
  ip netns pids "$MAC_NS" 2>/dev/null | xargs -r kill -9 2>/dev/null
  ip netns del "$BOX_NS" 2>/dev/null
  ip netns del "$MAC_NS" 2>/dev/null
  rm -rf "$WORK"
}
trap 'rc=$?; cable_cleanup; exit $rc' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

inbox() { ip netns exec "$BOX_NS" "$@"; }
inmac() { ip netns exec "$MAC_NS" "$@"; }

# cable_link BOXNAME [ALIAS]: the veth pair, both ends up, the box end without IPv4.
cable_link() {
  local name=$1 alias=${2:-}
  ip link add "$name" netns "$BOX_NS" type veth peer name "$MAC_IF" netns "$MAC_NS"
  [ -n "$alias" ] && inbox ip link set "$name" alias "$alias"
  inbox ip link set "$name" up
  inmac ip link set "$MAC_IF" up
}

cable_up() {
  cable_require
  ip netns add "$BOX_NS"
  ip netns add "$MAC_NS"
  inbox ip link set lo up
  inmac ip link set lo up
  cable_link "$@"
}

start_agent() {
  : >"$AGENT_LOG"
  ip netns exec "$BOX_NS" "$@" >>"$AGENT_LOG" 2>&1 &
  CABLE_PIDS+=($!)
  AGENT_PID=$!
}

# wait_log PATTERN [SECONDS]: bounded wait for an extended regular expression in the agent's output.
wait_log() {
  local pattern=$1 limit=${2:-20}
  local end=$((SECONDS + limit))
  while [ $SECONDS -lt $end ]; do
    grep -Eq -- "$pattern" "$AGENT_LOG" && return 0
    kill -0 "$AGENT_PID" 2>/dev/null || break
    sleep 0.2
  done
  grep -Eq -- "$pattern" "$AGENT_LOG" && return 0
  echo "FAIL: no line matching '$pattern' in the agent's output within ${limit}s:" >&2
  sed 's/^/  agent| /' "$AGENT_LOG" >&2
  return 1
}

count_log() { grep -Ec -- "$1" "$AGENT_LOG"; }

fail() {
  echo "FAIL: $*" >&2
  sed 's/^/  agent| /' "$AGENT_LOG" >&2
  exit 1
}

# The client's script writes what it was given to $LEASE and configures the address, as a real
# client's script would.
make_udhcpc_script() {
  cat >"$WORK/udhcpc.script" <<SCRIPT
#!/bin/sh
case "\$1" in
  bound|renew)
    { echo "ip=\$ip"; echo "subnet=\$subnet"; echo "lease=\$lease"; echo "router=\$router"; echo "dns=\$dns"
      echo "serverid=\$serverid"; } >"$LEASE"
    ip addr flush dev "\$interface"
    ip addr add "\$ip/\${mask:-24}" dev "\$interface"
    ;;
esac
exit 0
SCRIPT
  chmod +x "$WORK/udhcpc.script"
}

# dhcp_udhcpc: one lease with busybox udhcpc (bounded: 10 discovers, 1 s apart).
dhcp_udhcpc() {
  rm -f "$LEASE"
  make_udhcpc_script
  timeout 30 ip netns exec "$MAC_NS" busybox udhcpc -f -q -n -t 10 -T 1 -i "$MAC_IF" -s "$WORK/udhcpc.script" \
    >"$WORK/udhcpc.out" 2>&1
  local rc=$?
  [ $rc -eq 0 ] && [ -s "$LEASE" ] && return 0
  echo "udhcpc failed (rc $rc):" >&2
  sed 's/^/  udhcpc| /' "$WORK/udhcpc.out" >&2
  return 1
}

# dhcp_dhclient: one lease with ISC dhclient, in the foreground, stopped once bound.
dhcp_dhclient() {
  rm -f "$LEASE"
  cat >"$WORK/dhclient.script" <<SCRIPT
#!/bin/sh
case "\$reason" in
  BOUND|RENEW|REBOOT)
    { echo "ip=\$new_ip_address"; echo "subnet=\$new_subnet_mask"; echo "lease=\$new_dhcp_lease_time"
      echo "router=\$new_routers"; echo "dns=\$new_domain_name_servers"; echo "serverid=\$new_dhcp_server_identifier"; } >"$LEASE.part"
    mv "$LEASE.part" "$LEASE"
    ;;
esac
exit 0
SCRIPT
  chmod +x "$WORK/dhclient.script"
  printf 'timeout 20;\nretry 1;\nrequest subnet-mask, routers, domain-name-servers, dhcp-lease-time;\n' >"$WORK/dhclient.conf"
  ip netns exec "$MAC_NS" dhclient -d -1 -cf "$WORK/dhclient.conf" -sf "$WORK/dhclient.script" \
    -lf "$WORK/dhclient.leases" -pf "$WORK/dhclient.pid" "$MAC_IF" >"$WORK/dhclient.out" 2>&1 &
  local pid=$!
  CABLE_PIDS+=($pid)
  local end=$((SECONDS + 30))
  while [ $SECONDS -lt $end ] && [ ! -s "$LEASE" ] && kill -0 $pid 2>/dev/null; do sleep 0.2; done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  [ -s "$LEASE" ] && return 0
  echo "dhclient failed:" >&2
  sed 's/^/  dhclient| /' "$WORK/dhclient.out" >&2
  return 1
}

# expect_lease: the one address, mask and lease, no router and no DNS server.
expect_lease() {
  local want_lease=${1:-86400}
  local got
  got=$(cat "$LEASE")
  grep -qx "ip=10.77.0.2" <<<"$got" || fail "lease address: $got"
  grep -qx "subnet=255.255.255.0" <<<"$got" || fail "lease mask: $got"
  grep -qx "lease=$want_lease" <<<"$got" || fail "lease time: $got"
  grep -qx "router=" <<<"$got" || fail "a router was sent: $got"
  grep -qx "dns=" <<<"$got" || fail "a DNS server was sent: $got"
  grep -qx "serverid=10.77.0.1" <<<"$got" || fail "server id: $got"
}

# box_ipv4 IFACE: the box end's IPv4 addresses with prefixes, one line.
box_ipv4() { inbox ip -4 -o addr show dev "$1" | awk '{print $4}' | tr '\n' ' ' | sed 's/ $//'; }

# port67_open: true when some socket listens on UDP port 67 in the box namespace.
port67_open() { inbox ss -Huan 'sport = :67' | grep -q .; }

agent_binary() {
  local bin=${OMBRIX_LINUX:-${OMBRIX_ROOT:-.}/build/linux}/src/ombrix-agent
  [ -x "$bin" ] || { echo "skipped: no agent binary at $bin"; exit 77; }
  echo "$bin"
}
