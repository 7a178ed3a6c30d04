#!/usr/bin/env bash
# Connection benchmark: 1 GiB through net_conn over loopback TCP and TLS,
# beside a plain socket copy, in one run.
#
#   bench/net_bench.sh
#
# Environment:
#   ZV_BENCH_MB     data moved per figure in MiB (default 1024)
#   ZV_BENCH_RUNS   runs per figure, the best one counts (default 3)
#   ZV_BENCH_BUILD  build directory (default: build/bench in the source tree)
set -euo pipefail
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZV_BENCH_BUILD:-$src/build/bench}
source "$src/bench/bench_lib.sh"
build_bench net_bench
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 1 \
  -subj /CN=net_bench >/dev/null 2>&1
"$bench_bin" "$tmp/cert.pem" "$tmp/key.pem"
