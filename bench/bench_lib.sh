# Pieces the mount benchmarks share (sourced): mount checks, cache drops,
# clocks, the sequential, small-file and listing measurements and the rows
# of medians. The caller sets mb, files, rounds, work, back, the arrays
# targets, names, results and pid_of (zvue processes by target name, for
# their CPU time), and a function die.

# mounted DIR: DIR is a mount point (the mount point field of mountinfo,
# where blanks are written as \040).
mounted() {
  local esc=${1// /\\040}
  awk -v d="$esc" '$5 == d { found = 1 } END { exit !found }' /proc/self/mountinfo
}

# await_mount DIR SECONDS
await_mount() {
  local i
  for ((i = 0; i < $2 * 20; i++)); do
    mounted "$1" && stat "$1" >/dev/null 2>&1 && return 0
    sleep 0.05
  done
  return 1
}

cold=1
drop_caches() {
  sync
  if ! echo 3 >/proc/sys/vm/drop_caches 2>/dev/null; then
    ((cold == 0)) || echo "$(basename "$0"): cannot drop caches; reads may be warm" >&2
    cold=0
  fi
}

now() { date +%s.%N; }
cpu_ticks() { if [[ -n $1 ]]; then awk '{ print $14 + $15 }' "/proc/$1/stat"; else echo 0; fi; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }

# Each measurement prints its value; the unit is "MB/s" (higher is better) or
# "s" (lower is better).
# Every target sees the same backing directory, so each uses its own names.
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
  ((n == files + 1)) || die "listing of $1/listing has $((n - 1)) entries"
  elapsed "$t0" "$t1"
}

median() { tr ' ' '\n' | sed '/^$/d' | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
run_row() {  # LABEL UNIT FUNCTION
  local label=$1 unit=$2 fn=$3 i k v
  local -a all=() vals=()
  for ((k = 1; k <= rounds; k++)); do
    for i in "${!targets[@]}"; do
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

