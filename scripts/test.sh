#!/usr/bin/env bash
# Runs every test: installs what is missing, builds both targets, runs the Linux unit suite, the same
# suite under ASan+UBSan, the concurrency suites under TSan, the Windows unit suite under Wine, then the integration, Wine and
# end-to-end scripts. Prints "N passed, N failed" last.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

passed=0
failed=0
failures=()
step() {  # step NAME COMMAND...
  local name=$1
  shift
  echo "=== $name"
  local start=$SECONDS
  "$@"
  local rc=$?
  if [ $rc -eq 0 ]; then
    passed=$((passed + 1))
    echo "--- $name: ok ($((SECONDS - start)) s)"
  elif [ $rc -eq 77 ]; then
    echo "--- $name: skipped"
  else
    failed=$((failed + 1))
    failures+=("$name")
    echo "--- $name: FAILED ($((SECONDS - start)) s)"
  fi
}

# Every Wine run gets a fresh prefix of its own, whose Wine server is ended when the run is over.
source tests/lib/wine_prefix.sh
trap end_wine_prefix EXIT

# ThreadSanitizer runs the suites whose subject is concurrency: contexts, the HTTP server, the agent
# loop, the host supervision and pairing lock, the helper (its clipboard among them) and the debug capture.
tsan_suites=(test_base test_http test_core test_host test_helper test_status)
# AddressSanitizer runs every unit suite: the sanitized build makes only those, not the programs and
# benchmarks the scripts run from the plain builds.
unit_suites=()
for dir in tests/*/; do
  name=$(basename "$dir")
  case $name in e2e | wine | fuzz | support | lib | integration) continue ;; esac
  ls "$dir"*.cpp 2>/dev/null | grep -qv '_windows\.cpp$' && unit_suites+=("test_$name")
done
build_all() {
  bash scripts/build.sh linux && bash scripts/build.sh windows && bash scripts/build.sh asan "${unit_suites[@]}" &&
    bash scripts/build.sh tsan "${tsan_suites[@]}"
}
if ! build_all; then
  echo "build failed"
  echo "0 passed, 1 failed"
  exit 1
fi

step "unit tests (linux)" ctest --test-dir build/linux -L unit --output-on-failure -j "$(nproc)"
step "unit tests (asan+ubsan)" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan -L unit --output-on-failure -j "$(nproc)"

step "unit tests (tsan)" env TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
  ctest --test-dir build/tsan -L unit -R 'unit_(base|http|core|host|helper|status)$' --output-on-failure -j "$(nproc)"

new_wine_prefix
step "unit tests (windows, wine)" ctest --test-dir build/windows -L unit --output-on-failure -j 2
end_wine_prefix

export OMBRIX_ROOT=$root OMBRIX_LINUX=$root/build/linux OMBRIX_WINDOWS=$root/build/windows
for dir in integration wine e2e; do
  for script in tests/$dir/*.sh; do
    [ -e "$script" ] || continue
    if [ "$dir" = wine ] || [[ "$script" == *wine* ]]; then new_wine_prefix; fi
    step "$dir/$(basename "$script" .sh)" timeout 900 bash "$script"
    end_wine_prefix
  done
done

if [ $failed -gt 0 ]; then
  printf 'failed: %s\n' "${failures[@]}"
fi
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
