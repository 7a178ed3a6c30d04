#!/usr/bin/env bash
# Mount benchmark: the same work done directly on a backing directory, through
# zvue (options=rw), through zvue writing a log file at the default level
# (-o), and through bindfs (-o big_writes), side by side. The targets take
# turns in each of ZV_BENCH_ROUNDS rounds; each row shows the median.
#
#   sudo bench/mount_bench.sh
#
# Environment:
#   ZV_BENCH_MB      size of the sequential write and read in MiB (default 1024)
#   ZV_BENCH_FILES   number of small files and directory entries (default 10000)
#   ZV_BENCH_TREE    files of the tree that is untarred and walked (ls -lR,
#                    du -s, find) (default 5000)
#   ZV_BENCH_TREE_DIRS  directories they are spread over (default 50)
#   ZV_BENCH_ROUNDS  rounds of each measurement, the targets taking turns in
#                    each round; the median is shown (default 3)
#   ZV_BENCH_FIO_S   seconds of each fio 4 KiB random run (default 20)
#   ZV_BENCH_DIR     directory for the backing data and the mount points
#                    (default: a new directory under /var/tmp, removed at the end)
#   ZV_BENCH_BUILD   build directory of the non-sanitized zvue
#                    (default: build/bench in the source tree)
#   ZV_BENCH_ZVUE    a zvue binary to measure instead of building one
#   ZV_BENCH_OLD     an earlier zvue binary, measured in a column of its own
#                    beside the current one (the same load for both)
#   ZV_BENCH_USER    the user (not root) of the rows done as a user, through
#                    mounts shared with other users (allow_other), in a
#                    directory of the user's (default nobody)
#
# Quick run: ZV_BENCH_MB=64 ZV_BENCH_FILES=1000 bench/mount_bench.sh
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mb=${ZV_BENCH_MB:-1024}
files=${ZV_BENCH_FILES:-10000}
tree_files=${ZV_BENCH_TREE:-5000}
tree_dirs=${ZV_BENCH_TREE_DIRS:-50}
rounds=${ZV_BENCH_ROUNDS:-3}
fio_s=${ZV_BENCH_FIO_S:-20}
build=${ZV_BENCH_BUILD:-$src/build/bench}

source "$src/bench/bench_lib.sh"
[[ $(id -u) -eq 0 ]] || die "run as root (mounting and dropping caches need it)"
[[ $mb =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_MB must be a positive number"
[[ $files =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_FILES must be a positive number"
[[ $tree_files =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_TREE must be a positive number"
[[ $tree_dirs =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_TREE_DIRS must be a positive number"
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_ROUNDS must be a positive number"
[[ $fio_s =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_FIO_S must be a positive number"
[[ -e /dev/fuse ]] || die "no /dev/fuse"

need=()
command -v bindfs >/dev/null || need+=(bindfs)
command -v fio >/dev/null || need+=(fio)
if ((${#need[@]})); then
  echo "== installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
command -v fusermount >/dev/null || die "fusermount is missing (package fuse)"

if [[ -n ${ZV_BENCH_ZVUE:-} ]]; then
  zvue=$ZV_BENCH_ZVUE
  [[ -x $zvue ]] || die "ZV_BENCH_ZVUE: $zvue is not executable"
else
  build_zvue
fi

make_work zv_bench
back=$work/back
mnt_zvue=$work/mnt_zvue
mnt_bindfs=$work/mnt_bindfs
mnt_zvlog=$work/mnt_zvlog
mnt_old=$work/mnt_old
old=${ZV_BENCH_OLD:-}
[[ -z $old || -x $old ]] || die "ZV_BENCH_OLD: $old is not executable"
user=${ZV_BENCH_USER:-nobody}
id -u "$user" >/dev/null 2>&1 || die "ZV_BENCH_USER: no user $user"
[[ $(id -u "$user") -ne 0 ]] || die "ZV_BENCH_USER: $user is root"
command -v setpriv >/dev/null || die "setpriv is missing (package util-linux)"
# The mounts the user's rows go through: the same, shared (allow_other).
mnt_zvue_u=$work/mnt_zvue_u
mnt_zvlog_u=$work/mnt_zvlog_u
mnt_bindfs_u=$work/mnt_bindfs_u
mnt_old_u=$work/mnt_old_u
mounts=("$mnt_zvue" "$mnt_zvlog" "$mnt_old" "$mnt_bindfs" "$mnt_zvue_u" "$mnt_zvlog_u" "$mnt_old_u" "$mnt_bindfs_u")
mkdir -p "$back" "${mounts[@]}"
declare -A pid_of=()

cleanup() {
  set +e
  local p m busy=0
  for p in "${pid_of[@]}"; do stop_pid "$p" 10; done
  for m in "${mounts[@]}"; do unmount_dir "$m"; done
  for m in "${mounts[@]}"; do mounted "$m" && busy=1; done
  if ((own_work)) && ((busy == 0)); then
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== mounting $back"
"$zvue" -q -u "$back" -m "$mnt_zvue" -r "options=rw" >"$work/zvue.log" 2>&1 &
pid_of[zvue]=$!
await_mount "$mnt_zvue" 30 || { cat "$work/zvue.log" >&2; die "zvue did not mount"; }
"$zvue" -q -u "$back" -m "$mnt_zvlog" -r "options=rw" -o "$work/zvlog_file.log" >"$work/zvlog.log" 2>&1 &
pid_of[zvlog]=$!
await_mount "$mnt_zvlog" 30 || { cat "$work/zvlog.log" >&2; die "zvue -o did not mount"; }
if [[ -n $old ]]; then
  "$old" -q -u "$back" -m "$mnt_old" -r "options=rw" >"$work/zvue_old.log" 2>&1 &
  pid_of[zvue_old]=$!
  await_mount "$mnt_old" 30 || { cat "$work/zvue_old.log" >&2; die "the earlier zvue did not mount"; }
fi
bindfs -o big_writes "$back" "$mnt_bindfs"
await_mount "$mnt_bindfs" 30 || die "bindfs did not mount"
# zvue_shared: tag, mount dir, binary, and the -o log file when wanted.
zvue_shared() {
  "$3" -q -u "$back" -m "$2" -r "options=rw,allow_other" ${4:+-o "$4"} >"$work/$1.log" 2>&1 &
  pid_of[$1]=$!
  await_mount "$2" 30 || { cat "$work/$1.log" >&2; die "$1 did not mount"; }
}
zvue_shared zvue_u "$mnt_zvue_u" "$zvue"
zvue_shared zvlog_u "$mnt_zvlog_u" "$zvue" "$work/zvlog_u_file.log"
[[ -z $old ]] || zvue_shared zvue_old_u "$mnt_old_u" "$old"
bindfs -o big_writes,allow_other "$back" "$mnt_bindfs_u"
await_mount "$mnt_bindfs_u" 30 || die "bindfs (allow_other) did not mount"
# The user reaches the mounts and the tar file, and owns a directory of the
# backing side.
chmod 0711 "$work"
mkdir -p "$back/user"
chown "$user:" "$back/user"

# 4 KiB random reads of one file of the sequential size for ZV_BENCH_FIO_S
# seconds: IOPS (higher is better). "cold": every cache dropped first, so the
# disk is part of each miss. "warm": the backing file is in the page cache
# and only the mount's own cached pages of it are dropped, so each miss costs
# what the file system in between costs.
randread() {  # DIR TAG cold|warm
  local f=$1/rand_$2.dat out c0 c1
  [[ -e $f ]] || dd if=/dev/urandom of="$f" bs=1M count="$mb" status=none
  if [[ $3 == cold ]]; then
    drop_caches
  else
    cat "$back/rand_$2.dat" >/dev/null
    [[ $2 == direct ]] || dd if="$f" iflag=nocache count=0 status=none
  fi
  c0=$(cpu_ticks "${pid_of[$2]:-}")
  out=$(fio --name=randread --filename="$f" --rw=randread --bs=4k --size="${mb}M" \
    --ioengine=psync --runtime="$fio_s" --time_based --numjobs=1 --invalidate=0 \
    --output-format=terse --terse-version=3)
  c1=$(cpu_ticks "${pid_of[$2]:-}")
  # Fields of the terse format: 6 KiB read (4 KiB a request), 8 read IOPS.
  # zvue's own CPU time (user + system) per request is kept for the summary.
  if [[ -n ${pid_of[$2]:-} ]]; then
    awk -F';' -v t="$((c1 - c0))" -v hz="$(getconf CLK_TCK)" \
      '{ if ($6 > 0) printf "%.1f\n", t * 1e6 / hz / ($6 / 4) }' <<<"$out" >>"$work/cpu_read_$3_$2"
  fi
  awk -F';' '{ printf "%.1f", $8 }' <<<"$out"
}
bench_randread() { randread "$1" "$2" cold; }
bench_randread_warm() { randread "$1" "$2" warm; }

# 4 KiB random reads, and random writes, with direct=1 (O_DIRECT, as
# databases and virtual machine images use it) on the file of the
# random-read rows for ZV_BENCH_FIO_S seconds: IOPS. Direct work reaches the
# disk; a mount in between may serve the file from the backing page cache.
randdirect() {  # DIR TAG read|write
  local out
  out=$(fio --name="direct_$3" --filename="$1/rand_$2.dat" --rw="rand$3" --bs=4k --size="${mb}M" \
    --direct=1 --ioengine=psync --runtime="$fio_s" --time_based --numjobs=1 \
    --output-format=terse --terse-version=3)
  # Fields of the terse format: 8 read IOPS, 49 write IOPS.
  awk -F';' -v f="$([[ $3 == read ]] && echo 8 || echo 49)" '{ printf "%.1f", $f }' <<<"$out"
}
bench_direct_read() { randdirect "$1" "$2" read; }
bench_direct_write() { randdirect "$1" "$2" write; }

# The listed directory and the tree are made once, directly, and used
# through each path.
mkdir -p "$back/listing.0" "$back/tree.0"
make_entries "$back/listing.0" "$files"
make_tree "$back/tree.0" "$tree_files" "$tree_dirs"
tar -cf "$work/tree.tar" -C "$back/tree.0" .
chmod 0644 "$work/tree.tar"

targets=("$back" "$mnt_zvue" "$mnt_zvlog" "$mnt_bindfs")
names=(direct zvue zvlog bindfs)
if [[ -n $old ]]; then
  targets+=("$mnt_old")
  names+=(zvue_old)
fi
results=()
echo "== running ($mb MiB sequential, $files files, $rounds round(s); load: $(cut -d' ' -f1-3 /proc/loadavg))"
run_row "sequential write ${mb} MiB (dd conv=fsync)" "MB/s" bench_write
run_row "cold sequential read ${mb} MiB" "MB/s" bench_read
run_row "fio 4 KiB random read, ${fio_s} s, cold" "IOPS" bench_randread
run_row "fio 4 KiB random read, ${fio_s} s, warm" "IOPS" bench_randread_warm
run_row "fio 4 KiB random read, direct=1, ${fio_s} s" "IOPS" bench_direct_read
run_row "fio 4 KiB random write, direct=1, ${fio_s} s" "IOPS" bench_direct_write
rm -f "$back"/seq_*.dat "$back"/rand_*.dat
run_row "create+stat+unlink of $files files" "s" bench_small_files
run_row "cold listing of $files entries (ls -lU)" "s" bench_listing
run_row "untar of $tree_files files in $tree_dirs dirs" "s" bench_untar
run_row "cold ls -lR of $tree_files files in $tree_dirs dirs" "s" bench_ls_r
run_row "cold du -s of $tree_files files in $tree_dirs dirs" "s" bench_du
run_row "cold find -type f of $tree_files files" "s" bench_find

# The same small-file and tree work done by the user, in the user's
# directory, through the shared mounts (the columns as above).
targets=("$back" "$mnt_zvue_u" "$mnt_zvlog_u" "$mnt_bindfs_u")
[[ -z $old ]] || targets+=("$mnt_old_u")
runas=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
sub=/user
run_row "as $user: create+stat+unlink of $files files" "s" bench_small_files
run_row "as $user: untar of $tree_files files" "s" bench_untar
runas=()
sub=""

echo
printf '%-44s %16s' "work" "direct"
for n in "${names[@]:1}"; do printf ' %16s %9s' "$n" "x direct"; done
echo
for r in "${results[@]}"; do
  IFS='|' read -r -a f <<<"$r"
  # x direct: the speed relative to direct work (1.00 = as fast, lower = slower)
  awk -v l="${f[0]}" -v u="${f[1]}" -v vals="${f[*]:2}" 'BEGIN {
    n = split(vals, v, " ")
    printf "%-44s %11.3f %-4s", l, v[1], u
    for (i = 2; i <= n; i++)
      printf " %11.3f %-4s %9.2f", v[i], u, (u == "s") ? v[1] / v[i] : v[i] / v[1]
    printf "\n"
  }'
done
for n in "${names[@]}"; do
  [[ -s $work/cpu_write_$n ]] && echo "$n CPU (user+system) per 128 KiB write: $(median <"$work/cpu_write_$n") us"
  for c in cold warm; do
    [[ -s $work/cpu_read_${c}_$n ]] &&
      echo "$n CPU (user+system) per 4 KiB random read, $c: $(median <"$work/cpu_read_${c}_$n") us"
  done
  true
done
echo "(load at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
((cold)) || echo "(caches could not be dropped: the read and listing rows are warm)"
