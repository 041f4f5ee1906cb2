#!/usr/bin/env bash
# ombrix-mac against the agent on the simulated cable: a nested folder dropped arrives byte-identical
# (names that need escaping included); an outbox fetch cut by killing the client resumes by range when
# run again (fewer bytes cross the cable than the file holds) and ends byte-identical and confirmed; a
# box gone silent mid-fetch is given up on, and a file changed on the box since that cut comes whole;
# the clipboard both ways, text and picture; the box's errors printed as the box words them, with a
# non-zero exit; a box that does not listen named in the message.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up curl sha256sum python3 tc
mac_client_box

mac() { inmac "$CLIENT" "$@"; }
# run_mac ARGS...: the client's exit code, standard output and standard error in $rc, $out, $err.
run_mac() {
  mac "$@" >"$WORK/out" 2>"$WORK/err"
  rc=$?
  out=$(cat "$WORK/out")
  err=$(cat "$WORK/err")
}
sha() { sha256sum "$1" | cut -d' ' -f1; }
rx_bytes() { inmac cat "/sys/class/net/$MAC_IF/statistics/rx_bytes"; }

wait_api 30 || finish "$AGENT_LOG"
helper_up() { [ "$(mac_curl "$API/v1/user/status")" = '{"ok":true,"user":"boxuser"}' ]; }
wait_for 20 helper_up && ok "the helper answers through the agent" || bad "no helper behind the agent"

run_mac status
[ $rc -eq 0 ] && grep -q '"cpu_percent"' <<<"$out" && ok "status" || bad "status: rc $rc $out $err"

# A drop: a nested folder with an empty folder and names that need escaping, and a file beside it.
src=$WORK/src
mkdir -p "$src/Album/deep/deeper" "$src/Album/Empty"
head -c $((3 << 20)) /dev/urandom >"$src/Album/a.bin"
head -c 70001 /dev/urandom >"$src/Album/deep/b.bin"
printf "odd name\n" >"$src/Album/deep/deeper/x y#&=%+.txt"
: >"$src/Album/deep/zero.bin"
echo notes >"$src/notes.txt"
run_mac drop "$src/Album" "$src/notes.txt"
[ $rc -eq 0 ] && grep -q "^dropped 5 file(s), .*, into $desktop\$" <<<"$out" && ok "drop reported" ||
  bad "drop: rc $rc out: $out err: $err"
grep -q "^sent Album/deep/deeper/x y#&=%+.txt " <<<"$out" && ! grep -q $'\r' "$WORK/out" &&
  ok "plain progress lines when not on a terminal" || bad "drop output: $out"
if diff -r "$src/Album" "$desktop/Album" >"$WORK/diff" 2>&1 && cmp -s "$src/notes.txt" "$desktop/notes.txt"; then
  ok "the folder arrived byte-identical, the empty folder with it"
else
  bad "dropped tree differs: $(cat "$WORK/diff"); $(cd "$desktop" && find . | sort | tr '\n' ' ')"
fi
[ -z "$(find "$desktop" -name '*.ombrix-partial')" ] && ok "no partial file left" || bad "partial files left"

# An outbox fetch cut by killing the client, then run again: it resumes by range.
mkdir -p "$WORK/send/Set" "$WORK/got"
head -c $((96 << 20)) /dev/urandom >"$WORK/send/Set/big.bin"
echo small >"$WORK/send/Set/small.txt"
inbox "$AGENT" sendto "$WORK/send/Set" >/dev/null || bad "sendto failed"
run_mac outbox
oid=$(sed -nE 's/^(o[0-9]+)  .*/\1/p' <<<"$out" | head -1)
[ -n "$oid" ] && grep -q "^    Set/big.bin  96.0 MiB\$" <<<"$out" && ok "the outbox lists the item" || bad "outbox: $out $err"
# About 20 MB/s from the box, so the kill comes mid-file.
inbox tc qdisc add dev "$BOX_IF" root tbf rate 160mbit burst 256kb latency 500ms
part=$WORK/got/Set/big.bin.ombrix-partial
ip netns exec "$MAC_NS" "$CLIENT" fetch "$oid" "$WORK/got" >"$WORK/fetch1.out" 2>&1 &
fetcher=$!
CABLE_PIDS+=($fetcher)
big_enough() { [ "$(stat -c %s "$part" 2>/dev/null || echo 0)" -ge $((16 << 20)) ]; }
wait_for 20 big_enough && ok "the fetch is under way" || bad "the fetch never got 16 MiB: $(cat "$WORK/fetch1.out")"
kill -9 "$fetcher" 2>/dev/null
wait "$fetcher" 2>/dev/null
inbox tc qdisc del dev "$BOX_IF" root
had=$(stat -c %s "$part" 2>/dev/null || echo 0)
[ "$had" -gt 0 ] && [ "$had" -lt $((96 << 20)) ] && [ ! -e "$WORK/got/Set/big.bin" ] &&
  ok "the cut left a partial file of $had bytes and no final file" || bad "after the cut: $had bytes, $(ls -R "$WORK/got")"
rx0=$(rx_bytes)
run_mac fetch "$oid" "$WORK/got"
rx1=$(rx_bytes)
[ $rc -eq 0 ] && grep -q "^Set/big.bin: resuming at " <<<"$out" && ok "the second run resumes" || bad "fetch again: rc $rc $out $err"
received=$((rx1 - rx0))
left=$(((96 << 20) - had))
[ "$received" -lt $((left + (2 << 20))) ] && [ "$received" -ge "$left" ] &&
  ok "only the rest crossed the cable ($received bytes for $left left)" || bad "$received bytes crossed for $left left: $out"
[ "$(sha "$WORK/send/Set/big.bin")" = "$(sha "$WORK/got/Set/big.bin")" ] && cmp -s "$WORK/send/Set/small.txt" "$WORK/got/Set/small.txt" &&
  ok "the fetched files are byte-identical" || bad "fetched files differ"
[ ! -e "$part" ] && ok "no partial file left" || bad "the partial file stayed"
run_mac outbox
[ "$out" = "nothing waiting in the outbox" ] && ok "the item was confirmed" || bad "outbox after the fetch: $out"

# A box that goes silent mid-fetch (its sends held back to nothing) is given up on after --stall
# seconds, saying so; when the box's file changes before the next run, that run fetches it whole.
inbox "$AGENT" sendto "$WORK/send/Set/big.bin" >/dev/null || bad "sendto failed"
run_mac outbox
oid=$(sed -nE 's/^(o[0-9]+)  .*/\1/p' <<<"$out" | head -1)
inbox tc qdisc add dev "$BOX_IF" root tbf rate 160mbit burst 256kb latency 500ms
part=$WORK/stall/big.bin.ombrix-partial
ip netns exec "$MAC_NS" "$CLIENT" --stall 2 fetch "$oid" "$WORK/stall" >"$WORK/stall.out" 2>"$WORK/stall.err" &
fetcher=$!
CABLE_PIDS+=($fetcher)
wait_for 20 big_enough && ok "the second fetch is under way" || bad "the second fetch never got 16 MiB"
inbox tc qdisc change dev "$BOX_IF" root tbf rate 8bit burst 1540 latency 500ms
ended "$fetcher" 150 && ok "the client gave up on the silent box" || bad "the client still waits"
wait "$fetcher"
rc=$?
[ $rc -ne 0 ] && [ "$(cat "$WORK/stall.err")" = "big.bin: the box at 10.77.0.1:47800 sent nothing for 2 s; gave up" ] &&
  ok "the silence is named" || bad "after the silence: rc $rc $(cat "$WORK/stall.err")"
inbox tc qdisc del dev "$BOX_IF" root
# The box's file changes before the next run: it comes whole, not pieced onto the old bytes.
[ -s "$part" ] && [ -s "$WORK/stall/big.bin.ombrix-partial-date" ] && ok "the partial file and its date stay" ||
  bad "after the silence: $(ls -l "$WORK/stall")"
printf 'changed on the box' | dd of="$WORK/send/Set/big.bin" bs=1 seek=1000 conv=notrunc status=none
touch -d '2030-01-01 12:00:00' "$WORK/send/Set/big.bin"
run_mac fetch "$oid" "$WORK/stall"
[ $rc -eq 0 ] && grep -q "^big.bin: the box sends the whole file again" <<<"$out" &&
  cmp -s "$WORK/send/Set/big.bin" "$WORK/stall/big.bin" && ok "a file changed on the box since the cut comes whole" ||
  bad "fetch after the change: rc $rc $out $err"
[ -z "$(ls "$WORK/stall" | grep ombrix-partial)" ] && ok "no partial file or date left" || bad "left: $(ls "$WORK/stall")"

# drop --ranged: against the box (which takes pieces) the files arrive whole; against
# a stand-in box that takes pieces and cuts the first one short, the client asks what arrived and
# sends the rest, and the file is whole.
run_mac drop --ranged "$src/Album"
[ $rc -eq 0 ] && diff -r "$src/Album" "$desktop/Album (2)" >/dev/null && ok "--ranged against the box" ||
  bad "--ranged on the box: rc $rc $out $err"
cat >"$WORK/pieces.py" <<'PY'
import http.server, json, os, sys, urllib.parse
store, log = sys.argv[1], sys.argv[2]
os.makedirs(store, exist_ok=True)
cut = [True]
def note(line):
    with open(log, "a") as f:
        f.write(line + "\n")
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def reply(self, code, obj):
        b = (json.dumps(obj) + "\n").encode()
        self.send_response(code); self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(b))); self.end_headers(); self.wfile.write(b)
    def where(self):
        q = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        return os.path.join(store, q["path"][0].replace("/", "_"))
    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n)
        if self.path == "/v1/user/drop":
            self.reply(200, {"id": "d1", "dest": "/stand-in", "names": json.loads(body)["names"]})
        else:
            self.reply(200, {"ok": True, "dest": "/stand-in"})
    def do_GET(self):
        p = self.where()
        have = os.path.getsize(p) if os.path.exists(p) else 0
        note("have %d" % have)
        self.reply(200, {"have": have})
    def do_PUT(self):
        p, n = self.where(), int(self.headers["Content-Length"])
        rng = self.headers.get("Content-Range", "")
        note("put %s" % rng)
        first = int(rng.split(" ")[1].split("-")[0])
        have = os.path.getsize(p) if os.path.exists(p) else 0
        if first != have:
            self.rfile.read(n)
            return self.reply(416, {"error": "the piece does not follow what arrived"})
        with open(p, "ab") as f:
            left = n
            while left > 0:
                chunk = self.rfile.read(min(left, 1 << 20) if not cut[0] else min(left, (5 << 20) - (n - left)))
                if not chunk:
                    break
                f.write(chunk); left -= len(chunk)
                if cut[0] and n - left >= (5 << 20):
                    cut[0] = False
                    note("cut at %d" % (have + n - left))
                    f.flush()
                    self.close_connection = True
                    self.connection.close()
                    return
        self.reply(200, {"bytes": n})
http.server.ThreadingHTTPServer(("10.77.0.1", 47801), H).serve_forever()
PY
ip netns exec "$BOX_NS" python3 "$WORK/pieces.py" "$WORK/pieces" "$WORK/pieces.log" &
CABLE_PIDS+=($!)
wait_for 10 bash -c "ip netns exec $MAC_NS curl -s -o /dev/null http://10.77.0.1:47801/v1/user/drop/d1/file?path=x" ||
  bad "the stand-in box does not answer"
head -c $((20 << 20)) /dev/urandom >"$WORK/pieced.bin"
run_mac --box 10.77.0.1:47801 drop --ranged "$WORK/pieced.bin"
[ $rc -eq 0 ] && cmp -s "$WORK/pieced.bin" "$WORK/pieces/pieced.bin" && ok "a cut piece is followed by the rest" ||
  bad "pieces: rc $rc $out $err; $(cat "$WORK/pieces.log")"
grep -q "^cut at 5242880\$" "$WORK/pieces.log" && grep -q "^put bytes 5242880-20971519/20971520\$" "$WORK/pieces.log" &&
  ok "the rest was sent from where the box stood" || bad "stand-in's log: $(cat "$WORK/pieces.log")"

# The clipboard: from the Mac to the box and back, text and picture; and what another client put there.
text='Grüße ✓ "quoted" <b>&'
run_mac clip set "$text"
[ $rc -eq 0 ] || bad "clip set: $err"
got=$(mac_curl "$API/v1/user/clipboard?since=1")
python3 -c 'import json,sys; d=json.loads(sys.argv[1]); sys.exit(0 if d.get("type")=="text" and d.get("text")==sys.argv[2] else 1)' \
  "$got" "$text" && ok "the box holds the text the Mac set" || bad "the box holds: $got"
mac_curl -X POST --data '{"type":"text","text":"from the box\nsecond line"}' "$API/v1/user/clipboard" >/dev/null
run_mac clip get
[ $rc -eq 0 ] && [ "$out" = $'from the box\nsecond line' ] && ok "clip get prints the box's text" || bad "clip get: rc $rc [$out] $err"
python3 "$(dirname "$0")/../lib/small_png.py" "$WORK/sent.png"
run_mac clip set --png "$WORK/sent.png"
[ $rc -eq 0 ] || bad "clip set --png: $err"
run_mac clip get --out "$WORK/back.png"
[ $rc -eq 0 ] && cmp -s "$WORK/sent.png" "$WORK/back.png" && ok "a picture goes there and back byte-identical" ||
  bad "picture round trip: rc $rc $err"

# The box's errors as the box words them, on standard error, with a non-zero exit.
while IFS='|' read -r words want; do
  read -ra argv <<<"$words"
  run_mac "${argv[@]}"
  [ $rc -ne 0 ] && [ "$err" = "$want" ] && [ -z "$out" ] && ok "$words: \"$want\"" || bad "$words: rc $rc out [$out] err [$err]"
done <<'CASES'
open file:///etc/passwd|only web and mail links can be opened
settings unplugged_sleep_minutes 7|unsupported sleep time
settings unplugged_sleep_minutes abc|invalid JSON
fetch o999|the box's outbox has no item o999
CASES
run_mac settings unplugged_sleep_minutes 15
[ $rc -eq 0 ] && grep -q '"unplugged_sleep_minutes": 15' <<<"$out" && ok "settings changed" || bad "settings: $out $err"
inmac env OMBRIX_BOX=10.77.0.1:1 "$CLIENT" status >"$WORK/out" 2>"$WORK/err"
rc=$?
[ $rc -ne 0 ] && [ "$(cat "$WORK/err")" = "could not reach the box at 10.77.0.1:1: connection refused" ] &&
  ok "a box that does not listen is named" || bad "refused: rc $rc $(cat "$WORK/err")"

finish "$AGENT_LOG" "$AGENT_DATA_LOG" "$hlog"
