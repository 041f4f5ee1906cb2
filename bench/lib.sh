# What the benchmark scripts share, sourced by them: CPU placement, CPU-time readings, figures over
# rounds and the "result:" lines bench/all.sh gathers into its table.
#   bench_cpus                    the usable CPUs, one array: $BENCH_CPUS
#   bench_split_cpus              SERVER_CPUS / CLIENT_CPUS (taskset lists) and their counts, or empty
#                                 when not pinned (PIN=auto|1|0; auto pins with 4 usable CPUs or more)
#   ticks PID[,PID...]            user + system CPU of the processes, in clock ticks
#   child_ticks FILE CMD...       runs CMD (its output to FILE), prints the CPU ticks it used
#   stats V...                    "median min max" of the values
#   result WHAT MEDIAN MIN MAX    one line for the table of bench/all.sh

bench_cpus() {
  BENCH_CPUS=()
  local part c
  for part in $(awk '/^Cpus_allowed_list:/ {print $2}' /proc/self/status | tr ',' ' '); do
    if [[ $part == *-* ]]; then
      for c in $(seq "${part%-*}" "${part#*-}"); do BENCH_CPUS+=("$c"); done
    else
      BENCH_CPUS+=("$part")
    fi
  done
}

# The first usable CPU is left to the rest of the system; of the others, the server under test gets
# SERVER_SHARE per cent (default 45) and the client the rest, so that the client has room to spare.
bench_split_cpus() {
  bench_cpus
  local n=${#BENCH_CPUS[@]} pin=${PIN:-auto} share=${SERVER_SHARE:-45}
  SERVER_CPUS="" CLIENT_CPUS="" SERVER_NCPU=0 CLIENT_NCPU=0
  [ "$pin" = auto ] && { [ "$n" -ge 4 ] && pin=1 || pin=0; }
  [ "$pin" = 1 ] && [ "$n" -ge 3 ] && command -v taskset >/dev/null || return 0
  local rest=$((n - 1))
  SERVER_NCPU=$((rest * share / 100))
  [ "$SERVER_NCPU" -ge 1 ] || SERVER_NCPU=1
  CLIENT_NCPU=$((rest - SERVER_NCPU))
  local list=("${BENCH_CPUS[@]:1}")
  SERVER_CPUS=$(IFS=,; echo "${list[*]:0:SERVER_NCPU}")
  CLIENT_CPUS=$(IFS=,; echo "${list[*]:SERVER_NCPU}")
}

# on_cpus LIST CMD...: CMD on those CPUs (all of them when LIST is empty).
on_cpus() {
  local list=$1
  shift
  if [ -n "$list" ]; then taskset -c "$list" "$@"; else "$@"; fi
}
export -f on_cpus  # child_ticks runs it in a shell of its own

ticks() {
  local total=0 p t
  for p in ${1//,/ }; do
    t=$(awk '{print $14 + $15}' "/proc/$p/stat" 2>/dev/null) && total=$((total + t))
  done
  echo "$total"
}

# The shell that runs CMD reads its own waited-for children's CPU (cutime + cstime) once CMD is done.
child_ticks() {
  local out=$1
  shift
  bash -c '"$@" >"$0" 2>&1; read -r -a s </proc/$$/stat; echo $((s[15] + s[16]))' "$out" "$@"
}

stats() {
  printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {
    if (NR == 0) { print "- - -"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    printf "%.6g %.6g %.6g\n", m, v[1], v[NR] }'
}

# fig V...: "median [min-max]" of the values, rounded to DIGITS decimals (default 0).
fig() {
  read -r m lo hi < <(stats "$@")
  awk -v m="$m" -v lo="$lo" -v hi="$hi" -v d="${DIGITS:-0}" 'BEGIN {
    if (m == "-") { print "-"; exit }
    f = "%." d "f"; printf f " [" f "-" f "]\n", m, lo, hi }'
}

# ratio A B: A / B with two decimals ("-" when either is missing or B is 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "" || b == "" || a == "-" || b + 0 == 0) print "-"; else printf "%.2f\n", a / b }'; }

# ratios "A..." "B...": the per-round ratios A[i] / B[i], one per line.
ratios() {
  local -a a b
  read -r -a a <<<"$1"
  read -r -a b <<<"$2"
  local i
  for i in "${!a[@]}"; do ratio "${a[i]}" "${b[i]:-}"; done
}

# result WHAT MEDIAN MIN MAX: the line bench/all.sh puts in its table. WHAT names what is compared,
# MEDIAN is the ratio of the two sides' medians, MIN and MAX the range of the per-round ratios.
result() { printf 'result: %s | %s | %s-%s\n' "$1" "$2" "$3" "$4"; }

# result_of WHAT "A..." "B...": the result line of side A against side B over the same rounds.
result_of() {
  local what=$1 a b lo hi
  a=$(stats $2 | awk '{print $1}')
  b=$(stats $3 | awk '{print $1}')
  read -r _ lo hi < <(stats $(ratios "$2" "$3"))
  result "$what" "$(ratio "$a" "$b")" "$lo" "$hi"
}

# wrk_threads: wrk's threads: WRK_THREADS, else one per client CPU, else half the machine's cores.
wrk_threads() {
  if [ -n "${WRK_THREADS:-}" ]; then echo "$WRK_THREADS"
  elif [ "${CLIENT_NCPU:-0}" -gt 0 ]; then echo "$CLIENT_NCPU"
  else echo $(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 )); fi
}

# wrk_run OUT THREADS WRK-ARGS...: wrk in the mac namespace on the client CPUs, its output to OUT;
# sets CLIENT_SHARE: the per cent of its threads' cores it used (90 or more: the client is the limit).
wrk_run() {
  local out=$1 t=$2 n0 n1 cl
  shift 2
  n0=$(date +%s%N)
  cl=$(child_ticks "$out" on_cpus "${CLIENT_CPUS:-}" ip netns exec "$MAC_NS" wrk -t"$t" "$@")
  n1=$(date +%s%N)
  CLIENT_SHARE=$(awk -v c="$cl" -v hz="$(getconf CLK_TCK)" -v w=$((n1 - n0)) -v t="$t" \
    'BEGIN {printf "%.0f\n", 100 * c / hz / (w / 1e9) / t}')
}
