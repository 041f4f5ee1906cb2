#!/usr/bin/env bash
# The agent and the host it carries, in a simulated cable: the agent writes the host next to itself and
# starts it; the Mac pairs through the Box API; a killed host comes back, also when its copy was deleted;
# an update that cannot start is set aside; a killed agent takes the host with it.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up curl
mac_address

# The agent runs from a folder of its own, so the host it writes lands there.
mkdir -p "$WORK/bin"
cp "$AGENT" "$WORK/bin/ombrix-agent"
start_linux_agent "$WORK/bin/ombrix-agent"
log=$AGENT_DATA_LOG
agent_pid=$AGENT_PID

debug_host() { mac_curl http://10.77.0.1:47800/v1/debug/host; }

if wait_for 20 grep -qs "host: installed Ombrix Host (" "$log"; then ok "host installed"; else bad "host installed"; fi
if [ -x "$WORK/bin/ombrix-host.exe" ] && cmp -s "$WORK/bin/ombrix-host.exe" "$LINUX_BUILD/tools/host/ombrix-host"; then
  ok "ombrix-host.exe next to the agent, the embedded bytes"
else
  bad "ombrix-host.exe next to the agent"
fi
if wait_for 10 grep -q "host: started in session 1" "$log"; then ok "host started"; else bad "host started"; fi
if wait_for 30 sh -c "ip netns exec $MAC_NS curl -s --max-time 2 http://10.77.0.1:47800/v1/debug/host | grep -q '\"paired_clients\"'"; then
  ok "debug/host reaches the host's health"
else
  bad "debug/host reaches the host's health"; cat "$log"
fi
before=$(debug_host)
host_pid=$(json_number pid "$before")
[ -n "$host_pid" ] && [ -d "/proc/$host_pid" ] && ok "host runs as pid $host_pid" || bad "host pid in debug/host: $before"
clients_before=$(json_number paired_clients "$before")

reply=$(mac_curl -X POST -H 'Content-Type: application/json' --data '{"pin":"2468","name":"e2e Mac"}' http://10.77.0.1:47800/v1/pair)
[ "$reply" == '{"paired":true}' ] && ok "pair through the agent" || bad "pair through the agent: $reply"
clients_after=$(json_number paired_clients "$(debug_host)")
[ "$clients_after" == $((clients_before + 1)) ] && ok "paired_clients rose to $clients_after" || bad "paired_clients $clients_before -> $clients_after"
grep -q 'pair: request from 10.77.0.2 ("e2e Mac")' "$log" && ok "pairing logged" || bad "pairing logged"

# A host that has run for more than 10 s and is killed is back within a pass.
wait_for 15 sh -c "[ \$(ip netns exec $MAC_NS curl -s --max-time 2 http://10.77.0.1:47800/v1/debug/host | sed -nE 's/.*\"up_seconds\":([0-9]+).*/\1/p') -gt 10 ]" || bad "host up more than 10 s"
killed_at=$SECONDS
kill -9 "$host_pid"
# back: a host of another pid than $host_pid runs; its pid is kept in $back_pid, from the same reply.
back() {
  local reply now
  reply=$(debug_host)
  now=$(json_number pid "$reply")
  [ -n "$now" ] && [ "$now" != "$host_pid" ] && grep -q '"running":true' <<<"$reply" && back_pid=$now
}
if wait_for 6 back; then ok "host back after kill -9 in $((SECONDS - killed_at)) s"; else bad "host back after kill -9"; fi
grep -q "host: exited (code 137); starting it again" "$log" && ok "exit logged with its code" || bad "exit logged"
grep -q '"last_error":"exited with code 137"' <<<"$(debug_host)" && ok "last_error names the exit" || bad "last_error"
host_pid=$back_pid
clients_now=$(json_number paired_clients "$(debug_host)")
[ "$clients_now" == "$clients_after" ] && ok "pairing survived the host's restart" || bad "clients after restart: $clients_now"

# A copy deleted from beside the agent fails the next start; it is written again and the host comes back.
rm -f "$WORK/bin/ombrix-host.exe"
kill -9 "$host_pid"
if wait_for 30 grep -q "host: $WORK/bin/ombrix-host.exe cannot be started; writing the embedded host again" "$log"; then
  ok "deleted copy noticed at the failed start"
else
  bad "deleted copy noticed at the failed start"
fi
if wait_for 20 back; then ok "host back from the written copy"; else bad "host back from the written copy"; fi
cmp -s "$WORK/bin/ombrix-host.exe" "$LINUX_BUILD/tools/host/ombrix-host" && ok "the copy holds the embedded bytes again" ||
  bad "the copy after the rewrite"
host_pid=$back_pid

# An update that cannot start is switched to, fails, is set aside, and the copy next to the agent runs again.
updates=$CABLE_DATA/Ombrix/host
mkdir -p "$updates"
printf '\177ELF but not a program' >"$updates/ombrix-host-99.0.0.exe"
chmod 755 "$updates/ombrix-host-99.0.0.exe"
printf '99.0.0\n' >"$updates/VERSION"
if wait_for 10 grep -q "host: switching to 99.0.0" "$log"; then ok "the update is switched to"; else bad "switch to the update"; fi
aside="host: update 99.0.0 at $updates/ombrix-host-99.0.0.exe cannot be started; set aside as $updates/ombrix-host-99.0.0.exe.bad"
if wait_for 10 grep -qF "$aside" "$log"; then ok "the broken update is set aside"; else bad "the broken update set aside"; fi
[ ! -e "$updates/ombrix-host-99.0.0.exe" ] && [ -f "$updates/ombrix-host-99.0.0.exe.bad" ] &&
  ok "its file carries the .bad name" || bad "update folder: $(ls "$updates")"
if wait_for 20 back; then ok "host back from the copy after the broken update"; else bad "host back after the broken update"; fi
host_pid=$back_pid
[ "$(readlink "/proc/$host_pid/exe")" = "$WORK/bin/ombrix-host.exe" ] && ok "the running host is the copy" ||
  bad "running host: $(readlink "/proc/$host_pid/exe")"
[ "$(grep -cF "$aside" "$log")" = 1 ] && ok "set aside once" || bad "set aside more than once"

# Killing the agent outright leaves no host behind.
kill -9 "$agent_pid"
wait "$agent_pid" 2>/dev/null
agent_pid=""
gone() { [ ! -d "/proc/$host_pid" ] || grep -q '^State:.*Z' "/proc/$host_pid/status" 2>/dev/null; }
if wait_for 5 gone; then ok "no host left after kill -9 of the agent"; host_pid=""; else bad "host $host_pid outlived the agent"; fi

echo "--- the agent's host and pairing lines"; grep -E "host: |pair: " "$log"
finish "$log"
