#!/usr/bin/env bash
# Runs a command on one side of the simulated cable that scripts/run.sh is running:
#   bash scripts/on.sh mac COMMAND...   on the Mac's side (the Box API is http://10.77.0.1:47800), with
#                                       the built ombrix-mac on the PATH
#   bash scripts/on.sh box COMMAND...   on the box, as its signed-in user (the helper's folders set),
#                                       with ombrix-agent standing for the built agent
# Network namespaces need root: sudo is used when not root.
set -euo pipefail
cd "$(dirname "$0")/.."
side=${1:-}
shift || true
RUN_PID=""
[ -s build/cable.env ] && source build/cable.env
if [ -z "$RUN_PID" ] || ! kill -0 "$RUN_PID" 2>/dev/null; then
  echo "on: no cable runs (start it with: bash scripts/run.sh)" >&2
  exit 1
fi
case "$side" in
  mac) ns=$MAC_NS env=(PATH="$PWD/build/linux/tools/mac:$PATH") ;;
  box) ns=$BOX_NS env=(LOCALAPPDATA="$LOCALAPPDATA" USERPROFILE="$USERPROFILE" APPDATA="${APPDATA:-}") ;;
  *) echo "usage: bash scripts/on.sh mac|box COMMAND..." >&2; exit 2 ;;
esac
[ $# -gt 0 ] || { echo "on: no command given" >&2; exit 2; }
cmd=("$@")
[ "${cmd[0]}" = ombrix-agent ] && cmd[0]=$PWD/build/linux/src/ombrix-agent
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
exec "${sudo[@]}" ip netns exec "$ns" env "${env[@]}" "${cmd[@]}"
