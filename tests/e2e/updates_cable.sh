#!/usr/bin/env bash
# Updates over the simulated cable. An HTTPS update feed and a stand-in GitHub serve inside the box
# namespace, reached by their real names through that namespace's own hosts file and trusted through a
# test CA handed to OpenSSL by SSL_CERT_FILE. The Mac asks for the updates, then installs a newer host
# (verified, put in place, and the supervision switches to it) and a newer agent (the running
# executable replaced, exit code 3 about 2 s later, the restarted agent on the new version removes the
# old file). A download whose checksum does not match changes nothing on disk, a feed offered over
# plain http is refused, and without the test CA nothing is trusted.
set -uo pipefail
source "$(dirname "$0")/../lib/cable.sh"
linux_cable_up curl openssl python3
mac_address

NEXT_AGENT=$LINUX_BUILD/src/ombrix-agent-next
NEXT_HOST=$LINUX_BUILD/tools/host/ombrix-host-next
[ -x "$NEXT_AGENT" ] && [ -x "$NEXT_HOST" ] || { echo "skipped: no stand-in newer agent or host in $LINUX_BUILD"; exit 77; }
agent_version=$("$AGENT" version)
next_agent_version=$("$NEXT_AGENT" version)
host_version=$("$LINUX_BUILD/tools/host/ombrix-host" --version)
next_host_version=$("$NEXT_HOST" --version)

FEED_HOST=updates.ombrix.test
FEED=https://$FEED_HOST/feed.json
SITE=$WORK/site
SERVER_LOG=$WORK/requests.log

box_hosts "$FEED_HOST" api.github.com github.com

# The test CA and the server's certificate for the three names.
pki=$WORK/pki
mkdir -p "$pki"
{
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "/CN=Ombrix test CA" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout "$pki/ca.key" -out "$pki/ca.pem" &&
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=$FEED_HOST" \
      -keyout "$pki/server.key" -out "$pki/server.csr" &&
    printf 'subjectAltName=DNS:%s,DNS:api.github.com,DNS:github.com\nextendedKeyUsage=serverAuth\n' "$FEED_HOST" \
      >"$pki/server.ext" &&
    openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
      -extfile "$pki/server.ext" -out "$pki/server.pem"
} >"$WORK/openssl.out" 2>&1 || { cat "$WORK/openssl.out"; fail "making the test certificates"; }

sha() { sha256sum "$1" | cut -d' ' -f1; }
HOST_URL=https://github.com/ombrix/host/releases/download/v$next_host_version/ombrix-host.exe
AGENT_URL=https://$FEED_HOST/latest/ombrix-agent.exe
AGENT_FILE_URL=https://github.com/ombrix/agent/releases/download/v$next_agent_version/ombrix-agent.exe
mkdir -p "$SITE/ombrix/host/releases/download/v$next_host_version" \
  "$SITE/ombrix/agent/releases/download/v$next_agent_version" "$SITE/repos/nefarius/ViGEmBus/releases"
cp "$NEXT_HOST" "$SITE/ombrix/host/releases/download/v$next_host_version/ombrix-host.exe"
cp "$NEXT_AGENT" "$SITE/ombrix/agent/releases/download/v$next_agent_version/ombrix-agent.exe"
gamepad_sha=$(printf 'stand-in installer' | sha256sum | cut -d' ' -f1)
cat >"$SITE/repos/nefarius/ViGEmBus/releases/latest" <<JSON
{"tag_name":"v1.23.0","assets":[
 {"name":"ViGEmBus_1.23.0_arm64.msi","browser_download_url":"https://github.com/nefarius/ViGEmBus/releases/download/v1.23.0/arm.msi","digest":""},
 {"name":"ViGEmBus_1.23.0_x64_x86_arm64.exe","browser_download_url":"https://github.com/nefarius/ViGEmBus/releases/download/v1.23.0/ViGEmBus_1.23.0_x64_x86_arm64.exe","digest":"sha256:$gamepad_sha"}]}
JSON
# The agent's download is reached through a redirect, as release downloads usually are.
printf '{"/latest/ombrix-agent.exe": "%s"}\n' "$AGENT_FILE_URL" >"$SITE/redirects.json"

# offer AGENT_SHA HOST_SHA: the feed document, replaced whole.
offer() {
  printf '{"agent":{"version":"%s","url":"%s","sha256":"%s"},"host":{"version":"%s","url":"%s","sha256":"%s"},"notes":"ignored"}\n' \
    "$next_agent_version" "$AGENT_URL" "$1" "$next_host_version" "$HOST_URL" "$2" >"$SITE/feed.json.new"
  mv "$SITE/feed.json.new" "$SITE/feed.json"
}
good_agent_sha=$(sha "$NEXT_AGENT")
good_host_sha=$(sha "$NEXT_HOST")
# Upper-case digits are as good as lower-case ones.
offer "${good_agent_sha^^}" "$good_host_sha"

: >"$SERVER_LOG"
inbox python3 "$cable_lib/release_server.py" --root "$SITE" --cert "$pki/server.pem" --key "$pki/server.key" \
  --log "$SERVER_LOG" --ready "$WORK/server.ready" >"$WORK/server.out" 2>&1 &
CABLE_PIDS+=($!)
server_pid=$!
wait_for 15 test -s "$WORK/server.ready" || { cat "$WORK/server.out"; fail "the stand-in servers did not start"; }
inbox curl -s --max-time 5 --cacert "$pki/ca.pem" -o /dev/null "$FEED" ||
  fail "the feed is not reachable by its name inside the box"
# The same document is there over plain http too, for the agent to refuse.
cmp -s <(inbox curl -s --max-time 5 "http://$FEED_HOST/feed.json") "$SITE/feed.json" ||
  fail "the feed is not offered over plain http"

# json EXPR: evaluates a Python expression over the JSON document $body as d.
json() { python3 -c 'import json,sys; d=json.loads(sys.argv[2]); r=eval(sys.argv[1]); print(r if isinstance(r,str) else json.dumps(r,separators=(",",":")))' "$1" "$body"; }
# exit_code PID TENTHS: $rc is the process's exit code once it has ended within the time; else it is
# killed and $rc is "still running". (In this shell: only it can wait for its children.)
exit_code() {
  if ended "$1" "$2"; then
    wait "$1" 2>/dev/null
    rc=$?
  else
    kill -9 "$1" 2>/dev/null
    rc="still running"
  fi
}
requests() { grep -c -- "$1" "$SERVER_LOG"; }
agent_feed_asks() { requests $'\t/feed.json\tOmbrix-Agent/'; }

# Everything on disk that an install could touch: the executables beside the agent and the data
# folder, logs aside.
disk_state() {
  find "$WORK/bin" "$CABLE_DATA/Ombrix" -type f ! -name '*.log' ! -name '*.log.1' -print0 | sort -z |
    xargs -0 sha256sum
}

mkdir -p "$WORK/bin" "$CABLE_DATA/Ombrix"
printf '{"update_feed":"%s"}\n' "$FEED" >"$CABLE_DATA/Ombrix/agent.json"
cp "$AGENT" "$WORK/bin/ombrix-agent"
export SSL_CERT_FILE=$pki/ca.pem
start_linux_agent "$WORK/bin/ombrix-agent"
log=$AGENT_DATA_LOG
wait_api 30 || finish "$AGENT_LOG"

host_version_now() {
  body=$(mac_curl "$API/v1/debug/host")
  [ "$(json 'd.get("health",{}).get("version","")' 2>/dev/null)" == "$1" ]
}
if wait_for 30 host_version_now "$host_version"; then ok "the embedded host $host_version runs"; else bad "embedded host: $body"; fi
old_host_pid=$(json_number pid "$(mac_curl "$API/v1/debug/host")")

# --- what is offered
api_call mac GET /v1/updates
[ "$status" == 200 ] && ok "GET /v1/updates: 200" || bad "GET /v1/updates: $code $body"
want_installed="{\"agent\":\"$agent_version\",\"host\":\"$host_version\"}"
[ "$(json 'd["installed"]')" == "$want_installed" ] && ok "installed: $want_installed" || bad "installed: $body"
want_available="{\"agent\":\"$next_agent_version\",\"host\":\"$next_host_version\"}"
[ "$(json 'd["available"]')" == "$want_available" ] && ok "available: $want_available" || bad "available: $body"
[ "$(json 'd["latest"]["host"]')" == "{\"version\":\"$next_host_version\",\"url\":\"$HOST_URL\",\"sha256\":\"$good_host_sha\"}" ] &&
  ok "latest host as the feed offers it" || bad "latest host: $body"
[ "$(json 'd["latest"]["gamepad"]')" == "{\"version\":\"1.23.0\",\"url\":\"https://github.com/nefarius/ViGEmBus/releases/download/v1.23.0/ViGEmBus_1.23.0_x64_x86_arm64.exe\",\"sha256\":\"$gamepad_sha\"}" ] &&
  ok "latest gamepad from the stand-in GitHub: v removed, digest without its prefix" || bad "latest gamepad: $body"
[ "$(json '"errors" in d["latest"]')" == false ] && ok "no errors" || bad "errors: $body"
[ "$(json 'd["can_update"]')" == true ] && ok "can_update" || bad "can_update: $body"
feed_line=$(printf 'https\t%s\t/feed.json\tOmbrix-Agent/%s\tno-cache' "$FEED_HOST" "$agent_version")
[ "$(requests "$feed_line")" == 2 ] && ok "the feed asked twice over https with the agent's User-Agent and no-cache" ||
  bad "feed requests: $(cat "$SERVER_LOG")"
[ "$(requests $'https\tapi.github.com\t/repos/nefarius/ViGEmBus/releases/latest\t')" == 1 ] &&
  ok "the stand-in GitHub API asked once" || bad "GitHub requests: $(cat "$SERVER_LOG")"
api_call mac GET /v1/updates
[ "$(agent_feed_asks)" == 2 ] && ok "an unforced second check is answered from the cache" || bad "second check reached out"
api_call mac GET "/v1/updates?force=1"
[ "$(agent_feed_asks)" == 4 ] && ok "a forced check reaches out again" || bad "forced check: $(agent_feed_asks) feed requests"

# update_to COMPONENT: POST /v1/update from the Mac, then the status until it is no longer running.
update_status() { api_call mac GET /v1/update/status && [ "$(json 'd["state"]')" != running ]; }
update_to() {
  api_call mac POST /v1/update "{\"component\":\"$1\"}"
  [ "$status" == 202 ] && [ "$(json 'd["state"]+"|"+d["component"]+"|"+d["message"]')" == "running|$1|Checking for the newest version..." ] &&
    ok "POST /v1/update $1: 202 running" || bad "POST /v1/update $1: $code $body"
  wait_for 60 update_status || bad "the $1 update still runs after 60 s: $body"
}

# --- requests that are refused before anything starts
api_call mac POST /v1/update '{"component":"box"}'
expect "unknown component" "409 application/json" '{"error":"unknown component \"box\""}'
api_call mac POST /v1/update 'component=host'
expect "a body that is not JSON" "400 application/json" '{"error":"invalid JSON"}'
api_call mac GET /v1/update/status
expect "still idle" "200 application/json" '{"state":"idle","progress":-1}'

# --- a download that does not match its checksum changes nothing
before=$(disk_state)
offer "$good_host_sha" "$good_agent_sha"  # each file offered with the other's checksum
for component in host agent; do
  update_to "$component"
  [ "$(json 'd["state"]+"|"+d["message"]+"|"+"%g" % d["progress"]')" == "failed|download failed: the download did not pass its integrity check|-1" ] &&
    ok "$component with a wrong checksum: failed, integrity check" || bad "$component with a wrong checksum: $body"
done
[ "$(disk_state)" == "$before" ] && ok "nothing changed on disk" || bad "disk after the failed downloads: $(diff <(echo "$before") <(disk_state))"
[ -z "$(find "$CABLE_DATA/Ombrix/update" -name '*.part' 2>/dev/null)" ] && ok "no .part file left" || bad ".part left"
host_version_now "$host_version" && ok "the host still runs $host_version" || bad "host after the failed update: $body"
grep -q "update host: failed: download failed: the download did not pass its integrity check" "$log" &&
  ok "failure logged" || bad "failure logged"

# --- the host
offer "$good_agent_sha" "$good_host_sha"
update_to host
[ "$(json 'd["state"]+"|"+d["message"]+"|"+"%g" % d["progress"]+"|"+d["version"]')" == "done|Installed version $next_host_version.|1|$next_host_version" ] &&
  ok "host update done" || bad "host update: $body"
updir=$CABLE_DATA/Ombrix/host
cmp -s "$updir/ombrix-host-$next_host_version.exe" "$NEXT_HOST" && ok "the new host in the update folder" || bad "update folder: $(ls -la "$updir")"
[ "$(cat "$updir/VERSION" 2>/dev/null)" == "$next_host_version" ] && [ "$(wc -l <"$updir/VERSION")" == 0 ] &&
  ok "VERSION names it, without a line break" || bad "VERSION: $(od -c "$updir/VERSION" 2>&1)"
[ "$(ls "$updir" | grep -c '^ombrix-host-')" == 1 ] && ok "exactly one host executable there" || bad "update folder: $(ls "$updir")"
[ "$(stat -c %a "$updir/VERSION")" == 600 ] && [ "$(stat -c %a "$updir")" == 700 ] && ok "owner-only access" ||
  bad "modes: $(stat -c '%a %n' "$updir" "$updir/VERSION")"
switched_at=$SECONDS
if wait_for 15 host_version_now "$next_host_version"; then
  ok "GET /v1/debug/host shows $next_host_version after $((SECONDS - switched_at)) s"
else
  bad "the host did not switch: $body"
fi
new_host_pid=$(json_number pid "$body")
[ -n "$new_host_pid" ] && [ "$new_host_pid" != "$old_host_pid" ] && ok "a new host process" || bad "host pid $old_host_pid -> $new_host_pid"
grep -q "host: update $next_host_version installed" "$log" && grep -q "host: switching to $next_host_version" "$log" &&
  ok "install and switch logged" || bad "host lines: $(grep 'host: ' "$log")"
api_call mac GET /v1/updates
[ "$(json 'd["installed"]["host"]+"|"+str("host" in d["available"])')" == "$next_host_version|False" ] &&
  ok "installed host $next_host_version, no host update available" || bad "after the host update: $body"

# --- the agent
# Followed closely from the request on: the status is "done" only for the 2 s before the process ends.
old_agent_pid=$AGENT_PID
api_call mac POST /v1/update '{"component":"agent"}'
[ "$status" == 202 ] && ok "POST /v1/update agent: 202" || bad "POST /v1/update agent: $code $body"
last_status="" placed_at=""
end=$((SECONDS + 60))
while [ $SECONDS -lt $end ] && running "$old_agent_pid"; do
  [ -z "$placed_at" ] && grep -q "update agent: new version in place; restarting the service" "$log" && placed_at=$(date +%s.%N)
  if [ "${last_status%%|*}" != done ] && api_call mac GET /v1/update/status && [ "$status" == 200 ]; then
    last_status=$(json 'd["state"]+"|"+d["message"]+"|"+"%g" % d["progress"]+"|"+d.get("version","")')
  fi
  sleep 0.1
done
ended_at=$(date +%s.%N)
[ "$last_status" == "done|The box software is restarting with version $next_agent_version.|1|$next_agent_version" ] &&
  ok "agent update done, readable before the end" || bad "agent update status: $last_status"
[ -n "$placed_at" ] || { placed_at=$ended_at; bad "replacement logged"; }
exit_code "$old_agent_pid" 10
[ "$rc" == 3 ] && ok "the agent ended with code 3" || bad "the agent's exit code: $rc"
# The line is seen at most a poll after it is written; the end comes 2 s after it.
awk -v a="$placed_at" -v b="$ended_at" 'BEGIN { d = b - a; exit !(d >= 1.4 && d <= 4.5) }' &&
  ok "it ended about 2 s after the new version was in place" ||
  bad "it ended $(awk -v a="$placed_at" -v b="$ended_at" 'BEGIN { print b - a }') s after the new version was in place"
cmp -s "$WORK/bin/ombrix-agent" "$NEXT_AGENT" && [ -x "$WORK/bin/ombrix-agent" ] &&
  ok "the new executable in place, executable" || bad "the executable after the update"
cmp -s "$WORK/bin/ombrix-agent.old" "$AGENT" && ok "the old one moved aside to .old" || bad "no .old: $(ls "$WORK/bin")"

# Whatever supervises the agent starts it again on exit code 3: here, the test.
start_linux_agent "$WORK/bin/ombrix-agent"
wait_for 20 grep -q "Ombrix agent $next_agent_version starting" "$log" && ok "the restarted agent runs $next_agent_version" ||
  bad "restarted agent's version"
wait_api 30
api_call mac GET /v1/update/status
expect "the restarted agent's status is idle" "200 application/json" '{"state":"idle","progress":-1}'
if wait_for 15 sh -c "[ ! -e '$WORK/bin/ombrix-agent.old' ]"; then ok "the .old file removed"; else bad ".old still there: $(ls "$WORK/bin")"; fi
grep -q "update agent: removed the previous version (ombrix-agent.old)" "$log" && ok "its removal logged" || bad "removal logged"
api_call mac GET /v1/updates
[ "$(json 'd["installed"]["agent"]+"|"+str(d["available"])')" == "$next_agent_version|{}" ] &&
  ok "installed agent $next_agent_version, nothing more available" || bad "after the agent update: $body"
[ "$(requests $'\t/feed.json\tOmbrix-Agent/'"$next_agent_version")" -ge 2 ] && ok "the new agent asks with its own User-Agent" ||
  bad "User-Agent after the update: $(tail -3 "$SERVER_LOG")"
if wait_for 15 host_version_now "$next_host_version"; then ok "the new agent runs the host update"; else bad "host after the agent update: $body"; fi

# --- plain http
# An https feed that sends the agent on to plain http is not followed.
printf '{"/feed.json": "http://%s/feed.json"}\n' "$FEED_HOST" >"$SITE/redirects.json"
plain_before=$(requests $'^http\t')
api_call mac GET "/v1/updates?force=1"
[ "$(json '"agent" in d["latest"] or "host" in d["latest"]')" == false ] && ok "a redirect to plain http offers nothing" ||
  bad "redirect to http: $body"
[ "$(json '[e.split(":")[0] for e in d["latest"].get("errors",[]) if e.startswith(("agent: Get \"https://'"$FEED_HOST"'/feed.json\": ", "host: Get \"https://'"$FEED_HOST"'/feed.json\": "))]')" == '["agent","host"]' ] &&
  ok "errors name the feed's transport failure" || bad "redirect errors: $body"
[ "$(requests $'^http\t')" == "$plain_before" ] && ok "nothing was asked over plain http" || bad "plain http requests: $(grep $'^http\t' "$SERVER_LOG")"

# A feed configured with a plain http address is refused when the configuration is read.
kill "$AGENT_PID"
exit_code "$AGENT_PID" 100
[ "$rc" == 0 ] || bad "the agent did not stop cleanly: $rc"
printf '{"update_feed":"http://%s/feed.json"}\n' "$FEED_HOST" >"$CABLE_DATA/Ombrix/agent.json"
start_linux_agent "$WORK/bin/ombrix-agent"
exit_code "$AGENT_PID" 100
[ "$rc" == 1 ] && ok "agent with a plain http feed: exit code 1" || bad "agent with a plain http feed: exit code $rc"
grep -q "config: .*agent.json: update_feed must be an https address" "$log" && ok "refusal logged" || bad "refusal logged"
[ "$(requests $'^http\t')" == "$plain_before" ] && ok "the plain http feed was never asked" || bad "plain http requests"

# --- trust
# Without the test CA the same https feed and GitHub are not trusted: nothing is offered, and the
# controller driver falls back to its fixed release.
printf '{"update_feed":"%s"}\n' "$FEED" >"$CABLE_DATA/Ombrix/agent.json"
printf '{"/latest/ombrix-agent.exe": "%s"}\n' "$AGENT_FILE_URL" >"$SITE/redirects.json"
unset SSL_CERT_FILE
asked_before=$(wc -l <"$SERVER_LOG")
start_linux_agent "$WORK/bin/ombrix-agent"
wait_api 30
api_call mac GET /v1/updates
[ "$(json '"agent" in d["latest"] or "host" in d["latest"]')" == false ] && ok "an untrusted feed offers nothing" ||
  bad "untrusted feed: $body"
[ "$(json '[e.split(":")[0] for e in d["latest"].get("errors",[]) if "https://" in e and "certificate" in e]')" == '["agent","host","gamepad"]' ] &&
  ok "each error names the certificate" || bad "untrusted errors: $body"
[ "$(json 'd["latest"]["gamepad"]')" == '{"version":"1.22.0","url":"https://github.com/nefarius/ViGEmBus/releases/download/v1.22.0/ViGEmBus_1.22.0_x64_x86_arm64.exe"}' ] &&
  ok "the controller driver's fallback release" || bad "fallback: $body"
[ "$(wc -l <"$SERVER_LOG")" == "$asked_before" ] && ok "no request got past the handshake" || bad "requests: $(tail -3 "$SERVER_LOG")"

running "$server_pid" && ok "the stand-in servers ran throughout" || bad "the stand-in servers ended: $(cat "$WORK/server.out")"

echo "--- the agent's update lines"
grep -E "update |host: (update|switching)" "$log"
finish "$log" "$SERVER_LOG"
