# Pieces shared by the mount benchmarks, sourced after the script has set
# src (the source tree) and build (the build directory of the Release zvue):
# messages, the build, the work directory, mount checks and waits, stopping
# a process, dropping caches, clocks and medians.

bench_name=$(basename "$0" .sh)

die() { echo "$bench_name: $*" >&2; exit 1; }

# build_zvue [TARGET]: the Release zvue without sanitizers in $build; sets zvue.
build_zvue() {
  echo "== building zvue (Release, no sanitizers) in $build"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_SANITIZE=OFF -DZV_TESTS=OFF >/dev/null
  ninja -C "$build" zvue >/dev/null
  zvue=$build/zvue
}

# make_work PREFIX: sets work (ZV_BENCH_DIR when given, else a new directory
# under /var/tmp) and own_work (1 when the script made it and removes it).
make_work() {
  if [[ -n ${ZV_BENCH_DIR:-} ]]; then
    work=$ZV_BENCH_DIR
    mkdir -p "$work"
    own_work=0
  else
    work=$(mktemp -d "/var/tmp/$1.XXXXXX")
    own_work=1
  fi
  work=$(cd "$work" && pwd -P)
}

# mounted DIR: DIR is a mount point (the mount point field of mountinfo,
# where blanks are written as \040).
mounted() {
  local esc=${1// /\\040}
  awk -v d="$esc" '$5 == d { found = 1 } END { exit !found }' /proc/self/mountinfo
}

# unmount_dir DIR: unmounts DIR when it is mounted (lazily when it is busy).
unmount_dir() {
  if mounted "$1"; then
    fusermount -u "$1" 2>/dev/null || umount -l "$1"
  fi
}

# await_mount DIR SECONDS: DIR mounted and answering within SECONDS.
await_mount() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    mounted "$1" && stat "$1" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

# stop_pid PID SECONDS: SIGTERM, at most SECONDS for the process to end,
# then SIGKILL.
stop_pid() {
  local i
  kill -0 "$1" 2>/dev/null || return 0
  kill -TERM "$1"
  for ((i = 0; i < $2 * 10; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
}

# drop_caches: the page cache dropped; once it cannot be, a warning and
# cold=0 (reads may be warm).
cold=1
drop_caches() {
  sync
  if ! echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
    ((cold == 0)) || echo "$bench_name: cannot drop caches; reads may be warm" >&2
    cold=0
  fi
}

now() { date +%s.%N; }

# cpu_ticks PID: user and system CPU ticks of the process so far (0 without
# a process).
cpu_ticks() { if [[ -n ${1:-} ]]; then awk '{ print $14 + $15 }' "/proc/$1/stat"; else echo 0; fi; }

# median: the median of the numbers on standard input (blanks or lines).
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# build_bench TARGET: a program of bench/CMakeLists.txt, built (Release, no
# sanitizers) in $build; sets bench_bin to its path.
build_bench() {
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_SANITIZE=OFF -DZV_TESTS=OFF \
    -DZV_BENCH=ON >/dev/null
  ninja -C "$build" "$1" >/dev/null
  bench_bin=$build/bench/$1
}
