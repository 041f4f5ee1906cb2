#!/usr/bin/env bash
# Builds the fuzzers with clang's libFuzzer and sanitizers, and runs each for SECONDS.
#   bash tests/fuzz/build.sh [SECONDS] [TARGET...]   (default 60; 0 only builds; targets dhcp, dib, png;
#                                                     default all, one after another)
# Crashes are written to tests/fuzz/crashes/; keep each as a case in the unit tests of the code it broke
# (tests/link/dhcp_regression_test.cpp, tests/helper/dib_test.cpp).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(dhcp dib png)
out=${OMBRIX_FUZZ_BUILD:-$root/build/fuzz}
mkdir -p "$out" "$root/tests/fuzz/crashes"

# clang 16 is the first to compile libstdc++'s std::expected (conditionally trivial destructors); it
# still announces concepts as 201907, which hides std::expected unless told otherwise.
if ! command -v clang++-16 >/dev/null || [ ! -d /usr/lib/llvm-16/lib/clang/16/lib/linux ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -q --no-install-recommends clang-16 libclang-rt-16-dev
fi
flags=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=undefined -DFMT_HEADER_ONLY -I"$root/src")
helper=("$root/src/helper/dib.cpp" "$root/src/helper/png_decode.cpp" "$root/src/helper/png_encode.cpp")

for t in "${targets[@]}"; do
  case "$t" in
    dhcp) sources=("$root/tests/fuzz/dhcp_fuzz.cpp" "$root/src/link/dhcp.cpp" "$root/src/base/ip.cpp"); libs=(); max_len=1500 ;;
    dib) sources=("$root/tests/fuzz/dib_fuzz.cpp" "${helper[@]}"); libs=(-lz); max_len=20000 ;;
    png) sources=("$root/tests/fuzz/png_fuzz.cpp" "${helper[@]}"); libs=(-lz); max_len=20000 ;;
    *) echo "fuzz: unknown target $t" >&2; exit 2 ;;
  esac
  clang++-16 "${flags[@]}" "${sources[@]}" "${libs[@]}" -o "$out/${t}_fuzz"
  echo "fuzz: built $out/${t}_fuzz"
done
[ "$seconds" -gt 0 ] || exit 0

export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}
for t in "${targets[@]}"; do
  # The DHCP seeds sit in seeds/ itself; the picture fuzzers have a folder each.
  seeds=$root/tests/fuzz/seeds
  [ "$t" = dhcp ] || seeds=$seeds/$t
  corpus=$out/corpus-$t
  [ "$t" = dhcp ] && corpus=$out/corpus
  mkdir -p "$corpus"
  find "$seeds" -maxdepth 1 -type f -exec cp -n {} "$corpus/" \;
  case "$t" in dhcp) max_len=1500 ;; *) max_len=20000 ;; esac
  "$out/${t}_fuzz" -max_total_time="$seconds" -max_len="$max_len" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$root/tests/fuzz/crashes/$t-" "$corpus"
done
