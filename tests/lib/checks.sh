# Checks that go on after a failure, and bounded waits; sourced by the script tests (cable.sh and wine.sh
# source it too).
#   ok / bad / check   one check's result; finish reports them all
#   wait_for SECONDS COMMAND... / poll TIMES PAUSE COMMAND... / ended PID TENTHS   bounded waits

failures=0
ok() { echo "ok   $1"; }
bad() {
  echo "FAIL $1"
  failures=$((failures + 1))
}

# check DESCRIPTION COMMAND...: the command's success is the check.
check() {
  local what=$1
  shift
  "$@" || bad "$what"
}

# finish [FILE...]: with failures, shows the files (the agent's logs) and fails; else "all passed".
finish() {
  local f
  if [ $failures -gt 0 ]; then
    for f in "$@"; do
      echo "--- $f"
      tr -d '\r' <"$f" 2>/dev/null
    done
    echo "$failures failed"
    exit 1
  fi
  echo "all passed"
}

# wait_for SECONDS COMMAND...: runs the command every 0.2 s until it succeeds or the time is up.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  while [ $SECONDS -le $end ]; do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# poll TIMES PAUSE COMMAND...: runs the command at most TIMES times, PAUSE seconds apart, until it succeeds.
poll() {
  local times=$1 pause=$2 i
  shift 2
  for ((i = 0; i < times; i++)); do
    "$@" && return 0
    sleep "$pause"
  done
  return 1
}

# A process that has ended but not been waited for is a zombie: it counts as ended.
exited() { ! kill -0 "$1" 2>/dev/null || ps -o stat= -p "$1" | grep -q Z; }
running() { ! exited "$1"; }

# ended PID TENTHS: waits up to TENTHS tenths of a second for the process to end.
ended() { poll "$2" 0.1 exited "$1"; }
