#!/usr/bin/env bash
# Peak memory of the helper per clipboard write: started on loopback as the agent starts it, then sent
#   - one 8192 x 4095 16-bit RGBA PNG of about 255 KiB (its 32-bit bitmap just under 128 MiB),
#   - the same picture eight times at once,
#   - a text body of 64 MiB;
# before each case the kernel's peak RSS mark is reset, and the case's figure is that peak less the RSS
# just before it. Goal: at most the bitmap plus a few MiB per picture, the text well below 5 x its body.
#   bench/clipboard_memory.sh [BUILD_DIR]     (default build/linux)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${AGENT:-${1:-${OMBRIX_LINUX:-$root/build/linux}}/src/ombrix-agent}
[ -x "$bin" ] || { echo "no agent at $bin"; exit 2; }
work=$(mktemp -d /tmp/ombrix-clipboard-memory.XXXXXX)
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT

python3 - "$work" <<'EOF'
import base64, json, struct, sys, zlib
work = sys.argv[1]
w, h = 8192, 4095
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
# Rows of filter 0 and a soft 16-bit gradient: compresses to about 255 KiB.
z = zlib.compressobj(9)
parts = []
row = bytearray(1 + w * 8)
for y in range(h):
    if y % 1024 == 0:
        v = (y * 16) & 0xFFFF
        row[1:] = struct.pack('>HHHH', v, 0x8000, 0xFFFF - v, 0xFFFF) * w
    parts.append(z.compress(bytes(row)))
parts.append(z.flush())
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 16, 6, 0, 0, 0)) +
       chunk(b'IDAT', b''.join(parts)) + chunk(b'IEND', b''))
with open(f'{work}/picture.json', 'w') as f:
    json.dump({'type': 'png', 'png': base64.b64encode(png).decode()}, f)
text = 'a' * ((64 << 20) - 64)
with open(f'{work}/text.json', 'w') as f:
    f.write('{"type":"text","text":"' + text + '"}')
print(f'picture: {w} x {h}, 16-bit RGBA, {len(png)} bytes ({len(png) / 1024:.0f} KiB); bitmap {40 + 4 * w * h} bytes')
EOF

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
token=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
LOCALAPPDATA=$work USERPROFILE=$work "$bin" helper --port "$port" --token "$token" --parent 0 >/dev/null 2>&1 &
pid=$!
url=http://127.0.0.1:$port/clipboard
for _ in $(seq 100); do
  curl -s -o /dev/null -H "X-Ombrix-Token: $token" "$url" && break
  sleep 0.1
done
kib() { awk -v k="$1" '$1 == k":" {print $2}' "/proc/$pid/status"; }
post() {  # post BODY_FILE OUT_FILE
  curl -s -o "$2" -w '%{http_code}\n' -H "X-Ombrix-Token: $token" -H 'Content-Type: application/json' \
    --data-binary "@$1" "$url"
}
reset() {  # an empty text first, so that no earlier case's bitmap stays on the clipboard
  echo '{"type":"text","text":"x"}' >"$work/small.json"
  post "$work/small.json" /dev/null >/dev/null
  sleep 0.3
  echo 5 >"/proc/$pid/clear_refs"
  base=$(kib VmRSS)
}
report() {  # report NAME CODES
  local peak
  peak=$(kib VmHWM)
  printf '  %-34s peak %7d KiB (%5.0f MiB) above the %d KiB before; replies %s\n' "$1" $((peak - base)) \
    "$(awk -v k=$((peak - base)) 'BEGIN {print k / 1024}')" "$base" "$2"
}

echo "helper $bin"
reset
codes=$(post "$work/picture.json" "$work/r1")
report "one 16-bit picture" "$codes"
reset
posts=()
for i in $(seq 8); do
  post "$work/picture.json" "$work/r$i" >"$work/code$i" &
  posts+=($!)
done
wait "${posts[@]}"
report "eight 16-bit pictures at once" "$(cat "$work"/code* | sort | uniq -c | tr -s ' \n' ' ')"
reset
codes=$(post "$work/text.json" "$work/rt")
report "64 MiB text" "$codes"
for f in "$work"/r1 "$work"/rt; do grep -q '"seq"' "$f" || { echo "a write failed: $(head -c 300 "$f")"; }; done
exit 0
