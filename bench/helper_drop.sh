#!/usr/bin/env bash
# File drop and outbox download through the Box API and the helper, against nginx on the same box end
# (needs root for the namespaces and the tmpfs). The Desktop is a tmpfs; the Mac's curl sends a SIZE file
# (default 1 GiB) as a drop (POST /v1/user/drop, PUT .../file) and as a WebDAV PUT to nginx into the same
# folder, then downloads it through the outbox and from nginx (worker_processes auto, sendfile,
# tcp_nopush), ROUNDS times (default 3), the order of the two sides turning every round. Prints each
# round's rates, the median ratio against the goals (drop at least 0.9 x nginx, download at least
# 0.8 x nginx), the CPU time a download costs the agent and the helper
# against nginx's, and the peak RSS growth of the agent and the helper.
#   bench/helper_drop.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
size=${SIZE:-1G}
rounds=${ROUNDS:-3}
export OMBRIX_LINUX=$build
source "$root/tests/lib/cable.sh"
bin=$(agent_binary)
command -v nginx >/dev/null || apt-get install -y -qq nginx-light >/dev/null || { echo "nginx is needed"; exit 2; }

desk=$WORK/user/Desktop
cable_before_cleanup() {
  [ -n "${nginx_pid:-}" ] && kill "$nginx_pid" 2>/dev/null
  mountpoint -q "$desk" && umount "$desk"
}
cable_up tb0 "Thunderbolt(TM) Networking"
inmac ip addr add 10.77.0.2/24 dev "$MAC_IF"
mkdir -p "$desk" "$WORK/user/local" "$WORK/pd" "$WORK/src" "$WORK/nginx"
mount -t tmpfs -o size=$(( $(numfmt --from=iec "$size") * 3 + (64 << 20) )) tmpfs "$desk"
head -c "$(numfmt --from=iec "$size")" /dev/urandom >"$desk/source.bin"  # read from memory by both sides
cat >"$WORK/nginx/nginx.conf" <<CONF
daemon off;
user root;
worker_processes auto;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $desk/.nginx-body;
  sendfile on;
  tcp_nopush on;
  server {
    listen 10.77.0.1:8080;
    root $desk;
    client_max_body_size 0;
    dav_methods PUT;
    create_full_put_path on;
  }
}
CONF
mkdir -p "$desk/.nginx-body"
start_agent env ProgramData="$WORK/pd" LOCALAPPDATA="$WORK/user/local" USERPROFILE="$WORK/user" "$bin" run
api=http://10.77.0.1:47800
wait_for 30 bash -c "ip netns exec $MAC_NS curl -sf --max-time 2 $api/v1/user/status >/dev/null" ||
  { echo "the helper does not answer through the agent"; cat "$AGENT_LOG"; exit 1; }
# nginx once the agent has given the box end its address.
ip netns exec "$BOX_NS" nginx -c "$WORK/nginx/nginx.conf" -p "$WORK/nginx" &
nginx_pid=$!
wait_for 10 bash -c "ip netns exec $MAC_NS curl -s -o /dev/null --max-time 2 http://10.77.0.1:8080/" ||
  { echo "nginx does not answer"; cat "$WORK/nginx/error.log"; exit 1; }
helper_pid=$(pgrep -f "^$bin helper --port" | head -1)
hwm() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
# User and system CPU of the processes, in clock ticks.
ticks() {
  local p t=0
  for p in $1; do t=$((t + $(awk '{print $14 + $15}' "/proc/$p/stat"))); done
  echo "$t"
}
nginx_worker=$(pgrep -P "$nginx_pid" | paste -sd' ')  # every worker: any of them may take the download
agent0=$(hwm "$AGENT_PID"); helper0=$(hwm "$helper_pid")
echo "$(nproc) cores; $size, $rounds round(s); agent $AGENT_PID, helper $helper_pid"

rate() { awk -v b="$(numfmt --from=iec "$size")" -v t="$1" 'BEGIN {printf "%.0f", b / t / 1048576}'; }
# The seconds a transfer took; a failed one ends the benchmark.
timed() {
  local out
  out=$(inmac curl -s --max-time 600 -o /dev/null -w '%{http_code} %{time_total}' "$@")
  case "${out%% *}" in 200 | 201 | 204) echo "${out#* }" ;; *) echo "transfer failed: $out ($*)" >&2; exit 1 ;; esac
}
drop_rates=() nginx_up=() box_down=() nginx_down=() box_cpu=() agent_cpu=() helper_cpu=() nginx_cpu=()
up_agent() {
  local body id
  body=$(inmac curl -s --max-time 10 -X POST --data '{"names":["drop.bin"]}' "$api/v1/user/drop")
  id=$(sed -nE 's/.*"id":"([^"]+)".*/\1/p' <<<"$body")
  t_drop=$(timed -T "$desk/source.bin" "$api/v1/user/drop/$id/file?path=drop.bin")
  inmac curl -s --max-time 10 -X POST "$api/v1/user/drop/$id/finish" >/dev/null
  rm -f "$desk/drop.bin"
}
up_nginx() {
  t_put=$(timed -T "$desk/source.bin" "http://10.77.0.1:8080/put.bin")
  rm -f "$desk/put.bin"
}
down_agent() {
  local oid c0
  oid=$(inbox env LOCALAPPDATA="$WORK/user/local" "$bin" sendto "$desk/source.bin" >/dev/null &&
        inmac curl -s "$api/v1/user/outbox" | sed -nE 's/.*"id":"(o[0-9]+)".*/\1/p' | tail -1)
  a0=$(ticks "$AGENT_PID") h0=$(ticks "$helper_pid")
  t_get=$(timed "$api/v1/user/outbox/$oid/file?path=source.bin")
  agent_cpu+=("$(( $(ticks "$AGENT_PID") - a0 ))") helper_cpu+=("$(( $(ticks "$helper_pid") - h0 ))")
  box_cpu+=("$(( agent_cpu[-1] + helper_cpu[-1] ))")
  inmac curl -s -X POST "$api/v1/user/outbox/$oid/done" >/dev/null
}
down_nginx() {
  local c0
  c0=$(ticks "$nginx_worker")
  t_ngx=$(timed "http://10.77.0.1:8080/source.bin")
  nginx_cpu+=("$(( $(ticks "$nginx_worker") - c0 ))")
}
for r in $(seq "$rounds"); do
  # The order turns every round, so that a noisy moment hits both sides.
  if [ $((r % 2)) = 1 ]; then up_agent; up_nginx; down_agent; down_nginx
  else up_nginx; up_agent; down_nginx; down_agent; fi
  drop_rates+=("$(rate "$t_drop")") nginx_up+=("$(rate "$t_put")") box_down+=("$(rate "$t_get")") nginx_down+=("$(rate "$t_ngx")")
  printf 'round %d: drop %s MiB/s, nginx PUT %s MiB/s; outbox %s MiB/s, nginx GET %s MiB/s; download CPU ticks: agent %s, helper %s, nginx %s\n' "$r" \
    "${drop_rates[-1]}" "${nginx_up[-1]}" "${box_down[-1]}" "${nginx_down[-1]}" "${agent_cpu[-1]}" "${helper_cpu[-1]}" "${nginx_cpu[-1]}"
done
median_ratio() {  # median_ratio "A..." "B..."
  python3 -c 'import sys, statistics as s; a=[float(x) for x in sys.argv[1].split()]; b=[float(x) for x in sys.argv[2].split()]
print("%.2f" % s.median([x / y for x, y in zip(a, b)]))' "$1" "$2"
}
echo "drop / nginx PUT, median ratio: $(median_ratio "${drop_rates[*]}" "${nginx_up[*]}") (goal >= 0.9)"
echo "outbox / nginx GET, median ratio: $(median_ratio "${box_down[*]}" "${nginx_down[*]}") (goal >= 0.8)"
# On a busy machine the rates wander; the CPU a download costs wanders less.
echo "CPU per download, median: agent and helper $(python3 -c 'import sys, statistics as s; print(s.median(int(x) for x in sys.argv[2:]) / int(sys.argv[1]))' "$(getconf CLK_TCK)" "${box_cpu[@]}") s, nginx $(python3 -c 'import sys, statistics as s; print(s.median(int(x) for x in sys.argv[2:]) / int(sys.argv[1]))' "$(getconf CLK_TCK)" "${nginx_cpu[@]}") s"
echo "peak RSS growth: agent $(( ($(hwm "$AGENT_PID") - agent0) / 1024 )) MiB, helper $(( ($(hwm "$helper_pid") - helper0) / 1024 )) MiB (goal < 32 each)"
