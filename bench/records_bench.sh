#!/usr/bin/env bash
# The request road with the binary-record outputs on and off: a local
# directory mounted through zvue, the same work measured with a plain
# configuration and with one that writes every log record into a ".pcap" log
# file and sends records to a UDP collector on 127.0.0.1, at the default
# level (info) and at "verb" (one log line, so one record, per FUSE call).
# Besides the wall time it shows the CPU time of the zvue process for the
# same work, which a loaded machine disturbs far less.
#
#   sudo bench/records_bench.sh
#
# Environment:
#   ZV_BENCH_MB      size of the sequential write in MiB (default 256)
#   ZV_BENCH_FILES   number of small files (default 5000)
#   ZV_BENCH_ROUNDS  rounds per configuration, alternating (default 5; the median counts)
#   ZV_BENCH_BUILD   build directory of the non-sanitized zvue (default build/bench)
set -euo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mb=${ZV_BENCH_MB:-256}
files=${ZV_BENCH_FILES:-5000}
rounds=${ZV_BENCH_ROUNDS:-5}
build=${ZV_BENCH_BUILD:-$src/build/bench}

source "$src/bench/bench_lib.sh"
[[ $(id -u) -eq 0 ]] || die "run as root (mounting needs it)"
[[ -e /dev/fuse ]] || die "no /dev/fuse"
command -v python3 >/dev/null || die "python3 is missing"

build_zvue

work=$(mktemp -d /var/tmp/zv_records_bench.XXXXXX)
back=$work/back
mnt=$work/mnt
mkdir -p "$back" "$mnt"
zvue_pid=
sink_pid=

unmount() {
  [[ -z $zvue_pid ]] || stop_pid "$zvue_pid" 10
  zvue_pid=
  unmount_dir "$mnt"
}

cleanup() {
  set +e
  unmount
  [[ -n $sink_pid ]] && kill "$sink_pid" 2>/dev/null
  mounted "$mnt" || rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A UDP collector that only drains what it receives.
port_file=$work/sink.port
python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0))
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
while True:
    s.recv(65536)
' "$port_file" &
sink_pid=$!
for _ in $(seq 100); do [[ -s $port_file ]] && break; sleep 0.05; done
port=$(cat "$port_file")

write_ini() {  # FILE LEVEL RECORDS(0|1)
  {
    echo "[log]"
    echo "level = $2"
    if (($3)); then
      echo "bsvlog = udp://127.0.0.1:$port"
      echo "file = $work/records.pcap"
      echo "file_size = 16m"
    fi
  } >"$1"
}

mount_with() {  # INI
  "$zvue" -q -c "$1" -u "$back" -m "$mnt" -r "options=rw" >"$work/zvue.log" 2>&1 &
  zvue_pid=$!
  await_mount "$mnt" 30 && return 0
  cat "$work/zvue.log" >&2
  die "zvue did not mount"
}

hz=$(getconf CLK_TCK)
# cpu_of T0: the seconds of CPU time of the zvue process since T0 ticks.
cpu_of() { awk -v a="$1" -v b="$(cpu_ticks "$zvue_pid")" -v hz="$hz" 'BEGIN { printf "%.4f", (b - a) / hz }'; }

small_files() {
  local t0 t1 c0
  mkdir -p "$mnt/small"
  c0=$(cpu_ticks "$zvue_pid")
  t0=$(now)
  small_files_work "$mnt/small" "$files"
  t1=$(now)
  echo "$(cpu_of "$c0")" >"$work/cpu"
  rmdir "$mnt/small"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

seq_write() {
  local t0 t1 c0
  c0=$(cpu_ticks "$zvue_pid")
  t0=$(now)
  dd if=/dev/zero of="$mnt/seq.dat" bs=1M count="$mb" conv=fsync status=none
  t1=$(now)
  echo "$(cpu_of "$c0")" >"$work/cpu"
  rm -f "$mnt/seq.dat"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }'
}

declare -A res
for level in info verb; do
  for ((r = 0; r < rounds; r++)); do
    for rec in 0 1; do
      write_ini "$work/zvue_$rec.ini" "$level" "$rec"
      rm -f "$work/records.pcap"
      mount_with "$work/zvue_$rec.ini"
      res[$level,$rec,small]+="$(small_files) "
      res[$level,$rec,small_cpu]+="$(cat "$work/cpu") "
      res[$level,$rec,seq]+="$(seq_write) "
      res[$level,$rec,seq_cpu]+="$(cat "$work/cpu") "
      unmount
      if ((rec)) && [[ $level == verb ]] && [[ ! -s $work/records.pcap ]]; then
        die "no records were written into $work/records.pcap"
      fi
    done
  done
done

echo
printf '%-6s %-40s %-9s %12s %12s %8s\n' "level" "work (median of $rounds, seconds)" "time" "records off" "records on" "on/off"
for level in info verb; do
  for w in small seq; do
    label=$([[ $w == small ]] && echo "create+stat+unlink of $files files" || echo "sequential write $mb MiB (fsync)")
    for kind in wall cpu; do
      key=$w
      [[ $kind == cpu ]] && key=${w}_cpu
      off=$(median <<<"${res[$level,0,$key]}")
      on=$(median <<<"${res[$level,1,$key]}")
      awk -v l="$level" -v w="$label" -v k="$kind" -v a="$off" -v b="$on" \
        'BEGIN { printf "%-6s %-40s %-9s %12.3f %12.3f %8.3f\n", l, w, (k == "cpu" ? "zvue cpu" : "wall"), a, b, (a > 0 ? b / a : 0) }'
    done
  done
done
