#!/usr/bin/env bash
# Archive benchmark: the same archives mounted through zvue, fuse-zip and
# archivemount in one run, read sequentially and with 4 KiB random reads.
#
#   sudo bench/archive_bench.sh
#
# The data set (ZV_BENCH_MB MiB, default 1024): big.bin (half of it),
# mid.bin (a sixteenth) and 1006 small files with the rest, all of them
# base64 text of random bytes (deflate and LZMA squeeze it to about 3/4).
# Archives: a stored zip, a deflated zip and a solid 7z of that set.
#
# Per archive and program: the entries seen, the sequential read of big.bin
# and of mid.bin (MB/s; the two rates match when a compressed member costs
# linear time), reading every small file (s), and 4 KiB reads at random
# offsets of big.bin, in its first and its last tenth (reads/s, each run
# bounded by ZV_BENCH_RANDOM_S seconds). Every read is cold (page cache
# dropped) and bounded by ZV_BENCH_SEQ_S seconds: a slower program is
# measured over what it read by then.
#
# Environment:
#   ZV_BENCH_MB        size of the data set in MiB (default 1024)
#   ZV_BENCH_SEQ_S     time bound of one sequential read (default 120)
#   ZV_BENCH_RANDOM_S  time bound of one random-read run (default 20)
#   ZV_BENCH_DIR       directory for the data, the archives and the mount
#                      points (default: a new directory under /var/tmp,
#                      removed at the end)
#   ZV_BENCH_BUILD     build directory of the non-sanitized zvue
#                      (default: build/bench in the source tree)
#   ZV_BENCH_PROGRAMS  the programs to measure (default
#                      "zvue fuse-zip archivemount")
#
# Quick run: ZV_BENCH_MB=128 bench/archive_bench.sh
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mb=${ZV_BENCH_MB:-1024}
seq_s=${ZV_BENCH_SEQ_S:-120}
rand_s=${ZV_BENCH_RANDOM_S:-20}
build=${ZV_BENCH_BUILD:-$src/build/bench}
programs=${ZV_BENCH_PROGRAMS:-zvue fuse-zip archivemount}

source "$src/bench/bench_lib.sh"
[[ $(id -u) -eq 0 ]] || die "run as root (mounting and dropping caches need it)"
[[ $mb =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_MB must be a positive number"
[[ -e /dev/fuse ]] || die "no /dev/fuse"
for t in zip 7z python3 fusermount $programs; do
  [[ $t == zvue ]] && continue
  command -v "$t" >/dev/null || die "$t is missing: run scripts/deps.sh"
done

build_zvue
make_work zv_archive_bench
mnt=$work/mnt
mkdir -p "$mnt"

unmount() {
  local i
  unmount_dir "$mnt"
  for ((i = 0; i < 200; i++)); do mounted "$mnt" || return 0; sleep 0.05; done
  die "$mnt stays mounted"
}

cleanup() {
  set +e
  unmount
  if ((own_work)) && ! mounted "$mnt"; then
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# ---- the data set and the archives ----
data=$work/data
if [[ ! -e $work/.made_$mb ]]; then
  echo "== making $mb MiB of data and the archives in $work"
  rm -rf "$data" "$work"/*.zip "$work"/*.7z
  mkdir -p "$data/small"
  b64() { head -c $(($1 * 3 / 4)) /dev/urandom | base64 -w 76; }
  b64 $((mb * 1048576 / 2)) >"$data/big.bin"
  b64 $((mb * 1048576 / 16)) >"$data/mid.bin"
  small=$((mb * 1048576 * 7 / 16 / 1006))
  for i in $(seq 1006); do b64 "$small" >"$data/small/f$i.txt"; done
  (cd "$data" && zip -qr -0 "$work/stored.zip" . && zip -qr -6 "$work/deflated.zip" . &&
    7z a -bd -bso0 -ms=on -mx=1 -mmt=4 "$work/solid.7z" .)
  touch "$work/.made_$mb"
fi
ls -l "$work"/stored.zip "$work"/deflated.zip "$work"/solid.7z

# ---- the readers ----
reader=$work/reader.py
cat >"$reader" <<'EOF'
import os, random, sys, time
mode, path = sys.argv[1], sys.argv[2]
budget = float(sys.argv[3])
# The open is timed too: a reader may unpack a member when it is opened.
t0 = time.monotonic()
fd = os.open(path, os.O_RDONLY)
size = os.fstat(fd).st_size
if mode == "seq":
    done = 0
    while time.monotonic() - t0 < budget:
        b = os.read(fd, 1 << 20)
        if not b:
            break
        done += len(b)
    t = time.monotonic() - t0
    print("%.1f" % (done / 1e6 / t) + ("" if done == size else "*"))
else:  # rand FIRST_OR_LAST: 4 KiB reads in the first or the last tenth
    lo = 0 if sys.argv[4] == "first" else size - size // 10
    rng = random.Random(7)
    t0 = time.monotonic()
    n = 0
    while n < 5000 and time.monotonic() - t0 < budget:
        os.pread(fd, 4096, lo + rng.randrange(max(1, size // 10 - 4096)))
        n += 1
    print("%.1f" % (n / (time.monotonic() - t0)))
EOF

mount_with() {  # PROGRAM ARCHIVE
  unmount
  case $1 in
    zvue) "$zvue" -q -u "$2" -m "$mnt" -d >"$work/zvue.log" 2>&1 ;;
    fuse-zip) fuse-zip -r "$2" "$mnt" ;;
    archivemount) archivemount -o ro "$2" "$mnt" ;;
  esac
  await_mount "$mnt" 30 || die "$1 did not mount $2"
}

row() {  # PROGRAM ARCHIVE
  local entries seq_big seq_mid t0 t1 small_s r_first r_last
  mount_with "$1" "$2"
  drop_caches
  entries=$(find "$mnt" -mindepth 1 | wc -l)
  drop_caches
  seq_big=$(python3 "$reader" seq "$mnt/big.bin" "$seq_s")
  drop_caches
  seq_mid=$(python3 "$reader" seq "$mnt/mid.bin" "$seq_s")
  drop_caches
  t0=$(now)
  timeout "$seq_s" sh -c "cat '$mnt'/small/* >/dev/null" || true
  t1=$(now)
  small_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", b - a }')
  drop_caches
  r_first=$(python3 "$reader" rand "$mnt/big.bin" "$rand_s" first)
  drop_caches
  r_last=$(python3 "$reader" rand "$mnt/big.bin" "$rand_s" last)
  unmount
  printf "%-10s %-13s %8s %13s %13s %10s %12s %12s\n" "$(basename "$2")" "$1" "$entries" "$seq_big" \
    "$seq_mid" "$small_s" "$r_first" "$r_last"
}

echo "== $mb MiB data set: $(find "$data" -mindepth 1 | wc -l) entries;" \
  "MB/s with * marks a read cut at ${seq_s}s; random reads bounded by ${rand_s}s"
printf "%-10s %-13s %8s %13s %13s %10s %12s %12s\n" archive program entries "big MB/s" "mid MB/s" \
  "small s" "rand first/s" "rand last/s"
for a in stored.zip deflated.zip solid.7z; do
  for p in $programs; do
    if [[ $p == fuse-zip && $a != *.zip ]]; then
      printf "%-10s %-13s %8s  (reads zip archives only)\n" "$a" "$p" "-"
      continue
    fi
    row "$p" "$work/$a"
  done
done
