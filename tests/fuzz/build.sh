#!/usr/bin/env bash
# Builds a fuzzer with clang's libFuzzer and sanitizers, and runs it.
#   bash tests/fuzz/build.sh [SECONDS] [NAME]   (default 60 seconds; 0 only builds; NAME dhcp, names, vdd, http,
#                                               dib or png)
#   http: the HTTP server's request reading, in-process over loopback
# Crashes are written to tests/fuzz/crashes/; keep each as a case in the unit tests of what crashed
# (tests/link/dhcp_regression_test.cpp, tests/helper/names_test.cpp, tests/display/, tests/http/server_test.cpp,
# tests/helper/dib_test.cpp).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
name=${2:-dhcp}
dict=()
extra=()
limits=()
pictures=("$root/src/helper/clipboard/dib.cpp" "$root/src/helper/clipboard/png_decode.cpp" "$root/src/helper/clipboard/inflate.cpp" "$root/src/helper/clipboard/png_encode.cpp")
out=${OMBRIX_FUZZ_BUILD:-$root/build/fuzz}
case "$name" in
  dhcp)
    sources=("$root/tests/fuzz/dhcp_fuzz.cpp" "$root/src/link/dhcp.cpp" "$root/src/base/ip.cpp")
    seeds=$root/tests/fuzz/seeds corpus=$out/corpus maxlen=1500 ;;
  names)
    sources=("$root/tests/fuzz/names_fuzz.cpp" "$root/src/helper/drop/names.cpp" "$root/src/helper/drop/drop_session.cpp"
             "$root/src/helper/drop/simple_fold.cpp" "$root/src/base/strings.cpp" "$root/src/base/format.cpp"
             "$root/src/platform/join.cpp" "$root/src/platform/posix/path.cpp")
    seeds=$root/tests/fuzz/names_seeds corpus=$out/corpus-names maxlen=4096 ;;
  vdd)
    sources=("$root/tests/fuzz/vdd_fuzz.cpp" "$root/src/display/vdd_patterns.cpp" "$root/src/display/vdd_settings.cpp")
    seeds=$root/tests/fuzz/vdd_seeds corpus=$out/corpus-vdd maxlen=16384 dict=(-dict="$root/tests/fuzz/vdd.dict") ;;
  http)
    sources=("$root/tests/fuzz/http_server_fuzz.cpp" "$root/src/base/context.cpp" "$root/src/base/memory.cpp" "$root/src/base/strings.cpp"
             "$root/src/platform/posix/scoped.cpp")
    for f in server exchange worker_pool blocking_io handler escape http_date sniff status_text request_checks \
        posix/socket_wait posix/socket_system posix/splice; do
      sources+=("$root/src/http/$f.cpp")
    done
    seeds=$root/tests/fuzz/http_seeds corpus=$out/corpus-http maxlen=4096 extra=(-pthread) ;;
  dib|png)
    # Pictures from the clipboard and from the network; the memory limit catches a decoder that believes a
    # file's claims.
    sources=("$root/tests/fuzz/${name}_fuzz.cpp" "${pictures[@]}")
    seeds=$root/tests/fuzz/${name}_seeds corpus=$out/corpus-$name maxlen=20000 extra=(-lz) limits=(-rss_limit_mb=1024) ;;
  *) echo "fuzz: unknown fuzzer $name (dhcp, names, vdd, http, dib, png)" >&2; exit 2 ;;
esac
mkdir -p "$out" "$corpus" "$root/tests/fuzz/crashes"

# clang 16 is the first to compile libstdc++'s std::expected (conditionally trivial destructors); it
# still announces concepts as 201907, which hides std::expected unless told otherwise.
if ! command -v clang++-16 >/dev/null || [ ! -d /usr/lib/llvm-16/lib/clang/16/lib/linux ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get install -y -q --no-install-recommends clang-16 libclang-rt-16-dev
fi
clang++-16 -std=c++2b -D__cpp_concepts=202002L -Wno-macro-redefined -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DFMT_HEADER_ONLY -I"$root/src" "${extra[@]}" "${sources[@]}" -o "$out/${name}_fuzz"
echo "fuzz: built $out/${name}_fuzz"
[ "$seconds" -gt 0 ] || exit 0

cp -n "$seeds"/* "$corpus/" 2>/dev/null || true
export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-/usr/lib/llvm-16/bin/llvm-symbolizer}
"$out/${name}_fuzz" -max_total_time="$seconds" -max_len="$maxlen" -print_final_stats=1 "${dict[@]}" "${limits[@]}" \
  -artifact_prefix="$root/tests/fuzz/crashes/" "$corpus"
