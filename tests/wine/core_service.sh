#!/usr/bin/env bash
# The agent as a Windows service under Wine's service manager: version, install (with its event
# source), install again, stop, uninstall (with what the agent left) twice, and an install whose agent
# refuses its configuration.
set -uo pipefail
source "$(dirname "$0")/../lib/wine.sh"
source "$(dirname "$0")/../lib/wine_services.sh"
# A folder with a blank, so the registered program path must be quoted.
wine_console_up core-svc "Program Files Ombrix"
work=$WINE_WORK
exe=$WINE_EXE
test_service=$WINDOWS_BUILD/tools/winservice/ombrix-test-service.exe

wine_before_cleanup() {
  local p
  timeout 60 wine "$exe" uninstall >/dev/null 2>&1
  for p in $(service_pids); do kill -KILL "$p" 2>/dev/null; done
}

# Linux process ids of the Windows processes running the agent's program from our folder: the service
# and its helpers. A program of theirs that only names the path (the Send to shortcut's PowerShell,
# which under Wine can linger well after its helper has gone) does not count.
service_pids() {
  local d program
  for d in /proc/[0-9]*; do
    # The program is the first word, or the second behind Wine's loader.
    program=$(tr '\0' '\n' 2>/dev/null <"$d/cmdline" | awk 'NR == 1 && !/\/wine(64)?(-preloader)?$/ { print; exit } NR == 2 { print; exit }') ||
      continue
    case "$program" in *"Program Files Ombrix\\ombrix-agent.exe") echo "${d#/proc/}" ;; esac
  done
}

# Runs the agent with a command; its output goes to a file (a pipe could be held open by a console
# host Wine starts) and is read back without carriage returns: sets out and code.
# The agent says something on every failure; a failure with no word at all is Wine not getting the
# program started on a loaded machine, and is tried once more.
agent_cmd() {
  local try
  for try in 1 2; do
    timeout 60 wine "$exe" "$@" >"$work/out.txt" 2>"$work/err.txt"
    code=$?
    out=$(tr -d '\r' <"$work/out.txt")
    err=$(tr -d '\r' <"$work/err.txt")
    [ $code != 0 ] && [ -z "$out$err" ] && [ $try = 1 ] || break
    echo "note: wine ended '$*' with code $code and no output; trying once more"
    sleep 2
  done
}

# A prefix that has just been made is still starting its own services, and the service manager
# answers "Service database locked" until it is done: wait for that to pass.
install_agent() {
  local i
  for ((i = 0; i < 30; i++)); do
    agent_cmd install
    [[ "$err" == "error: Service database locked"* ]] || return 0  # the system's text ends with a full stop
    sleep 2
  done
}

state() { timeout 30 wine sc query OmbrixAgent 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }

in_state() { [ "$(state)" = "$1" ]; }
wait_state() { poll "$2" 0.2 in_state "$1"; }  # wait_state STATE TIMES: checked every 0.2 s

no_service_process() { [ -z "$(service_pids)" ]; }
wait_no_service_process() { poll "$1" 0.1 no_service_process; }  # wait_no_service_process TENTHS

# The event source's key; the Application log's events themselves cannot be read back under Wine, so
# the agent's log says whether each was written.
source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\OmbrixAgent'
source_values() { timeout 30 wine reg query "$source_key" 2>/dev/null | tr -d '\r'; }
no_source() { ! timeout 30 wine reg query "$source_key" >/dev/null 2>&1; }
service_log=${WINE_DATA_DIRS[1]}/agent.log
logged() { tr -d '\r' <"$1" 2>/dev/null | grep -qF -- "$2"; }
wait_logged() { poll 100 0.1 logged "$@"; }  # wait_logged FILE TEXT

# What the agent leaves on the machine, planted where it is not made under Wine: the host copy beside
# the agent, and the Send To shortcut in the profiles of this user and of another one, beside a
# shortcut of something else.
host_copy=$(dirname "$exe")/ombrix-host.exe
sendto_of() { echo "$WINEPREFIX/drive_c/users/$1/AppData/Roaming/Microsoft/Windows/SendTo"; }
wine_user=$(timeout 30 wine cmd /c 'echo %USERNAME%' 2>/dev/null | tr -d '\r')
plant_leftovers() {
  local u
  [ -e "$host_copy" ] || echo "not a program" >"$host_copy"
  for u in "$wine_user" ombrix-other; do
    mkdir -p "$(sendto_of "$u")"
    echo shortcut >"$(sendto_of "$u")/Mac (Ombrix).lnk"
    echo shortcut >"$(sendto_of "$u")/Notepad.lnk"
  done
}
# After uninstall: what the agent made is gone while the rest stays, and the standard error has
# exactly the WARNINGS given. WHEN names the uninstall.
check_leftovers_gone() {
  local when=$1 warnings=$2 u
  check "$when: warnings (got '$err')" [ "$err" = "$warnings" ]
  check "$when: event source gone" no_source
  check "$when: host copy gone" [ ! -e "$host_copy" ]
  for u in "$wine_user" ombrix-other; do
    check "$when: Send To shortcut of $u gone" [ ! -e "$(sendto_of "$u")/Mac (Ombrix).lnk" ]
    check "$when: other shortcut of $u stays" [ -e "$(sendto_of "$u")/Notepad.lnk" ]
  done
  check "$when: data folder stays" [ -e "$service_log" ]
}

# The prefix's services start with its first program; then its own start-up is let use up its CPU.
timeout 60 wine cmd /c exit >/dev/null 2>&1
settle_prefix

# A loaded machine can take Wine longer than its default to start a service process.
timeout 60 wine reg add 'HKLM\System\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_DWORD /d 60000 /f \
  >/dev/null 2>&1

agent_cmd version
check "version prints 0.10.3 (got '$out')" [ "$out" = "0.10.3" ]
check "version: exit code 0" [ $code = 0 ]

agent_cmd uninstall  # a registration left by an earlier run

install_agent
check "install: exit code 0 (got $code: $err)" [ $code = 0 ]
check "install: message" [ "$out" = "Ombrix Agent service installed and started." ]
check "install: service RUNNING" wait_state RUNNING 60
reg=$(timeout 30 wine reg query 'HKLM\System\CurrentControlSet\Services\OmbrixAgent' 2>/dev/null | tr -d '\r')
has_setting() { grep -qE "^ +$1 +REG_[A-Z]+ +$2\$" <<<"$reg"; }
check "install: quoted program path" has_setting ImagePath '"Z:.*\\Program Files Ombrix\\ombrix-agent\.exe"'
check "install: display name" has_setting DisplayName "Ombrix Agent"
check "install: description" has_setting Description "Connects this PC to a Mac over Thunderbolt for game streaming\\."
check "install: automatic start" has_setting Start 0x2
check "install: errors ignored" has_setting ErrorControl 0x0
check "install: own process" has_setting Type 0x10
check "install: LocalSystem" has_setting ObjectName LocalSystem
first=$(service_pids)
check "install: service process runs" [ -n "$first" ]
values=$(source_values)
check "install: event source's message file is the agent" \
  grep -qE '^ +EventMessageFile +REG_EXPAND_SZ +Z:.*\\Program Files Ombrix\\ombrix-agent\.exe$' <<<"$values"
check "install: event source's types: error, warning, information" \
  grep -qE '^ +TypesSupported +REG_DWORD +0x7$' <<<"$values"
if [ -f "$test_service" ]; then
  message_file=$(sed -nE 's/^ +EventMessageFile +REG_EXPAND_SZ +//p' <<<"$values")
  for id in 1 2 3; do
    shown=$(timeout 30 wine "$test_service" message "$message_file" $id "text of event $id" 2>&1 | tr -d '\r')
    check "install: the message file shows event $id as its text (got '$shown')" [ "$shown" = "text of event $id" ]
  done
else
  echo "note: no $test_service; the message table is not read back"
fi
check "install: start event written" wait_logged "$service_log" 'agent: event log: wrote "Ombrix Agent 0.10.3 started."'

install_agent
check "install again: exit code 0 (got $code: $err)" [ $code = 0 ]
check "install again: message" [ "$out" = "Ombrix Agent service installed and started." ]
check "install again: service RUNNING" wait_state RUNNING 60
second=$(service_pids)
check "install again: a new service process" [ -n "$second" ]
not_running() { ! kill -0 "$1" 2>/dev/null; }
for p in $first; do
  check "install again: old service process $p gone" not_running "$p"
done

# A stop request ends the service process within 5 seconds.
timeout 30 wine sc stop OmbrixAgent >/dev/null 2>&1
check "stop: service process ends within 5 s" wait_no_service_process 50
# Wine's service manager records the end on its own schedule, which a loaded machine stretches.
check "stop: service STOPPED" wait_state STOPPED 150
check "stop: stop event written" wait_logged "$service_log" 'agent: event log: wrote "Ombrix Agent stopped."'

timeout 30 wine sc start OmbrixAgent >/dev/null 2>&1
check "start again: RUNNING" wait_state RUNNING 60

plant_leftovers
agent_cmd uninstall
check "uninstall: exit code 0 (got $code: $err)" [ $code = 0 ]
check "uninstall: message" [ "$out" = "Ombrix Agent service removed." ]
check "uninstall: service process ends" wait_no_service_process 100
gone() { [ -z "$(state)" ]; }
check "uninstall: service gone" gone
# Wine's powershell.exe is a stub that exits 0: the firewall rule's removal "succeeds".
check_leftovers_gone uninstall ""

agent_cmd uninstall
check "uninstall twice: exit code 1 (got $code)" [ $code = 1 ]
check "uninstall twice: message (got '$err')" [ "$err" = "error: service not installed" ]

# A configuration the agent refuses stops the service at once: install says why and fails. Wine gives
# a service another ProgramData (C:\users\Public) than a console program; on Windows both are
# C:\ProgramData, so here the service's data folder is made the console's, for install to read its log.
rm -rf "${WINE_DATA_DIRS[1]}"
ln -s "${WINE_DATA_DIRS[0]}" "${WINE_DATA_DIRS[1]}"
echo '{"api_port": 0, "adapter_match": ["ombrix-test-no-such-adapter"]}' >"${WINE_DATA_DIRS[0]}/agent.json"
install_agent
check "refused configuration: exit code 1 (got $code)" [ $code = 1 ]
check "refused configuration: no success message (got '$out')" [ -z "$out" ]
check "refused configuration: the exit code and the log's reason (got '$err')" \
  [ "$err" = 'error: the service stopped (exit code 1): config: C:\users\Public\Ombrix\agent.json: api_port out of range (api_port 0)' ]
check "refused configuration: service STOPPED" wait_state STOPPED 60
check "refused configuration: failure event written" wait_logged "${WINE_DATA_DIRS[0]}/agent.log" \
  'agent: event log: wrote "Ombrix Agent could not start: config: C:\\users\\Public\\Ombrix\\agent.json: api_port out of range (api_port 0)"'
has_source() { ! no_source; }
check "refused configuration: event source registered" has_source
plant_leftovers
# Without PowerShell, as on a box without it, the firewall rule's removal fails and says so; the rest
# goes on.
rm -f "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
agent_cmd uninstall
check "refused configuration: uninstall (got $code: $err)" [ $code = 0 ]
check "refused configuration: uninstall: message" [ "$out" = "Ombrix Agent service removed." ]
check_leftovers_gone "refused configuration: uninstall" \
  'warning: remove firewall rule "Ombrix Host": exec: "powershell.exe": executable file not found in %PATH%'

finish
