#!/usr/bin/env bash
# The Windows agent under Wine in the simulated cable: GET /v1/info and GET /v1/diagnostics answer, the
# "windows" member and the report's System line come from Wine's registry through the Windows 11 rule,
# and the controller-driver section says that the run failed or found nothing (Wine has no real PowerShell).
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
wine_cable_up curl
mac_address
start_wine_agent
wait_api 90 || exit 1

api_call mac GET /v1/info
[ "$code" == "200 application/json" ] && ok "info is JSON" || bad "info: $code $body"
windows=$(sed -nE 's/.*"windows":"([^"]*)".*/\1/p' <<<"$body")
grep -qE '(^|[^A-Za-z])Windows .*\(build [0-9]+\)$' <<<"$windows" && ok "windows from Wine's registry: $windows" ||
  bad "windows: $windows"
grep -q '"product":"Ombrix"' <<<"$body" && ok "product" || bad "product: $body"

inmac curl -s --max-time 15 -D "$WORK/dh" -o "$WORK/report.txt" "$API/v1/diagnostics"
grep -qi '^Content-Type: text/plain; charset=utf-8' "$WORK/dh" && ok "report is plain text" || bad "report: $(cat "$WORK/dh")"
grep -qxF "System: $windows (amd64)" "$WORK/report.txt" && ok "System line matches info's windows" ||
  bad "System line: $(grep '^System' "$WORK/report.txt")"
grep -q '^===== Agent log (C:\\ProgramData\\Ombrix\\agent.log) =====' "$WORK/report.txt" && ok "agent log section" ||
  bad "agent log section: $(grep '^=====' "$WORK/report.txt")"
n=$(grep -cE '^===== (Agent log|Update log|Setup log|Ombrix Host log) \(' "$WORK/report.txt")
[ "$n" == 4 ] && ok "all four log sections" || bad "log sections: $n"
grep -q '^health: ' "$WORK/report.txt" && ok "health line" || bad "no health line"

finish "$AGENT_LOG"
