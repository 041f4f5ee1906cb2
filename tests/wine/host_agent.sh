#!/usr/bin/env bash
# The Windows agent under Wine with the host it carries: it writes ombrix-host.exe next to itself, starts it
# through CreateProcessAsUserW in its kill-on-close job, pairs through the Box API, and takes the host with
# it when its process is killed.
set -uo pipefail
build=${OMBRIX_WINDOWS:-build/windows}
agent_exe=$build/src/ombrix-agent.exe
[ "$(id -u)" -eq 0 ] || { echo "skip: needs root for network namespaces"; exit 77; }
[ -f "$agent_exe" ] || { echo "skip: $agent_exe not built"; exit 77; }
command -v wine >/dev/null || { echo "skip: wine missing"; exit 77; }
command -v curl >/dev/null || { echo "skip: curl missing"; exit 77; }

id="$$$RANDOM"
id=${id:0:8}
box=ombrix-wbox-$id
mac=ombrix-wmac-$id
vbox=thunderbolt$id
vbox=${vbox:0:15}
vmac=wm$id
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$(mktemp -d /tmp/ombrix-wine-host.XXXXXX)
  export WINEPREFIX=$own_prefix
fi
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
folder=ombrix-e2e-$id
dir=$WINEPREFIX/drive_c/$folder
agent_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill -9 "$agent_pid" 2>/dev/null
  for p in $(pgrep -f "$folder" 2>/dev/null); do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  ip netns del "$box" 2>/dev/null
  ip netns del "$mac" 2>/dev/null
  rm -rf "$dir"
  if [ -n "$own_prefix" ]; then
    wineserver -k 2>/dev/null
    rm -rf "$own_prefix"
  fi
}
trap cleanup EXIT

failures=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; failures=$((failures + 1)); }
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  while [ $SECONDS -le $end ]; do
    "$@" && return 0
    sleep 0.3
  done
  return 1
}

ip netns add "$box" || exit 1
ip netns add "$mac" || exit 1
ip link add "$vbox" type veth peer name "$vmac" || exit 1
ip link set "$vbox" netns "$box"
ip link set "$vmac" netns "$mac"
# Wine has no PowerShell to set the address: the box end has it from the start.
ip -n "$box" addr add 10.77.0.1/24 dev "$vbox"
ip -n "$box" link set lo up
ip -n "$box" link set "$vbox" up
ip -n "$mac" addr add 10.77.0.2/24 dev "$vmac"
ip -n "$mac" link set lo up
ip -n "$mac" link set "$vmac" up

# Wine's network view is that of its server: start it inside the box namespace, once any server of
# this prefix started elsewhere is gone.
wineserver -w 2>/dev/null
ip netns exec "$box" wineboot -i >/dev/null 2>&1 || true
mkdir -p "$dir"
cp "$agent_exe" "$dir/ombrix-agent.exe"
log=$WINEPREFIX/drive_c/ProgramData/Ombrix/agent.log
# The prefix may be shared with other tests: only this run's lines count.
skip_lines=$(cat "$log" 2>/dev/null | wc -l)
ours() { tail -n "+$((skip_lines + 1))" "$log" 2>/dev/null; }
logged() { ours | grep -q "$1"; }
ip netns exec "$box" wine "C:\\$folder\\ombrix-agent.exe" run >"$dir/agent.out" 2>&1 &
agent_pid=$!

mac_curl() { ip netns exec "$mac" curl -s --max-time 5 "$@"; }
debug_host() { mac_curl http://10.77.0.1:47800/v1/debug/host; }
field() { sed -nE "s/.*\"$1\":([0-9]+).*/\1/p" <<<"$2" | head -1; }

if wait_for 60 logged "host: installed Ombrix Host ("; then ok "host installed"; else bad "host installed"; cat "$dir/agent.out"; fi
if cmp -s "$dir/ombrix-host.exe" "$build/tools/host/ombrix-host.exe"; then ok "ombrix-host.exe next to the agent"; else bad "ombrix-host.exe next to the agent"; fi
if wait_for 30 logged "host: started in session 1"; then ok "host started in session 1"; else bad "host started"; fi
if wait_for 60 sh -c "ip netns exec $mac curl -s --max-time 3 http://10.77.0.1:47800/v1/debug/host | grep -q '\"paired_clients\"'"; then
  ok "debug/host reaches the host's health"
else
  bad "debug/host reaches the host's health: $(debug_host)"
fi
# The host's data may be left from an earlier run in this prefix: start from no clients.
reply=$(mac_curl -X POST http://10.77.0.1:47800/v1/unpair-all)
[ "$reply" == '{"ok":true}' ] && ok "unpair-all through the agent" || bad "unpair-all: $reply"
clients_before=$(field paired_clients "$(debug_host)")
[ "$clients_before" == 0 ] && ok "no clients after unpair-all" || bad "clients after unpair-all: $clients_before"
reply=$(mac_curl -X POST -H 'Content-Type: application/json' --data '{"pin":"1357"}' http://10.77.0.1:47800/v1/pair)
[ "$reply" == '{"paired":true}' ] && ok "pair through the agent" || bad "pair through the agent: $reply"
clients_after=$(field paired_clients "$(debug_host)")
[ -n "$clients_before" ] && [ "$clients_after" == $((clients_before + 1)) ] && ok "paired_clients rose to $clients_after" || bad "paired_clients $clients_before -> $clients_after"

host_procs=$(pgrep -f "$folder.ombrix-host.exe" | tr '\n' ' ')
[ -n "$host_procs" ] && ok "host process running ($host_procs)" || bad "host process running"

kill -9 "$agent_pid"
wait "$agent_pid" 2>/dev/null
agent_pid=""
none_left() { [ -z "$(pgrep -f "$folder.ombrix-host.exe")" ]; }
if wait_for 10 none_left; then ok "killing the agent ended the host (job)"; else bad "host outlived the agent"; fi

echo "--- agent log"; ours
if [ $failures -gt 0 ]; then echo "$failures failed"; exit 1; fi
echo "all passed"
