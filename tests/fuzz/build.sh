#!/usr/bin/env bash
# Builds a fuzzer with clang's libFuzzer and sanitizers, and runs it.
#   bash tests/fuzz/build.sh [SECONDS] [TARGET]   (default 60 seconds; 0 only builds; TARGET dhcp (default) or http)
#   dhcp: the DHCP message parser;  http: the HTTP server's request reading, in-process over loopback
# Crashes are written to tests/fuzz/crashes/; keep each as a case in the target's unit tests
# (tests/link/dhcp_regression_test.cpp, tests/http/server_test.cpp).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
target=${2:-dhcp}
out=${OMBRIX_FUZZ_BUILD:-$root/build/fuzz}
mkdir -p "$out" "$out/corpus-$target" "$root/tests/fuzz/crashes"

# clang 16 is the first to compile libstdc++'s std::expected (conditionally trivial destructors); it
# still announces concepts as 201907, which hides std::expected unless told otherwise.
if ! command -v clang++-16 >/dev/null || [ ! -d /usr/lib/llvm-16/lib/clang/16/lib/linux ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -q --no-install-recommends clang-16 libclang-rt-16-dev
fi
flags=(-std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -DFMT_HEADER_ONLY -I"$root/src")
case "$target" in
  dhcp)
    sources=("$root/tests/fuzz/dhcp_fuzz.cpp" "$root/src/link/dhcp.cpp" "$root/src/base/ip.cpp")
    maxlen=1500
    ;;
  http)
    sources=("$root/tests/fuzz/http_server_fuzz.cpp" "$root/src/base/context.cpp")
    for f in server exchange worker_pool blocking_io handler escape http_date sniff status_text; do
      sources+=("$root/src/http/$f.cpp")
    done
    flags+=(-pthread)
    maxlen=4096
    ;;
  *) echo "fuzz: unknown target $target" >&2; exit 2 ;;
esac
clang++-16 "${flags[@]}" "${sources[@]}" -o "$out/${target}_fuzz"
echo "fuzz: built $out/${target}_fuzz"
[ "$seconds" -gt 0 ] || exit 0

cp -n "$root/tests/fuzz/seeds/$target"/* "$out/corpus-$target/" 2>/dev/null || true
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}
"$out/${target}_fuzz" -max_total_time="$seconds" -max_len="$maxlen" -print_final_stats=1 \
  -artifact_prefix="$root/tests/fuzz/crashes/" "$out/corpus-$target"
