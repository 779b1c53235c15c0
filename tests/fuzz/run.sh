#!/usr/bin/env bash
# Runs a libFuzzer target for a bounded time from the seed corpus here, and
# fails when it finds a crash, a sanitizer report or a hang.
#
#   tests/fuzz/run.sh BINARY SECONDS
#
# The corpus is copied into a temporary folder, so the run adds nothing to
# the tree; the inputs it found are thrown away with that folder when the run
# passes. When it fails, the folder is kept and its path printed: the input
# that failed is there as crash-*, timeout-* or oom-*, and replays with
# `BINARY FILE`. Extra libFuzzer flags may follow in FUZZ_FLAGS, for
# example FUZZ_FLAGS='-jobs=4 -workers=4'.
set -euo pipefail

if [[ $# -ne 2 || ! -x $1 || ! $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 BINARY SECONDS" >&2
  exit 2
fi
binary=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
seconds=$2
corpus_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/corpus

work=$(mktemp -d "${TMPDIR:-/tmp}/tandrelix-fuzz.XXXXXX")
mkdir "$work/corpus"
cp "$corpus_dir"/* "$work/corpus/"

# -max_len: the decoder holds at most one sequence of four bytes, takes ASCII
# sixteen bytes at a time and is given at most 63 characters of room, so
# every path it has shows in far fewer than 1024 bytes; longer inputs only
# slow each execution down. -timeout: one input taking seconds is a hang.
status=0
(cd "$work" && "$binary" -max_total_time="$seconds" -max_len=1024 -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" ${FUZZ_FLAGS:-} corpus) >"$work/fuzz.log" 2>&1 || status=$?

grep -E '^(#[0-9]+[[:space:]]+DONE|stat::(number_of_executed_units|average_exec_per_sec|new_units_added))' \
  "$work/fuzz.log" || true
if [[ $status -ne 0 ]]; then
  tail -n 40 "$work/fuzz.log" >&2
  echo "fuzz: $(basename "$binary") failed (status $status); the log and the failing input are in $work" >&2
  exit 1
fi
rm -rf "$work"
echo "fuzz: $(basename "$binary"): no failure in $seconds s"
