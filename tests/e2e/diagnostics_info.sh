#!/usr/bin/env bash
# The box information and the diagnostics report in the simulated cable: after a pairing, a file drop
# and an update check (which cannot leave the namespaces) both show the paired client count; the report
# carries the update status and the logs' tails; with the host stopped (SIGSTOP) both still answer within
# about 3 s and say that the host does not answer; after the Mac end is unplugged and plugged in again
# the report says when the Mac was last plugged in.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up curl busybox
mac_address
mkdir -p "$WORK/user/Desktop"

# no_route_out WHEN: nothing here can reach the internet: neither namespace has a default route, nor
# an IPv4 route off the cable.
no_route_out() {
  local ns routes
  for ns in "$BOX_NS" "$MAC_NS"; do
    routes=$(ip netns exec "$ns" ip -4 route show; ip netns exec "$ns" ip -6 route show)
    if grep -qE '^(default|0\.0\.0\.0|::/0)' <<<"$routes" ||
      ip netns exec "$ns" ip -4 route show | grep -vqE '^10\.77\.0\.0/24 '; then
      bad "$1: $ns has a route off the cable: $routes"
    else
      ok "$1: no route out of $ns"
    fi
  done
}
no_route_out "before the agent"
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

# A drop from the Mac through the helper the agent started.
wait_log "helper: started in session 1" 20 && ok "the helper started" || bad "no helper start"
api_call mac POST /v1/user/drop '{"names":["notes.txt"]}'
drop_id=$(json_member id "$body" | tr -d '"')
[ "$status" == 200 ] && [ -n "$drop_id" ] && ok "drop begun" || bad "drop begin: $code $body"
printf 'dropped from the Mac\n' >"$WORK/notes.txt"
reply=$(inmac curl -s --max-time 10 -T "$WORK/notes.txt" "$API/v1/user/drop/$drop_id/file?path=notes.txt")
[ "$reply" == '{"bytes":21}' ] && ok "file sent" || bad "drop upload: $reply"
api_call mac POST "/v1/user/drop/$drop_id/finish"
[ "$status" == 200 ] && ok "drop finished" || bad "drop finish: $code $body"
cmp -s "$WORK/notes.txt" "$WORK/user/Desktop/notes.txt" && ok "the file is on the Desktop" ||
  bad "Desktop: $(ls "$WORK/user/Desktop")"

# An update check without an update address: only the controller driver is looked up, and that
# lookup fails for want of a route; the reply still names a driver release to offer.
inmac curl -s --max-time 40 -o "$WORK/updates.json" -w '%{http_code}' "$API/v1/updates" >"$WORK/updates.code"
updates=$(cat "$WORK/updates.json")
[ "$(cat "$WORK/updates.code")" == 200 ] && ok "update check answered" || bad "updates: $(cat "$WORK/updates.code") $updates"
grep -q '"can_update":false' <<<"$updates" && ok "no update address: cannot update" || bad "can_update: $updates"
grep -qE '"latest":\{[^}]*"gamepad":\{[^}]*"version":"[0-9]' <<<"$updates" && ok "a controller driver release" ||
  bad "latest gamepad: $updates"
grep -qE '"errors":\["gamepad: (\\.|[^"\\])*"\]' <<<"$updates" && ok "only the driver lookup ran, and failed offline" ||
  bad "errors: $updates"
grep -qE '"latest":\{[^}]*"(agent|host)":' <<<"$updates" && bad "agent or host looked up without an address: $updates" ||
  ok "no agent or host lookup"
no_route_out "after the update check"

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
# agent_section REPORT: the agent log's section, title first.
agent_section() { sed -n '/^===== Agent log (/,/^===== Update log (/p' <<<"$1" | sed '$d'; }
section=$(agent_section "$report")
[ "$(head -1 <<<"$section")" == "===== Agent log ($log) =====" ] && ok "agent log section names the file" ||
  bad "agent log title: $(head -1 <<<"$section")"
helper_line=$(grep -m1 'helper: started in session 1' "$log" | tr -d '\r')
[ -n "$helper_line" ] && grep -qxF "$helper_line" <<<"$section" && ok "agent log tail holds the helper's start" ||
  bad "helper line '$helper_line' not in the section"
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

# The Mac end is unplugged and plugged in again; it takes its lease again, and the report tells when
# the Mac was last plugged in.
downs=$(count_log 'link: Thunderbolt adapter gone or down')
inmac ip link set "$MAC_IF" down
one_more_down() { [ "$(count_log 'link: Thunderbolt adapter gone or down')" -gt "$downs" ]; }
wait_for 10 one_more_down && ok "unplugging noticed" || bad "no link down logged"
founds=$(count_log 'link: found ')
plugged=$(date +%s)
inmac ip link set "$MAC_IF" up
one_more_found() { [ "$(count_log 'link: found ')" -gt "$founds" ]; }
wait_for 15 one_more_found && ok "plugging in noticed" || bad "link not found again"
if dhcp_udhcpc && grep -qx 'ip=10.77.0.2' "$LEASE"; then ok "lease again"; else bad "no lease after plugging in"; fi
wait_api 30
inmac curl -s --max-time 10 -o "$WORK/report3.txt" "$API/v1/diagnostics"
report=$(cat "$WORK/report3.txt")
when=$(sed -nE 's/^Mac last plugged in: (.*)$/\1/p' <<<"$report")
[ -n "$when" ] && [ "$(date -d "$when" +%s 2>/dev/null || echo 0)" -ge "$plugged" ] &&
  ok "Mac last plugged in: $when, not before the replug" || bad "Mac last plugged in: '$when', plugged in at $(date -d "@$plugged" -Iseconds)"
down_line=$(grep 'link: Thunderbolt adapter gone or down' "$log" | tail -1 | tr -d '\r')
[ -n "$down_line" ] && grep -qxF "$down_line" <<<"$(agent_section "$report")" && ok "agent log tail holds the unplugging" ||
  bad "unplug line '$down_line' not in the agent log section"

finish "$log"
