#!/usr/bin/env bash
# 1 GiB up and down through the agent's helper proxy, on loopback, side by side with the same
# transfer straight to the upstream and through nginx as a streaming proxy; the agent's memory
# growth over all transfers (peak RSS minus RSS before).
#   bench/http_proxy.sh [BUILD_DIR]     (default build/linux; needs bench_http_proxy, curl, nginx)
# Environment:
#   ROUNDS=9     rounds; each runs direct, agent and nginx once, in an order that turns every round
#   SIZE_MIB=1024
#   PIN=auto     auto: pin when at least 4 CPUs are usable (client, upstream and the proxy under test
#                each on their own CPUs; the agent and nginx get the same ones); 1: always; 0: never
#   WINE_BUILD=  a Windows build folder (build/windows): the agent is its bench_http_proxy.exe under Wine,
#                in a prefix of this run's, so the Windows upload path (no splice) is measured the same
#                way; the upstream stays the Linux one
# Loopback throughput on a shared machine swings a lot from one transfer to the next, so the goals
# are judged on the median of the per-round ratios, not on one transfer.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
bin=$build/bench/bench_http_proxy
[ -x "$bin" ] || { echo "no $bin (build the bench_http_proxy target)"; exit 2; }
agent_cmd=("$bin")
agent_kind=Linux
if [ -n "${WINE_BUILD:-}" ]; then
  exe=$WINE_BUILD/bench/bench_http_proxy.exe
  [ -f "$exe" ] || { echo "no $exe (build the bench_http_proxy target of the Windows build)"; exit 2; }
  command -v wine >/dev/null || { echo "wine is needed"; exit 2; }
  agent_cmd=(wine "$exe")
  agent_kind="Windows under Wine"
fi
command -v curl >/dev/null || { echo "curl is needed"; exit 2; }
if ! command -v nginx >/dev/null && [ -x /usr/sbin/nginx ]; then PATH=$PATH:/usr/sbin; fi
command -v nginx >/dev/null || { echo "installing nginx"; apt-get install -y -qq nginx-light >/dev/null || exit 2; }
rounds=${ROUNDS:-9}
size=$(( ${SIZE_MIB:-1024} << 20 ))
[ "$rounds" -ge 1 ] && [ "$size" -gt 0 ] || { echo "ROUNDS and SIZE_MIB must be positive"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-bench-proxy.XXXXXX")
pids=()
cleanup() {
  exec 3>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  wait 2>/dev/null
  [ -n "${WINE_BUILD:-}" ] && WINEPREFIX=$work/wine wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
if [ -n "${WINE_BUILD:-}" ]; then
  export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  timeout 120 wineboot -i >/dev/null 2>&1 || true
fi

# CPU placement: the first usable CPU is left to the rest of the system.
cpus=()
for part in $(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status | tr ',' ' '); do
  if [[ $part == *-* ]]; then
    for c in $(seq "${part%-*}" "${part#*-}"); do cpus+=("$c"); done
  else
    cpus+=("$part")
  fi
done
pin=${PIN:-auto}
[ "$pin" = auto ] && { [ "${#cpus[@]}" -ge 4 ] && pin=1 || pin=0; }
if [ "$pin" = 1 ] && [ "${#cpus[@]}" -ge 2 ] && command -v taskset >/dev/null; then
  n=${#cpus[@]}
  proxy_cpus=${cpus[3 % n]}
  [ "$n" -ge 5 ] && proxy_cpus+=",${cpus[4]}"
  on_client=(taskset -c "${cpus[1 % n]}")
  on_upstream=(taskset -c "${cpus[2 % n]}")
  on_proxy=(taskset -c "$proxy_cpus")
  placement="pinned: client CPU ${cpus[1 % n]}, upstream CPU ${cpus[2 % n]}, agent and nginx CPUs $proxy_cpus"
else
  on_client=() on_upstream=() on_proxy=()
  placement="not pinned"
fi

free_port() {
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 30000))
    ss -Htln "sport = :$p" | grep -q . || { echo $p; return; }
  done
  return 1
}
up=$(free_port)
api=$(free_port)
ngx=$(free_port)

mkfifo "$work/stdin"
"${on_upstream[@]}" "$bin" upstream "$up" <"$work/stdin" 2>"$work/upstream.err" &
pids+=("$!")
"${on_proxy[@]}" "${agent_cmd[@]}" agent "$api" "$up" <"$work/stdin" 2>"$work/agent.err" &
agent_pid=$!
pids+=("$agent_pid")
exec 3>"$work/stdin"

cat >"$work/nginx.conf" <<CONF
user root;
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 256; }
http {
  access_log off;
  client_max_body_size 0;
  client_body_temp_path $work/body;
  proxy_temp_path $work/proxy;
  upstream helper { server 127.0.0.1:$up; keepalive 4; }
  server {
    listen 127.0.0.1:$ngx;
    location /v1/user/ {
      proxy_pass http://helper/;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_request_buffering off;
      proxy_buffering off;
    }
  }
}
CONF
"${on_proxy[@]}" nginx -c "$work/nginx.conf" &
pids+=("$!")

ready=0
for _ in $(seq 100); do
  if curl -sf -o /dev/null "http://127.0.0.2:$api/v1/user/outbox/o1/file?bytes=1" &&
    curl -sf -o /dev/null "http://127.0.0.1:$ngx/v1/user/outbox/o1/file?bytes=1"; then
    ready=1
    break
  fi
  sleep 0.1
done
[ "$ready" = 1 ] || { echo "the agent or nginx did not come up"; cat "$work"/*.err; exit 1; }
nginx_worker=$(pgrep -P "$(cat "$work/nginx.pid")" | head -1)

truncate -s "$size" "$work/big"
cat "$work/big" >/dev/null  # the first read of the file fills the page cache: not part of any transfer
rss() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
# CPU time of processes in clock ticks (user + system); PIDS is a comma-separated list.
ticks() {
  local total=0 p t
  for p in ${1//,/ }; do
    t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null) && total=$((total + t))
  done
  echo "$total"
}
# Under Wine the socket work is shared with the prefix's wineserver (its working folder is the
# prefix's server folder, named by the prefix's device and inode): its CPU counts as the agent's.
agent_cpu=$agent_pid
if [ -n "${WINE_BUILD:-}" ]; then
  server_dir=$(stat -c '%d %i' "$WINEPREFIX" | awk '{printf "server-%x-%x", $1, $2}')
  for p in $(pgrep '^wineserver'); do
    [ "$(basename "$(readlink "/proc/$p/cwd")")" = "$server_dir" ] && agent_cpu+=",$p"
  done
  [ "$agent_cpu" = "$agent_pid" ] && echo "note: the prefix's wineserver was not found; its CPU is not counted"
fi
hz=$(getconf CLK_TCK)

# transfer NAME BASE CPUPID: one upload and one download; appends "up down cpu-seconds-of-upload"
# to NAME.rates and prints them.
transfer() {
  local name=$1 base=$2 cpupid=${3:-} upr downr t0 t1
  t0=$(ticks "$cpupid")
  upr=$("${on_client[@]}" curl -s -o "$work/reply" -w '%{speed_upload}' -T "$work/big" "$base/drop/d1/file?path=big")
  t1=$(ticks "$cpupid")
  grep -q "received $size" "$work/reply" || { echo "$name: upload not received whole: $(cat "$work/reply")"; exit 1; }
  downr=$("${on_client[@]}" curl -s -o /dev/null -w '%{speed_download} %{size_download}' "$base/outbox/o1/file?bytes=$size")
  [ "${downr#* }" == "$size" ] || { echo "$name: download size ${downr#* }"; exit 1; }
  local cpu
  cpu=$(awk -v t=$((t1 - t0)) -v hz="$hz" 'BEGIN{printf "%.2f", t / hz}')
  echo "$upr ${downr% *} $cpu" >>"$work/$name.rates"
  printf '  %-7s upload %7.0f MB/s   download %7.0f MB/s' "$name" "$(awk -v s="$upr" 'BEGIN{print s/1e6}')" \
    "$(awk -v s="${downr% *}" 'BEGIN{print s/1e6}')"
  [ -n "$cpupid" ] && printf '   proxy CPU during upload %5.2f s' "$cpu"
  printf '\n'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
median() { sort -g | awk '{v[NR] = $1} END {if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

before=$(rss "$agent_pid" VmRSS)
echo "$((size >> 20)) MiB each way, loopback, ${#cpus[@]} CPUs, $placement, $rounds rounds; agent: $agent_kind"
targets=(direct agent nginx)
for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  for ((k = 0; k < 3; k++)); do
    t=${targets[(round - 1 + k) % 3]}
    case $t in
      direct) transfer direct "http://127.0.0.1:$up" ;;
      agent) transfer agent "http://127.0.0.2:$api/v1/user" "$agent_cpu" ;;
      nginx) transfer nginx "http://127.0.0.1:$ngx/v1/user" "$nginx_worker" ;;
    esac
  done
  read -r d_up d_down _ < <(tail -1 "$work/direct.rates")
  read -r a_up a_down _ < <(tail -1 "$work/agent.rates")
  read -r n_up n_down _ < <(tail -1 "$work/nginx.rates")
  r="$(ratio "$a_up" "$d_up") $(ratio "$a_up" "$n_up") $(ratio "$a_down" "$d_down") $(ratio "$a_down" "$n_down")"
  echo "$r" >>"$work/ratios"
  read -r rud run rdd rdn <<<"$r"
  echo "  agent/direct upload $rud download $rdd; agent/nginx upload $run download $rdn"
done
peak=$(rss "$agent_pid" VmHWM)
after=$(rss "$agent_pid" VmRSS)

col() { awk -v c="$1" '{print $c}' "$work/ratios" | median; }
list() { awk -v c="$1" '{printf "%s%s", sep, $c; sep = " "}' "$work/ratios"; }
goal() { awk -v v="$1" -v g="$2" 'BEGIN{print (v >= g ? "met" : "NOT met")}'; }
up_direct=$(col 1) up_nginx=$(col 2)
growth=$(((peak - before) / 1024))
echo "median of $rounds rounds (per round in brackets):"
echo "  upload   agent/direct $up_direct [$(list 1)]  goal >= 0.90: $(goal "$up_direct" 0.90)"
echo "  upload   agent/nginx  $up_nginx [$(list 2)]  goal >= 1.00: $(goal "$up_nginx" 1.00)"
echo "  download agent/direct $(col 3) [$(list 3)]"
echo "  download agent/nginx  $(col 4) [$(list 4)]"
echo "  proxy CPU seconds per upload: agent $(awk '{print $3}' "$work/agent.rates" | median)," \
  "nginx $(awk '{print $3}' "$work/nginx.rates" | median)"
echo "agent RSS: before ${before} KiB, peak ${peak} KiB, after ${after} KiB, growth ${growth} MiB" \
  "(goal < 32 MiB: $([ "$growth" -lt 32 ] && echo met || echo NOT met))"
