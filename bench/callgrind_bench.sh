#!/usr/bin/env bash
# CPU per request of zvue's write and random-read paths: zvue runs under
# callgrind with collection switched on only inside the adapter's write and
# read callbacks (and getxattr, which the kernel asks before every write);
# the instructions counted there (inclusive of everything
# they call in zvue and the C library, not the kernel) are divided by the
# number of calls.
#
#   sudo bench/callgrind_bench.sh
#
# Environment:
#   ZV_CG_WRITE_MB   MiB written with dd bs=1M conv=fsync (default 64)
#   ZV_CG_READS      number of fio 4 KiB random reads (default 5000)
#   ZV_BENCH_BUILD   build directory of the non-sanitized zvue (default build/bench)
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
write_mb=${ZV_CG_WRITE_MB:-64}
reads=${ZV_CG_READS:-5000}
build=${ZV_BENCH_BUILD:-$src/build/bench}

source "$src/bench/bench_lib.sh"
[[ $(id -u) -eq 0 ]] || die "run as root (mounting needs it)"
[[ $write_mb =~ ^[1-9][0-9]*$ ]] || die "ZV_CG_WRITE_MB must be a positive number"
[[ $reads =~ ^[1-9][0-9]*$ ]] || die "ZV_CG_READS must be a positive number"
need=()
command -v valgrind >/dev/null || need+=(valgrind)
command -v fio >/dev/null || need+=(fio)
if ((${#need[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

build_zvue

work=$(mktemp -d /var/tmp/zv_cg.XXXXXX)
back=$work/back
mnt=$work/mnt
mkdir -p "$back" "$mnt"
pid=
cleanup() {
  set +e
  [[ -z $pid ]] || stop_pid "$pid" 30
  unmount_dir "$mnt"
  mounted "$mnt" || rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

dd if=/dev/urandom of="$back/rand.dat" bs=1M count=256 status=none
out=$work/callgrind.out
valgrind --tool=callgrind --callgrind-out-file="$out" \
  --toggle-collect='*xmp_write*' --toggle-collect='*xmp_read*' --toggle-collect='*xmp_getxattr*' \
  "$zvue" -q -u "$back" -m "$mnt" -r options=rw >"$work/zvue.log" 2>&1 &
pid=$!
await_mount "$mnt" 120 || { cat "$work/zvue.log" >&2; die "zvue did not mount under valgrind"; }

echo "== writing $write_mb MiB, then $reads random 4 KiB reads (load: $(cut -d' ' -f1-3 /proc/loadavg))"
dd if=/dev/zero of="$mnt/w.dat" bs=1M count="$write_mb" conv=fsync status=none
drop_caches
fio --name=randread --filename="$mnt/rand.dat" --rw=randread --bs=4k --size=256M \
  --ioengine=psync --number_ios="$reads" --numjobs=1 --invalidate=1 --output-format=terse >/dev/null

kill -TERM "$pid"
await_exit "$pid" 60 || true
pid=

# For each callback: the calls that reach it and their inclusive
# instructions (bench/callgrind_calls.py).
keep=${ZV_CG_OUT:-/var/tmp/zv_callgrind.out}
cp "$out" "$keep"
echo
python3 "$src/bench/callgrind_calls.py" "$keep" xmp_write xmp_getxattr xmp_read
