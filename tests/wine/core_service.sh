#!/usr/bin/env bash
# The agent as a Windows service under Wine's service manager: version, install, install again,
# stop, a configuration it cannot load, uninstall twice.
set -uo pipefail
source "$(dirname "$0")/../lib/wine.sh"
source "$(dirname "$0")/../lib/wine_services.sh"
# A folder with a blank, so the registered program path must be quoted.
wine_console_up core-svc "Program Files Ombrix"
work=$WINE_WORK
exe=$WINE_EXE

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
    [ "$err" = "error: Service database locked" ] || return 0
    sleep 2
  done
}

state() { timeout 30 wine sc query OmbrixAgent 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'; }

in_state() { [ "$(state)" = "$1" ]; }
wait_state() { poll "$2" 0.2 in_state "$1"; }  # wait_state STATE TIMES: checked every 0.2 s

no_service_process() { [ -z "$(service_pids)" ]; }
wait_no_service_process() { poll "$1" 0.1 no_service_process; }  # wait_no_service_process TENTHS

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
check "stop: service STOPPED" wait_state STOPPED 60

timeout 30 wine sc start OmbrixAgent >/dev/null 2>&1
check "start again: RUNNING" wait_state RUNNING 60

# A configuration the agent cannot load: the service stops on its own, with its own exit code 1
# (ERROR_SERVICE_SPECIFIC_ERROR, 1066, as the system's code), and says why in its log.
timeout 30 wine sc stop OmbrixAgent >/dev/null 2>&1
check "stop before a bad configuration: STOPPED" wait_state STOPPED 60
for d in "${WINE_DATA_DIRS[@]}"; do
  mv "$d/agent.json" "$d/agent.json.good"
  printf '{"prefix_len": 99}' >"$d/agent.json"
done
timeout 30 wine sc start OmbrixAgent >/dev/null 2>&1
check "bad configuration: service STOPPED" wait_state STOPPED 60
query=$(timeout 30 wine sc query OmbrixAgent 2>/dev/null | tr -d '\r')
echo "$query"
check "bad configuration: system exit code 1066" grep -qE 'WIN32_EXIT_CODE +: +1066 ' <<<"$query"
check "bad configuration: service exit code 1" grep -qE 'SERVICE_EXIT_CODE +: +1 ' <<<"$query"
logged_config() { grep -qs "config: .*prefix_len" "${WINE_DATA_DIRS[@]/%//agent.log}"; }
check "bad configuration: logged" logged_config
for d in "${WINE_DATA_DIRS[@]}"; do mv "$d/agent.json.good" "$d/agent.json"; done

agent_cmd uninstall
check "uninstall: exit code 0 (got $code: $err)" [ $code = 0 ]
check "uninstall: message" [ "$out" = "Ombrix Agent service removed." ]
check "uninstall: service process ends" wait_no_service_process 100
gone() { [ -z "$(state)" ]; }
check "uninstall: service gone" gone

agent_cmd uninstall
check "uninstall twice: exit code 1 (got $code)" [ $code = 1 ]
check "uninstall twice: message (got '$err')" [ "$err" = "error: service not installed" ]

finish
