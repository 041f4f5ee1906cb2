#!/usr/bin/env bash
# Runs every benchmark in bench/ one after the other and prints one table: benchmark, what is
# compared, the median ratio (or the figure, for a benchmark that compares with no peer) and the range
# of the per-round ratios. Each benchmark's whole output is kept in the log folder named at the end.
# Most need root (network namespaces, tmpfs); a benchmark that is missing, not built or skipped is
# listed as such. The builds are not made here: bash scripts/build.sh linux first.
#   bench/all.sh [BUILD_DIR]     (default build/linux)
# Environment:
#   QUICK=1      short runs: the durations, sizes and rounds each benchmark documents for QUICK, or
#                its own shortest sensible settings
#   ONLY="a b"   only these benchmarks (names as in the table); SKIP="a b" all but these
#   LOGS=DIR     where the outputs go (default: a new folder under /tmp, kept)
#   LIMIT=S      seconds each benchmark may run (default 1800, QUICK 600)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${OMBRIX_LINUX:-$root/build/linux}}
export OMBRIX_LINUX=$build
quick=${QUICK:-0}
logs=${LOGS:-$(mktemp -d "${TMPDIR:-/tmp}/ombrix-bench-all.XXXXXX")}
mkdir -p "$logs"
limit=${LIMIT:-$([ "$quick" = 1 ] && echo 600 || echo 1800)}
table=$logs/table
: >"$table"

# The machine's 1-minute load average when each benchmark started and ended: on a shared machine the
# figures mean little when it is far above the number of cores.
load=""
row() { printf '%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" "$load" >>"$table"; }

# The "result: WHAT | MEDIAN | MIN-MAX" lines a benchmark prints itself.
results() {
  local name=$1 out=$2
  sed -n 's/^result: //p' "$out" | while IFS='|' read -r what med range; do
    row "$name" "$(xargs <<<"$what")" "$(xargs <<<"$med")" "$(xargs <<<"$range")"
  done
}

# pair_rounds NAME WHAT OUT REGEX: per-round ratios from lines that REGEX (sed -E, two groups: this
# side, the peer) picks; the median of the ratios and their range.
pair_rounds() {
  local name=$1 what=$2 out=$3 re=$4
  local line
  line=$(sed -nE "s/$re/\\1 \\2/p" "$out" | awk '$2 > 0 {print $1 / $2}' | sort -g | awk '{v[NR] = $1} END {
    if (NR == 0) exit
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.2f\t%.2f-%.2f (%d rounds)\n", m, v[1], v[NR], NR }')
  [ -n "$line" ] && row "$name" "$what" "${line%%$'\t'*}" "${line#*$'\t'}"
}

# figure NAME WHAT OUT REGEX: one figure (the group of REGEX, first match), no range.
figure() {
  local v
  v=$(sed -nE "s/$4/\\1/p" "$3" | head -1)
  [ -n "$v" ] && row "$1" "$2" "$v" "-"
}

adapt() {
  local name=$1 out=$2
  case $name in
    http_status | http_proxy | update_download) ;;
    dhcp_exchange)
      figure "$name" "DHCP lease by udhcpc, median time agent/dnsmasq (<1: agent faster)" "$out" \
        '^ratio agent\/dnsmasq: ([0-9.]+).*'
      sed -nE 's/^ratio agent\/dnsmasq: ([0-9.]+).*/\1/p' "$out" | sed -n 2p | while read -r v; do
        row "$name" "DHCP exchange in one process, median time agent/dnsmasq (<1: agent faster)" "$v" "-"
      done ;;
    helper_drop)
      pair_rounds "$name" "file drop MiB/s, agent+helper/nginx PUT" "$out" \
        '^round [0-9]+: drop ([0-9.]+) MiB\/s, nginx PUT ([0-9.]+) MiB\/s.*'
      pair_rounds "$name" "outbox download MiB/s, agent+helper/nginx GET" "$out" \
        '^round [0-9]+: .*outbox ([0-9.]+) MiB\/s, nginx GET ([0-9.]+) MiB\/s.*' ;;
    mac_client)
      pair_rounds "$name" "drop MiB/s, ombrix-mac/curl" "$out" \
        '^round [0-9]+: drop client ([0-9.]+) MiB\/s, curl ([0-9.]+) MiB\/s.*'
      pair_rounds "$name" "fetch MiB/s, ombrix-mac/curl" "$out" \
        '^round [0-9]+: .*fetch client ([0-9.]+) MiB\/s, curl ([0-9.]+) MiB\/s.*' ;;
    clipboard_poll)
      awk 'function rate(l) { sub(/ req\/s.*/, "", l); sub(/.* /, "", l); return l }
        /^round/ {r++} /clipboard poll/ {c[r] = rate($0)} /^  status/ {s[r] = rate($0)}
        END {for (i in c) if (s[i] > 0) print "round " i ": " c[i] " " s[i]}' "$out" >"$out.pairs"
      pair_rounds "$name" "clipboard poll (204) req/s / GET /v1/status req/s, agent" "$out.pairs" \
        '^round [0-9]+: ([0-9.]+) ([0-9.]+)' ;;
    diagnostics_info)
      figure "$name" "GET /v1/diagnostics, mean ms per report" "$out" '^GET \/v1\/diagnostics: .* mean ([0-9.]+) ms.*'
      pair_rounds "$name" "GET /v1/info req/s / GET /v1/status req/s, agent (one run)" "$out" \
        '^GET \/v1\/info ([0-9.]+) rps, GET \/v1\/status ([0-9.]+) rps' ;;
    idle_agent)
      figure "$name" "idle agent peak RSS over the idle period, MiB (target <= 6)" "$out" '^  peak RSS +([0-9.]+) MiB.*'
      figure "$name" "idle agent start-up peak RSS, MiB (target <= 8)" "$out" '^  start-up +([0-9.]+) MiB.*'
      figure "$name" "idle agent CPU, % of one core (target <= 0.1)" "$out" '^  CPU +([0-9.]+) %.*' ;;
    idle_helper)
      figure "$name" "idle helper peak RSS, KiB (goal <= 6144)" "$out" '.*peak RSS ([0-9]+) kB.*'
      figure "$name" "idle helper CPU, % of a core (goal <= 0.1)" "$out" '.*CPU ([0-9.]+) % of a core.*' ;;
    host_video_test)
      figure "$name" "video test callers refused as busy (of 32)" "$out" '^callers: [0-9]+, refused as busy: ([0-9]+)'
      figure "$name" "host peak RSS, MiB (target < 64)" "$out" '^peak RSS: ([0-9]+) MiB' ;;
    png_convert)
      figure "$name" "DIB->PNG time, ours/libpng (goal <= 1.00)" "$out" '^dib->png .*ratio ([0-9.]+).*'
      figure "$name" "PNG size, ours/libpng (goal <= 1.10)" "$out" '^png size .*ratio ([0-9.]+).*'
      figure "$name" "PNG->DIB time, ours/libpng (goal <= 1.00)" "$out" '^png->dib .*ratio ([0-9.]+).*' ;;
    vdd_edits)
      figure "$name" "display settings edits: targets" "$out" '^(all targets met|a target was missed)$' ;;
    json_release)
      sed -nE 's/^(.*): RSS before ([0-9.]+) MiB, with the document ([0-9.]+) MiB, after ([0-9.]+) MiB.*/\1\t\2\t\3\t\4/p' "$out" |
        while IFS=$'\t' read -r t b h a; do
          row "$name" "RSS MiB after a parsed document is dropped: $t" "$a" "before $b, held $h"
        done ;;
    http_offlink_memory)
      awk '/:$/ {t = $0; sub(/:$/, "", t)} /agent RSS: before/ {print t "\t" $0}' "$out" | while IFS=$'\t' read -r t l; do
        row "$name" "agent RSS MiB under big headers: $t" "$(sed -E 's/.*peak ([0-9.]+) MiB.*/\1/' <<<"$l") peak" \
          "$(sed -E 's/.*before ([0-9.]+) MiB.*after ([0-9.]+) MiB.*/before \1, after \2/' <<<"$l")"
      done ;;
    clipboard_memory)
      sed -nE 's/^  (.*[^ ]) +peak +([0-9]+) KiB .*/\1\t\2/p' "$out" | while IFS=$'\t' read -r t v; do
        row "$name" "helper peak RSS growth KiB: $t" "$v" "-"
      done ;;
    *)
      row "$name" "(no figure read; last line) $(grep -v '^\s*$' "$out" | tail -1 | cut -c1-70)" "-" "-" ;;
  esac
}

# The benchmarks: NAME, then how to run it (quick settings first when QUICK=1).
run_one() {
  local name=$1 out=$logs/$1.txt rc
  shift
  if [ -n "${ONLY:-}" ] && ! grep -qw -- "$name" <<<"$ONLY"; then return; fi
  if [ -n "${SKIP:-}" ] && grep -qw -- "$name" <<<"$SKIP"; then return; fi
  local l0
  l0=$(cut -d' ' -f1 /proc/loadavg)
  echo "=== $name ($(date -u +%H:%M:%S), load $l0, $(nproc) cores)"
  timeout --kill-after=30 "$limit" "$@" >"$out" 2>&1
  rc=$?
  load="$l0-$(cut -d' ' -f1 /proc/loadavg)"
  tail -4 "$out" | sed 's/^/  | /'
  if [ "$rc" = 77 ]; then
    row "$name" "skipped: $(grep -m1 skipped "$out" | cut -c1-60)" "-" "-"
    return
  fi
  results "$name" "$out"
  adapt "$name" "$out"
  case $rc in
    0 | 3) ;;  # 3: ran, a goal missed
    124 | 137) row "$name" "stopped after ${limit}s" "-" "-" ;;
    *) grep -q "^$name"$'\t' "$table" ||
      row "$name" "failed (exit $rc): $(grep -v '^\s*$' "$out" | tail -1 | cut -c1-60)" "-" "-" ;;
  esac
  grep -q "^$name"$'\t' "$table" || row "$name" "ran (exit $rc); no figure read (see its output)" "-" "-"
  load=""
}

script() {  # script NAME QUICK_ENV... -- ARGS...: bench/NAME.sh when it exists
  local name=$1 envs=() args=()
  shift
  while [ $# -gt 0 ] && [ "$1" != -- ]; do envs+=("$1"); shift; done
  [ "${1:-}" = -- ] && shift
  args=("$@")
  if [ ! -f "$root/bench/$name.sh" ]; then
    row "$name" "not in this tree" "-" "-"
    return
  fi
  [ "$quick" = 1 ] || envs=()
  run_one "$name" env "${envs[@]}" bash "$root/bench/$name.sh" "${args[@]}"
}

program() {  # program NAME ARGS-QUICK ARGS: bench_NAME from the build
  local name=$1 quickargs=$2 args=$3 bin=$build/bench/bench_$1
  if [ ! -x "$bin" ]; then
    row "$name" "not built ($bin)" "-" "-"
    return
  fi
  [ "$quick" = 1 ] && args=$quickargs
  # shellcheck disable=SC2086
  run_one "$name" "$bin" $args
}

q_rounds=3
script http_status QUICK=1 --
script http_proxy QUICK=1 --
script update_download QUICK=1 --
script helper_drop SIZE=256M ROUNDS=$q_rounds --
script mac_client SIZE=256M ROUNDS=$q_rounds --
script clipboard_poll DURATION=5 ROUNDS=$q_rounds --
script diagnostics_info DURATION=5 REPORTS=5 --
if [ "$quick" = 1 ]; then script dhcp_exchange -- 6 10; else script dhcp_exchange --; fi
script http_offlink_memory --
script clipboard_memory --
script host_video_test --
if [ "$quick" = 1 ]; then script idle_agent -- 10; else script idle_agent --; fi
script idle_helper DURATION=10 --
program png_convert 3 ""
program vdd_edits 5 ""
program json_release "" ""
# Any other benchmark script that appears later runs too, with its own defaults.
for f in "$root"/bench/*.sh; do
  n=$(basename "$f" .sh)
  case $n in all | lib) continue ;; esac
  grep -q "^$n"$'\t' "$table" || script "$n" --
done

echo
echo "benchmarks from $build$([ "$quick" = 1 ] && echo ', QUICK'); outputs in $logs"
echo "(load: the machine's 1-minute load average at the benchmark's start and end; $(nproc) cores)"
awk -F'\t' 'BEGIN {
    printf "%-20s %-72s %-12s %-26s %s\n", "benchmark", "what is compared", "median", "range", "load"
  } { printf "%-20s %-72s %-12s %-26s %s\n", $1, $2, $3, $4, $5 }' "$table"
