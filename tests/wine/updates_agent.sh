#!/usr/bin/env bash
# The Windows agent, installed as a service in Wine's service manager inside the simulated cable, updates
# itself from an HTTPS feed served in the box. WinHTTP trusts the feed's test CA through the prefix's root
# store and checks the certificate and the host name: a download from a name the certificate does not
# carry, or from a server of another CA, fails and changes nothing. The good download replaces the
# running executable and the process ends with exit code 3; started again, the new version runs and the
# previous executable is removed.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
source "$(dirname "$0")/../lib/wine_services.sh"
cable_require_root
need_tool python3 openssl curl
need_windows_agent
TEST_SERVICE=$WINDOWS_BUILD/tools/winservice/ombrix-test-service.exe
NEXT_AGENT=$WINDOWS_BUILD/src/ombrix-agent-next.exe
[ -f "$TEST_SERVICE" ] || { echo "skipped: no test service at $TEST_SERVICE"; exit 77; }
[ -f "$NEXT_AGENT" ] || { echo "skipped: no stand-in newer agent at $NEXT_AGENT"; exit 77; }

FEED_NAME=updates.ombrix.test    # on the feed's certificate
MIRROR_NAME=mirror.ombrix.test   # the same server, by a name its certificate does not carry
FEED_PORT=8443                   # the feed, its certificate from the trusted test CA
STRANGER_PORT=8444               # the same files, a certificate for the feed's name from another CA
feed_dir=$WORK/feed
mkdir -p "$feed_dir"

# The box namespace resolves the feed's names, and GitHub's, to its own loopback; any other name asks a
# resolver there that does not exist.
box_hosts "$FEED_NAME" "$MIRROR_NAME" api.github.com github.com
echo "nameserver 127.0.0.1" >"$BOX_ETC/resolv.conf"

# The service is the agent's own installation, removed again on every exit.
cable_before_cleanup() {
  [ -n "${WINE_DIR:-}" ] && inbox timeout 60 wine "$WINE_EXE_WIN" uninstall >/dev/null 2>&1
}

# The cable, and the prefix booted for services inside the box.
wine_prefix
cable_up thunderbolt0
inbox ip addr add 10.77.0.1/24 dev "$BOX_IF"
mac_address
WINE_IN_BOX=1
wine_services_up inbox

# --- the test CAs, the feed's certificate, and the root store
make_ca() {  # make_ca NAME SUBJECT
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$WORK/$1.key" -out "$WORK/$1.pem" -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
make_server_cert() {  # make_server_cert NAME CA HOSTNAME
  openssl req -newkey rsa:2048 -nodes -keyout "$WORK/$1.key" -out "$WORK/$1.csr" -subj "/CN=$3" 2>/dev/null &&
    printf 'subjectAltName=DNS:%s\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" \
      >"$WORK/$1.ext" &&
    openssl x509 -req -in "$WORK/$1.csr" -CA "$WORK/$2.pem" -CAkey "$WORK/$2.key" -CAcreateserial -days 2 \
      -extfile "$WORK/$1.ext" -out "$WORK/$1.pem" 2>/dev/null
}
check "test CA made" make_ca ca "Ombrix Test Feed CA"
check "other CA made" make_ca stranger-ca "Ombrix Stranger CA"
check "feed certificate made" make_server_cert feed ca "$FEED_NAME"
check "stranger's certificate made" make_server_cert stranger stranger-ca "$FEED_NAME"

# The CA goes into the machine's root store as the registry keeps it: a certificate context under its
# SHA-1 thumbprint, whose "Blob" holds the certificate as property 32 (format 1, length, DER bytes).
python3 - "$WORK/ca.pem" >"$WORK/ca.reg" <<'PY'
import hashlib, ssl, struct, sys
der = ssl.PEM_cert_to_DER_cert(open(sys.argv[1]).read())
blob = struct.pack("<III", 32, 1, len(der)) + der
key = "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + hashlib.sha1(der).hexdigest().upper()
sys.stdout.write("Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n\"Blob\"=hex:%s\r\n" % (key, ",".join("%02x" % b for b in blob)))
PY
ca_in_root_store() {
  inbox timeout 60 wine regedit /s "$(winepath -w "$WORK/ca.reg" 2>/dev/null | tr -d '\r')" >/dev/null 2>&1 &&
    inbox timeout 60 wine reg query 'HKLM\Software\Microsoft\SystemCertificates\Root\Certificates' 2>/dev/null |
    tr -d '\r' | grep -qi "$(openssl x509 -in "$WORK/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')"
}
check "test CA in the prefix's root store" ca_in_root_store

# --- the feed: two stand-in servers on the box's loopback serving one folder, each logging its requests
# (scheme, Host, path, User-Agent, Cache-Control)
serve() {  # serve NAME HTTPS-PORT HTTP-PORT CERT
  : >"$WORK/$1.log"
  inbox timeout 900 python3 "$cable_lib/release_server.py" --root "$feed_dir" --cert "$WORK/$4.pem" \
    --key "$WORK/$4.key" --https-port "$2" --http-port "$3" --log "$WORK/$1.log" --ready "$WORK/$1.ready" \
    >>"$WORK/feed.out" 2>&1 &
  CABLE_PIDS+=($!)
}
serve feed "$FEED_PORT" 8080 feed
serve stranger "$STRANGER_PORT" 8081 stranger
check "the feed's servers listen" wait_for 20 sh -c "test -s '$WORK/feed.ready' && test -s '$WORK/stranger.ready'"
requests=$WORK/feed.log
# asked LOG PATH: how many requests for the path that log holds.
asked() { cut -f3 "$1" | grep -cx -- "$2"; }

# The installed agent and its newer stand-in, both without their debug information: a twentieth of the
# size, and the same programs.
strip_or_copy() { x86_64-w64-mingw32-strip -o "$2" "$1" 2>/dev/null || cp "$1" "$2"; }
strip_or_copy "$AGENT" "$WORK/installed.exe"
strip_or_copy "$NEXT_AGENT" "$feed_dir/ombrix-agent.exe"
version_of() { inbox timeout 60 wine "$1" version 2>/dev/null | tr -d '\r'; }
OLD_VERSION=$(version_of "$WORK/installed.exe")
NEW_VERSION=$(version_of "$feed_dir/ombrix-agent.exe")
check "the stand-in ($NEW_VERSION) is newer than the agent ($OLD_VERSION)" \
  test -n "$OLD_VERSION" -a -n "$NEW_VERSION" -a "$OLD_VERSION" != "$NEW_VERSION"
new_sha=$(sha256sum "$feed_dir/ombrix-agent.exe" | cut -d' ' -f1)
# feed_offers URL: the feed's agent entry, the new version at that address with its checksum.
feed_offers() {
  printf '{"agent": {"version": "%s", "url": "%s", "sha256": "%s"}}\n' "$NEW_VERSION" "$1" "$new_sha" \
    >"$feed_dir/feed.json.part" && mv "$feed_dir/feed.json.part" "$feed_dir/feed.json"
}
feed_offers "https://$FEED_NAME:$FEED_PORT/ombrix-agent.exe"
feed_up() {
  inbox curl -s --max-time 3 --cacert "$WORK/ca.pem" -o /dev/null "https://$FEED_NAME:$FEED_PORT/feed.json" &&
    inbox curl -s --max-time 3 --cacert "$WORK/stranger-ca.pem" -o /dev/null "https://$FEED_NAME:$STRANGER_PORT/feed.json"
}
check "the feed's servers answer by name in the box" feed_up

# --- the agent as a service, with the feed in its configuration
WINE_FOLDER=ombrix-$CABLE_ID
WINE_DIR=$WINEPREFIX/drive_c/$WINE_FOLDER
WINE_EXE_WIN="C:\\$WINE_FOLDER\\ombrix-agent.exe"
exe=$WINE_DIR/ombrix-agent.exe
mkdir -p "$WINE_DIR"
cp "$WORK/installed.exe" "$exe"
# Services see ProgramData as Wine gives them, which may differ from a console's: both get the settings.
data_dirs=("$WINEPREFIX/drive_c/ProgramData/Ombrix" "$WINEPREFIX/drive_c/users/Public/Ombrix")
for d in "${data_dirs[@]}"; do
  mkdir -p "$d"
  printf '{"update_feed": "https://%s:%d/feed.json"}\n' "$FEED_NAME" "$FEED_PORT" >"$d/agent.json"
done
agent_log() {
  local d
  for d in "${data_dirs[@]}"; do [ -f "$d/agent.log" ] && tr -d '\r' <"$d/agent.log"; done
  return 0
}
AGENT_LOG=$WORK/agent-log.txt  # for the cable library's failure reports
logged() { agent_log | grep -E -- "$1" >/dev/null; }

# Linux process ids of the Windows processes running the agent's executable from our folder (not its
# helper or host: they carry arguments or another name).
service_pids() {
  local d c
  for d in /proc/[0-9]*; do
    c=$(tr '\0' ' ' 2>/dev/null <"$d/cmdline" | sed 's/ *$//') || continue
    [ "$c" = "C:\\$WINE_FOLDER\\ombrix-agent.exe" ] && echo "${d#/proc/}"
  done
}
new_service_process() { local p; p=$(service_pids); [ -n "$p" ] && [ "$p" != "$1" ]; }
no_service_process() { [ -z "$(service_pids)" ]; }

not() { ! "$@"; }

# A prefix that has just been made may still hold its service database locked: tried for a minute.
install_service() {
  local i out
  for ((i = 0; i < 30; i++)); do
    out=$(inbox timeout 60 wine "$WINE_EXE_WIN" install 2>&1 | tr -d '\r')
    grep -q "Service database locked" <<<"$out" || break
    sleep 2
  done
  [ "$out" = "Ombrix Agent service installed and started." ] && return 0
  echo "install: $out"
  return 1
}
check "agent installed as a service" install_service
check "the service's process runs" wait_for 60 new_service_process ""
first_pid=$(service_pids)
wait_api 120 || { agent_log >"$AGENT_LOG"; finish "$AGENT_LOG"; }
check "the service logged its start as $OLD_VERSION" logged "Ombrix agent $OLD_VERSION starting"

# --- the check: the feed over WinHTTP, trusted through the root store
api_call mac GET "/v1/updates?force=1"
check "GET /v1/updates: 200 ($code)" [ "$status" = 200 ]
check "installed agent $OLD_VERSION ($body)" grep -qF "\"installed\":{\"agent\":\"$OLD_VERSION\"" <<<"$body"
check "available agent $NEW_VERSION" grep -q "\"available\":{\"agent\":\"$NEW_VERSION\"" <<<"$body"
check "latest agent entry from the feed" \
  grep -qF "\"agent\":{\"version\":\"$NEW_VERSION\",\"url\":\"https://$FEED_NAME:$FEED_PORT/ombrix-agent.exe\",\"sha256\":\"$new_sha\"}" <<<"$body"
check "the incomplete host entry listed" grep -qF '"host: feed has no complete host entry"' <<<"$body"
check "GitHub unreachable: a gamepad error" grep -qF '"gamepad: Get \"https://api.github.com/' <<<"$body"
check "GitHub unreachable: the fallback release" grep -qF '"gamepad":{"version":"1.22.0"' <<<"$body"
check "no agent error" not grep -qF '"agent: ' <<<"$body"
check "can_update" grep -qF '"can_update":true' <<<"$body"
check "the feed was asked with the agent's headers" \
  grep -qxF "$(printf 'https\t%s:%d\t/feed.json\tOmbrix-Agent/%s\tno-cache' "$FEED_NAME" "$FEED_PORT" "$OLD_VERSION")" "$requests"

# update_status: the state of GET /v1/update/status, its whole reply in $body.
update_state() { api_call mac GET /v1/update/status; json_member state "$body" | tr -d '"'; }
settled() { local s; s=$(update_state); [ "$s" = failed ] || [ "$s" = done ]; }
# refused_download NAME URL: the agent's download from URL fails before a byte of it is asked for, and the
# running program is untouched.
refused_download() {
  local name=$1 url=$2 before
  feed_offers "$url"
  before=$(($(asked "$requests" /ombrix-agent.exe) + $(asked "$WORK/stranger.log" /ombrix-agent.exe)))
  api_call mac POST /v1/update '{"component":"agent"}'
  check "$name: POST /v1/update accepted ($code $body)" [ "$status" = 202 ]
  check "$name: the install settles" wait_for 120 settled
  update_state >/dev/null
  check "$name: failed ($body)" grep -qF '"state":"failed"' <<<"$body"
  check "$name: the download failed at its address" \
    grep -qF "\"message\":\"download failed: Get \\\"$url\\\": " <<<"$body"
  check "$name: nothing was requested" \
    [ $(($(asked "$requests" /ombrix-agent.exe) + $(asked "$WORK/stranger.log" /ombrix-agent.exe))) = "$before" ]
  check "$name: the program is unchanged" cmp -s "$exe" "$WORK/installed.exe"
  check "$name: no .old file" [ ! -e "$exe.old" ]
  check "$name: the service's process still runs" [ "$(service_pids)" = "$first_pid" ]
}
refused_download "a name the certificate does not carry" "https://$MIRROR_NAME:$FEED_PORT/ombrix-agent.exe"
refused_download "a certificate of another CA" "https://$FEED_NAME:$STRANGER_PORT/ombrix-agent.exe"
check "the first attempt logged its failure" logged "update agent: failed: download failed: Get \"https://$MIRROR_NAME"

# --- the update
feed_offers "https://$FEED_NAME:$FEED_PORT/ombrix-agent.exe"
# The watch opens the service's process before the update starts, and reports its exit code.
inbox wine "$TEST_SERVICE" exit-code OmbrixAgent 600 >"$WORK/exit.txt" 2>&1 &
watch_pid=$!
CABLE_PIDS+=($watch_pid)
check "the watch has the service's process" wait_for 60 grep -q "^watching process " "$WORK/exit.txt"
api_call mac POST /v1/update '{"component":"agent"}'
check "POST /v1/update accepted ($code $body)" [ "$status" = 202 ]
check "the install settles" wait_for 300 settled
update_state >/dev/null
check "done, restarting with $NEW_VERSION ($body)" \
  grep -qF "{\"state\":\"done\",\"component\":\"agent\",\"message\":\"The box software is restarting with version $NEW_VERSION.\",\"progress\":1,\"version\":\"$NEW_VERSION\"}" <<<"$body"
check "the process ends" ended "$watch_pid" 300
check "with exit code 3 ($(tr -d '\r' <"$WORK/exit.txt"))" grep -qx "exit code 3" <(tr -d '\r' <"$WORK/exit.txt")
check "no agent process left" wait_for 30 no_service_process
check "the new program in place" cmp -s "$exe" "$feed_dir/ombrix-agent.exe"
check "the previous program kept as .old" cmp -s "$exe.old" "$WORK/installed.exe"
check "the download kept in the update folder" \
  sh -c "cmp -s '${data_dirs[0]}/update/ombrix-agent.exe' '$feed_dir/ombrix-agent.exe' || cmp -s '${data_dirs[1]}/update/ombrix-agent.exe' '$feed_dir/ombrix-agent.exe'"
check "the download asked for with the agent's name" \
  grep -qxF "$(printf 'https\t%s:%d\t/ombrix-agent.exe\tOmbrix-Agent/%s\t' "$FEED_NAME" "$FEED_PORT" "$OLD_VERSION")" "$requests"
check "replacement logged" logged "update agent: new version in place; restarting the service"
check "install logged" logged "update agent: installed $NEW_VERSION"

# --- the restart. A Windows service manager restarts the service 3 seconds after the failure; Wine's
# accepts the recovery actions but does not keep or apply them, nor notice that the process ended: the
# test starts the service itself when it has not come back in 15 s.
if wait_for 15 new_service_process ""; then
  ok "the service manager restarted the agent"
else
  echo "note: Wine's service manager did not restart the agent; starting it"
  inbox timeout 60 wine sc start OmbrixAgent >/dev/null 2>&1
fi
check "the new version runs as the service" wait_for 120 logged "Ombrix agent $NEW_VERSION starting"
check "the previous version removed" wait_for 60 logged "update agent: removed the previous version \\(ombrix-agent\\.exe\\.old\\)"
check "no .old file left" [ ! -e "$exe.old" ]
wait_api 120

agent_log >"$AGENT_LOG"
finish "$AGENT_LOG" "$WORK/feed.out"
