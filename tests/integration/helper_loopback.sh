#!/usr/bin/env bash
# The helper process on loopback, as the Box API's proxy and the "Send to" client reach it: the token
# check, a drop of files and a nested folder beside existing Desktop items (compared by SHA-256), an
# upload cut off mid-body, a file sent in pieces that is cut, resumed and resumed again across a
# helper killed and started anew, the outbox filled by the sendto command and downloaded whole and by range,
# and the exit when the process named as its parent ends.
set -uo pipefail

source "$(dirname "$0")/../lib/checks.sh"
source "$(dirname "$0")/../lib/agents.sh"
need_linux_agent
need_tool curl sha256sum python3

work=$(mktemp -d /tmp/ombrix-helper.XXXXXX)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap 'rc=$?; cleanup; exit $rc' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

export LOCALAPPDATA=$work/local USERPROFILE=$work/profile USERNAME=tester
desktop=$USERPROFILE/Desktop
mkdir -p "$desktop/Photos" "$LOCALAPPDATA"
echo old >"$desktop/photo.jpg"
log=$LOCALAPPDATA/Ombrix/helper.log
token=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port

sleep 600 &
parent=$!
pids+=("$parent")
"$AGENT" helper --port "$port" --token "$token" --parent "$parent" >"$work/helper.out" 2>&1 &
helper=$!
pids+=("$helper")

has() { grep -qF -- "$2" "$1"; }
wait_text() { poll "$2" 0.1 grep -qsF -- "$3" "$1"; }
req() { curl -sS --max-time 30 -H "X-Ombrix-Token: $token" "$@"; }
sha() { sha256sum "$1" | cut -d' ' -f1; }
same() { [ "$(sha "$1")" = "$(sha "$2")" ]; }
code() { curl -s -o /dev/null -w '%{http_code}' --max-time 30 "$@"; }

check "the helper logs its address" wait_text "$log" 100 "helper: listening on 127.0.0.1:$port"
check "helper.json names port and token" \
  test "$(cat "$LOCALAPPDATA/Ombrix/helper.json")" = "{\"port\":$port,\"token\":\"$token\"}"
[ $failures -eq 0 ] || finish "$log" "$work/helper.out"

# The token, before any routing.
check "status with the token" test "$(req "$base/status")" = '{"ok":true,"user":"tester"}'
check "no token: 403" test "$(curl -s --max-time 10 "$base/status")" = '{"error":"bad token"}'
check "token in capitals: 403 on an unknown path" \
  test "$(code -H "X-Ombrix-Token: ${token^^}" "$base/nothing")" = 403
check "unknown path with the token: 404" test "$(code -H "X-Ombrix-Token: $token" "$base/nothing")" = 404
check "GET /drop: 405" test "$(code -H "X-Ombrix-Token: $token" "$base/drop")" = 405

# A header sent too slowly is cut at 10 s, and only the header has a limit.
slow_cut() {
  bash -c 'trap "" PIPE; exec 3<>/dev/tcp/127.0.0.1/'"$port"' || exit 2
    start=$SECONDS
    for c in G E T " " / s t a t u s " " H T T P / 1 . 1 x x x x x x x x x x; do
      printf "%s" "$c" >&3 2>/dev/null || { echo $((SECONDS - start)); exit 0; }
      sleep 1
    done
    echo never'
}
slow=$(slow_cut)
if [ "$slow" != never ] && [ "$slow" -ge 9 ] 2>/dev/null && [ "$slow" -le 13 ]; then ok "slow header cut after ${slow}s"
else bad "slow header: $slow"; fi

# A drop beside existing Desktop items.
head -c $((5 << 20)) /dev/urandom >"$work/big.bin"
head -c 12345 /dev/urandom >"$work/small.bin"
begin=$(req -X POST --data '{"names":["photo.jpg","Photos"]}' "$base/drop")
check "final names beside the existing ones" \
  grep -qF '"names":["photo (2).jpg","Photos (2)"]' <<<"$begin"
id=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])' <<<"$begin")
check "upload of a top-level file" \
  test "$(req -T "$work/big.bin" "$base/drop/$id/file?path=photo.jpg")" = "{\"bytes\":$((5 << 20))}"
check "upload into a nested folder" \
  test "$(req -T "$work/small.bin" "$base/drop/$id/file?path=Photos%5Csub%5Cpart%3A1.bin")" = '{"bytes":12345}'
check "an empty folder" test "$(req -X POST "$base/drop/$id/dir?path=Photos/empty")" = '{"ok":true}'
check "a climb out is refused" test "$(req -X POST "$base/drop/$id/dir?path=Photos/..%2F..%2Fx")" = '{"error":"bad path"}'
check "big file arrived whole" same "$work/big.bin" "$desktop/photo (2).jpg"
check "nested file arrived whole under its cleaned name" same "$work/small.bin" "$desktop/Photos (2)/sub/part_1.bin"
check "the empty folder exists" test -d "$desktop/Photos (2)/empty"
check "the existing photo is untouched" test "$(cat "$desktop/photo.jpg")" = old
check "finish" test "$(req -X POST "$base/drop/$id/finish")" = "{\"ok\":true,\"dest\":\"$desktop\"}"
check "finish is logged" has "$log" "drop $id: done, 2 file(s)"

# An upload whose client is killed mid-body leaves neither file.
begin=$(req -X POST --data '{"names":["cut.bin"]}' "$base/drop")
cut=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])' <<<"$begin")
curl -sS --max-time 60 --limit-rate 512K -H "X-Ombrix-Token: $token" -T "$work/big.bin" \
  "$base/drop/$cut/file?path=cut.bin" >/dev/null 2>&1 &
uploader=$!
pids+=("$uploader")
check "the cut upload started" wait_for 10 test -e "$desktop/cut.bin.ombrix-partial"
kill -KILL "$uploader" 2>/dev/null
wait "$uploader" 2>/dev/null
check "no partial file after the cut" wait_for 10 test ! -e "$desktop/cut.bin.ombrix-partial"
check "no final file after the cut" test ! -e "$desktop/cut.bin"

# The outbox: the sendto command queues, the Mac lists, downloads whole and by range, confirms.
mkdir -p "$work/send/Album/Empty"
cp "$work/small.bin" "$work/send/Album/a.bin"
cp "$work/big.bin" "$work/send/report.pdf"
check "sendto queues" "$AGENT" sendto "$work/send/report.pdf" "$work/send/Album"
list=$(req "$base/outbox")
check "the item lists files and folders" python3 -c '
import json, sys
items = json.loads(sys.argv[1])["items"]
assert len(items) == 1, items
i = items[0]
assert [f["path"] for f in i["files"]] == ["report.pdf", "Album/a.bin"], i
assert i["dirs"] == ["Album", "Album/Empty"], i
assert i["total_bytes"] == 5 * 2**20 + 12345, i
' "$list"
oid=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["items"][0]["id"])' <<<"$list")
req -o "$work/down.bin" "$base/outbox/$oid/file?path=report.pdf"
check "download whole" same "$work/big.bin" "$work/down.bin"
req -o "$work/range.bin" -H "Range: bytes=0-9" "$base/outbox/$oid/file?path=Album/a.bin"
check "download of bytes 0 to 9" test "$(sha "$work/range.bin")" = "$(head -c 10 "$work/small.bin" | sha256sum | cut -d' ' -f1)"
check "a range outside the file: 416" \
  test "$(code -H "X-Ombrix-Token: $token" -H "Range: bytes=99999999-" "$base/outbox/$oid/file?path=Album/a.bin")" = 416
check "done" test "$(req -X POST "$base/outbox/$oid/done")" = '{"ok":true}'
check "the list is empty again" test "$(req "$base/outbox")" = '{"items":[]}'

# The sendto command's failures.
out=$(LOCALAPPDATA=$work/nobody "$AGENT" sendto "$work/send/report.pdf" 2>&1)
check "sendto without helper.json exits 1" test $? -eq 1
check "sendto without helper.json says so" test "$out" = "Ombrix is not running on this PC yet. Connect the Mac and try again."
out=$("$AGENT" sendto "$work/missing" 2>&1)
check "sendto of a missing file names it" grep -qF "could not send to the Mac: stat $work/missing" <<<"$out"
out=$("$AGENT" sendto 2>&1)
check "sendto without paths" test "$out" = "no files were chosen"

# The helper command's own refusals.
out=$("$AGENT" helper --port "$port" --token x 2>&1)
check "a taken port ends a second helper with exit 1" test $? -eq 1
check "and names the bind" grep -q "^error: listen tcp 127.0.0.1:$port: bind: " <<<"$out"
out=$("$AGENT" helper --token x 2>&1)
check "no port: exit 2" test $? -eq 2
check "no port: the message" test "$out" = "helper is started by the Ombrix Agent"

# A file sent in pieces (Content-Range): a piece cut mid-body keeps what arrived, the Mac asks how
# much is here and goes on; a helper killed meanwhile is followed by one that serves the same drop.
total=$((5 << 20))
begin=$(req -X POST --data '{"names":["movie.mov"]}' "$base/drop")
rid=$(python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])' <<<"$begin")
piece() {  # piece START LENGTH: sends that part of big.bin; prints the reply
  tail -c +$(($1 + 1)) "$work/big.bin" | head -c "$2" >"$work/piece"
  req -T "$work/piece" -H "Content-Range: bytes $1-$(($1 + $2 - 1))/$total" "$base/drop/$rid/file?path=movie.mov"
}
have() { req "$base/drop/$rid/file?path=movie.mov" | python3 -c 'import json,sys; print(json.load(sys.stdin)["have"])'; }
check "a first piece" test "$(piece 0 $((1 << 20)))" = "{\"have\":$((1 << 20))}"
check "a piece that does not follow on" \
  test "$(piece 4096 4096)" = "{\"error\":\"offset mismatch\",\"have\":$((1 << 20))}"
tail -c +$(((1 << 20) + 1)) "$work/big.bin" | head -c $((2 << 20)) >"$work/piece"
curl -sS --max-time 60 --limit-rate 256K -H "X-Ombrix-Token: $token" -T "$work/piece" \
  -H "Content-Range: bytes $((1 << 20))-$(((3 << 20) - 1))/$total" "$base/drop/$rid/file?path=movie.mov" >/dev/null 2>&1 &
uploader=$!
pids+=("$uploader")
grown() { [ "$(stat -c %s "$desktop/movie.mov.ombrix-partial" 2>/dev/null || echo 0)" -gt $(((1 << 20) + 65536)) ]; }
check "the second piece is under way" wait_for 10 grown
kill -KILL "$uploader" 2>/dev/null
wait "$uploader" 2>/dev/null
settled() { [ "$(have)" = "$(stat -c %s "$desktop/movie.mov.ombrix-partial")" ]; }
check "the cut piece's bytes stay" wait_for 10 settled
at=$(have)
if [ "$at" -gt $((1 << 20)) ] && [ "$at" -lt $((3 << 20)) ]; then ok "the helper holds $at bytes"; else bad "have: $at"; fi
check "the partial holds the file's bytes so far" \
  test "$(head -c "$at" "$work/big.bin" | sha256sum)" = "$(sha256sum <"$desktop/movie.mov.ombrix-partial")"
check "a piece from there" test "$(piece "$at" $(((3 << 20) - at)))" = "{\"have\":$((3 << 20))}"

kill -KILL "$helper"
wait "$helper" 2>/dev/null
token=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
base=http://127.0.0.1:$port
"$AGENT" helper --port "$port" --token "$token" --parent "$parent" >>"$work/helper.out" 2>&1 &
helper=$!
pids+=("$helper")
check "a new helper" wait_text "$log" 100 "helper: listening on 127.0.0.1:$port"
check "it took the open drops over" has "$log" "helper: took over 2 open drop(s) an earlier helper left"
check "the new helper knows what is here" test "$(have)" = $((3 << 20))
check "the last piece" test "$(piece $((3 << 20)) $((2 << 20)))" = "{\"bytes\":$total}"
check "the file arrived whole" same "$work/big.bin" "$desktop/movie.mov"
check "no partial is left" test ! -e "$desktop/movie.mov.ombrix-partial"
check "the drop finishes" test "$(req -X POST "$base/drop/$rid/finish")" = "{\"ok\":true,\"dest\":\"$desktop\"}"

# The agent goes away: the helper follows at once with exit code 0.
kill -KILL "$parent"
wait "$parent" 2>/dev/null
check "the helper ends with its parent" ended "$helper" 50
wait "$helper"
check "with exit code 0" test $? -eq 0
check "and says why" has "$log" "helper: agent stopped; exiting"

finish "$log" "$work/helper.out"
