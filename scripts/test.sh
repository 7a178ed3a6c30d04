#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and UBSan
# and runs all tests.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
build=${ZV_BUILD_DIR:-$top/build/asan}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON -DZV_TESTS=ON
cmake --build "$build"
# Parsers of outside input are fuzzed for a bounded time.
bash "$top/scripts/fuzz.sh"
cd "$build"
ctest --output-on-failure -j"$(nproc)" --timeout 300
