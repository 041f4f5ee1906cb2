# The programs a script test runs, from the builds it is given (OMBRIX_LINUX, OMBRIX_WINDOWS); a script
# whose program or tool is missing is skipped (exit 77) with the reason.
#   need_tool TOOL...   need_linux_agent / need_windows_agent (set $AGENT)

need_tool() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
  done
}

LINUX_BUILD=${OMBRIX_LINUX:-${OMBRIX_ROOT:-.}/build/linux}
WINDOWS_BUILD=${OMBRIX_WINDOWS:-${OMBRIX_ROOT:-.}/build/windows}

agent_binary() {
  local bin=$LINUX_BUILD/src/ombrix-agent
  [ -x "$bin" ] || { echo "skipped: no agent binary at $bin"; exit 77; }
  echo "$bin"
}

need_linux_agent() {
  AGENT=$LINUX_BUILD/src/ombrix-agent
  [ -x "$AGENT" ] || { echo "skipped: no agent binary at $AGENT"; exit 77; }
}

need_windows_agent() {
  AGENT=$WINDOWS_BUILD/src/ombrix-agent.exe
  [ -f "$AGENT" ] || { echo "skipped: no Windows agent at $AGENT"; exit 77; }
  need_tool wine
}
