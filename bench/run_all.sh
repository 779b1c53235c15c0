#!/bin/bash
# Builds tandrelix and the benchmarks in build/bench (Release), runs every
# benchmark and prints a summary table with medians, ratios and targets.
#
#   bench/run_all.sh
#
# Needs bash, cmake, ninja, a C and a C++ compiler, strace, file, perf
# (counting execs; strace stands in, slower) and libbenchmark-dev; taskset
# is used when there. Each script here also runs alone against an existing
# build: restart_cost.sh, idle.sh, throughput.sh, memory.sh, micro.sh.
# Environment: BENCH_RUNS (5) and the knobs each script names;
# BENCH_SUMMARY_ONLY=1 prints the table again from the last run's results.
set -euo pipefail
bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(dirname "$bench_dir")
export BENCH_BUILD=${BENCH_BUILD:-$repo_dir/build/bench}

need() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "run_all: $1 is missing; install the Debian package $2" >&2
    exit 1
  fi
}
need cmake cmake
need ninja ninja-build
need cc gcc
need c++ g++
need strace strace
need file file
command -v perf >/dev/null 2>&1 || echo "(perf is missing, Debian package linux-perf: execs are counted with strace)"

export BENCH_RESULTS=${BENCH_RESULTS:-$BENCH_BUILD/bench-results.txt}
if [[ -z ${BENCH_SUMMARY_ONLY:-} ]]; then
echo "== building in $BENCH_BUILD"
cmake -S "$repo_dir" -B "$BENCH_BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTANDRELIX_BENCH=ON -DTANDRELIX_TESTS=OFF >"$BENCH_BUILD.configure.log" 2>&1 ||
  { cat "$BENCH_BUILD.configure.log" >&2; exit 1; }
cmake --build "$BENCH_BUILD" >"$BENCH_BUILD.build.log" 2>&1 ||
  { tail -n 40 "$BENCH_BUILD.build.log" >&2; exit 1; }

: >"$BENCH_RESULTS"
for part in restart_cost idle throughput memory micro; do
  started=$SECONDS
  echo
  "$bench_dir/$part.sh"
  echo "($part: $((SECONDS - started)) s)"
done
fi

# ---- summary ---------------------------------------------------------------
declare -A r=()
while read -r key value; do r[$key]=$value; done <"$BENCH_RESULTS"
get() { echo "${r[$1]:-?}"; }
calc() { awk "BEGIN { printf \"${2:-%.3f}\", $1 }"; }
# verdict VALUE OP LIMIT: met or MISSED, "?" when a figure is missing.
verdict() {
  [[ $1 == \? || $3 == \? ]] && { echo "?"; return; }
  awk -v v="$1" -v l="$3" -v op="$2" 'BEGIN {
    ok = (op == "<=") ? v <= l : (op == ">=") ? v >= l : v == l
    print ok ? "met" : "MISSED" }'
}
ratio() { [[ $1 == \? || $2 == \? ]] && echo "?" || calc "$1 / $2"; }
row() { printf '%-34s %10s %16s %7s %10s  %s\n' "$@"; }

restarts=$(get memory_restarts)
echo
echo "================================ summary ================================"
row measurement tandrelix reference ratio target verdict
row "burst, ms per restart" "$(get burst_ms_per_exec_tandrelix)" "$(get burst_ms_per_exec_floor) floor" \
  "$(ratio "$(get burst_ms_per_exec_tandrelix)" "$(get burst_ms_per_exec_floor)")" "<= 1.15" \
  "$(verdict "$(ratio "$(get burst_ms_per_exec_tandrelix)" "$(get burst_ms_per_exec_floor)")" "<=" 1.15)"
if [[ -n ${r[burst_ms_per_exec_tandrelix@1cpu]:-} ]]; then
  row "  the same, on one CPU" "$(get burst_ms_per_exec_tandrelix@1cpu)" "$(get burst_ms_per_exec_floor@1cpu) floor" \
    "$(ratio "$(get burst_ms_per_exec_tandrelix@1cpu)" "$(get burst_ms_per_exec_floor@1cpu)")" "(info)" ""
fi
row "  two-thread floor, ms per restart" "$(get burst_ms_per_exec_tandrelix)" "$(get burst_ms_per_exec_handoff) handoff" \
  "$(ratio "$(get burst_ms_per_exec_tandrelix)" "$(get burst_ms_per_exec_handoff)")" "(info)" \
  "handoff/floor: $(ratio "$(get burst_ms_per_exec_handoff)" "$(get burst_ms_per_exec_floor)")"
row "  shell loop, ms per line" "" "$(get burst_ms_per_line_shell) shell" "" "(info)" \
  "$(get burst_execs_shell) of $(get burst_lines) lines got an exec"
row "lockstep, median us" "$(get lockstep_median_us_tandrelix)" "$(get lockstep_median_us_floor) floor" \
  "$(ratio "$(get lockstep_median_us_tandrelix)" "$(get lockstep_median_us_floor)")" "<= 1.10" \
  "$(verdict "$(ratio "$(get lockstep_median_us_tandrelix)" "$(get lockstep_median_us_floor)")" "<=" 1.10)"
row "  mean us" "$(get lockstep_mean_us_tandrelix)" "$(get lockstep_mean_us_floor) floor" \
  "$(ratio "$(get lockstep_mean_us_tandrelix)" "$(get lockstep_mean_us_floor)")" "(info)" ""
if [[ -n ${r[lockstep_median_us_tandrelix@1cpu]:-} ]]; then
  row "  median us, on one CPU" "$(get lockstep_median_us_tandrelix@1cpu)" "$(get lockstep_median_us_floor@1cpu) floor" \
    "$(ratio "$(get lockstep_median_us_tandrelix@1cpu)" "$(get lockstep_median_us_floor@1cpu)")" "(info)" ""
fi
row "  two-thread floor, median us" "$(get lockstep_median_us_tandrelix)" "$(get lockstep_median_us_handoff) handoff" \
  "$(ratio "$(get lockstep_median_us_tandrelix)" "$(get lockstep_median_us_handoff)")" "(info)" \
  "handoff/floor: $(ratio "$(get lockstep_median_us_handoff)" "$(get lockstep_median_us_floor)")"
row "  shell loop, median us" "" "$(get lockstep_median_us_shell) shell" "" "(info)" ""
declare -A idle_label=([cpu_ns]="CPU ns" [ticks]="CPU ticks" [context_switches]="switches"
  [syscalls]="system calls" [timed_waits]="timed waits")
for key in cpu_ns ticks context_switches syscalls timed_waits; do
  row "idle, ${idle_label[$key]} ($(get idle_threads) thr.)" "$(get "idle_$key")" "" "" "0" \
    "$(verdict "$(get "idle_$key")" "==" 0)"
done
for kind in ascii utf8; do
  limit=$([[ $kind == ascii ]] && echo 0.9 || echo 0.8)
  t=$(get "throughput_${kind}_mib_per_s_tandrelix")
  c=$(get "throughput_${kind}_mib_per_s_cat")
  f=$(get "throughput_${kind}_mib_per_s_read8096")
  row "throughput $kind, MiB/s" "$t" "$c cat" "$(ratio "$t" "$c")" ">= $limit" "$(verdict "$(ratio "$t" "$c")" ">=" "$limit")"
  row "  reading alone, 8096 a time" "" "$f read" "$(ratio "$f" "$c")" "(info)" "tandrelix/read: $(ratio "$t" "$f")"
  # Runs differ by a few pages whatever the size (which thread comes
  # first decides what code and stack get touched): same means within 16 KiB.
  full=$(get "throughput_${kind}_hwm_kib_full")
  small=$(get "throughput_${kind}_hwm_kib_1M")
  row "  VmHWM KiB, $(get throughput_size) vs 1M" "$full" "$small at 1M" "" "same ±16" \
    "$(verdict "$([[ $full == \? || $small == \? ]] && echo \? || calc "($full - $small) * ($full - $small)" %.0f)" "<=" 256)"
done
t=$(get throughput_ascii-C_mib_per_s_tandrelix)
c=$(get throughput_ascii-C_mib_per_s_cat)
row "  ascii, LC_ALL=C (iconv), MiB/s" "$t" "$c cat" "$(ratio "$t" "$c")" "(info)" ""
for variant in as-built dynamic static-libstdcxx; do
  row "memory $variant, KiB growth" "$(get "memory_growth_kib_$variant")" "" "" "<= 64" \
    "$(verdict "$(get "memory_growth_kib_$variant")" "<=" 64)"
  row "  VmHWM after $restarts" "$(get "memory_hwm_kib_${restarts}_$variant")" \
    "$(get "memory_hwm_kib_10_$variant") at 10" "" "<= 1536" \
    "$(verdict "$(get "memory_hwm_kib_${restarts}_$variant")" "<=" 1536)"
done
row "micro: decode ASCII, MiB/s" "$(get micro_Utf8DecodeAscii_mib_per_s)" "" "" "(info)" \
  "with line-feed scan: $(get micro_Utf8DecodeAndScanAscii_mib_per_s)"
row "micro: decode mixed UTF-8, MiB/s" "$(get micro_Utf8DecodeMixed_mib_per_s)" "" "" "(info)" \
  "with line-feed scan: $(get micro_Utf8DecodeAndScanMixed_mib_per_s)"
row "micro: mailbox round trip, ns" "$(get micro_MailboxPingPong_ns_per_item)" "" "" "(info)" \
  "as interrupt target: $(get micro_MailboxPingPongAsInterruptTarget_ns_per_item)"
echo "(medians of ${BENCH_RUNS:-5} interleaved runs; every figure is in $BENCH_RESULTS)"
