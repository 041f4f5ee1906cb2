#!/usr/bin/env bash
# The stand-in host on its own: its control API on loopback, one video test at a time that ends with its
# caller, its data surviving a restart, and a kill -9 in the middle of pairings leaving a client file it
# can read again.
set -uo pipefail
build=${OMBRIX_LINUX:-build/linux}
host_exe=$build/tools/host/ombrix-host
[ -x "$host_exe" ] || { echo "skip: $host_exe not built"; exit 77; }
command -v curl >/dev/null || { echo "skip: curl missing"; exit 77; }

work=$(mktemp -d /tmp/ombrix-host-program.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -9 "$pid" 2>/dev/null
  jobs -p | xargs -r kill -9 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
check() {  # check NAME WANT GOT
  if [ "$2" == "$3" ]; then echo "ok   $1"; else echo "FAIL $1: want [$2] got [$3]"; failures=$((failures + 1)); fi
}
contains() {  # contains NAME NEEDLE HAYSTACK
  if [[ "$3" == *"$2"* ]]; then echo "ok   $1"; else echo "FAIL $1: [$2] not in [$3]"; failures=$((failures + 1)); fi
}

data=$work/data/Host
port=""
start_host() {
  local before
  before=$(grep -c "serving its control API" "$data/host.log" 2>/dev/null || true)
  "$host_exe" --health 127.0.0.1:0 --data "$data" &
  pid=$!
  for _ in $(seq 100); do
    local n
    n=$(grep -c "serving its control API" "$data/host.log" 2>/dev/null || true)
    if [ "${n:-0}" -gt "${before:-0}" ]; then
      port=$(grep "serving its control API" "$data/host.log" | tail -1 | sed -E 's/.*127\.0\.0\.1:([0-9]+).*/\1/')
      return 0
    fi
    sleep 0.05
  done
  echo "FAIL host did not start"; cat "$data/host.log" 2>/dev/null; exit 1
}
api() {  # api METHOD PATH [BODY]
  if [ $# -ge 3 ]; then
    curl -s --max-time 5 -X "$1" -H 'Content-Type: application/json' --data "$3" "http://127.0.0.1:$port$2"
  else
    curl -s --max-time 5 -X "$1" "http://127.0.0.1:$port$2"
  fi
}

# The command line.
"$host_exe" --data "$work/x" >/dev/null 2>&1; check "no --health is a usage error" 2 $?
"$host_exe" --health 0.0.0.0:47810 --data "$work/x" >/dev/null 2>&1; check "only loopback is served" 2 $?
"$host_exe" --health 127.0.0.1:47810 >/dev/null 2>&1; check "no --data is a usage error" 2 $?

start_host
check "data folder made" yes "$([ -d "$data" ] && echo yes)"
contains "health" '"paired_clients":0,"version":"0.10.3"' "$(api GET /health)"
check "bad pin" '{"paired":false,"error":"pin must be 4 digits"}' "$(api POST /pin '{"pin":"12a4","ip":"10.77.0.2"}')"
check "not JSON" '{"paired":false,"error":"invalid JSON"}' "$(api POST /pin 'pin=1234')"
check "no address" '{"paired":false,"error":"ip is required"}' "$(api POST /pin '{"pin":"1234"}')"
check "pair" '{"paired":true}' "$(api POST /pin '{"pin":"0000","ip":"10.77.0.2"}')"
check "pair again from the same address" '{"paired":true}' "$(api POST /pin '{"pin":"1234","ip":"10.77.0.2"}')"
check "pair another" '{"paired":true}' "$(api POST /pin '{"pin":"4321","ip":"10.77.0.9"}')"
contains "two clients" '"paired_clients":2' "$(api GET /health)"
check "unpair unknown" '{"removed":0}' "$(api POST /unpair '{"name":"nobody"}')"
check "unpair by name" '{"removed":1}' "$(api POST /unpair '{"name":"10.77.0.9"}')"
contains "one client" '"paired_clients":1' "$(api GET /health)"
check "log tail lines" 2 "$(api GET '/log?lines=2' | wc -l)"
contains "log names the pairing" "pair: paired client 10.77.0.2" "$(api GET '/log?lines=50')"
check "bad log query" 400 "$(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/log?lines=x")"
contains "video test" '"ok":true,"frames":3,"width":64,"height":32' "$(api GET '/video-test?frames=3&width=64&height=32')"
contains "video test limits" '"ok":false' "$(api GET '/video-test?frames=100000')"

# One video test at a time, and a caller that hangs up stops its test. The long test's caller waits
# three seconds, far short of the test itself; should a probe reach the host first and so turn the long
# test away as busy, the long test is asked for again.
busy=""
for _ in $(seq 5); do
  curl -s --max-time 3 "http://127.0.0.1:$port/video-test?frames=600&width=3840&height=2160" >/dev/null &
  long=$!
  for _ in $(seq 50); do
    busy=$(curl -s --max-time 5 -w ' %{http_code}' "http://127.0.0.1:$port/video-test?frames=1&width=16&height=16")
    [[ "$busy" == *" 409" ]] && break 2
    kill -0 "$long" 2>/dev/null || break
    sleep 0.02
  done
  wait "$long"
done
check "a second video test gets the busy reply" '{"ok":false,"error":"a video test is already running"} 409' "$(tr -d '\n' <<<"$busy")"
wait "$long"
stopped=no
for _ in $(seq 50); do
  grep -q "host: video test stopped: the caller has gone" "$data/host.log" && { stopped=yes; break; }
  sleep 0.1
done
check "a video test stops when its caller hangs up" yes "$stopped"
contains "the next video test runs" '"ok":true,"frames":2' "$(api GET '/video-test?frames=2&width=64&height=32')"

kill -TERM "$pid"; wait "$pid"; check "ends cleanly on SIGTERM" 0 $?
pid=""
contains "stop logged" "host: stopped" "$(tail -1 "$data/host.log")"

start_host
contains "clients survive a restart" '"paired_clients":1' "$(api GET /health)"
check "unpair all" '{"removed":1}' "$(api POST /unpair '{"name":""}')"
contains "none left" '"paired_clients":0' "$(api GET /health)"

# kill -9 while pairings are being saved, several times; the host must read its file again each time.
for round in 1 2 3 4 5; do
  for i in $(seq 1 40); do
    api POST /pin "{\"pin\":\"1234\",\"ip\":\"10.77.$round.$i\"}" >/dev/null &
  done
  sleep "0.0$((RANDOM % 9 + 1))"
  kill -9 "$pid"; wait "$pid" 2>/dev/null
  pid=""
  wait 2>/dev/null
  start_host
  health=$(api GET /health)
  contains "round $round: host answers after kill -9" '"paired_clients":' "$health"
  check "round $round: client file read back" "" "$(grep unreadable "$data/host.log")"
  check "round $round: no leftovers kept aside" no "$([ -e "$data/clients.json.bad" ] && echo yes || echo no)"
done

# The rounds did save pairings before each kill.
saved=$(api GET /health | sed -nE 's/.*"paired_clients":([0-9]+).*/\1/p')
if [ "${saved:-0}" -gt 0 ]; then echo "ok   $saved pairings kept across the kills"; else echo "FAIL no pairing kept"; failures=$((failures + 1)); fi

kill -TERM "$pid"; wait "$pid"; pid=""
if [ $failures -gt 0 ]; then echo "$failures failed"; exit 1; fi
echo "all passed"
