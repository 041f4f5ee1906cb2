#!/usr/bin/env bash
# Coverage of the Windows-only code under Wine (run by hand, not part of the test command).
#   bash scripts/wine-coverage.sh [STEP...]
# Makes a coverage build of the Windows program in build/wincov, runs the Wine steps of the test command
# against it, each with a fresh Wine prefix, and prints, for every Windows-only file (the files of the
# win32/ folders under src/), the lines run out of the executable lines and the functions
# never run, then the total and the share of the lines Wine can run (all but those that
# scripts/wine-coverage-limits.txt lists as Wine's limits). Steps: "unit" (the Windows unit suites under
# Wine), a script's path (tests/wine/X.sh, tests/e2e/X_wine.sh) or "all" (the default: every Wine step of
# the test command).
# With "report" only the figures of the last runs are printed; with "--keep" the counters of earlier
# runs are kept (by default every run starts from zero); with "--no-build" the build is used as it is;
# with "--lines" the lines never run are listed too.
# OMBRIX_JOBS limits the build jobs.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build/wincov
jobs=${OMBRIX_JOBS:-$(nproc)}

keep=0
lines=""
build_it=1
steps=()
for a in "$@"; do
  case $a in
    --keep) keep=1 ;;
    --no-build) build_it=0 ;;
    --lines) lines=--lines ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) steps+=("$a") ;;
  esac
done
[ ${#steps[@]} -eq 0 ] && steps=(all)
if [ "${steps[*]}" = all ]; then
  steps=(unit tests/wine/*.sh)
  for s in tests/e2e/*wine*.sh; do [ -e "$s" ] && steps+=("$s"); done
fi

if [ "${steps[*]}" != report ]; then
  if [ $build_it -eq 1 ]; then
    cmake --no-warn-unused-cli -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS=-O0 -DOMBRIX_COVERAGE=ON >/dev/null || exit 1
    cmake --build "$build" -j "$jobs" || { echo "coverage build failed"; exit 1; }
  fi
  [ $keep -eq 1 ] || find "$build" -name '*.gcda' -delete
  rm -f "$build/coverage-hold"

  source tests/lib/wine_prefix.sh
  trap end_wine_prefix EXIT
  # Before a kill the scripts have the programs write their counters and hold still (platform/coverage.h).
  export OMBRIX_ROOT=$root OMBRIX_WINDOWS=$build OMBRIX_COVERAGE_HOLD=$build/coverage-hold
  for s in "${steps[@]}"; do
    new_wine_prefix
    start=$SECONDS
    if [ "$s" = unit ]; then
      # One suite at a time: a test program writes its counters when it ends, unguarded, and two
      # ending together would lose some of each other's.
      ctest --test-dir "$build" -L unit --output-on-failure -j 1 >"$build/unit.log" 2>&1
    else
      timeout 900 bash "$s" >"$build/$(basename "$s" .sh).log" 2>&1
    fi
    rc=$?
    end_wine_prefix
    case $rc in 0) r=ok ;; 77) r=skipped ;; *) r="FAILED ($rc)" ;; esac
    echo "--- $s: $r ($((SECONDS - start)) s)"
  done
fi

python3 scripts/wine-coverage-report.py "$build" "$root/src" $lines --limits scripts/wine-coverage-limits.txt
