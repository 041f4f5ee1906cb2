#!/usr/bin/env bash
# The agent's update download against curl: one HTTPS server of its own (nginx, TLS on loopback,
# worker_processes auto, keep-alive) serves one SIZE_MIB file (default 1024) to both; ROUNDS rounds
# (default 5) in the order agent, curl, curl, agent, ... by bench_update_download, which prints per
# side the median [min-max] of the rates and CPU seconds, the ratio of the medians, and the agent's
# RSS growth. The served file is written once, read once into the page cache and kept; the two
# downloaded files stay too (each side writes over its own). A sync runs before every transfer;
# caches cannot be dropped from here, so every transfer reads the served file from memory and writes
# into the page cache of the same disk.
# With 4 usable CPUs or more (PIN=auto|1|0) the server runs on its CPUs and the clients on others.
# QUICK=1: SIZE_MIB=256, ROUNDS=3 unless given.
#   bench/update_download.sh [BUILD_DIR]     (default build/linux; needs nginx and curl)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
source "$root/bench/lib.sh"
bin=$build/bench/bench_update_download
[ -x "$bin" ] || { echo "no $bin (build the bench_update_download target)"; exit 2; }
if [ "${QUICK:-0}" = 1 ]; then
  : "${SIZE_MIB:=256}" "${ROUNDS:=3}"
fi
mib=${SIZE_MIB:-1024}
rounds=${ROUNDS:-5}
if ! command -v nginx >/dev/null && [ -x /usr/sbin/nginx ]; then PATH=$PATH:/usr/sbin; fi
command -v nginx >/dev/null || apt-get install -y -qq nginx-light >/dev/null || { echo "nginx is needed"; exit 2; }
command -v curl >/dev/null || { echo "curl is needed"; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-bench-download.XXXXXX")
nginx_pid=""
cleanup() {
  [ -f "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

bench_split_cpus
workers=auto
[ "$SERVER_NCPU" -gt 0 ] && workers=$SERVER_NCPU
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$bin" certs "$work/tls" || exit 1
mkdir -p "$work/www"
head -c $((mib << 20)) /dev/urandom >"$work/www/ombrix-host.exe"
sum=$(sha256sum "$work/www/ombrix-host.exe" | cut -d' ' -f1)  # also reads it into the page cache
sync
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
  keepalive_timeout 65;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $work/tls/server.pem;
    ssl_certificate_key $work/tls/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $work/www;
  }
}
CONF
on_cpus "$SERVER_CPUS" nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
url=https://127.0.0.1:$port/ombrix-host.exe
for _ in $(seq 50); do
  curl -s --cacert "$work/tls/ca.pem" -o /dev/null -r 0-0 "$url" && break
  sleep 0.1
done
curl -s --cacert "$work/tls/ca.pem" -o /dev/null -r 0-0 "$url" || { echo "nginx does not serve"; cat "$work/nginx.err"; exit 1; }
placement="not pinned"
[ -n "$SERVER_CPUS" ] && placement="on CPUs $SERVER_CPUS; the clients on CPUs $CLIENT_CPUS"
echo "$mib MiB over HTTPS from nginx on loopback (worker_processes $workers, $placement), $rounds rounds"
on_cpus "$CLIENT_CPUS" "$bin" run "$url" "$sum" "$work/tls/ca.pem" "$work/out" "$rounds"
