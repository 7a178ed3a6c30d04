# shellcheck shell=bash
# Pieces shared by the benchmarks, sourced after the script has set src
# (the source tree) and build (the build directory of the Release programs):
# messages, the build, the work directory, mount checks and waits, ports,
# stopping a process, dropping caches, clocks and medians; then the
# measurements and rows of medians of the mount benchmarks.

bench_name=$(basename "$0" .sh)

die() { echo "$bench_name: $*" >&2; exit 1; }

# build_zvue [TARGET...]: the Release zvue without sanitizers in $build, and
# the given targets of the tests' tree beside it (zvsd_test_srv, in
# $build/tests); sets zvue.
build_zvue() {
  local tests=OFF
  (($#)) && tests=ON
  echo "== building zvue${*:+ $*} (Release, no sanitizers) in $build"
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZV_SANITIZE=OFF -DZV_TESTS=$tests >/dev/null
  ninja -C "$build" zvue "$@" >/dev/null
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

# free_port: a TCP port on 127.0.0.1 that was free a moment ago.
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# await_port PORT SECONDS: a socket listens on the TCP port within SECONDS.
await_port() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    ss -Hltn "sport = :$1" 2>/dev/null | grep -q . && return 0
    sleep 0.05
  done
  return 1
}

# await_exit PID SECONDS: the process ended within SECONDS.
await_exit() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do kill -0 "$1" 2>/dev/null || return 0; sleep 0.1; done
  return 1
}

# stop_pid PID SECONDS: SIGTERM, at most SECONDS for the process to end,
# then SIGKILL.
stop_pid() {
  kill -0 "$1" 2>/dev/null || return 0
  kill -TERM "$1"
  await_exit "$1" "$2" || kill -KILL "$1" 2>/dev/null || true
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
# elapsed T0 T1: the seconds between two readings of now.
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }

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

# ---- The mount benchmarks' measurements. The caller sets mb, files,
# rounds, work, the arrays targets, names (a tag per target), results and
# pid_of (zvue processes by tag, for their CPU time), and makes the
# directory "listing" of $files entries in the shared backing directory.
# Each measurement prints its value; the unit is "MB/s" (higher is better) or
# "s" (lower is better).
# Every target sees the same backing directory, so each uses its own names.
# The work of the small-file and untar rows runs under the command in the
# array runas (empty: as the script itself), e.g. setpriv as another user,
# in the directory sub (empty, or "/name") below each target.
runas=()
sub=""
bench_write() {  # DIR TAG
  local t0 t1 c0 c1
  c0=$(cpu_ticks "${pid_of[$2]:-}")
  t0=$(now)
  dd if=/dev/zero of="$1/seq_$2.dat" bs=1M count="$mb" conv=fsync status=none
  t1=$(now)
  c1=$(cpu_ticks "${pid_of[$2]:-}")
  # zvue's CPU time per 128 KiB write request (the kernel's largest).
  if [[ -n ${pid_of[$2]:-} ]]; then
    awk -v t="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" -v n="$((mb * 8))" \
      'BEGIN { printf "%.1f\n", t * 1e6 / hz / n }' >>"$work/cpu_write_$2"
  fi
  awk -v mb="$mb" -v s="$(elapsed "$t0" "$t1")" 'BEGIN { printf "%.1f", mb * 1.048576 / s }'
}

bench_read() {  # DIR TAG
  local t0 t1
  [[ -e $1/seq_$2.dat ]] || dd if=/dev/zero of="$1/seq_$2.dat" bs=1M count="$mb" conv=fsync status=none
  drop_caches
  t0=$(now)
  dd if="$1/seq_$2.dat" of=/dev/null bs=1M status=none
  t1=$(now)
  awk -v mb="$mb" -v s="$(elapsed "$t0" "$t1")" 'BEGIN { printf "%.1f", mb * 1.048576 / s }'
}

# The small-file work: N files of 100 bytes created, each checked by stat,
# then all unlinked, in DIR.
small_files_work() {  # DIR N
  "${runas[@]}" perl -e '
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
  ' "$1" "$2"
}

# DIR/entry_1 .. DIR/entry_N, empty, for the listing runs.
make_entries() {  # DIR N
  perl -e 'my ($d, $n) = @ARGV; for my $i (1 .. $n) { open(my $f, ">", "$d/entry_$i") or die "$!"; }' "$1" "$2"
}

# DIR/d1 .. DIR/dD holding FILES files of 100 bytes between them, for the
# tree walks and the untar.
make_tree() {  # DIR FILES DIRS
  perl -e '
    my ($d, $n, $k) = @ARGV;
    for my $j (1 .. $k) { mkdir("$d/d$j") or die "mkdir $d/d$j: $!"; }
    for my $i (1 .. $n) {
      my $p = "$d/d" . (($i - 1) % $k + 1) . "/f$i";
      open(my $f, ">", $p) or die "$p: $!";
      print $f "x" x 100;
    }
  ' "$1" "$2" "$3"
}

# A directory the listings share lives in the backing directory as BASE.N;
# each measurement first moves it to a new N and lists it under that name,
# which no mount has seen: the listing is cold for every target (sshfs's
# own caches included), round after round. Prints the new name.
fresh_dir() {  # BASE
  local cur new
  cur=$(cd "$back" && echo "$1".*)
  [[ -d $back/$cur ]] || die "no single $1.* in $back"
  new="$1.$(date +%s%N)"
  mv "$back/$cur" "$back/$new"
  echo "$new"
}

bench_small_files() {  # DIR TAG
  local t0 t1
  "${runas[@]}" mkdir -p "$1$sub/small_$2"
  t0=$(now)
  small_files_work "$1$sub/small_$2" "$files"
  t1=$(now)
  rmdir "$back$sub/small_$2"
  elapsed "$t0" "$t1"
}

bench_listing() {  # DIR TAG (lists the shared directory of entries below it)
  local t0 t1 n d
  d=$(fresh_dir listing)
  drop_caches
  t0=$(now)
  n=$(ls -lU "$1/$d" | wc -l)
  t1=$(now)
  ((n == files + 1)) || die "listing of $1/$d has $((n - 1)) entries"
  elapsed "$t0" "$t1"
}

# The tree rows: the caller also sets tree_files and makes the tree once,
# directly, as $back/tree.0 (make_tree) and its tar file as $work/tree.tar.
# Into a directory of a new name each time: a mount that keeps what it saw
# of the last one (sshfs, for 20 s) would find its files still there.
bench_untar() {  # DIR TAG
  local t0 t1 d
  d="untar_$2.$(date +%s%N)"
  "${runas[@]}" mkdir "$1$sub/$d"
  t0=$(now)
  "${runas[@]}" tar -xf "$work/tree.tar" -C "$1$sub/$d"
  t1=$(now)
  rm -rf --one-file-system "${back:?}$sub/$d"
  elapsed "$t0" "$t1"
}

# walk DIR CMD...: CMD run in a fresh name of the tree through DIR, cold;
# prints the seconds, leaves CMD's output in $work/walk.out.
walk() {
  local dir=$1 t0 t1 d
  shift
  d=$(fresh_dir tree)
  drop_caches
  t0=$(now)
  (cd "$dir/$d" && "$@") >"$work/walk.out"
  t1=$(now)
  elapsed "$t0" "$t1"
}

bench_ls_r() {  # DIR TAG
  walk "$1" ls -lR
  local n
  n=$(grep -c '^-' "$work/walk.out")
  ((n == tree_files)) || die "ls -lR of $1 shows $n files"
}

bench_du() {  # DIR TAG
  walk "$1" du -s .
  grep -q '^[0-9]' "$work/walk.out" || die "du -s of $1 printed no size"
}

bench_find() {  # DIR TAG
  walk "$1" sh -c 'find . -type f | wc -l'
  local n
  n=$(cat "$work/walk.out")
  ((n == tree_files)) || die "find in $1 counts $n files"
}

# run_row LABEL UNIT FUNCTION: FUNCTION on every target, the targets taking
# turns in each of $rounds rounds, each round starting one target further
# (so that no target always follows the same one); the medians are
# appended to results.
run_row() {  # LABEL UNIT FUNCTION
  local label=$1 unit=$2 fn=$3 i j k v n=${#targets[@]}
  local -a all=() vals=()
  for ((k = 1; k <= rounds; k++)); do
    for ((j = 0; j < n; j++)); do
      i=$(((j + k - 1) % n))
      echo "   $label: ${names[i]} (round $k)" >&2
      v=$($fn "${targets[i]}" "${names[i]}")
      all[i]+=" $v"
    done
  done
  for i in "${!targets[@]}"; do
    vals+=("$(median <<<"${all[i]}")")
  done
  results+=("$label|$unit|$(IFS='|'; echo "${vals[*]}")")
}

