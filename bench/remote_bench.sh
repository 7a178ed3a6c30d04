#!/usr/bin/env bash
# Remote-volume benchmark: the same work done directly on a backing
# directory, through zvue on a remote volume of the tests' volume server
# (zvsd_test_srv) over loopback, and through sshfs over loopback (an sshd of
# the script's own on 127.0.0.1 with a key made here), side by side. The
# targets take turns in each of ZV_BENCH_ROUNDS rounds; each row shows the
# median. Then zvue's CPU per read and write request on the remote mount,
# counted by callgrind.
#
#   sudo bench/remote_bench.sh
#
# sshfs comes out of its Debian package (apt-get download, dpkg -x) with
# libfuse3-3 installed beside fuse; the fuse3 package, which would remove
# fuse, is never installed.
#
# Environment:
#   ZV_BENCH_MB      size of the sequential write and read in MiB (default 1024)
#   ZV_BENCH_FILES   number of small files and directory entries (default 10000)
#   ZV_BENCH_TREE    files of the tree that is untarred and walked (ls -lR,
#                    du -s, find) (default 5000)
#   ZV_BENCH_TREE_DIRS  directories they are spread over (default 50)
#   ZV_BENCH_ROUNDS  rounds of each measurement (default 3)
#   ZV_BENCH_CG      0: no callgrind run (default 1)
#   ZV_CG_WRITE_MB   MiB written under callgrind (default 64)
#   ZV_CG_READS      4 KiB random reads under callgrind (default 3000)
#   ZV_BENCH_DIR     directory for the backing data and the mount points
#                    (default: a new directory under /var/tmp, removed at the end)
#   ZV_BENCH_BUILD   build directory of the non-sanitized programs (default build/bench)
#   ZV_BENCH_OLD     an earlier zvue binary, mounted on the same server and
#                    measured in a column of its own (the same load for both),
#                    and under callgrind after the current one
#
# Quick run: ZV_BENCH_MB=64 ZV_BENCH_FILES=1000 ZV_BENCH_ROUNDS=1 bench/remote_bench.sh
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mb=${ZV_BENCH_MB:-1024}
files=${ZV_BENCH_FILES:-10000}
tree_files=${ZV_BENCH_TREE:-5000}
tree_dirs=${ZV_BENCH_TREE_DIRS:-50}
rounds=${ZV_BENCH_ROUNDS:-3}
cg=${ZV_BENCH_CG:-1}
cg_mb=${ZV_CG_WRITE_MB:-64}
cg_reads=${ZV_CG_READS:-3000}
build=${ZV_BENCH_BUILD:-$src/build/bench}
old=${ZV_BENCH_OLD:-}

source "$src/bench/bench_lib.sh"
[[ $(id -u) -eq 0 ]] || die "run as root (mounting and dropping caches need it)"
for v in "$mb" "$files" "$rounds" "$cg_mb" "$cg_reads" "$tree_files" "$tree_dirs"; do
  [[ $v =~ ^[1-9][0-9]*$ ]] || die "sizes and counts must be positive numbers"
done
[[ -e /dev/fuse ]] || die "no /dev/fuse"
[[ -z $old || -x $old ]] || die "ZV_BENCH_OLD: $old is not executable"

need=()
[[ -x /usr/sbin/sshd ]] || need+=(openssh-server)
command -v ssh >/dev/null || need+=(openssh-client)
dpkg-query -W -f='${Status}' libfuse3-3 2>/dev/null | grep -q 'install ok installed' || need+=(libfuse3-3)
command -v valgrind >/dev/null || need+=(valgrind)
command -v fio >/dev/null || need+=(fio)
export DEBIAN_FRONTEND=noninteractive
if ((${#need[@]})); then
  echo "== installing ${need[*]}"
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
command -v fusermount >/dev/null || die "fusermount is missing (package fuse)"

build_zvue zvsd_test_srv
zvsd=$build/tests/zvsd_test_srv

make_work zv_rbench
back=$work/back
mnt_zvue=$work/mnt_zvue
mnt_old=$work/mnt_old
mnt_sshfs=$work/mnt_sshfs
mkdir -p "$back" "$mnt_zvue" "$mnt_old" "$mnt_sshfs" "$work/ssh" "$work/sshfs_pkg"
declare -A pid_of=()
cleanup() {
  set +e
  local m p
  for m in "$mnt_zvue" "$mnt_old" "$mnt_sshfs"; do unmount_dir "$m"; done
  for p in "${pid_of[@]}"; do stop_pid "$p" 10; done
  if ((own_work)) && ! mounted "$mnt_zvue" && ! mounted "$mnt_old" && ! mounted "$mnt_sshfs"; then
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== sshfs out of its package"
(cd "$work/sshfs_pkg" && apt-get download -qq sshfs >/dev/null 2>&1) || {
  apt-get update -qq
  (cd "$work/sshfs_pkg" && apt-get download -qq sshfs >/dev/null)
}
dpkg -x "$work"/sshfs_pkg/sshfs_*.deb "$work/sshfs_pkg/root"
sshfs=$work/sshfs_pkg/root/usr/bin/sshfs
[[ -x $sshfs ]] || die "no sshfs binary in the package"

echo "== sshd on 127.0.0.1 with a key of its own"
ssh_port=$(free_port)
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/client_key"
cp "$work/ssh/client_key.pub" "$work/ssh/authorized_keys"
cat >"$work/ssh/sshd_config" <<EOF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $work/ssh/host_key
PidFile $work/ssh/sshd.pid
AuthorizedKeysFile $work/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
Subsystem sftp internal-sftp
EOF
mkdir -p /run/sshd  # sshd's privilege-separation directory
/usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" >"$work/ssh/sshd.log" 2>&1 &
pid_of[sshd]=$!
await_port "$ssh_port" 10 || { cat "$work/ssh/sshd.log" >&2; die "sshd did not listen"; }

echo "== the tests' volume server on $back"
"$zvsd" --root "$back" >"$work/zvsd.log" 2>&1 &
pid_of[zvsd]=$!
for _ in $(seq 100); do grep -q '^port=' "$work/zvsd.log" && break; sleep 0.05; done
zvsd_port=$(sed -n 's/^port=//p' "$work/zvsd.log")
[[ -n $zvsd_port ]] || { cat "$work/zvsd.log" >&2; die "zvsd_test_srv did not start"; }

echo "== mounting"
"$zvue" -q -u "zvp://127.0.0.1:$zvsd_port/" -m "$mnt_zvue" -r "options=rw" >"$work/zvue.log" 2>&1 &
pid_of[zvue_remote]=$!
await_mount "$mnt_zvue" 30 || { cat "$work/zvue.log" >&2; die "zvue did not mount"; }
if [[ -n $old ]]; then
  "$old" -q -u "zvp://127.0.0.1:$zvsd_port/" -m "$mnt_old" -r "options=rw" >"$work/zvue_old.log" 2>&1 &
  pid_of[zvue_old]=$!
  await_mount "$mnt_old" 30 || { cat "$work/zvue_old.log" >&2; die "the earlier zvue did not mount"; }
fi
"$sshfs" -f -o "port=$ssh_port,IdentityFile=$work/ssh/client_key,StrictHostKeyChecking=no" \
  -o "UserKnownHostsFile=/dev/null,LogLevel=ERROR" "root@127.0.0.1:$back" "$mnt_sshfs" >"$work/sshfs.log" 2>&1 &
pid_of[sshfs]=$!
await_mount "$mnt_sshfs" 30 || { cat "$work/sshfs.log" >&2; die "sshfs did not mount"; }

mkdir -p "$back/listing.0" "$back/tree.0"
make_entries "$back/listing.0" "$files"
make_tree "$back/tree.0" "$tree_files" "$tree_dirs"
tar -cf "$work/tree.tar" -C "$back/tree.0" .

targets=("$back" "$mnt_zvue")
names=(direct zvue_remote)
if [[ -n $old ]]; then
  targets+=("$mnt_old")
  names+=(zvue_old)
fi
targets+=("$mnt_sshfs")
names+=(sshfs)
results=()
echo "== running ($mb MiB sequential, $files files, $rounds round(s); load: $(cut -d' ' -f1-3 /proc/loadavg))"
run_row "sequential write ${mb} MiB (dd conv=fsync)" "MB/s" bench_write
run_row "cold sequential read ${mb} MiB" "MB/s" bench_read
rm -f "$back"/seq_*.dat
run_row "create+stat+unlink of $files files" "s" bench_small_files
run_row "cold listing of $files entries (ls -lU)" "s" bench_listing
run_row "untar of $tree_files files in $tree_dirs dirs" "s" bench_untar
run_row "cold ls -lR of $tree_files files in $tree_dirs dirs" "s" bench_ls_r
run_row "cold du -s of $tree_files files in $tree_dirs dirs" "s" bench_du
run_row "cold find -type f of $tree_files files" "s" bench_find

echo
# Each zvue column: the value and "x sshfs", zvue relative to sshfs in the
# same run (above 1 = zvue faster); the sshfs column: "x direct", sshfs
# relative to direct work (1.00 = as fast, lower = slower).
printf '%-44s %16s' "work" "direct"
for n in "${names[@]:1}"; do printf ' %16s %9s' "$n" "$([[ $n == sshfs ]] && echo "x direct" || echo "x sshfs")"; done
echo
for r in "${results[@]}"; do
  IFS='|' read -r -a f <<<"$r"
  awk -v l="${f[0]}" -v u="${f[1]}" -v vals="${f[*]:2}" 'BEGIN {
    n = split(vals, v, " ")
    printf "%-44s %11.3f %-4s", l, v[1], u
    for (i = 2; i < n; i++)
      printf " %11.3f %-4s %9.2f", v[i], u, (u == "s") ? v[n] / v[i] : v[i] / v[n]
    printf " %11.3f %-4s %9.3f\n", v[n], u, (u == "s") ? v[1] / v[n] : v[n] / v[1]
  }'
done
for n in zvue_remote zvue_old; do
  [[ -s $work/cpu_write_$n ]] && echo "$n CPU (user+system) per 128 KiB write: $(median <"$work/cpu_write_$n") us"
  true
done
echo "(load at the end: $(cut -d' ' -f1-3 /proc/loadavg))"
((cold)) || echo "(caches could not be dropped: the read and listing rows are warm)"

fusermount -u "$mnt_zvue"
await_exit "${pid_of[zvue_remote]}" 10 || true
if [[ -n $old ]]; then
  fusermount -u "$mnt_old"
  await_exit "${pid_of[zvue_old]}" 10 || true
fi
((cg)) || exit 0

# CPU per request: zvue under callgrind, collecting inside the adapter's
# read and write callbacks only (everything they call in zvue and the C
# library: the virtual file system, the caches, the client, the codec and
# the socket calls, not the kernel); instructions divided by the calls.
dd if=/dev/urandom of="$back/rand.dat" bs=1M count=256 status=none
# cg_run TAG BINARY: the work under callgrind on a mount of BINARY; its table.
cg_run() {
  local out=$work/callgrind_$1.out
  echo
  echo "== callgrind ($1): $cg_mb MiB written, $cg_reads random 4 KiB reads on the remote mount"
  valgrind --tool=callgrind --callgrind-out-file="$out" \
    --toggle-collect='*xmp_write*' --toggle-collect='*xmp_read*' --toggle-collect='*xmp_getxattr*' \
    "$2" -q -u "zvp://127.0.0.1:$zvsd_port/" -m "$mnt_zvue" -r options=rw >"$work/zvue_cg.log" 2>&1 &
  pid_of[zvue_cg]=$!
  await_mount "$mnt_zvue" 120 || { cat "$work/zvue_cg.log" >&2; die "zvue did not mount under valgrind"; }
  dd if=/dev/zero of="$mnt_zvue/w_$1.dat" bs=1M count="$cg_mb" conv=fsync status=none
  sync
  echo 3 >/proc/sys/vm/drop_caches 2>/dev/null || true
  fio --name=randread --filename="$mnt_zvue/rand.dat" --rw=randread --bs=4k --size=256M \
    --ioengine=psync --number_ios="$cg_reads" --numjobs=1 --invalidate=1 --output-format=terse >/dev/null
  fusermount -u "$mnt_zvue"
  await_exit "${pid_of[zvue_cg]}" 60 || true
  [[ -s $out ]] || die "callgrind wrote nothing"
  python3 "$src/bench/callgrind_calls.py" "$out" xmp_write xmp_getxattr xmp_read
}
cg_run zvue "$zvue"
[[ -z $old ]] || cg_run zvue_old "$old"
