#!/bin/bash
# Google Benchmark micro-benchmarks: the UTF-8 decoder fed like the line feed
# (8096 bytes into 2048 characters), alone and with the search for a line
# feed, on ASCII and on mixed UTF-8; and the SingleSlotMailbox hand-over
# between two threads. Medians of BENCH_RUNS repetitions.
#
# Environment: BENCH_RUNS (5), BENCH_MICRO_MIN_TIME (0.2 s), BENCH_BUILD,
# BENCH_RESULTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
micro=$bin_dir/tandrelix_micro_bench
if [[ ! -x $micro ]]; then
  echo "micro: $micro is not built; install the Debian package libbenchmark-dev and rebuild" >&2
  exit 1
fi

"$micro" --benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true \
  --benchmark_min_time="${BENCH_MICRO_MIN_TIME:-0.2}" \
  --benchmark_out="$work_dir/micro.csv" --benchmark_out_format=csv 2>/dev/null |
  grep -E '^(-|Benchmark|.*_median )' || true
# name,iterations,real_time,cpu_time,time_unit,bytes_per_second,items_per_second,...
while IFS=, read -r name _ real _ unit bytes items _; do
  name=${name//\"/}
  [[ $name == *_median ]] || continue
  name=${name%_median}
  name=${name%/real_time}
  if [[ -n $bytes ]]; then
    record "micro_${name}_mib_per_s" "$(calc "$bytes / 1048576" %.0f)"
  fi
  if [[ -n $items ]]; then
    record "micro_${name}_ns_per_item" "$(calc "1e9 / $items" %.0f)"
  fi
done < <(sed -n '/^name,/,$p' "$work_dir/micro.csv" | tail -n +2)
