# Shared by the benchmark scripts: where things are, tool checks, results.
# Sourced, not run.

bench_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(dirname "$bench_dir")
build_dir=${BENCH_BUILD:-$repo_dir/build/bench}
bin_dir=$build_dir/bench
tandrelix=${BENCH_TANDRELIX:-$build_dir/tandrelix}
pause_child=$bin_dir/pause_child
# key value lines for run_all.sh's summary; nowhere when run alone.
results=${BENCH_RESULTS:-/dev/null}
runs=${BENCH_RUNS:-5}

# need COMMAND PACKAGE: stop with the Debian package to install.
need() {
  if ! command -v "$1" >/dev/null 2>&1; then
    echo "$(basename "$0"): $1 is missing; install the Debian package $2" >&2
    exit 1
  fi
}

need_built() {
  local file
  for file; do
    if [[ ! -x $file ]]; then
      echo "$(basename "$0"): $file is not built; run bench/run_all.sh, or build $build_dir with -DTANDRELIX_BENCH=ON" >&2
      exit 1
    fi
  done
}

record() { echo "$1 $2" >>"$results"; }

# The value of key=value in FILE.
value_of() { sed -n "s/^$2=//p" "$1" | tail -n 1; }

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) exit 1; if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# calc EXPRESSION [FORMAT]: floating-point arithmetic through awk.
calc() { awk "BEGIN { printf \"${2:-%.3f}\", $1 }"; }

# The words of ARRAY rotated left by N, so interleaved runs do not always
# start with the same subject.
rotate() {
  local -n list=$1
  local n=$(($2 % ${#list[@]}))
  echo "${list[@]:n}" "${list[@]:0:n}"
}

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/tandrelix-bench.XXXXXX")
trap 'rm -rf "$work_dir"' EXIT

need_built "$tandrelix" "$pause_child" "$bin_dir/timed_run"
