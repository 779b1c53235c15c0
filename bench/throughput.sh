#!/bin/bash
# Input throughput: one line without a line feed (1 GiB by default) through
# a pipe into tandrelix running bench/pause_child, against cat >/dev/null on
# the same source (bench/gen_line), for ASCII and for mixed one- to
# four-byte UTF-8, both under LC_ALL=C.UTF-8; runs interleaved. Then the
# peak memory (VmHWM at exit) for 1 MiB and for the full size.
#
# Environment: BENCH_RUNS (5), BENCH_THROUGHPUT_BYTES (1G), BENCH_BUILD,
# BENCH_RESULTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built "$bin_dir/gen_line"
need cat coreutils

size=${BENCH_THROUGHPUT_BYTES:-1G}
export LC_ALL=C.UTF-8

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

readers=(cat tandrelix)
declare -A reader=([cat]=cat [tandrelix]="$tandrelix $pause_child")

for kind in ascii utf8; do
  declare -A times=()
  for ((run = 0; run < runs; run++)); do
    for who in $(rotate readers "$run"); do
      consume "$kind" "$size" ${reader[$who]}
      times[$who]+="$(value_of "$work_dir/timed.txt" elapsed_s) "
      [[ $who == tandrelix ]] && hwm_full=$(value_of "$work_dir/timed.txt" maxrss_kib)
    done
  done
  consume "$kind" 1M ${reader[tandrelix]}
  hwm_small=$(value_of "$work_dir/timed.txt" maxrss_kib)

  echo "== $kind: $size in one line, $runs runs each, interleaved"
  printf '%-10s %10s %10s   %s\n' reader median_s MiB/s "per-run seconds"
  for who in "${readers[@]}"; do
    seconds=$(tr ' ' '\n' <<<"${times[$who]}" | grep . | median)
    rate=$(calc "$total / 1048576 / $seconds" %.0f)
    printf '%-10s %10s %10s   %s\n' "$who" "$seconds" "$rate" "${times[$who]}"
    record "throughput_${kind}_seconds_$who" "$seconds"
    record "throughput_${kind}_mib_per_s_$who" "$rate"
  done
  echo "peak memory of tandrelix: ${hwm_small} KiB for 1M, ${hwm_full} KiB for $size"
  record "throughput_${kind}_hwm_kib_1M" "$hwm_small"
  record "throughput_${kind}_hwm_kib_full" "$hwm_full"
  unset times
done
record throughput_size "$size"
