#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (ZV_FUZZ_SECONDS, default 20). A sanitizer report or crash fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_FUZZ_BUILD_DIR:-$top/build/fuzz}
secs=${ZV_FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZV_FUZZ=ON -DZV_TESTS=OFF >/dev/null
cmake --build "$build"
shopt -s nullglob
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$top/fuzz/corpus/$name" ] && seeds=("$top/fuzz/corpus/$name")
  echo "fuzz: $name for ${secs}s"
  "$bin" -max_total_time="$secs" -artifact_prefix="$build/" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" "${seeds[@]}" > "$build/$name.log" 2>&1 || { tail -60 "$build/$name.log"; exit 1; }
done
echo "fuzz: no findings"
