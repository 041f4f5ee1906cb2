#!/usr/bin/env bash
# 1 GiB up and down through the agent's helper proxy, on loopback, side by side with the same
# transfer straight to the upstream ("direct") and through nginx as a reverse proxy tuned for bulk
# transfer as its users tune it: worker_processes auto, sendfile, tcp_nopush, keep-alive to the
# upstream (HTTP/1.1), response buffering with 256 KiB buffers held in memory (no temporary files),
# request bodies streamed (proxy_request_buffering off, 256 KiB body buffer).
# Per side it prints the median and range of the rates, the proxy's CPU seconds per transfer (work per
# CPU-second) and the client's (curl's) CPU share of each transfer: near 100 % the figure measures
# curl, which is why "direct" is there: it is what the client reaches with no proxy at all.
# The agent's memory growth over all transfers (peak RSS minus RSS before).
#   bench/http_proxy.sh [BUILD_DIR]     (default build/linux; needs bench_http_proxy, curl, nginx)
# Environment:
#   ROUNDS=9     rounds; each runs direct, agent and nginx once, in an order that turns every round
#   SIZE_MIB=1024
#   QUICK=1      ROUNDS=3 SIZE_MIB=256 unless given
#   UPLOAD_CLIENT=sendfile   the uploading client: bench_http_proxy's own (one PUT sent with sendfile,
#                its reply read whole), as curl -T reading and sending the file costs about a core
#                at these rates and would be the limit; curl: curl -T
#   PIN=auto     auto: pin when at least 4 CPUs are usable (client, upstream and the proxy under test
#                each on their own CPUs; the agent and nginx get the same ones, nginx one worker per
#                CPU there, which is what "auto" gives on a machine of that size); 1: always; 0: never
#   WINE_BUILD=  a Windows build folder (build/windows): the agent is its bench_http_proxy.exe under Wine,
#                in a prefix of this run's, so the Windows upload path (no splice) is measured the same
#                way; the upstream stays the Linux one
# Loopback throughput on a shared machine swings a lot from one transfer to the next: each figure is
# the median over the rounds, and the ratios are those of the medians (the range is that of the
# per-round ratios).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
source "$root/bench/lib.sh"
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
if [ "${QUICK:-0}" = 1 ]; then
  : "${ROUNDS:=3}" "${SIZE_MIB:=256}"
fi
rounds=${ROUNDS:-9}
upload_client=${UPLOAD_CLIENT:-sendfile}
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
  workers=$(tr ',' '\n' <<<"$proxy_cpus" | wc -l)
else
  workers=auto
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
worker_processes $workers;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  tcp_nodelay on;
  keepalive_timeout 65;
  keepalive_requests 100000;
  client_max_body_size 0;
  client_body_buffer_size 256k;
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
      proxy_buffering on;
      proxy_buffer_size 256k;
      proxy_buffers 8 256k;
      proxy_busy_buffers_size 512k;
      proxy_max_temp_file_size 0;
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
master=$(cat "$work/nginx.pid")
nginx_cpu="$master,$(pgrep -P "$master" | paste -sd,)"

truncate -s "$size" "$work/big"
cat "$work/big" >/dev/null  # the first read of the file fills the page cache: not part of any transfer
rss() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }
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

# leg OUT CPUPIDS CMD...: one transfer by CMD on the client's CPUs, which prints curl's
# "speed-up speed-down size seconds"; prints "rate-bytes/s size proxy-CPU-s client-CPU-share-%".
leg() {
  local out=$1 cpupids=$2 t0 t1 cl
  shift 2
  t0=$(ticks "$cpupids")
  cl=$(child_ticks "$out.w" "${on_client[@]}" "$@")
  t1=$(ticks "$cpupids")
  read -r su sd sz tt <"$out.w"
  awk -v su="$su" -v sd="$sd" -v sz="$sz" -v tt="$tt" -v p=$((t1 - t0)) -v c="$cl" -v hz="$hz" 'BEGIN {
    printf "%s %s %.2f %.0f\n", (su > 0 ? su : sd), sz, p / hz, (tt > 0 ? 100 * c / hz / tt : 0) }'
}
curl_w=(curl -s -w '%{speed_upload} %{speed_download} %{size_download} %{time_total}')

# upload BASE: the upload leg's command: curl -T, or the sendfile client (UPLOAD_CLIENT=sendfile).
upload() {
  local base=$1 rest host port
  if [ "$upload_client" = curl ]; then
    echo "${curl_w[@]@Q} -o ${work@Q}/reply -T ${work@Q}/big ${base@Q}/drop/d1/file?path=big"
    return
  fi
  rest=${base#http://}
  host=${rest%%:*}
  rest=${rest#*:}
  port=${rest%%/*}
  rest=${rest#"$port"}
  echo "${bin@Q} put $host $port ${rest@Q}/drop/d1/file?path=big ${work@Q}/big ${work@Q}/reply"
}

# transfer NAME BASE CPUPIDS: one upload and one download; appends
# "up down proxy-cpu-up proxy-cpu-down client%-up client%-down" to NAME.rates and prints them.
transfer() {
  local name=$1 base=$2 cpupid=${3:-} up down
  eval "local cmd=($(upload "$base"))"
  up=$(leg "$work/up" "$cpupid" "${cmd[@]}")
  grep -q "received $size" "$work/reply" || { echo "$name: upload not received whole: $(cat "$work/reply")"; exit 1; }
  down=$(leg "$work/down" "$cpupid" "${curl_w[@]}" -o /dev/null "$base/outbox/o1/file?bytes=$size")
  read -r upr _ ucpu ucl <<<"$up"
  read -r downr dsz dcpu dcl <<<"$down"
  [ "$dsz" == "$size" ] || { echo "$name: download size $dsz"; exit 1; }
  echo "$upr $downr $ucpu $dcpu $ucl $dcl" >>"$work/$name.rates"
  printf '  %-7s upload %7.0f MB/s   download %7.0f MB/s   client CPU %3.0f %% / %3.0f %%' "$name" \
    "$(awk -v s="$upr" 'BEGIN{print s/1e6}')" "$(awk -v s="$downr" 'BEGIN{print s/1e6}')" "$ucl" "$dcl"
  [ -n "$cpupid" ] && printf '   proxy CPU %5.2f s up, %5.2f s down' "$ucpu" "$dcpu"
  [ "$ucl" -ge 90 ] && printf '   CLIENT-BOUND up'
  [ "$dcl" -ge 90 ] && printf '   CLIENT-BOUND down'
  printf '\n'
}

before=$(rss "$agent_pid" VmRSS)
echo "$((size >> 20)) MiB each way, loopback, ${#cpus[@]} CPUs, $placement, nginx worker_processes $workers," \
  "$rounds rounds; agent: $agent_kind; upload client: $upload_client, download client: curl"
targets=(direct agent nginx)
for ((round = 1; round <= rounds; round++)); do
  echo "round $round"
  for ((k = 0; k < 3; k++)); do
    t=${targets[(round - 1 + k) % 3]}
    case $t in
      direct) transfer direct "http://127.0.0.1:$up" ;;
      agent) transfer agent "http://127.0.0.2:$api/v1/user" "$agent_cpu" ;;
      nginx) transfer nginx "http://127.0.0.1:$ngx/v1/user" "$nginx_cpu" ;;
    esac
  done
done
peak=$(rss "$agent_pid" VmHWM)
after=$(rss "$agent_pid" VmRSS)

# col NAME N: column N of NAME's rounds, one line, scaled by SCALE (default 1).
col() { awk -v c="$2" -v k="${SCALE:-1}" '{printf "%s%g", sep, $c * k; sep = " "}' "$work/$1.rates"; }
gib=$(awk -v s="$size" 'BEGIN {print 1073741824 / s}')
echo "median [min-max] of $rounds rounds:"
for t in direct agent nginx; do
  printf '  %-7s upload %-20s MB/s  download %-20s MB/s  client CPU %s %% up, %s %% down\n' "$t" \
    "$(fig $(SCALE=1e-6 col $t 1))" "$(fig $(SCALE=1e-6 col $t 2))" "$(fig $(col $t 5))" "$(fig $(col $t 6))"
done
for t in agent nginx; do
  printf '  %-7s proxy CPU per GiB: upload %s s, download %s s\n' "$t" \
    "$(DIGITS=2 fig $(SCALE=$gib col $t 3))" "$(DIGITS=2 fig $(SCALE=$gib col $t 4))"
done
awk '$5 >= 90 {u++} $6 >= 90 {d++} END {
  if (u) printf "note: the client used 90 %% or more of its CPU in %d uploads: those rates are bounded by the client\n", u
  if (d) printf "note: the client used 90 %% or more of its CPU in %d downloads: those rates are bounded by the client\n", d }' \
  "$work"/*.rates
growth=$(((peak - before) / 1024))
goal() { awk -v v="$1" -v g="$2" 'BEGIN{print (v != "-" && v >= g ? "met" : "NOT met")}'; }
result_of "proxy upload MB/s, agent/nginx (goal >= 1.00)" "$(col agent 1)" "$(col nginx 1)"
result_of "proxy download MB/s, agent/nginx" "$(col agent 2)" "$(col nginx 2)"
result_of "proxy upload MB/s, agent/direct (goal >= 0.90)" "$(col agent 1)" "$(col direct 1)"
result_of "proxy download MB/s, agent/direct" "$(col agent 2)" "$(col direct 2)"
result_of "proxy upload CPU-s per byte, nginx/agent (>1: agent cheaper)" "$(col nginx 3)" "$(col agent 3)"
result_of "proxy download CPU-s per byte, nginx/agent (>1: agent cheaper)" "$(col nginx 4)" "$(col agent 4)"
up_med=$(ratio "$(stats $(col agent 1) | cut -d' ' -f1)" "$(stats $(col nginx 1) | cut -d' ' -f1)")
echo "upload agent/nginx goal >= 1.00: $(goal "$up_med" 1.00)"
echo "agent RSS: before ${before} KiB, peak ${peak} KiB, after ${after} KiB, growth ${growth} MiB" \
  "(goal < 32 MiB: $([ "$growth" -lt 32 ] && echo met || echo NOT met))"
