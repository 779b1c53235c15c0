#!/bin/bash
# Settled resident memory of tandrelix (VmHWM from /proc, standard input
# held open) after 10 and after 20,000 restarts, for the build as it is and
# for two other links built beside it: dynamic (-DTANDRELIX_STATIC=OFF) and
# dynamic with the C++ runtime linked in (the same plus
# -DCMAKE_EXE_LINKER_FLAGS="-static-libstdc++ -static-libgcc").
#
# Environment: BENCH_MEMORY_RESTARTS (20000), BENCH_BUILD, BENCH_RESULTS.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
need_built "$bin_dir/lockstep_driver"
need cmake cmake
need ninja ninja-build

restarts=${BENCH_MEMORY_RESTARTS:-20000}

# build_variant DIR FLAGS...: tandrelix alone, in a build directory of its
# own under the benchmark build.
build_variant() {
  local dir=$1
  shift
  cmake -S "$repo_dir" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTANDRELIX_TESTS=OFF -DTANDRELIX_BENCH=OFF "$@" >"$dir.log" 2>&1 &&
    cmake --build "$dir" --target tandrelix >>"$dir.log" 2>&1 ||
    { echo "memory: building $dir failed, see $dir.log" >&2; exit 1; }
}
build_variant "$build_dir/link-dynamic" -DTANDRELIX_STATIC=OFF
build_variant "$build_dir/link-static-libstdcxx" -DTANDRELIX_STATIC=OFF \
  "-DCMAKE_EXE_LINKER_FLAGS=-static-libstdc++ -static-libgcc"

variants=(as-built dynamic static-libstdcxx)
declare -A binary=(
  [as-built]=$tandrelix
  [dynamic]=$build_dir/link-dynamic/tandrelix
  [static-libstdcxx]=$build_dir/link-static-libstdcxx/tandrelix
)

echo "== settled memory, lockstep restarts with standard input held open"
printf '%-17s %-26s %9s %9s %9s %9s %9s\n' variant link hwm@10 hwm@$restarts growth anon file
for variant in "${variants[@]}"; do
  "$bin_dir/lockstep_driver" -n "$restarts" -m "10,$restarts" -- "${binary[$variant]}" "$pause_child" \
    >"$work_dir/memory.txt" </dev/null
  early=$(value_of "$work_dir/memory.txt" hwm_kib_after_10)
  late=$(value_of "$work_dir/memory.txt" "hwm_kib_after_$restarts")
  anon=$(value_of "$work_dir/memory.txt" "rss_anon_kib_after_$restarts")
  file=$(value_of "$work_dir/memory.txt" "rss_file_kib_after_$restarts")
  if file -b "${binary[$variant]}" | grep -q 'statically linked'; then
    link=static
  else
    link=$(ldd "${binary[$variant]}" | awk '/libstdc\+\+/ { s = 1 } END { print s ? "dynamic" : "dynamic, C++ runtime in" }')
  fi
  printf '%-17s %-26s %9s %9s %9s %9s %9s\n' "$variant" "$link" "$early" "$late" $((late - early)) "$anon" "$file"
  record "memory_hwm_kib_10_$variant" "$early"
  record "memory_hwm_kib_${restarts}_$variant" "$late"
  record "memory_growth_kib_$variant" $((late - early))
done
record memory_restarts "$restarts"
echo "(KiB; anon and file: RssAnon and RssFile after the last restart)"
