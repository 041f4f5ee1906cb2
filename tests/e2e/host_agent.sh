#!/usr/bin/env bash
# The agent and the host it carries, in a simulated cable: the agent writes the host next to itself and
# starts it; the Mac pairs through the Box API; a killed host comes back; a killed agent takes the host with it.
set -uo pipefail
build=${OMBRIX_LINUX:-build/linux}
agent_exe=$build/src/ombrix-agent
[ "$(id -u)" -eq 0 ] || { echo "skip: needs root for network namespaces"; exit 77; }
[ -x "$agent_exe" ] || { echo "skip: $agent_exe not built"; exit 77; }
command -v curl >/dev/null || { echo "skip: curl missing"; exit 77; }

id="$$$RANDOM"
id=${id:0:8}
box=ombrix-hbox-$id
mac=ombrix-hmac-$id
vbox=hb$id
vmac=hm$id
work=$(mktemp -d /tmp/ombrix-host-agent.XXXXXX)
agent_pid=""
host_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill -9 "$agent_pid" 2>/dev/null
  [ -n "$host_pid" ] && kill -9 "$host_pid" 2>/dev/null
  wait 2>/dev/null
  ip netns del "$box" 2>/dev/null
  ip netns del "$mac" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
ok() { echo "ok   $1"; }
bad() { echo "FAIL $1"; failures=$((failures + 1)); }
# wait_for SECONDS COMMAND...: runs the command every 0.2 s until it succeeds or the time is up.
wait_for() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  while [ $SECONDS -le $end ]; do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

ip netns add "$box" || exit 1
ip netns add "$mac" || exit 1
ip link add "$vbox" type veth peer name "$vmac" || exit 1
ip link set "$vbox" netns "$box"
ip link set "$vmac" netns "$mac"
ip -n "$box" link set "$vbox" alias "Thunderbolt(TM) Networking"
ip -n "$box" link set lo up
ip -n "$box" link set "$vbox" up
ip -n "$mac" addr add 10.77.0.2/24 dev "$vmac"
ip -n "$mac" link set lo up
ip -n "$mac" link set "$vmac" up

# The agent runs from a folder of its own, so the host it writes lands there.
mkdir -p "$work/bin" "$work/pd"
cp "$agent_exe" "$work/bin/ombrix-agent"
log=$work/pd/Ombrix/agent.log
ProgramData=$work/pd ip netns exec "$box" "$work/bin/ombrix-agent" run >"$work/agent.out" 2>&1 &
agent_pid=$!

mac_curl() { ip netns exec "$mac" curl -s --max-time 5 "$@"; }
debug_host() { mac_curl http://10.77.0.1:47800/v1/debug/host; }
field() {  # field NAME JSON: a number member of the object
  sed -nE "s/.*\"$1\":([0-9]+).*/\1/p" <<<"$2" | head -1
}

if wait_for 20 grep -qs "host: installed Ombrix Host (" "$log"; then ok "host installed"; else bad "host installed"; fi
if [ -x "$work/bin/ombrix-host.exe" ] && cmp -s "$work/bin/ombrix-host.exe" "$build/tools/host/ombrix-host"; then
  ok "ombrix-host.exe next to the agent, the embedded bytes"
else
  bad "ombrix-host.exe next to the agent"
fi
if wait_for 10 grep -q "host: started in session 1" "$log"; then ok "host started"; else bad "host started"; fi
if wait_for 30 sh -c "ip netns exec $mac curl -s --max-time 2 http://10.77.0.1:47800/v1/debug/host | grep -q '\"paired_clients\"'"; then
  ok "debug/host reaches the host's health"
else
  bad "debug/host reaches the host's health"; cat "$log"
fi
before=$(debug_host)
host_pid=$(field pid "$before")
[ -n "$host_pid" ] && [ -d "/proc/$host_pid" ] && ok "host runs as pid $host_pid" || bad "host pid in debug/host: $before"
clients_before=$(field paired_clients "$before")

reply=$(mac_curl -X POST -H 'Content-Type: application/json' --data '{"pin":"2468","name":"e2e Mac"}' http://10.77.0.1:47800/v1/pair)
[ "$reply" == '{"paired":true}' ] && ok "pair through the agent" || bad "pair through the agent: $reply"
clients_after=$(field paired_clients "$(debug_host)")
[ "$clients_after" == $((clients_before + 1)) ] && ok "paired_clients rose to $clients_after" || bad "paired_clients $clients_before -> $clients_after"
grep -q 'pair: request from 10.77.0.2 ("e2e Mac")' "$log" && ok "pairing logged" || bad "pairing logged"

# A host that has run for more than 10 s and is killed is back within a pass.
wait_for 15 sh -c "[ \$(ip netns exec $mac curl -s --max-time 2 http://10.77.0.1:47800/v1/debug/host | sed -nE 's/.*\"up_seconds\":([0-9]+).*/\1/p') -gt 10 ]" || bad "host up more than 10 s"
killed_at=$SECONDS
kill -9 "$host_pid"
back() {
  local now
  now=$(field pid "$(debug_host)")
  [ -n "$now" ] && [ "$now" != "$host_pid" ] && grep -q '"running":true' <<<"$(debug_host)"
}
if wait_for 6 back; then ok "host back after kill -9 in $((SECONDS - killed_at)) s"; else bad "host back after kill -9"; fi
grep -q "host: exited (code 137); starting it again" "$log" && ok "exit logged with its code" || bad "exit logged"
grep -q '"last_error":"exited with code 137"' <<<"$(debug_host)" && ok "last_error names the exit" || bad "last_error"
host_pid=$(field pid "$(debug_host)")
clients_now=$(field paired_clients "$(debug_host)")
[ "$clients_now" == "$clients_after" ] && ok "pairing survived the host's restart" || bad "clients after restart: $clients_now"

# Killing the agent outright leaves no host behind.
kill -9 "$agent_pid"
wait "$agent_pid" 2>/dev/null
agent_pid=""
gone() { [ ! -d "/proc/$host_pid" ] || grep -q '^State:.*Z' "/proc/$host_pid/status" 2>/dev/null; }
if wait_for 5 gone; then ok "no host left after kill -9 of the agent"; host_pid=""; else bad "host $host_pid outlived the agent"; fi

echo "--- agent log"; grep -E "host: |pair: " "$log"
if [ $failures -gt 0 ]; then echo "--- whole agent log"; cat "$log"; echo "$failures failed"; exit 1; fi
echo "all passed"
