#!/usr/bin/env bash
# Runs every benchmark of a build and prints their tables as one Markdown report, also kept in
# <build>/bench/results.md. Extra arguments go to every benchmark that knows them, e.g.
#   bench/run.sh build --seconds=3 --hold=10
set -euo pipefail
build=${1:-build}
shift || true
out="$build/bench/results.md"
# Paths under <build>/bench. http/bench_http (the HTTP front's libraries, each in a process of its
# own) takes about three minutes.
benches=(bench_codec bench_roundtrip bench_callers bench_throughput bench_scale bench_log bench_attack
         http/bench_http)

# Each benchmark accepts only its own options; pass it those it declares in its --help text.
options_for() {
  local bin=$1 accepted=() arg
  local help
  help=$("$bin" --help 2>&1 || true)
  for arg in "${extra[@]}"; do
    grep -q -- "${arg%%=*} " <<<"$help" && accepted+=("$arg")
  done
  [ ${#accepted[@]} -eq 0 ] || printf '%s\n' "${accepted[@]}"
}

extra=("$@")
{
  echo "## pdulink benchmarks"
  echo
  echo "- date: $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "- machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), Linux $(uname -r)"
  echo "- command: make bench${extra:+ BENCH_ARGS=\"${extra[*]}\"}"
  for bench in "${benches[@]}"; do
    bin="$build/bench/$bench"
    [ -x "$bin" ] || continue
    mapfile -t opts < <(options_for "$bin")
    # In the build's bench directory: bench_log writes its files there.
    (cd "$build/bench" && "./$bench" "${opts[@]}")
  done
} | tee "$out"
