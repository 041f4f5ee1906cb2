#!/usr/bin/env bash
# A set-user-ID root copy of the agent started by another user (nobody): the host it starts runs as
# root, the helper as that user, and a kill -9 of the agent takes both with it.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
need_tool setpriv findmnt
linux_cable_up
getent passwd nobody >/dev/null || { echo "skipped: no user nobody"; exit 77; }
nobody_group=$(id -gn nobody)

# The copy sits in a folder everybody may enter, on a file system that honours set-user-ID.
chmod 755 "$WORK"
mkdir -p "$WORK/bin" "$WORK/user"
cp "$AGENT" "$WORK/bin/ombrix-agent"
chown root:root "$WORK/bin/ombrix-agent"
chmod 4755 "$WORK/bin/ombrix-agent"
chown nobody "$WORK/user"
[ -n "$(findmnt -no OPTIONS -T "$WORK/bin" | tr , '\n' | grep -x nosuid)" ] && { echo "skipped: $WORK is nosuid"; exit 77; }

mkdir -p "$CABLE_DATA"
AGENT_DATA_LOG=$CABLE_DATA/Ombrix/agent.log
start_agent setpriv --reuid=nobody --regid="$nobody_group" --clear-groups \
  env ProgramData="$CABLE_DATA" LOCALAPPDATA="$WORK/user/local" USERPROFILE="$WORK/user" "$WORK/bin/ombrix-agent" run
agent_pid=$AGENT_PID
log=$AGENT_DATA_LOG

ids() { awk -v f="$2:" '$1 == f { print $2, $3, $4, $5 }' "/proc/$1/status" 2>/dev/null; }
# The agent's children running the program at $1.
child_of_agent() {
  local d
  for d in /proc/[0-9]*; do
    [ "$(readlink "$d/exe" 2>/dev/null)" = "$1" ] || continue
    [ "$(awk '$1 == "PPid:" { print $2 }' "$d/status" 2>/dev/null)" = "$agent_pid" ] && echo "${d#/proc/}"
  done
}

nobody_uid=$(id -u nobody)
if wait_for 10 sh -c "[ \"\$(awk '\$1 == \"Uid:\" { print \$2, \$3 }' /proc/$agent_pid/status)\" = '$nobody_uid 0' ]"; then
  ok "the agent runs with real user nobody and effective user root"
else
  bad "agent ids: $(ids "$agent_pid" Uid)"
fi
if wait_for 20 grep -q "host: started in session 1" "$log"; then ok "host started"; else bad "host started"; fi
if wait_for 20 grep -q "helper: started in session 1" "$log"; then ok "helper started"; else bad "helper started"; fi
host_pid=""
for _ in $(seq 50); do
  host_pid=$(child_of_agent "$WORK/bin/ombrix-host.exe" | head -1)
  [ -n "$host_pid" ] && break
  sleep 0.2
done
helper_pid=$(child_of_agent "$WORK/bin/ombrix-agent" | head -1)
[ -n "$host_pid" ] && ok "host runs as pid $host_pid" || bad "no host child of the agent"
[ -n "$helper_pid" ] && ok "helper runs as pid $helper_pid" || bad "no helper child of the agent"
[ -n "$host_pid" ] && { [ "$(ids "$host_pid" Uid)" = "0 0 0 0" ] && ok "host runs as root throughout" ||
  bad "host ids: $(ids "$host_pid" Uid)"; }
[ -n "$helper_pid" ] && { [ "$(ids "$helper_pid" Uid)" = "$nobody_uid $nobody_uid $nobody_uid $nobody_uid" ] &&
  ok "helper runs as nobody throughout" || bad "helper ids: $(ids "$helper_pid" Uid)"; }

kill -9 "$agent_pid"
wait "$agent_pid" 2>/dev/null
gone() { [ -z "$1" ] || [ ! -d "/proc/$1" ] || grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
for run in "host:$host_pid" "helper:$helper_pid"; do
  name=${run%%:*} pid=${run#*:}
  [ -n "$pid" ] || continue
  if wait_for 5 gone "$pid"; then ok "no $name left after kill -9 of the agent"; else bad "$name $pid outlived the agent"; kill -9 "$pid"; fi
done

finish "$log"
