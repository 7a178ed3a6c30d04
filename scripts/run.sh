#!/usr/bin/env bash
# Installs the dependencies, builds zvue and runs it. Without arguments it
# serves a small demo directory (build/demo) at /tmp/zvue-demo in the
# foreground until Ctrl-C; any arguments are passed to zvue instead.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/scripts/deps.sh"
build=${ZV_BUILD_DIR:-$top/build/rel}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZV_TESTS=OFF
cmake --build "$build" --target zvue
if (($#)); then
  exec "$build/zvue" "$@"
fi
demo=$top/build/demo
mkdir -p "$demo/docs"
[[ -e $demo/hello.txt ]] || echo "Hello from zvue." > "$demo/hello.txt"
[[ -e $demo/docs/readme.txt ]] || printf 'This directory is served through FUSE by zvue.\n' > "$demo/docs/readme.txt"
echo "Serving $demo at /tmp/zvue-demo (read-only); Ctrl-C stops and unmounts."
exec "$build/zvue" -u "$demo" -m /tmp/zvue-demo
