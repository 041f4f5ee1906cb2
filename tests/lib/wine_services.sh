# Services in a Wine prefix, for the script tests that run them (sourced after wine.sh or cable.sh).
#   wine_services_up [RUNNER...]   boots the prefix for services, with RUNNER (such as ip netns exec NS)
#                                  before each Wine command; the caller's trap ends the Wine server
#   settle_prefix                  waits until the prefix's own start-up has used up its CPU time
#   service_state NAME [RUNNER...] the service's state word (RUNNING, STOPPED, ...), empty when none

# Wine's server is kept running (-p): otherwise it ends the prefix's services a moment after the last
# other program of the prefix has ended, which no box does. Wine's service manager reads how long a
# service process may take to start only when it starts, and its default is too short on a loaded
# machine: the prefix is booted, given a minute, and booted again.
wine_services_up() {
  timeout 60 wineserver -w 2>/dev/null
  "$@" timeout 120 wineboot -i >/dev/null 2>&1
  "$@" timeout 60 wine reg add 'HKLM\System\CurrentControlSet\Control' /v ServicesPipeTimeout /t REG_DWORD \
    /d 60000 /f >/dev/null 2>&1
  "$@" wineserver -k 2>/dev/null
  timeout 60 wineserver -w 2>/dev/null
  "$@" wineserver -p
  "$@" timeout 120 wineboot >/dev/null 2>&1
  settle_prefix
}

# The CPU time used so far by the prefix's processes.
prefix_cpu() {
  local total=0 d t
  for d in /proc/[0-9]*; do
    grep -qzx "WINEPREFIX=$WINEPREFIX" "$d/environ" 2>/dev/null || continue
    t=$(awk '{print $14 + $15}' "$d/stat" 2>/dev/null) || continue
    total=$((total + t))
  done
  echo "$total"
}

# A prefix that has just been booted is still starting its drivers and services, and meanwhile the
# service manager refuses or times out new services: waits (at most a minute) until the prefix's
# processes have stopped using the CPU.
settle_prefix() {
  local i before after
  before=$(prefix_cpu)
  for ((i = 0; i < 60; i++)); do
    sleep 1
    after=$(prefix_cpu)
    [ "$after" = "$before" ] && return 0
    before=$after
  done
}

service_state() {
  local name=$1
  shift
  "$@" timeout 30 wine sc query "$name" 2>/dev/null | tr -d '\r' | awk '/STATE/ {print $4}'
}
