#!/usr/bin/env bash
# 1 GiB up and down through the agent's helper proxy, on loopback, side by side with the same
# transfer straight to the upstream and through nginx as a streaming proxy; the agent's memory
# growth over both transfers (peak RSS minus RSS before).
#   bench/http_proxy.sh [BUILD_DIR]     (default build/linux; needs bench_http_proxy, curl, nginx)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
bin=$build/bench/bench_http_proxy
[ -x "$bin" ] || { echo "no $bin (build the bench_http_proxy target)"; exit 2; }
command -v curl >/dev/null || { echo "curl is needed"; exit 2; }
if ! command -v nginx >/dev/null && [ -x /usr/sbin/nginx ]; then PATH=$PATH:/usr/sbin; fi
command -v nginx >/dev/null || { echo "installing nginx"; apt-get install -y -qq nginx-light >/dev/null || exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-bench-proxy.XXXXXX")
pids=()
cleanup() {
  exec 3>&- 2>/dev/null
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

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
size=$((1 << 30))

mkfifo "$work/stdin"
"$bin" upstream "$up" <"$work/stdin" 2>"$work/upstream.err" &
pids+=($!)
"$bin" agent "$api" "$up" <"$work/stdin" 2>"$work/agent.err" &
agent_pid=$!
pids+=($agent_pid)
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
nginx -c "$work/nginx.conf" &
pids+=($!)

for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$api/v1/user/download?bytes=1" && curl -s -o /dev/null "http://127.0.0.1:$ngx/v1/user/download?bytes=1" && break
  sleep 0.1
done

truncate -s "$size" "$work/big"
rss() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

# transfer NAME BASE: one upload and one download; prints MB/s for each.
transfer() {
  local name=$1 base=$2 upr downr
  upr=$(curl -s -o "$work/reply" -w '%{speed_upload}' -T "$work/big" "$base/upload")
  grep -q "received $size" "$work/reply" || { echo "$name: upload not received whole: $(cat "$work/reply")"; exit 1; }
  downr=$(curl -s -o /dev/null -w '%{speed_download} %{size_download}' "$base/download?bytes=$size")
  [ "${downr#* }" == "$size" ] || { echo "$name: download size ${downr#* }"; exit 1; }
  printf '%-8s upload %8.1f MB/s   download %8.1f MB/s\n' "$name" "$(awk -v s="$upr" 'BEGIN{print s/1e6}')" \
    "$(awk -v s="${downr% *}" 'BEGIN{print s/1e6}')"
  echo "$upr ${downr% *}" >"$work/$name.rate"
}

before=$(rss "$agent_pid" VmRSS)
echo "1 GiB each way, loopback, $(nproc) cores"
for round in 1 2; do
  echo "round $round"
  transfer direct "http://127.0.0.1:$up"
  transfer agent "http://127.0.0.1:$api/v1/user"
  transfer nginx "http://127.0.0.1:$ngx/v1/user"
done
peak=$(rss "$agent_pid" VmHWM)
after=$(rss "$agent_pid" VmRSS)
read -r d_up d_down <"$work/direct.rate"
read -r a_up a_down <"$work/agent.rate"
read -r n_up n_down <"$work/nginx.rate"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
echo "last round: agent/direct upload $(ratio "$a_up" "$d_up") download $(ratio "$a_down" "$d_down");" \
  "agent/nginx upload $(ratio "$a_up" "$n_up") download $(ratio "$a_down" "$n_down")"
echo "agent RSS: before ${before} KiB, peak ${peak} KiB, after ${after} KiB, growth $(((peak - before) / 1024)) MiB"
