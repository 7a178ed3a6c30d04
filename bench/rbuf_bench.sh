#!/usr/bin/env bash
# Builds the ring-buffer benchmark (Release, no sanitizers) and runs it.
#   bench/rbuf_bench.sh [RECORDS] [RECORD_BYTES]
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZV_BENCH_BUILD:-$src/build/bench}
source "$src/bench/bench_lib.sh"
build_bench rbuf_bench
"$bench_bin" "$@"
