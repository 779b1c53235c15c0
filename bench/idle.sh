#!/bin/bash
# Idle cost: tandrelix with a running child and an open, silent standard
# input. Over a few seconds it should use no CPU time, switch no context and
# make no system call, with every thread in a wait without a time-out.
#
# Reads /proc/<pid>/task/*/{stat,schedstat,status,syscall}, then attaches
# strace -f -c for a few seconds. Environment: BENCH_IDLE_SECONDS (5),
# BENCH_STRACE_SECONDS (3), BENCH_BUILD, BENCH_RESULTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need strace strace
need timeout coreutils

idle_seconds=${BENCH_IDLE_SECONDS:-5}
strace_seconds=${BENCH_STRACE_SECONDS:-3}

mkfifo "$work_dir/in" "$work_dir/ready"
# Opened read-write, so neither open waits for the other side; the script
# holds standard input open and writes nothing.
exec {input}<>"$work_dir/in" {ready}<>"$work_dir/ready"
# The write end stays with the script alone, or the end of input never comes.
BENCH_READY_FD=$ready "$bin_dir/timed_run" -- "$tandrelix" "$pause_child" \
  <"$work_dir/in" >/dev/null 2>"$work_dir/timed.txt" {input}>&- &
runner=$!
finish() {
  exec {input}>&-  # end of input: tandrelix exits and timed_run kills the child
  wait "$runner" || true
}
trap 'finish; rm -rf "$work_dir"' EXIT

if ! read -r -N 1 -t 10 -u "$ready" _; then
  echo "idle: the child did not start" >&2
  exit 1
fi
pid=""
for ((i = 0; i < 100; i++)); do
  pid=$(cat "/proc/$runner/task/$runner/children" 2>/dev/null | awk '{ print $1 }')
  [[ -z $pid ]] || break
  sleep 0.01
done
sleep 0.5  # let the main thread reach its wait for input

# One line per thread: tid comm on-cpu-ns ticks voluntary nonvoluntary.
snapshot() {
  local task tid
  for task in /proc/"$pid"/task/*; do
    tid=${task##*/}
    awk -v tid="$tid" -v comm="$(cat "$task/comm")" '
      FILENAME ~ /schedstat$/ { ns = $1 }
      FILENAME ~ /\/stat$/ { sub(/.*\) /, ""); ticks = $12 + $13 }
      FILENAME ~ /status$/ && /^voluntary_ctxt/ { vol = $2 }
      FILENAME ~ /status$/ && /^nonvoluntary_ctxt/ { nonvol = $2 }
      END { print tid, comm, ns, ticks, vol, nonvol }' \
      "$task/schedstat" "$task/stat" "$task/status"
  done
}

# What a thread waits in, from /proc/<pid>/task/<tid>/syscall (x86-64
# numbers), and whether that wait has a time-out.
describe_wait() {
  local nr a0 a1 a2 a3 rest
  read -r nr a0 a1 a2 a3 rest <"/proc/$pid/task/$1/syscall" || true
  case $nr in
    running) echo "running -" ;;
    0) echo "read untimed" ;;
    7) (( (a2 & 0xffffffff) == 0xffffffff )) && echo "poll untimed" || echo "poll timeout=$((a2 & 0xffffffff))ms" ;;
    271) (( a2 == 0 )) && echo "ppoll untimed" || echo "ppoll timed" ;;
    202) (( a3 == 0 )) && echo "futex untimed" || echo "futex timed" ;;
    247) echo "waitid untimed" ;;
    61) echo "wait4 untimed" ;;
    *) echo "syscall-$nr ?" ;;
  esac
}

before=$(snapshot)
sleep "$idle_seconds"
after=$(snapshot)

echo "== idle: $idle_seconds s with a running child and silent standard input (pid $pid)"
printf '%-8s %-12s %-8s %-8s %10s %6s %6s %8s\n' tid comm wait in cpu_ns ticks vol nonvol
total_ns=0 total_ticks=0 total_switches=0 timed_waits=0
while read -r tid comm ns ticks vol nonvol; do
  read -r _ _ ns0 ticks0 vol0 nonvol0 < <(grep "^$tid " <<<"$before") || continue
  wait_desc=$(describe_wait "$tid")
  printf '%-8s %-12s %-8s %-8s %10s %6s %6s %8s\n' "$tid" "$comm" $wait_desc \
    $((ns - ns0)) $((ticks - ticks0)) $((vol - vol0)) $((nonvol - nonvol0))
  total_ns=$((total_ns + ns - ns0))
  total_ticks=$((total_ticks + ticks - ticks0))
  total_switches=$((total_switches + vol - vol0 + nonvol - nonvol0))
  [[ $wait_desc == *untimed ]] || timed_waits=$((timed_waits + 1))
done <<<"$after"
threads=$(wc -l <<<"$after")

# strace's attach interrupts each blocked call, which the kernel restarts:
# those show as restart_syscall (or the call itself once) and are the
# tracer's doing. Anything else is the program's.
timeout -s INT "$strace_seconds" strace -f -c -q -p "$pid" -o "$work_dir/strace.txt" 2>/dev/null || true
echo "== strace -f -c -p $pid for $strace_seconds s"
if [[ -s $work_dir/strace.txt ]]; then cat "$work_dir/strace.txt"; else echo "(no system call recorded)"; fi
syscalls=$(awk '$NF != "syscall" && $NF != "total" && $NF !~ /^-/ && $4 ~ /^[0-9]+$/ { n += $4 } END { print n + 0 }' "$work_dir/strace.txt")

echo "threads=$threads cpu_ns=$total_ns ticks=$total_ticks context_switches=$total_switches timed_or_running_threads=$timed_waits syscalls_under_strace=$syscalls"
record idle_threads "$threads"
record idle_cpu_ns "$total_ns"
record idle_ticks "$total_ticks"
record idle_context_switches "$total_switches"
record idle_timed_waits "$timed_waits"
record idle_syscalls "$syscalls"
