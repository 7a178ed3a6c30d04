#!/usr/bin/env bash
# Mount benchmark: the same work done directly on a backing directory, through
# zvue (options=rw), through zvue writing a log file at the default level
# (-o), and through bindfs (-o big_writes), side by side.
#
#   sudo bench/mount_bench.sh
#
# Environment:
#   ZV_BENCH_MB      size of the sequential write and read in MiB (default 1024)
#   ZV_BENCH_FILES   number of small files and directory entries (default 10000)
#   ZV_BENCH_DIR     directory for the backing data and the mount points
#                    (default: a new directory under /var/tmp, removed at the end)
#   ZV_BENCH_BUILD   build directory of the non-sanitized zvue
#                    (default: build/bench in the source tree)
#   ZV_BENCH_ROUNDS  rounds of each measurement, the targets taking turns in
#                    each round; the median is shown (default 1)
#
# Quick run: ZV_BENCH_MB=64 ZV_BENCH_FILES=1000 bench/mount_bench.sh
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mb=${ZV_BENCH_MB:-1024}
files=${ZV_BENCH_FILES:-10000}
rounds=${ZV_BENCH_ROUNDS:-1}
build=${ZV_BENCH_BUILD:-$src/build/bench}

die() { echo "mount_bench: $*" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || die "run as root (mounting and dropping caches need it)"
[[ $mb =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_MB must be a positive number"
[[ $files =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_FILES must be a positive number"
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_ROUNDS must be a positive number"
[[ -e /dev/fuse ]] || die "no /dev/fuse"

if ! command -v bindfs >/dev/null; then
  echo "== installing bindfs"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends bindfs >/dev/null
fi
command -v fusermount >/dev/null || die "fusermount is missing (package fuse)"

echo "== building zvue (Release, no sanitizers) in $build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_SANITIZE=OFF -DZV_TESTS=OFF >/dev/null
ninja -C "$build" zvue >/dev/null
zvue=$build/zvue

if [[ -n ${ZV_BENCH_DIR:-} ]]; then
  work=$ZV_BENCH_DIR
  mkdir -p "$work"
  own_work=0
else
  work=$(mktemp -d /var/tmp/zv_bench.XXXXXX)
  own_work=1
fi
work=$(cd "$work" && pwd -P)
back=$work/back
mnt_zvue=$work/mnt_zvue
mnt_zvlog=$work/mnt_zvlog
mnt_bindfs=$work/mnt_bindfs
mkdir -p "$back" "$mnt_zvue" "$mnt_zvlog" "$mnt_bindfs"
zvue_pid=
zvlog_pid=

# mounted DIR: DIR is a mount point (the mount point field of mountinfo,
# where blanks are written as \040).
mounted() {
  local esc=${1// /\\040}
  awk -v d="$esc" '$5 == d { found = 1 } END { exit !found }' /proc/self/mountinfo
}

cleanup() {
  set +e
  for pid in $zvue_pid $zvlog_pid; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid"
      for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null
    fi
  done
  for m in "$mnt_zvue" "$mnt_zvlog" "$mnt_bindfs"; do
    if mounted "$m"; then
      fusermount -u "$m" 2>/dev/null || umount -l "$m"
    fi
  done
  if ((own_work)) && ! mounted "$mnt_zvue" && ! mounted "$mnt_zvlog" && ! mounted "$mnt_bindfs"; then
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# await_mount DIR SECONDS
await_mount() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    mounted "$1" && stat "$1" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

echo "== mounting $back"
"$zvue" -q -u "$back" -m "$mnt_zvue" -r "options=rw" >"$work/zvue.log" 2>&1 &
zvue_pid=$!
await_mount "$mnt_zvue" 30 || { cat "$work/zvue.log" >&2; die "zvue did not mount"; }
"$zvue" -q -u "$back" -m "$mnt_zvlog" -r "options=rw" -o "$work/zvlog_file.log" >"$work/zvlog.log" 2>&1 &
zvlog_pid=$!
await_mount "$mnt_zvlog" 30 || { cat "$work/zvlog.log" >&2; die "zvue -o did not mount"; }
bindfs -o big_writes "$back" "$mnt_bindfs"
await_mount "$mnt_bindfs" 30 || die "bindfs did not mount"

cold=1
drop_caches() {
  sync
  if ! echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
    ((cold == 0)) || echo "mount_bench: cannot drop caches; reads may be warm" >&2
    cold=0
  fi
}

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }

# Each measurement prints its value; the unit is "MB/s" (higher is better) or
# "s" (lower is better).
# Every target sees the same backing directory, so each uses its own names.
bench_write() {  # DIR TAG
  local t0 t1
  t0=$(now)
  dd if=/dev/zero of="$1/seq_$2.dat" bs=1M count="$mb" conv=fsync status=none
  t1=$(now)
  awk -v mb="$mb" -v s="$(elapsed "$t0" "$t1")" 'BEGIN { printf "%.1f", mb * 1.048576 / s }'
}

bench_read() {  # DIR TAG
  local t0 t1
  drop_caches
  t0=$(now)
  dd if="$1/seq_$2.dat" of=/dev/null bs=1M status=none
  t1=$(now)
  awk -v mb="$mb" -v s="$(elapsed "$t0" "$t1")" 'BEGIN { printf "%.1f", mb * 1.048576 / s }'
}

bench_small_files() {  # DIR TAG
  local t0 t1
  mkdir -p "$1/small_$2"
  t0=$(now)
  perl -e '
    my ($dir, $n) = @ARGV;
    for my $i (1 .. $n) {
      my $p = "$dir/f$i";
      open(my $fh, ">", $p) or die "create $p: $!";
      print $fh "x" x 100;
      close($fh) or die "close $p: $!";
      my @st = stat($p) or die "stat $p: $!";
      $st[7] == 100 or die "size of $p: $st[7]";
    }
    for my $i (1 .. $n) { unlink("$dir/f$i") or die "unlink $dir/f$i: $!"; }
  ' "$1/small_$2" "$files"
  t1=$(now)
  rmdir "$1/small_$2"
  elapsed "$t0" "$t1"
}

bench_listing() {  # DIR TAG (lists the shared directory of entries below it)
  local t0 t1 n
  drop_caches
  t0=$(now)
  n=$(ls -lU "$1/listing" | wc -l)
  t1=$(now)
  ((n == files + 1)) || { echo "mount_bench: listing of $1/listing has $((n - 1)) entries" >&2; exit 1; }
  elapsed "$t0" "$t1"
}

# The listed directory is made once, directly, and listed through each path.
mkdir -p "$back/listing"
perl -e 'my ($d, $n) = @ARGV; for my $i (1 .. $n) { open(my $f, ">", "$d/entry_$i") or die "$!"; }' \
  "$back/listing" "$files"

targets=("$back" "$mnt_zvue" "$mnt_zvlog" "$mnt_bindfs")
names=(direct zvue zvlog bindfs)
results=()
median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_row() {  # LABEL UNIT FUNCTION
  local label=$1 unit=$2 fn=$3 i k v
  local -a all=("" "" "" "") vals=()
  for ((k = 1; k <= rounds; k++)); do
    for i in 0 1 2 3; do
      echo "   $label: ${names[i]} (round $k)" >&2
      v=$($fn "${targets[i]}" "${names[i]}")
      all[i]+=" $v"
    done
  done
  for i in 0 1 2 3; do
    vals+=("$(median <<<"${all[i]}")")
  done
  results+=("$label|$unit|${vals[0]}|${vals[1]}|${vals[2]}|${vals[3]}")
}

echo "== running ($mb MiB sequential, $files files, $rounds round(s))"
run_row "sequential write ${mb} MiB (dd conv=fsync)" "MB/s" bench_write
run_row "cold sequential read ${mb} MiB" "MB/s" bench_read
rm -f "$back"/seq_*.dat
run_row "create+stat+unlink of $files files" "s" bench_small_files
run_row "cold listing of $files entries (ls -lU)" "s" bench_listing

echo
printf '%-44s %16s %16s %9s %16s %9s %9s %16s %9s\n' "work" "direct" "zvue" "x direct" \
  "zvue -o" "x direct" "x zvue" "bindfs" "x direct"
for r in "${results[@]}"; do
  IFS='|' read -r label unit d z l b <<<"$r"
  awk -v n="$label" -v u="$unit" -v d="$d" -v z="$z" -v l="$l" -v b="$b" 'BEGIN {
    # x direct: the speed relative to direct work (1.00 = as fast, lower = slower);
    # x zvue: zvue with its log file relative to zvue without it
    if (u == "MB/s") { rz = z / d; rl = l / d; rlz = l / z; rb = b / d }
    else { rz = d / z; rl = d / l; rlz = z / l; rb = d / b }
    printf "%-44s %11.3f %-4s %11.3f %-4s %9.2f %11.3f %-4s %9.2f %9.2f %11.3f %-4s %9.2f\n",
      n, d, u, z, u, rz, l, u, rl, rlz, b, u, rb
  }'
done
((cold)) || echo "(caches could not be dropped: the read and listing rows are warm)"
