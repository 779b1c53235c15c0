#!/bin/bash
# Builds tandrelix and the benchmarks in build/bench (Release), runs every
# benchmark and prints a summary: each timing as a ratio to its reference,
# and the promises of the design (idle, memory) judged against what they promise.
# bench/README.md says what each reference is and why it is the one to compare with.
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
row() { printf '%-34s %9s %26s %6s  %s\n' "$@"; }
# timing LABEL KEY_PREFIX KEY_SUFFIX REFERENCE...: tandrelix against each
# reference that was measured, one line each; the first line has the label.
timing() {
  local label=$1 prefix=$2 suffix=$3 t ref name first=1
  shift 3
  t=$(get "${prefix}tandrelix$suffix")
  for ref; do
    [[ -n ${r[$prefix$ref$suffix]:-} ]] || continue
    case $ref in
      floor) name="floor" ;; handoff) name="two-thread floor" ;; read8096) name="8096-byte read floor" ;;
      cat) name="cat" ;; shell) name="shell loop" ;;
    esac
    if ((first)); then
      row "$label" "$t" "$(get "$prefix$ref$suffix") $name" "$(ratio "$t" "$(get "$prefix$ref$suffix")")"
      first=0
    else
      row "" "" "$(get "$prefix$ref$suffix") $name" "$(ratio "$t" "$(get "$prefix$ref$suffix")")"
    fi
  done
}

restarts=$(get memory_restarts)
echo
echo "================================== summary =================================="
echo "Timings: tandrelix against each reference, as a ratio (lower is better for"
echo "times, higher for MiB/s); no verdicts, bench/README.md says what each ratio shows."
echo
row measurement tandrelix reference ratio
timing "burst, ms per restart" burst_ms_per_exec_ "" floor handoff
timing "  the same, on one CPU" burst_ms_per_exec_ @1cpu floor
row "  shell loop, ms per line" "" "$(get burst_ms_per_line_shell) shell loop" \
  "$(ratio "$(get burst_ms_per_exec_tandrelix)" "$(get burst_ms_per_line_shell)")" \
  "$(get burst_execs_shell) of $(get burst_lines) lines got an exec"
row "  two-thread floor / floor" "" "" "$(ratio "$(get burst_ms_per_exec_handoff)" "$(get burst_ms_per_exec_floor)")" \
  "what handing each cycle over costs by itself"
timing "lockstep, median us" lockstep_median_us_ "" floor handoff shell
timing "  mean us" lockstep_mean_us_ "" floor handoff
timing "  median us, on one CPU" lockstep_median_us_ @1cpu floor
row "  two-thread floor / floor" "" "" "$(ratio "$(get lockstep_median_us_handoff)" "$(get lockstep_median_us_floor)")" ""
for kind in ascii utf8 ascii-C; do
  case $kind in
    ascii) label="input, $(get throughput_size) line ASCII, MiB/s" ;;
    utf8) label="input, mixed UTF-8, MiB/s" ;;
    ascii-C) label="input, ASCII, LC_ALL=C (iconv)" ;;
  esac
  timing "$label" "throughput_${kind}_mib_per_s_" "" read8096 cat
done
row "micro: decode ASCII, MiB/s" "$(get micro_Utf8DecodeAscii_mib_per_s)" "" "" \
  "with line-feed scan: $(get micro_Utf8DecodeAndScanAscii_mib_per_s)"
row "micro: decode mixed UTF-8, MiB/s" "$(get micro_Utf8DecodeMixed_mib_per_s)" "" "" \
  "with line-feed scan: $(get micro_Utf8DecodeAndScanMixed_mib_per_s)"
row "micro: mailbox round trip, ns" "$(get micro_MailboxPingPong_ns_per_item)" "" "" \
  "as interrupt target: $(get micro_MailboxPingPongAsInterruptTarget_ns_per_item)"

echo
echo "Promises of the design, judged (bench/README.md says why each limit):"
echo
row promise tandrelix expected verdict
declare -A idle_label=([cpu_ns]="CPU ns" [ticks]="CPU ticks" [context_switches]="switches"
  [syscalls]="system calls" [timed_waits]="timed waits")
for key in cpu_ns ticks context_switches syscalls timed_waits; do
  row "idle, ${idle_label[$key]} ($(get idle_threads) thr.)" "$(get "idle_$key")" "0" \
    "$(verdict "$(get "idle_$key")" "==" 0)"
done
for kind in ascii utf8 ascii-C; do
  # Runs differ by a few pages whatever the size (which thread comes
  # first decides what code and stack get touched): same means within 16 KiB.
  full=$(get "throughput_${kind}_hwm_kib_full")
  small=$(get "throughput_${kind}_hwm_kib_1M")
  row "VmHWM KiB, $(get throughput_size) $kind line" "$full" "$small at 1M, ±16" \
    "$(verdict "$([[ $full == \? || $small == \? ]] && echo \? || calc "($full - $small) * ($full - $small)" %.0f)" "<=" 256)"
done
for variant in as-built dynamic static-libstdcxx; do
  row "memory growth KiB, $variant" "$(get "memory_growth_kib_$variant")" "<= 64" \
    "$(verdict "$(get "memory_growth_kib_$variant")" "<=" 64)" \
    "VmHWM $(get "memory_hwm_kib_10_$variant") KiB at 10 restarts, $(get "memory_hwm_kib_${restarts}_$variant") at $restarts"
done
echo "(medians of ${BENCH_RUNS:-5} interleaved runs; every figure is in $BENCH_RESULTS)"
