# The simulated cable, sourced by the end-to-end scripts: a "box" and a "mac" network namespace (names
# unique to this run) joined by a veth pair. Everything made here is removed on every exit.
#   linux_cable_up / wine_cable_up [TOOL...]   the cable a script's agent runs on, or exit 77 saying why
#   cable_up BOXNAME [ALIAS]   creates the namespaces and the pair; the box end gets the alias when given
#   start_linux_agent [BINARY] / start_wine_agent   runs the agent in the box namespace, output in $AGENT_LOG
#   wait_log PATTERN [SECONDS] waits until the agent's output has a line matching PATTERN
#   dhcp_udhcpc / dhcp_dhclient  runs one real client in the mac namespace; its findings in $LEASE
#   mac_address / wait_api / api_call / expect   the Mac's side of the API scripts (checks.sh: ok, bad, finish)
#   box_hosts NAME...          the names resolve to the box namespace's own loopback, inside it only
# A script may define cable_before_cleanup to stop or put back what it started or changed itself, and
# cable_after_cleanup to say that all is gone.
cable_lib=$(dirname "${BASH_SOURCE[0]}")
source "$cable_lib/agents.sh"
source "$cable_lib/checks.sh"
source "$cable_lib/wine_prefix.sh"

cable_require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: network namespaces need root"
    exit 77
  fi
  need_tool ip
}

cable_require() {
  cable_require_root
  need_tool busybox
}

CABLE_ID="$$-$RANDOM"
BOX_NS="box-$CABLE_ID"
MAC_NS="mac-$CABLE_ID"
MAC_IF="mac0"
WORK=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-cable.XXXXXX")
AGENT_LOG="$WORK/agent.out"
LEASE="$WORK/lease"
CABLE_DATA="$WORK/pd"
CABLE_PIDS=()
WINE_FOLDER=""
WINE_IN_BOX=""
BOX_ETC=""

cable_cleanup() {
  local pid
  set +e  # on the way out: one failed step must not leave the rest behind
  declare -F cable_before_cleanup >/dev/null && cable_before_cleanup
  [ -n "$WINE_IN_BOX" ] && coverage_settle
  [ -n "$WINE_IN_BOX" ] && ip netns exec "$BOX_NS" wineserver -k 2>/dev/null
  if [ -n "$WINE_FOLDER" ]; then
    for pid in $(pgrep -f "$WINE_FOLDER" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
  fi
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
  [ -n "$WINE_FOLDER" ] && rm -rf "$WINEPREFIX/drive_c/$WINE_FOLDER"
  rm -rf "$WORK"
  if [ -n "$BOX_ETC" ]; then
    rm -rf "$BOX_ETC"
    rmdir /etc/netns 2>/dev/null
  fi
  declare -F cable_after_cleanup >/dev/null && cable_after_cleanup
}
trap 'rc=$?; cable_cleanup; exit $rc' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

inbox() { ip netns exec "$BOX_NS" "$@"; }

# "ip netns exec" lays /etc/netns/<namespace>/ over /etc: the hosts file there serves the box alone.
box_hosts() {
  BOX_ETC=/etc/netns/$BOX_NS
  mkdir -p "$BOX_ETC"
  printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$*" >"$BOX_ETC/hosts"
}
inmac() { ip netns exec "$MAC_NS" "$@"; }

# cable_link BOXNAME [ALIAS]: the veth pair, both ends up, the box end without IPv4.
cable_link() {
  local name=$1 alias=${2:-}
  BOX_IF=$name
  ip link add "$name" netns "$BOX_NS" type veth peer name "$MAC_IF" netns "$MAC_NS"
  [ -n "$alias" ] && inbox ip link set "$name" alias "$alias"
  inbox ip link set "$name" up
  inmac ip link set "$MAC_IF" up
}

cable_up() {
  cable_require_root
  ip netns add "$BOX_NS"
  ip netns add "$MAC_NS"
  inbox ip link set lo up
  inmac ip link set lo up
  cable_link "$@"
}

# linux_cable_up [TOOL...]: the Linux agent's cable: the box end named tb0 with the alias a Windows
# Thunderbolt adapter carries.
linux_cable_up() {
  cable_require_root
  need_tool "$@"
  need_linux_agent
  cable_up tb0 "Thunderbolt(TM) Networking"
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

# start_linux_agent [BINARY]: the agent's "run" in the box namespace, its data under $CABLE_DATA.
# The helper it starts keeps its files and Desktop in this run's folder too (unless the script set them).
start_linux_agent() {
  mkdir -p "$CABLE_DATA" "$WORK/user"
  AGENT_DATA_LOG=$CABLE_DATA/Ombrix/agent.log
  start_agent env ProgramData="$CABLE_DATA" LOCALAPPDATA="${LOCALAPPDATA:-$WORK/user/local}" \
    USERPROFILE="${USERPROFILE:-$WORK/user}" "${1:-$AGENT}" run
}

# mac_client_box: the Mac's command-line client in $CLIENT (the script is skipped without it), the Mac's
# address, a user whose Desktop is $desktop, and the agent running; the helper's log is $hlog.
mac_client_box() {
  CLIENT=$LINUX_BUILD/tools/mac/ombrix-mac
  [ -x "$CLIENT" ] || { echo "skipped: no ombrix-mac at $CLIENT"; exit 77; }
  mac_address
  export LOCALAPPDATA=$WORK/local USERPROFILE=$WORK/profile USERNAME=boxuser
  desktop=$USERPROFILE/Desktop
  mkdir -p "$desktop" "$LOCALAPPDATA"
  start_linux_agent
  hlog=$LOCALAPPDATA/Ombrix/helper.log
}

# wine_prefix [own]: the prefix to run in: the one given in WINEPREFIX, or a new one of this run's
# (always, with "own"), removed with the rest.
wine_prefix() {
  if [ "${1:-}" = own ] || [ -z "${WINEPREFIX:-}" ]; then
    WINEPREFIX=$WORK/wine
    mkdir -p "$WINEPREFIX"
  fi
  export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

# wine_boot_in_box: Wine's sockets and adapter list come from its server and device processes, which
# must live in the box namespace: wait for any server of the prefix started elsewhere to end, then boot
# the prefix inside.
wine_boot_in_box() {
  timeout 60 wineserver -w 2>/dev/null
  WINE_IN_BOX=1
  timeout 120 ip netns exec "$BOX_NS" wineboot -i >/dev/null 2>&1 || true
}

# start_wine_agent: the Windows agent's "run" from a folder of this run's on C: ($WINE_DIR). Wine sets
# ProgramData itself: the agent's data is the prefix's ($AGENT_DATA_LOG).
start_wine_agent() {
  WINE_FOLDER=ombrix-$CABLE_ID
  WINE_DIR=$WINEPREFIX/drive_c/$WINE_FOLDER
  AGENT_DATA_LOG=$WINEPREFIX/drive_c/ProgramData/Ombrix/agent.log
  mkdir -p "$WINE_DIR"
  cp "$AGENT" "$WINE_DIR/ombrix-agent.exe"
  start_agent wine "C:\\$WINE_FOLDER\\ombrix-agent.exe" run
}

# wine_cable_up [TOOL...]: the Windows agent's cable, in the prefix wine_prefix gives, booted inside the
# box. Wine has no PowerShell to set the address: the box end has it from the start.
wine_cable_up() {
  cable_require_root
  need_tool "$@"
  need_windows_agent
  wine_prefix
  cable_up thunderbolt0
  inbox ip addr add 10.77.0.1/24 dev "$BOX_IF"
  wine_boot_in_box
}

# The Box API on the box end of the cable, and another address of the box, off the cable's network.
API=http://10.77.0.1:47800
OTHER_ADDR=192.168.77.20

# mac_address: the Mac end takes its address itself, for the scripts that need no DHCP.
mac_address() { inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"; }

mac_curl() { ip netns exec "$MAC_NS" curl -s --max-time 5 "$@"; }

# api_call WHERE METHOD PATH [BODY [HEADER]]: curl from the mac namespace (WHERE=mac), from the box's other
# address (WHERE=other) or from the box's own address on the cable (WHERE=box); sets $code ("status
# content-type"), $status, $body and $headers.
api_call() {
  local where=$1 method=$2 path=$3 data=${4:-} header=${5:-} out
  local run=(ip netns exec "$MAC_NS" curl)
  [ "$where" == other ] && run=(ip netns exec "$BOX_NS" curl --interface "$OTHER_ADDR")
  [ "$where" == box ] && run=(ip netns exec "$BOX_NS" curl --interface 10.77.0.1)
  out=$("${run[@]}" -s --max-time 5 -X "$method" -D "$WORK/headers" -w '\n%{http_code} %{content_type}' \
    ${data:+--data "$data"} ${header:+-H "$header"} "$API$path")
  body=$(sed '$d' <<<"$out")
  code=$(tail -1 <<<"$out")
  status=${code%% *}
  headers=$(tr -d '\r' <"$WORK/headers" 2>/dev/null)
}

# only_the_mac_checks BOX_FILE: with the helper up, what only the Mac's app may do: a program at the box's
# own address, a page under another host name (DNS rebinding) and a page's simple POST are refused before
# routing; queueing BOX_FILE for download is not forwarded to the helper, and nothing of it can be fetched.
only_the_mac_checks() {
  local file=$1 route
  local not_on_link='{"error":"not on the box link"}'
  for route in "GET /v1/user/clipboard" "GET /v1/status" "POST /v1/settings" "GET /v1/nothing"; do
    api_call box ${route}
    expect "from the box's own address: $route" "403 application/json" "$not_on_link"
  done
  local out
  out=$(inmac curl -s --max-time 5 --resolve attacker.example:47800:10.77.0.1 -w '\n%{http_code}' \
    http://attacker.example:47800/v1/user/clipboard)
  [ "$(tail -1 <<<"$out")" == 403 ] && [ "$(sed '$d' <<<"$out")" == '{"error":"the request does not name the box'"'"'s address"}' ] &&
    ok "another host name for the box is refused" || bad "rebinding: $out"
  api_call mac GET /v1/status "" "Host: 10.77.0.1"
  [ "$status" == 200 ] && ok "the box's address without the port" || bad "Host without port: $code $body"
  api_call mac POST /v1/settings '{"unplugged_sleep_minutes": 5}' "Origin: http://attacker.example"
  expect "a web page's POST" "403 application/json" '{"error":"requests from web pages are not served"}'
  api_call mac GET /v1/info
  grep -q '"unplugged_sleep_minutes":5' <<<"$body" && bad "a web page changed the settings" ||
    ok "the settings stay as they were"
  api_call mac POST /v1/user/outbox "{\"paths\":[\"$file\"]}"
  expect "the Mac cannot queue a box file" "404 text/plain; charset=utf-8" "404 page not found"
  api_call mac GET /v1/user/outbox
  [ "$status" == 200 ] && ! grep -qF "$(basename "${file//\\//}")" <<<"$body" && ok "nothing queued: $body" ||
    bad "outbox: $code $body"
}

# wait_api SECONDS: waits until GET /v1/status from the Mac answers 200 (its reply in $code and $body);
# else a failed check and the agent's output.
api_status_ok() { api_call mac GET /v1/status && [ "$status" == 200 ]; }
wait_api() {
  if wait_for "$1" api_status_ok; then
    ok "GET /v1/status from the Mac: $code"
    return 0
  fi
  bad "the API answers the Mac within $1 s: $code $body"
  sed 's/^/  agent| /' "$AGENT_LOG" ${AGENT_DATA_LOG:+"$AGENT_DATA_LOG"} >&2 2>/dev/null
  return 1
}

expect() {  # expect NAME "CODE TYPE" BODY
  if [ "$code" == "$2" ] && [ "$body" == "$3" ]; then ok "$1"; else bad "$1: got $code $body"; fi
}

# json_member NAME JSON: a string (with its quotes) or number member of a flat object.
json_member() { sed -nE "s/.*\"$1\":(\"[^\"]*\"|[0-9.e+-]+).*/\1/p" <<<"$2"; }
# json_number NAME JSON: the first whole-number member of that name.
json_number() { sed -nE "s/.*\"$1\":([0-9]+).*/\1/p" <<<"$2" | head -1; }
