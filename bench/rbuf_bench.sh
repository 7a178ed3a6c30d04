#!/usr/bin/env bash
# Builds the ring-buffer benchmark (Release, no sanitizers) and runs it.
#   bench/rbuf_bench.sh [RECORDS] [RECORD_BYTES]
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZV_BENCH_BUILD:-$src/build/bench}
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_SANITIZE=OFF -DZV_TESTS=OFF \
  -DZV_BENCH=ON >/dev/null
ninja -C "$build" rbuf_bench >/dev/null
"$build/bench/rbuf_bench" "$@"
