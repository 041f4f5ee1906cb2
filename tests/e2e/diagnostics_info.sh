#!/usr/bin/env bash
# The box information and the diagnostics report in the simulated cable: after a pairing both show the
# paired client count; the report carries the update status and the logs' tails; with the host stopped
# (SIGSTOP) both still answer within about 3 s and say that the host does not answer.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up curl
mac_address
mkdir -p "$CABLE_DATA/Ombrix"
printf 'update one\r\nupdate password=secret\nupdate two\n' >"$CABLE_DATA/Ombrix/update.log"
start_linux_agent
log=$AGENT_DATA_LOG
host_pid=""
cable_before_cleanup() { [ -n "$host_pid" ] && kill -CONT "$host_pid" 2>/dev/null; }

wait_api 30 || exit 1
debug_host() { mac_curl "$API/v1/debug/host"; }
host_answers() { debug_host | grep -q '"paired_clients"'; }
wait_for 30 host_answers && ok "the host answers its health check" || bad "host health: $(debug_host)"
host_pid=$(json_number pid "$(debug_host)")
reply=$(mac_curl -X POST -H 'Content-Type: application/json' --data '{"pin":"1357","name":"e2e Mac"}' "$API/v1/pair")
[ "$reply" == '{"paired":true}' ] && ok "paired" || bad "pair: $reply"
clients=$(json_number paired_clients "$(debug_host)")

api_call mac GET /v1/info
[ "$code" == "200 application/json" ] && ok "info is JSON" || bad "info: $code"
keys=$(grep -oE '"[a-z_]+":' <<<"$body" | tr -d '":' | grep -vE '^(available|reason|unplugged_sleep_minutes|state|component|message|progress|version|paired_clients|running|name|description|mac|wireless|up|ipv4)$' | tr '\n' ' ')
[ "$keys" == "agent_version box_ip box_name can_update client_ip gamepad_driver product settings sharing streamer update wake windows " ] &&
  ok "members in key order" || bad "members: $keys"
grep -q "\"streamer\":{\"paired_clients\":$clients,\"running\":true,\"version\":\"" <<<"$body" &&
  ok "streamer: $clients paired, running" || bad "streamer: $body"
box_name=$(inbox hostname)
grep -q "\"box_name\":\"$box_name\"" <<<"$body" && ok "box_name is the system's host name" || bad "box_name: $body"
grep -q '"windows":"Windows' <<<"$body" && bad "the Linux build names Windows: $body" || ok "windows: a Linux description"
grep -q '"update":{"state":"idle","progress":-1}' <<<"$body" && ok "update idle" || bad "update: $body"

inmac curl -s --max-time 10 -D "$WORK/dh" -o "$WORK/report.txt" "$API/v1/diagnostics"
grep -qi '^Content-Type: text/plain; charset=utf-8' "$WORK/dh" && ok "report is plain text" || bad "report header: $(cat "$WORK/dh")"
report=$(cat "$WORK/report.txt")
[ "$(head -1 <<<"$report")" == "Box: $box_name" ] && ok "first line names the box" || bad "first line: $(head -1 <<<"$report")"
grep -qx 'Update status: {State:idle Component: Message: Progress:-1 Version:}' <<<"$report" && ok "update status line" ||
  bad "update status line"
grep -qE '^Thunderbolt adapter: "Thunderbolt\(TM\) Networking" \(tb0\) up=true addresses=\[10\.77\.0\.1\]$' <<<"$report" &&
  ok "adapter line" || bad "adapter line: $(grep '^Thunderbolt' <<<"$report")"
grep -qE '^Mac last plugged in: [0-9]{4}-' <<<"$report" && ok "Mac last plugged in" || bad "no Mac last plugged in"
grep -qE "^health: map\[.*paired_clients:$clients( |\])" <<<"$report" && ok "health line with $clients paired" ||
  bad "health line: $(grep '^health' <<<"$report")"
grep -q "pair: request from 10.77.0.2" <<<"$report" && ok "agent log tail holds the pairing" || bad "agent log tail"
grep -A4 '^===== Update log' <<<"$report" | tr '\n' '|' |
  grep -q '|update one|(line hidden: may contain a password)|update two|' && ok "update log tail, CR dropped, password hidden" ||
  bad "update log section: $(grep -A4 '^===== Update log' <<<"$report")"
grep -A1 '^===== Setup log' <<<"$report" | grep -q '^(not available: open .*setup.log: No such file or directory)$' &&
  ok "missing setup.log" || bad "setup.log section"
grep -A1 '^===== Controller driver (ViGEmBus) =====$' <<<"$report" | tail -1 | grep -q '^$' &&
  grep -q '^(error: .*powershell' <<<"$report" && ok "driver section: no PowerShell here" || bad "driver section"

# The host stops answering: both calls still answer within about 3 s.
kill -STOP "$host_pid"
start=$(date +%s%N)
api_call mac GET /v1/info
ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$status" == 200 ] && [ "$ms" -lt 3500 ] && ok "info with the host stopped: ${ms} ms" || bad "info: $code in ${ms} ms"
grep -q '"streamer":{"running":false,"version":"' <<<"$body" && ok "streamer not running, no paired_clients" ||
  bad "streamer: $body"
start=$(date +%s%N)
inmac curl -s --max-time 10 -o "$WORK/report2.txt" -w '%{http_code}' "$API/v1/diagnostics" >"$WORK/code2"
ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$(cat "$WORK/code2")" == 200 ] && [ "$ms" -lt 3500 ] && ok "report with the host stopped: ${ms} ms" ||
  bad "report: $(cat "$WORK/code2") in ${ms} ms"
grep -qE '^health: .*/health.*(deadline exceeded|timed out)' "$WORK/report2.txt" && ok "health line carries the error" ||
  bad "health line: $(grep '^health' "$WORK/report2.txt")"
n=$(grep -cE '^===== (Agent log|Update log|Setup log|Ombrix Host log) \(' "$WORK/report2.txt")
[ "$n" == 4 ] && ok "all four log sections" || bad "log sections: $n"
kill -CONT "$host_pid"

finish "$log"
