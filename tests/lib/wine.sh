# The Windows agent under Wine on this machine, without a cable, sourced by the Wine console and service
# scripts. The agent's data folders in the prefix are set aside with a configuration no adapter matches
# (the agent only scans), and given back on every exit.
#   wine_console_up NAME FOLDER   the prefix and the Windows agent in a folder of this run's, or exit 77
#   WINE_PIDS+=(PID)  processes killed on the way out, before the prefix's Wine server ends
# A script may define wine_before_cleanup to stop what it started through Wine itself.
wine_lib=$(dirname "${BASH_SOURCE[0]}")
source "$wine_lib/agents.sh"
source "$wine_lib/checks.sh"
source "$wine_lib/wine_prefix.sh"

WINE_WORK=""
WINE_OWN_PREFIX=""
WINE_DATA_DIRS=()
WINE_PIDS=()

wine_cleanup() {
  local p d
  set +e  # on the way out: one failed step must not leave the rest behind
  declare -F wine_before_cleanup >/dev/null && wine_before_cleanup
  coverage_settle
  for p in "${WINE_PIDS[@]}"; do kill -KILL "$p" 2>/dev/null; done
  [ -n "${WINEPREFIX:-}" ] && wineserver -k 2>/dev/null
  for d in "${WINE_DATA_DIRS[@]}"; do
    rm -rf "$d"
    [ -e "$d.saved-by-core-test" ] && mv "$d.saved-by-core-test" "$d"
  done
  [ -n "$WINE_WORK" ] && rm -rf "$WINE_WORK"
  [ -n "$WINE_OWN_PREFIX" ] && rm -rf "$WINE_OWN_PREFIX"
}
trap 'rc=$?; wine_cleanup; exit $rc' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# wine_console_up NAME FOLDER: a work folder of this run's ($WINE_WORK, named after NAME) with the
# Windows agent copied into its FOLDER ($WINE_EXE); the prefix given in WINEPREFIX, or a new one.
wine_console_up() {
  local d
  need_windows_agent
  WINE_WORK=$(mktemp -d "/tmp/ombrix-$1.XXXXXX")
  mkdir -p "$WINE_WORK/$2"
  WINE_EXE=$WINE_WORK/$2/ombrix-agent.exe
  cp "$AGENT" "$WINE_EXE"
  export WINEDEBUG=-all
  export WINEPREFIX=${WINEPREFIX:-}
  if [ -z "$WINEPREFIX" ]; then
    WINEPREFIX=$(mktemp -d /tmp/ombrix-wine.XXXXXX)
    WINE_OWN_PREFIX=$WINEPREFIX
    wineboot -i >/dev/null 2>&1
  fi
  # Services see ProgramData as Wine gives it to them, which may differ from a console's.
  WINE_DATA_DIRS=("$WINEPREFIX/drive_c/ProgramData/Ombrix" "$WINEPREFIX/drive_c/users/Public/Ombrix")
  for d in "${WINE_DATA_DIRS[@]}"; do
    [ -e "$d" ] && mv "$d" "$d.saved-by-core-test"
    mkdir -p "$d"
    # A word no adapter of this machine carries: the agent only scans.
    echo '{"adapter_match": ["ombrix-test-no-such-adapter"]}' >"$d/agent.json"
  done
}
