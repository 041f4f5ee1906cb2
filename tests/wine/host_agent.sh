#!/usr/bin/env bash
# The Windows agent under Wine with the host it carries: it writes ombrix-host.exe next to itself, starts it
# through CreateProcessAsUserW in its kill-on-close job, pairs through the Box API, and takes the host with
# it when its process is killed.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
wine_cable_up curl
mac_address
log=$WINEPREFIX/drive_c/ProgramData/Ombrix/agent.log
# The prefix may be shared with other tests: only this run's lines count.
skip_lines=$(cat "$log" 2>/dev/null | wc -l)
ours() { tail -n "+$((skip_lines + 1))" "$log" 2>/dev/null; }
logged() { ours | grep -q "$1"; }
start_wine_agent
agent_pid=$AGENT_PID

debug_host() { mac_curl http://10.77.0.1:47800/v1/debug/host; }

if wait_for 60 logged "host: installed Ombrix Host ("; then ok "host installed"; else bad "host installed"; cat "$AGENT_LOG"; fi
if cmp -s "$WINE_DIR/ombrix-host.exe" "$WINDOWS_BUILD/tools/host/ombrix-host.exe"; then ok "ombrix-host.exe next to the agent"; else bad "ombrix-host.exe next to the agent"; fi
if wait_for 30 logged "host: started in session 1"; then ok "host started in session 1"; else bad "host started"; fi
if wait_for 60 sh -c "ip netns exec $MAC_NS curl -s --max-time 3 http://10.77.0.1:47800/v1/debug/host | grep -q '\"paired_clients\"'"; then
  ok "debug/host reaches the host's health"
else
  bad "debug/host reaches the host's health: $(debug_host)"
fi
# The host's data may be left from an earlier run in this prefix: start from no clients.
reply=$(mac_curl -X POST http://10.77.0.1:47800/v1/unpair-all)
[ "$reply" == '{"ok":true}' ] && ok "unpair-all through the agent" || bad "unpair-all: $reply"
clients_before=$(json_number paired_clients "$(debug_host)")
[ "$clients_before" == 0 ] && ok "no clients after unpair-all" || bad "clients after unpair-all: $clients_before"
reply=$(mac_curl -X POST -H 'Content-Type: application/json' --data '{"pin":"1357"}' http://10.77.0.1:47800/v1/pair)
[ "$reply" == '{"paired":true}' ] && ok "pair through the agent" || bad "pair through the agent: $reply"
clients_after=$(json_number paired_clients "$(debug_host)")
[ -n "$clients_before" ] && [ "$clients_after" == $((clients_before + 1)) ] && ok "paired_clients rose to $clients_after" || bad "paired_clients $clients_before -> $clients_after"

host_procs=$(pgrep -f "$WINE_FOLDER.ombrix-host.exe" | tr '\n' ' ')
[ -n "$host_procs" ] && ok "host process running ($host_procs)" || bad "host process running"

coverage_settle
kill -9 "$agent_pid"
wait "$agent_pid" 2>/dev/null
agent_pid=""
none_left() { [ -z "$(pgrep -f "$WINE_FOLDER.ombrix-host.exe")" ]; }
if wait_for 10 none_left; then ok "killing the agent ended the host (job)"; else bad "host outlived the agent"; fi

echo "--- agent log"; ours
finish
