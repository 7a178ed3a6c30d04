#!/usr/bin/env bash
# Codec benchmark: the payload codec path (sdcomp_pack/sdcomp_unpack) next to
# liblz4 called directly, on compressible and on random data.
#
#   bench/codec_bench.sh
#
# Environment:
#   ZV_BENCH_MB     data packed and unpacked per figure in MiB (default 1024)
#   ZV_BENCH_RUNS   runs per figure, the best one counts (default 3)
#   ZV_BENCH_BUILD  build directory (default: build/bench in the source tree)
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZV_BENCH_BUILD:-$src/build/bench}
source "$src/bench/bench_lib.sh"
build_bench codec_bench
exec "$bench_bin"
