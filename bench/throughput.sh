#!/bin/bash
# Input throughput: one line without a line feed (1 GiB by default) through
# a pipe into tandrelix running bench/pause_child, against cat >/dev/null on
# the same source (bench/gen_line), for ASCII and for mixed one- to
# four-byte UTF-8, both under LC_ALL=C.UTF-8, and for ASCII under LC_ALL=C,
# where the codeset goes through iconv; runs interleaved. bench/read_floor
# stands for the reading alone: poll and read 8096 bytes at a time, nothing
# decoded. Then tandrelix's VmHWM once it has taken the whole line, with the
# pipe still open, for 1 MiB and for the full size.
#
# Environment: BENCH_RUNS (5), BENCH_THROUGHPUT_BYTES (1G), BENCH_BUILD,
# BENCH_RESULTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built "$bin_dir/gen_line" "$bin_dir/read_floor"
need cat coreutils

size=${BENCH_THROUGHPUT_BYTES:-1G}

# consume KIND SIZE READER...: key=value lines of timed_run for READER
# taking SIZE bytes of KIND from gen_line through a pipe.
consume() {
  local kind=$1 bytes=$2
  shift 2
  "$bin_dir/gen_line" "$bytes" "$kind" | "$bin_dir/timed_run" -- "$@" >/dev/null 2>"$work_dir/timed.txt"
  if [[ $(value_of "$work_dir/timed.txt" exit) != 0 ]]; then
    echo "throughput: $* failed on $kind input:" >&2
    cat "$work_dir/timed.txt" >&2
    exit 1
  fi
}

bytes_of() {
  case $1 in
    *G) echo $((${1%G} << 30)) ;; *M) echo $((${1%M} << 20)) ;; *K) echo $((${1%K} << 10)) ;; *) echo "$1" ;;
  esac
}
total=$(bytes_of "$size")

# peak_after KIND SIZE: tandrelix's VmHWM in KiB after it has read SIZE bytes
# of KIND, read from /proc while the writer still holds the pipe open.
mkfifo "$work_dir/written" "$work_dir/go"
peak_after() {
  local runner pid main_call i
  { "$bin_dir/gen_line" "$2" "$1"; echo >"$work_dir/written"; read -r _ <"$work_dir/go"; } |
    "$bin_dir/timed_run" -- "$tandrelix" "$pause_child" >/dev/null 2>"$work_dir/peak.txt" &
  runner=$!
  read -r _ <"$work_dir/written"
  pid=$(awk '{ print $1 }' "/proc/$runner/task/$runner/children")
  # The last block is in the pipe: wait until the main thread waits for more.
  for ((i = 0; i < 500; i++)); do
    read -r main_call _ <"/proc/$pid/task/$pid/syscall"
    [[ $main_call == 7 || $main_call == 271 || $main_call == 0 ]] && break
    sleep 0.01
  done
  sleep 0.1
  awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"
  echo >"$work_dir/go"
  wait "$runner"
}

readers=(cat read8096 tandrelix)
declare -A reader=([cat]=cat [read8096]="$bin_dir/read_floor -p" [tandrelix]="$tandrelix $pause_child")

for case in ascii utf8 ascii-C; do
  kind=${case%-C}
  if [[ $case == *-C ]]; then export LC_ALL=C; else export LC_ALL=C.UTF-8; fi
  declare -A times=()
  hwm_full="" hwm_small=""
  for ((run = 0; run < runs; run++)); do
    for who in $(rotate readers "$run"); do
      consume "$kind" "$size" ${reader[$who]}
      times[$who]+="$(value_of "$work_dir/timed.txt" elapsed_s) "
    done
  done
  for ((run = 0; run < 3; run++)); do
    hwm_small+="$(peak_after "$kind" 1M) "
    hwm_full+="$(peak_after "$kind" "$size") "
  done

  echo "== $kind under LC_ALL=$LC_ALL: $size in one line, $runs runs each, interleaved"
  printf '%-10s %10s %10s   %s\n' reader median_s MiB/s "per-run seconds"
  for who in "${readers[@]}"; do
    seconds=$(tr ' ' '\n' <<<"${times[$who]}" | grep . | median)
    rate=$(calc "$total / 1048576 / $seconds" %.0f)
    printf '%-10s %10s %10s   %s\n' "$who" "$seconds" "$rate" "${times[$who]}"
    record "throughput_${case}_seconds_$who" "$seconds"
    record "throughput_${case}_mib_per_s_$who" "$rate"
  done
  echo "VmHWM of tandrelix once the line is read, KiB per run: 1M: ${hwm_small} $size: ${hwm_full}"
  record "throughput_${case}_hwm_kib_1M" "$(tr ' ' '\n' <<<"$hwm_small" | grep . | median)"
  record "throughput_${case}_hwm_kib_full" "$(tr ' ' '\n' <<<"$hwm_full" | grep . | median)"
  unset times
done
record throughput_size "$size"
