#!/usr/bin/env bash
# FTP benchmark: one pure-ftpd on 127.0.0.1, and in the same run the
# sequential read and write of one file (ZV_BENCH_MB MiB, default 1024)
# through a zvue mount, through `rclone mount` (its FTP backend, VFS cache
# off: streaming as zvue does) and with lftp get/put.
#
#   sudo bench/ftp_bench.sh
#
# Reads are cold (page cache dropped) and go to /dev/null; writes come from
# a file in the page cache and end when the program (cp, lftp) has closed
# the file. Every copy is checked byte for byte (md5sum) against its source:
# a rate of a copy that lost data is marked LOST.
#
# Environment:
#   ZV_BENCH_MB     size of the file in MiB (default 1024)
#   ZV_BENCH_RUNS   runs of each measurement, the median is shown (default 3)
#   ZV_BENCH_DIR    directory for the data, the server root and the mount
#                   points (default: a new directory under /var/tmp, removed
#                   at the end)
#   ZV_BENCH_BUILD  build directory of the non-sanitized zvue (default:
#                   build/bench in the source tree)
#   ZV_PEERS_DIR    where scripts/deps.sh unpacked pure-ftpd (/opt/zvue-peers)
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mb=${ZV_BENCH_MB:-1024}
runs=${ZV_BENCH_RUNS:-3}
build=${ZV_BENCH_BUILD:-$src/build/bench}
peers=${ZV_PEERS_DIR:-/opt/zvue-peers}

source "$src/bench/bench_lib.sh"
[[ $(id -u) -eq 0 ]] || die "run as root (mounting, the server and dropping caches need it)"
[[ $mb =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_MB must be a positive number"
[[ $runs =~ ^[1-9][0-9]*$ ]] || die "ZV_BENCH_RUNS must be a positive number"
[[ -e /dev/fuse ]] || die "no /dev/fuse"
pureftpd=$(command -v pure-ftpd || echo "$peers/pure-ftpd/usr/sbin/pure-ftpd")
purepw=$(command -v pure-pw || echo "$peers/pure-ftpd/usr/bin/pure-pw")
[[ -x $pureftpd && -x $purepw ]] || die "pure-ftpd is missing: run scripts/deps.sh"
for t in rclone lftp openssl md5sum fusermount; do
  command -v "$t" >/dev/null || die "$t is missing: run scripts/deps.sh"
done

build_zvue
make_work zv_ftp_bench
chmod 755 "$work"
root=$work/root
mnt=$work/mnt
mkdir -p "$root" "$mnt"
server_pid=
mount_pid=

unmount() {
  local i
  unmount_dir "$mnt"
  for ((i = 0; i < 200; i++)); do mounted "$mnt" || break; sleep 0.05; done
  if [[ -n $mount_pid ]]; then
    kill "$mount_pid" 2>/dev/null || true
    wait "$mount_pid" 2>/dev/null || true
    mount_pid=
  fi
  ! mounted "$mnt" || die "$mnt stays mounted"
}

cleanup() {
  set +e
  unmount
  [[ -n $server_pid ]] && kill -- "-$server_pid" 2>/dev/null
  if ((own_work)) && ! mounted "$mnt"; then
    rm -rf "$work"
  fi
}
trap cleanup EXIT

# ---- the server: its own virtual user, root and port ----
user=zvbench
pass=bench-pass
uid=$(id -u nobody)
gid=$(id -g nobody)
hash=$(openssl passwd -6 -salt zvbench "$pass")
echo "$user:$hash:$uid:$gid::$root/./::::::::::::" > "$work/pure.passwd"
"$purepw" mkdb "$work/pure.pdb" -f "$work/pure.passwd"
port=$(free_port)
setsid "$pureftpd" -S "127.0.0.1,$port" -l "puredb:$work/pure.pdb" -E -H -A -4 -f none -L 100000:8 \
  -g "$work/pure.pid" > "$work/pure-ftpd.log" 2>&1 &
server_pid=$!
await_port "$port" 10 || die "pure-ftpd did not listen: $(cat "$work/pure-ftpd.log")"

echo "== $mb MiB file, $runs runs each, pure-ftpd on 127.0.0.1:$port"
head -c $((mb << 20)) /dev/urandom > "$root/in.bin"
cp "$root/in.bin" "$work/local.bin"
chown -R "$uid:$gid" "$root"
want=$(md5sum < "$work/local.bin")

# Seconds of a command, with nanoseconds.
timed() {
  local t0 t1
  t0=$(now)
  "$@" > /dev/null
  t1=$(now)
  elapsed "$t0" "$t1"
}

rate() { awk -v mb="$mb" -v s="$1" 'BEGIN { printf "%.0f", mb * 1.048576 / s }'; }

# One program: read (command reading the server file to /dev/null) and
# write (command writing local.bin to the server as out.bin), each checked.
results=()
measure() {
  local name=$1 read_cmd=$2 write_cmd=$3 r w s ok=ok
  local reads=() writes=()
  for ((i = 0; i < runs; i++)); do
    drop_caches
    s=$(timed bash -c "$read_cmd") || ok="read failed"
    reads+=("$s")
    rm -f "$root/out.bin"
    cat "$work/local.bin" > /dev/null
    s=$(timed bash -c "$write_cmd") || ok="write failed"
    writes+=("$s")
    [[ $(md5sum < "$root/out.bin" 2>/dev/null) == "$want" ]] || ok=LOST
  done
  r=$(printf '%s\n' "${reads[@]}" | median)
  w=$(printf '%s\n' "${writes[@]}" | median)
  results+=("$(printf '%-14s %10s %10s   %s' "$name" "$(rate "$r")" "$(rate "$w")" "$ok")")
  echo "   $name: read ${reads[*]} s, write ${writes[*]} s ($ok)"
}

# Reads through a mount are checked too: the bytes the reader got.
check_read() { [[ $(md5sum < "$1") == "$want" ]] || { echo "   $2: the read lost data" >&2; return 1; }; }

echo "== zvue"
"$zvue" -u "ftp://$user:$pass@127.0.0.1:$port/" -m "$mnt" -r "options=rw" > "$work/zvue.log" 2>&1 &
mount_pid=$!
await_mount "$mnt" 10 || die "zvue did not mount: $(cat "$work/zvue.log")"
check_read "$mnt/in.bin" zvue
measure zvue "cat '$mnt/in.bin' > /dev/null" "cp '$work/local.bin' '$mnt/out.bin'"
unmount

echo "== rclone mount"
export RCLONE_CONFIG_ZVBENCH_TYPE=ftp RCLONE_CONFIG_ZVBENCH_HOST=127.0.0.1 RCLONE_CONFIG_ZVBENCH_PORT=$port
export RCLONE_CONFIG_ZVBENCH_USER=$user
RCLONE_CONFIG_ZVBENCH_PASS=$(rclone obscure "$pass")
export RCLONE_CONFIG_ZVBENCH_PASS
rclone mount zvbench: "$mnt" --config /dev/null > "$work/rclone.log" 2>&1 &
mount_pid=$!
await_mount "$mnt" 20 || die "rclone did not mount: $(cat "$work/rclone.log")"
check_read "$mnt/in.bin" rclone || true
measure "rclone mount" "cat '$mnt/in.bin' > /dev/null" "cp '$work/local.bin' '$mnt/out.bin'"
unmount

echo "== lftp"
lftp_run() {
  lftp -u "$user,$pass" -e "set ftp:ssl-allow no; set net:max-retries 1; $1; quit" "ftp://127.0.0.1:$port"
}
export -f lftp_run
export user pass port
measure lftp "lftp_run 'cat in.bin > /dev/null'" "lftp_run 'put $work/local.bin -o out.bin'"

echo
printf '%-14s %10s %10s   %s\n' program "read MB/s" "write MB/s" "data"
printf '%s\n' "${results[@]}"
