#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time
# (ZV_FUZZ_SECONDS, default 20), its seed corpus (fuzz/corpus/TARGET) tried
# first. A sanitizer report, a failed check, a crash, a leak or a hang is a
# finding: every target still runs, then each finding is shown with the
# target's name, the input's path and base64 (to replay it anywhere) and the
# end of the target's log, and the run fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${ZV_FUZZ_BUILD_DIR:-$top/build/fuzz}
secs=${ZV_FUZZ_SECONDS:-20}
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DZV_FUZZ=ON -DZV_TESTS=OFF >/dev/null
cmake --build "$build"
shopt -s nullglob
export ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1
found=()
for bin in "$build"/fuzz/fuzz_*; do
  [ -x "$bin" ] || continue
  name=$(basename "$bin")
  corpus="$build/corpus/$name"
  log="$build/$name.log"
  mkdir -p "$corpus"
  seeds=()
  [ -d "$top/fuzz/corpus/$name" ] && seeds=("$top/fuzz/corpus/$name")
  echo "fuzz: $name for ${secs}s"
  "$bin" -max_total_time="$secs" -artifact_prefix="$build/$name-" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=0 "$corpus" "${seeds[@]}" > "$log" 2>&1 && continue
  echo "fuzz: finding in $name"
  echo "----- $log (last 60 lines)"
  tail -60 "$log"
  echo "-----"
  input=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
  if [ -n "$input" ] && [ -f "$input" ]; then
    found+=("$name: input $input base64 $(base64 -w0 "$input")")
  else
    found+=("$name: no input written (its log: $log)")
  fi
  echo "fuzz: ${found[-1]}"
done
if [ ${#found[@]} -gt 0 ]; then
  echo "fuzz: ${#found[@]} finding(s); replay one with" \
    "'echo BASE64 | base64 -d > crash; ASAN_OPTIONS=$ASAN_OPTIONS $build/fuzz/TARGET crash':"
  printf 'fuzz: %s\n' "${found[@]}"
  exit 1
fi
echo "fuzz: no findings"
