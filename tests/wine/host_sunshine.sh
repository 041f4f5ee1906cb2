#!/usr/bin/env bash
# At start the Windows agent removes an older Sunshine under Wine: a stand-in "SunshineService" runs in
# the prefix's service manager and is stopped first (it takes two seconds, and the agent waits for it);
# then entries in both uninstall views of the prefix's registry name stand-in uninstallers that record
# their arguments and exit 3010; another program's entry is left alone; the log lines come in their
# order, native view first.
set -uo pipefail
source "$(dirname "$0")/../lib/wine.sh"
source "$(dirname "$0")/../lib/wine_services.sh"
wine_console_up host-sunshine agent
work=$WINE_WORK
test_service=$WINDOWS_BUILD/tools/winservice/ombrix-test-service.exe
[ -f "$test_service" ] || { echo "skipped: no test service at $test_service"; exit 77; }
wine_services_up
stand=$work/stand
mkdir -p "$stand"
calls=$stand/calls.txt
win() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }
calls_win=$(win "$calls")

# uninstaller NAME: a stand-in that appends its name and arguments to the record and asks for a restart.
uninstaller() {
  printf '@echo off\r\necho %s %%*>>"%s"\r\nexit /b 3010\r\n' "$1" "$calls_win" >"$stand/$1.cmd"
}
uninstaller native
uninstaller wow32
uninstaller moonlight
key64='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
key32='HKLM\SOFTWARE\WOW6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
reg_entry() {  # reg_entry LOCATION KEY NAME UNINSTALL
  timeout 60 wine reg add "$1\\$2" /v DisplayName /d "$3" /f >/dev/null 2>&1 &&
    timeout 60 wine reg add "$1\\$2" /v UninstallString /d "$4" /f >/dev/null 2>&1
}
wine_before_cleanup() {
  timeout 30 wine sc stop SunshineService >/dev/null 2>&1
  timeout 30 wine sc delete SunshineService >/dev/null 2>&1
  timeout 30 wine reg delete "$key64\\SunshineTest" /f >/dev/null 2>&1
  timeout 30 wine reg delete "$key64\\MoonlightTest" /f >/dev/null 2>&1
  timeout 30 wine reg delete "$key32\\SunshineTest32" /f >/dev/null 2>&1
}
check "native entry added" reg_entry "$key64" SunshineTest "Sunshine" "\"$(win "$stand/native.cmd")\""
check "other program's entry added" reg_entry "$key64" MoonlightTest "Moonlight" "\"$(win "$stand/moonlight.cmd")\""
check "32-bit entry added" reg_entry "$key32" SunshineTest32 "SUNSHINE (32-bit)" "$(win "$stand/wow32.cmd")"

# The stand-in service records its start and, two seconds after the stop request, its stop in the same
# record as the uninstallers.
cp "$test_service" "$stand/"
service_cmd="\"$(win "$stand/ombrix-test-service.exe")\" serve SunshineService \"$calls_win\" 2000"
check "stand-in SunshineService created" timeout 60 wine sc create SunshineService binPath= "$service_cmd"
timeout 60 wine sc start SunshineService >/dev/null 2>&1
service_is() { [ "$(service_state SunshineService)" = "$1" ]; }
check "stand-in SunshineService running" poll 150 0.2 service_is RUNNING
check "stand-in SunshineService recorded its start" poll 100 0.1 grep -qs "SunshineService running" "$calls"

wine "$WINE_EXE" run >"$work/agent.txt" 2>&1 &
agent_pid=$!
WINE_PIDS+=("$agent_pid")
out() { tr -d '\r' <"$work/agent.txt" | sed -E 's/^[0-9/]+ [0-9:]+ //'; }
lines() { out | grep '^sunshine: ' || true; }
two_done() { [ "$(lines | grep -c '^sunshine: uninstalled$')" = 2 ]; }
check "both entries uninstalled within 90 s" poll 450 0.2 two_done
# Wine's PowerShell is a stand-in that ends with code 0, so the firewall line follows last.
check "firewall rule line within 30 s" poll 150 0.2 sh -c "tr -d '\\r' <'$work/agent.txt' | grep -q 'sunshine: firewall rule removed'"
want=$(printf '%s\n' \
  "sunshine: uninstalling Sunshine (Ombrix Host replaces it)" \
  "sunshine: uninstalled" \
  "sunshine: uninstalling SUNSHINE (32-bit) (Ombrix Host replaces it)" \
  "sunshine: uninstalled" \
  "sunshine: firewall rule removed")
got=$(lines)
check "the log lines in order" [ "$got" = "$want" ]
[ "$got" = "$want" ] || printf 'got:\n%s\n' "$got"
recorded=$(tr -d '\r' <"$calls" 2>/dev/null | sed 's/ *$//')
want_recorded=$(printf '%s\n' "SunshineService running" "SunshineService stopped" "native /S" "wow32 /S")
check "the service stopped, then the uninstallers ran with /S, native first" [ "$recorded" = "$want_recorded" ]
[ "$recorded" = "$want_recorded" ] || printf 'recorded:\n%s\n' "$recorded"
check "stand-in SunshineService stopped" service_is STOPPED

kill -INT "$agent_pid"
check "agent stops on interrupt" poll 200 0.1 grep -qs "agent stopped" "$work/agent.txt"
finish "$work/agent.txt"
