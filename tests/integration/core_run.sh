#!/usr/bin/env bash
# The agent in a console: it starts with its configuration, stops cleanly on SIGINT and on SIGTERM,
# and refuses to start with a broken configuration.
set -uo pipefail

source "$(dirname "$0")/../lib/checks.sh"
source "$(dirname "$0")/../lib/agents.sh"
need_linux_agent

work=$(mktemp -d /tmp/ombrix-core-run.XXXXXX)
agent_pid=""
cleanup() {
  [ -n "$agent_pid" ] && kill -KILL "$agent_pid" 2>/dev/null
  # Anything the agent started from its data directory (the host) goes too.
  for d in /proc/[0-9]*; do
    exe=$(readlink "$d/exe" 2>/dev/null) || continue
    case "$exe" in "$work"/*) kill -KILL "${d#/proc/}" 2>/dev/null ;; esac
  done
  rm -rf "$work"
}
trap 'rc=$?; cleanup; exit $rc' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

has() { grep -qF -- "$2" "$1"; }
not() { ! "$@"; }
# Waits up to $2 tenths of a second for text $3 in file $1.
wait_text() { poll "$2" 0.1 grep -qsF -- "$3" "$1"; }

# Waits up to 20 s for the agent to exit; sets exit_code.
wait_exit() {
  exit_code=timeout
  ended "$agent_pid" 200 || return
  wait "$agent_pid"
  exit_code=$?
}

run_until_signal() {  # run_until_signal SIGNAL
  local sig=$1 data="$work/$1"
  mkdir -p "$data/Ombrix"
  # A word no adapter of this machine carries, so the loop only scans.
  cat >"$data/Ombrix/agent.json" <<'JSON'
{"box_ip": "10.99.0.1", "client_ip": "10.99.0.2", "api_port": 47999, "adapter_match": ["ombrix-test-no-such-adapter"],
 "lease_secnods": 60}
JSON
  printf 'not json' >"$data/Ombrix/settings.json"
  ProgramData=$data LOCALAPPDATA=$data/user USERPROFILE=$data/user "$AGENT" run >"$data/console.txt" 2>&1 &
  agent_pid=$!
  check "$sig: start line" wait_text "$data/console.txt" 100 \
    "Ombrix agent 0.10.3 starting (box 10.99.0.1, mac 10.99.0.2, api port 47999)"
  check "$sig: the typed key is named" wait_text "$data/console.txt" 50 \
    "config: warning: unknown key \"lease_secnods\" in $data/Ombrix/agent.json ignored (did you mean \"lease_seconds\"?)"
  check "$sig: the broken settings file is named once" wait_text "$data/console.txt" 50 \
    "settings: $data/Ombrix/settings.json is not valid JSON: "
  check "$sig: what the agent waits for" wait_text "$data/console.txt" 50 \
    "link: waiting for a network adapter whose description contains \"ombrix-test-no-such-adapter\" (adapter_match)"
  sleep 1
  kill -"$sig" "$agent_pid"
  wait_exit
  agent_pid=""
  check "$sig: exit code 0 (got $exit_code)" [ "$exit_code" = 0 ]
  check "$sig: agent stopped on the console" has "$data/console.txt" "agent stopped"
  check "$sig: start line in agent.log" has "$data/Ombrix/agent.log" "Ombrix agent 0.10.3 starting (box 10.99.0.1"
  check "$sig: agent stopped in agent.log" has "$data/Ombrix/agent.log" "agent stopped"
  check "$sig: log lines carry date and time" grep -qE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} agent stopped$' \
    "$data/Ombrix/agent.log"
}

run_until_signal INT
run_until_signal TERM

broken() {  # broken NAME CONTENT EXPECTED
  local data="$work/$1"
  mkdir -p "$data/Ombrix"
  printf '%s' "$2" >"$data/Ombrix/agent.json"
  ProgramData=$data LOCALAPPDATA=$data/user USERPROFILE=$data/user timeout 20 "$AGENT" run >"$data/console.txt" \
    2>"$data/errors.txt"
  local code=$?
  local expected=${3//@PATH@/$data/Ombrix/agent.json}
  check "$1: exit code 1 (got $code)" [ "$code" = 1 ]
  check "$1: message on the console" has "$data/console.txt" "$expected"
  check "$1: message on standard error" has "$data/errors.txt" "error: $expected"
  check "$1: message in agent.log" has "$data/Ombrix/agent.log" "$expected"
  check "$1: the agent never started" not has "$data/console.txt" "starting"
}

broken malformed '{"box_ip": "10.77.0.1",' "config: parse @PATH@: line 1, column 24: unexpected end of JSON input"
broken wrong-type '{"api_port": "47800"}' 'config: parse @PATH@: "api_port" must be a whole number, not text ("47800")'
broken rule '{"prefix_len": 31}' "config: @PATH@: prefix_len must be between 8 and 30 (prefix_len 31)"

finish
