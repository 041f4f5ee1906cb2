#!/usr/bin/env bash
# Builds the DHCP fuzzer with clang's libFuzzer and sanitizers, and runs it.
#   bash tests/fuzz/build.sh [SECONDS]   (default 60; 0 only builds)
# Crashes are written to tests/fuzz/crashes/; keep each as a case in tests/link/dhcp_regression_test.cpp.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
out=${OMBRIX_FUZZ_BUILD:-$root/build/fuzz}
mkdir -p "$out" "$out/corpus" "$root/tests/fuzz/crashes"

# clang 16 is the first to compile libstdc++'s std::expected (conditionally trivial destructors); it
# still announces concepts as 201907, which hides std::expected unless told otherwise.
if ! command -v clang++-16 >/dev/null || [ ! -d /usr/lib/llvm-16/lib/clang/16/lib/linux ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -q --no-install-recommends clang-16 libclang-rt-16-dev
fi
clang++-16 -std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DFMT_HEADER_ONLY -I"$root/src" \
  "$root/tests/fuzz/dhcp_fuzz.cpp" "$root/src/link/dhcp.cpp" "$root/src/base/ip.cpp" \
  -o "$out/dhcp_fuzz"
echo "fuzz: built $out/dhcp_fuzz"
[ "$seconds" -gt 0 ] || exit 0

cp -n "$root"/tests/fuzz/seeds/* "$out/corpus/" 2>/dev/null || true
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}
"$out/dhcp_fuzz" -max_total_time="$seconds" -max_len=1500 -print_final_stats=1 \
  -artifact_prefix="$root/tests/fuzz/crashes/" "$out/corpus"
