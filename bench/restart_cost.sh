#!/bin/bash
# Restart cost of tandrelix against the floor (bench/floor: one thread doing
# only kill, waitpid, vfork and execvp), against the same cycle handed
# between two threads (bench/handoff_floor, the least a two-thread design
# costs) and against a plain shell loop, all restarting bench/pause_child.
# Subjects are interleaved run by run.
#
# burst:    N lines already waiting (a file as standard input); the wall time
#           until the subject exits, divided by the children it exec'd, which
#           an extra untimed run counts with perf (or strace).
# lockstep: each line written only when the previous line's child reached
#           main(); bench/lockstep_driver times line to child running.
#
# With taskset (util-linux), floor and tandrelix are also run with the
# subject and its children held on one CPU ("floor@1cpu", "tandrelix@1cpu"):
# that leaves out what wake-ups across CPUs cost and shows the supervisor's
# own share. Those runs reuse the exec counts of the free runs.
#
# Environment: BENCH_RUNS (5), BENCH_BURST_LINES (5000),
# BENCH_LOCKSTEP_CYCLES (1000), BENCH_PIN_CPU (the last one), BENCH_BUILD,
# BENCH_RESULTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built "$bin_dir/floor" "$bin_dir/handoff_floor" "$bin_dir/lockstep_driver"

burst_lines=${BENCH_BURST_LINES:-5000}
lockstep_cycles=${BENCH_LOCKSTEP_CYCLES:-1000}

subjects=(floor handoff tandrelix shell)
declare -A command=(
  [floor]="$bin_dir/floor $pause_child"
  [handoff]="$bin_dir/handoff_floor $pause_child"
  [tandrelix]="$tandrelix $pause_child"
  [shell]="bash $bench_dir/shell_loop.sh $pause_child"
)
counted=("${subjects[@]}")
if command -v taskset >/dev/null 2>&1; then
  pin_cpu=${BENCH_PIN_CPU:-$(($(nproc) - 1))}
  subjects+=(floor@1cpu tandrelix@1cpu)
  command[floor@1cpu]="taskset -c $pin_cpu ${command[floor]}"
  command[tandrelix@1cpu]="taskset -c $pin_cpu ${command[tandrelix]}"
else
  echo "(taskset is missing, Debian package util-linux: no runs held on one CPU)"
fi

input=$work_dir/burst.txt
for ((i = 0; i < burst_lines; i++)); do echo restart; done >"$input"

# execs_of SUBJECT: the children it exec'd for the burst, counted in a run of
# its own. timed_run and the subject itself are two more execs.
if perf stat -x, -e sched:sched_process_exec -o /dev/null true >/dev/null 2>&1; then
  counter=perf
else
  need strace strace
  counter=strace
  echo "(perf cannot count sched:sched_process_exec here; counting execs with strace, which slows the run)"
fi
execs_of() {
  local out=$work_dir/count.txt n
  if [[ $counter == perf ]]; then
    perf stat -x, -e sched:sched_process_exec -o "$out" -- \
      "$bin_dir/timed_run" -i "$input" -- ${command[$1]} >/dev/null 2>&1
    n=$(awk -F, '/sched_process_exec/ { print $1 }' "$out")
  else
    strace -f -qq -c -e trace=execve -o "$out" -- \
      "$bin_dir/timed_run" -i "$input" -- ${command[$1]} >/dev/null 2>&1
    n=$(awk '$NF == "execve" { print ($5 ~ /^[0-9]+$/) ? $4 - $5 : $4 }' "$out")
  fi
  echo $((n - 2))
}

echo "== burst: $burst_lines lines waiting, $runs runs per subject, interleaved"
declare -A burst_times=()
for ((run = 0; run < runs; run++)); do
  for subject in $(rotate subjects "$run"); do
    "$bin_dir/timed_run" -i "$input" -- ${command[$subject]} >/dev/null 2>"$work_dir/timed.txt"
    burst_times[$subject]+="$(value_of "$work_dir/timed.txt" elapsed_s) "
  done
done
declare -A burst_cycle_ms=() execs_counted=()
for subject in "${counted[@]}"; do execs_counted[$subject]=$(execs_of "$subject"); done
printf '%-15s %10s %8s %12s %12s\n' subject median_s execs ms/exec ms/line
for subject in "${subjects[@]}"; do
  seconds=$(tr ' ' '\n' <<<"${burst_times[$subject]}" | grep . | median)
  execs=${execs_counted[${subject%@1cpu}]}
  per_exec=$(calc "1000 * $seconds / ($execs > 0 ? $execs : 1)" %.4f)
  per_line=$(calc "1000 * $seconds / $burst_lines" %.4f)
  burst_cycle_ms[$subject]=$per_exec
  printf '%-15s %10s %8s %12s %12s\n' "$subject" "$seconds" "$execs" "$per_exec" "$per_line"
  record "burst_seconds_$subject" "$seconds"
  record "burst_execs_$subject" "$execs"
  record "burst_ms_per_exec_$subject" "$per_exec"
  record "burst_ms_per_line_$subject" "$per_line"
done
record burst_lines "$burst_lines"
echo "tandrelix/floor per exec: $(calc "${burst_cycle_ms[tandrelix]} / ${burst_cycle_ms[floor]}")," \
  "handoff/floor: $(calc "${burst_cycle_ms[handoff]} / ${burst_cycle_ms[floor]}")"
if [[ -n ${burst_cycle_ms[tandrelix@1cpu]:-} ]]; then
  echo "on one CPU: $(calc "${burst_cycle_ms[tandrelix@1cpu]} / ${burst_cycle_ms[floor@1cpu]}")"
fi

echo "== lockstep: $lockstep_cycles cycles per run, $runs runs per subject, interleaved"
declare -A lock_medians=() lock_means=()
for ((run = 0; run < runs; run++)); do
  for subject in $(rotate subjects "$run"); do
    "$bin_dir/lockstep_driver" -n "$lockstep_cycles" -- ${command[$subject]} >"$work_dir/lockstep.txt" </dev/null
    lock_medians[$subject]+="$(value_of "$work_dir/lockstep.txt" median_us) "
    lock_means[$subject]+="$(value_of "$work_dir/lockstep.txt" mean_us) "
  done
done
printf '%-15s %12s %12s   %s\n' subject median_us mean_us "per-run medians"
for subject in "${subjects[@]}"; do
  med=$(tr ' ' '\n' <<<"${lock_medians[$subject]}" | grep . | median)
  mean=$(tr ' ' '\n' <<<"${lock_means[$subject]}" | grep . | median)
  printf '%-15s %12s %12s   %s\n' "$subject" "$med" "$mean" "${lock_medians[$subject]}"
  record "lockstep_median_us_$subject" "$med"
  record "lockstep_mean_us_$subject" "$mean"
done
