#!/usr/bin/env bash
# Builds one target into build/NAME: linux (default), asan, tsan or windows; further words are the
# targets to build (all when none).
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-linux}
shift || true
jobs=${OMBRIX_JOBS:-$(nproc)}
args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "$name" in
  linux) ;;
  asan) args=(-DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON -DCMAKE_CXX_FLAGS=-O1) ;;
  tsan) args=(-DCMAKE_BUILD_TYPE=Debug -DOMBRIX_TSAN=ON -DCMAKE_CXX_FLAGS=-O1) ;;
  windows) args+=(-DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake) ;;
  *) echo "build: unknown build $name" >&2; exit 2 ;;
esac
cmake -S . -B "build/$name" "${args[@]}" >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "build/$name" -j "$jobs" "${targets[@]}"
