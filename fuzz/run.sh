#!/usr/bin/env bash
# Runs every fuzz target of a clang build for a bounded time each, from the seed corpora under
# fuzz/corpus/<target> (read only) and a working corpus that grows in <build>/fuzz-corpus/<target>.
# Fails on the first crash, leak, timeout or sanitizer report; the input that caused it is kept as
# <build>/fuzz-artifacts/<target>-crash-... (rerun it with: <build>/fuzz/fuzz_<target> <file>).
# A target's tokens are fuzz/<target>.dict, or the device protocol's fuzz/frames.dict.
#   fuzz/run.sh build-fuzz 60        # as CI runs it
#   fuzz/run.sh build-fuzz 3600 connection
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
seconds=${2:-60}
shift 2 || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] ||
  targets=(parse_package splitstring parse_warnning identity connection cluster_codec request_body
    config)

for target in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$target"
  [ -x "$bin" ] || { echo "fuzz: $bin not built, skipped"; continue; }
  dict=fuzz/$target.dict
  [ -f "$dict" ] || dict=fuzz/frames.dict
  mkdir -p "$build/fuzz-corpus/$target" "$build/fuzz-artifacts"
  # A target with a dictionary of its own (fuzz/<target>.dict) uses it, the others the frames'.
  dict=fuzz/frames.dict
  [ -f "fuzz/$target.dict" ] && dict="fuzz/$target.dict"
  echo "fuzz: $target for ${seconds}s"
  "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=12000 \
    -dict="$dict" -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-artifacts/$target-" \
    "$build/fuzz-corpus/$target" "fuzz/corpus/$target" 2>"$build/fuzz-$target.log" ||
    { tail -60 "$build/fuzz-$target.log"; echo "fuzz: $target FAILED"; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$build/fuzz-$target.log" || true
done
