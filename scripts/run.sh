#!/usr/bin/env bash
# The system's main job on a simulated cable: builds the Linux agent and runs it in a "box" network
# namespace joined by a veth pair to a "mac" namespace, where a real DHCP client (busybox udhcpc)
# asks for its address. The box end is called "Thunderbolt(TM) Networking" and starts without IPv4;
# the agent gives it 10.77.0.1/24 and serves DHCP, the Mac side receives 10.77.0.2/24. The box's
# programs (PowerShell, powercfg, shutdown, the virtual display driver) are stand-ins that answer as a
# box would. The agent's, the helper's and the Mac's output is shown ("box |", "user |", "mac |").
# Runs until Ctrl+C; the namespaces are removed on every exit, and what a killed run left behind is
# removed by the next one. Network namespaces need root: sudo is used when not root.
# OMBRIX_JOBS sets the number of build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
state_file=build/cable.env

# The run that state_file names, if its script still runs: "pid namespaces".
running_demo() {
  [ -s "$state_file" ] || return 1
  local RUN_PID="" BOX_NS="" MAC_NS=""
  # shellcheck disable=SC1090
  source "$state_file"
  [ -n "$RUN_PID" ] && kill -0 "$RUN_PID" 2>/dev/null || return 1
  echo "$RUN_PID $BOX_NS/$MAC_NS"
}

refuse_second_run() {
  local other
  if other=$(running_demo); then
    echo "run: a demo already runs (script pid ${other%% *}, namespaces ${other#* }); stop it with Ctrl+C" \
      "in its terminal (or: kill ${other%% *}) before starting another" >&2
    exit 1
  fi
}

if [ "${1:-}" != "--built" ]; then
  refuse_second_run
  if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
    echo "run: the simulated cable needs root (network namespaces), and sudo is not installed." >&2
    echo "run: run this script as root (for example: su -c 'bash scripts/run.sh'), or install sudo." >&2
    exit 1
  fi
  bash scripts/setup.sh
  # Only the programs the demo runs, with one line of progress; the whole build output in a file.
  mkdir -p build
  echo "run: building the agent, the stand-in display driver and the Mac's client (log: build/run-build.log)"
  if ! bash scripts/build.sh linux ombrix-agent ombrix-vdd ombrix-mac 2>&1 </dev/null | tee build/run-build.log |
    awk 'match($0, /^\[ *[0-9]+%\]/) { printf "\rrun: building, %s done", substr($0, RSTART + 1, RLENGTH - 2); fflush() }
         END { printf "\n" }'; then
    tail -n 30 build/run-build.log >&2
    echo "run: the build failed (whole output in build/run-build.log)" >&2
    exit 1
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "run: the simulated cable needs root (network namespaces); asking sudo"
    exec sudo OMBRIX_JOBS="${OMBRIX_JOBS:-}" bash "$0" --built
  fi
fi
[ "$(id -u)" -eq 0 ] || { echo "run: needs root for network namespaces" >&2; exit 1; }
refuse_second_run

# What a run killed without its clean-up left: its namespaces, the processes in them, its folder.
if [ -s "$state_file" ]; then
  (
    BOX_NS="" MAC_NS="" WORK=""
    # shellcheck disable=SC1090
    source "$state_file"
    for ns in "$BOX_NS" "$MAC_NS"; do
      [ -n "$ns" ] || continue
      ip netns pids "$ns" 2>/dev/null | xargs -r kill -9 2>/dev/null || true
      if ip netns del "$ns" 2>/dev/null; then echo "run: removed the namespace $ns a stopped run left"; fi
    done
    case "$WORK" in /tmp/ombrix-cable.* | "${TMPDIR:-/tmp}"/ombrix-cable.*) rm -rf "$WORK" ;; esac
  ) || true
  rm -f "$state_file"
fi

source tests/lib/cable.sh
source tests/lib/vdd.sh
cable_after_cleanup() { echo "run: namespaces $BOX_NS and $MAC_NS removed"; }
cable_up tb0 "Thunderbolt(TM) Networking"
echo "run: cable $BOX_NS/tb0 \"Thunderbolt(TM) Networking\" <-> $MAC_NS/$MAC_IF, box end without IPv4"
mkdir -p "$CABLE_DATA" "$WORK/user/Desktop" "$WORK/user/roaming/Microsoft/Windows/SendTo" "$WORK/standins" \
  "$WORK/user/local/Ombrix"
echo "run: data directory $CABLE_DATA/Ombrix"
# The helper (the signed-in user's side) keeps its files and its Desktop in this run's folder.
echo "run: the user's Desktop is $WORK/user/Desktop, the helper's log $WORK/user/local/Ombrix/helper.log"
# scripts/on.sh finds the two sides through this file while the cable runs; the next run cleans up
# after this one through it when this one was killed.
printf 'RUN_PID=%q\nBOX_NS=%q\nMAC_NS=%q\nWORK=%q\nLOCALAPPDATA=%q\nUSERPROFILE=%q\nAPPDATA=%q\n' "$$" "$BOX_NS" \
  "$MAC_NS" "$WORK" "$WORK/user/local" "$WORK/user" "$WORK/user/roaming" >"$state_file"
cable_before_cleanup() {
  # Only this run's file: a later run's must stay.
  grep -qs "^RUN_PID=$$\$" "$root/$state_file" && rm -f "$root/$state_file"
}

# The stand-in virtual display driver's folder (C:\VirtualDisplayDriver on a box), with the settings
# file a fresh driver installation has.
vdd=$CABLE_DATA/VirtualDisplayDriver
mkdir -p "$vdd"
{
  printf '<?xml version="1.0" encoding="utf-8"?>\r\n<vdd_settings>\r\n    <monitors>\r\n        <count>1</count>\r\n'
  printf '    </monitors>\r\n    <global>\r\n        <g_refresh_rate>60</g_refresh_rate>\r\n    </global>\r\n'
  vdd_settings_rest 1920x1080 2560x1440 3840x2160
} >"$vdd/vdd_settings.xml"

# The box's programs: the stand-ins first on the search path, the display driver beside the agent.
box_env=(env PATH="$root/scripts/standins:$PATH" OMBRIX_STANDIN_STATE="$WORK/standins" ProgramData="$CABLE_DATA"
  LOCALAPPDATA="$WORK/user/local" APPDATA="$WORK/user/roaming" USERPROFILE="$WORK/user" USERNAME="${SUDO_USER:-$(id -un)}")
# The helper gets a fresh login's search path, as on a box: the stand-ins are laid over
# /usr/local/sbin, in a mount namespace of the box's own, so that it finds them too.
ip netns exec "$BOX_NS" unshare --mount sh -c 'mount --bind "$0" /usr/local/sbin && exec "$@"' \
  "$root/scripts/standins" "${box_env[@]}" ./build/linux/src/ombrix-agent run \
  > >(trap '' INT; sed -u 's/^/box | /') 2>&1 &
CABLE_PIDS+=($!)

# The helper's log, as its lines are written.
: >>"$WORK/user/local/Ombrix/helper.log"
# In the box namespace, so that what a killed run leaves is found with the rest of it.
ip netns exec "$BOX_NS" tail -n 0 -F "$WORK/user/local/Ombrix/helper.log" 2>/dev/null > >(trap '' INT; sed -u 's/^/user | /') &
CABLE_PIDS+=($!)

# The Mac side's client script: configure what was handed out and say so.
cat >"$WORK/udhcpc.script" <<'SCRIPT'
#!/bin/sh
case "$1" in
  bound|renew)
    ip addr flush dev "$interface"
    ip addr add "$ip/${mask:-24}" dev "$interface"
    echo "$1 $ip/${mask:-24} from server ${serverid:-?}, lease ${lease:-?} s, router ${router:-none}, dns ${dns:-none}"
    echo "$interface now has: $(ip -4 -o addr show dev "$interface" | awk '{print $4}')"
    ;;
  deconfig) ip addr flush dev "$interface" ;;
esac
exit 0
SCRIPT
chmod +x "$WORK/udhcpc.script"
ip netns exec "$MAC_NS" busybox udhcpc -f -i "$MAC_IF" -s "$WORK/udhcpc.script" -t 20 -T 2 \
  > >(trap '' INT; sed -u 's/^/mac | /') 2>&1 &
CABLE_PIDS+=($!)

echo "run: running; Ctrl+C stops it. Act as the Mac from another terminal: bash scripts/on.sh mac curl ..."
wait "${CABLE_PIDS[0]}" || true
