#!/usr/bin/env bash
# make test-stress: the suite as `make test` runs it (all but the soak) beside tests/stress/load.py,
# which keeps every core busy and about 15,000 sockets in TIME_WAIT on 127.0.0.1. The suite starts
# once the load holds that count (at most a minute in); the load is stopped when the suite ends or
# this script exits any other way, and ends by itself after 20 minutes.
#   tests/stress/run.sh <build dir> <ctest jobs>
set -euo pipefail
build=$1
jobs=$2
here=$(cd "$(dirname "$0")" && pwd)
cap_sec=1200
ready_wait_tenths=900

workdir=$(mktemp -d)
load_pid=
stop_load() {
  if [[ -n $load_pid ]]; then
    kill -TERM "$load_pid" 2>/dev/null || true
    wait "$load_pid" || true
    load_pid=
  fi
  rm -rf "$workdir"
}
trap stop_load EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

python3 "$here/load.py" --seconds "$cap_sec" --time-wait 15000 --cores "$(nproc)" \
  --ready-file "$workdir/ready" &
load_pid=$!
for ((tenth = 0; tenth < ready_wait_tenths; ++tenth)); do
  [[ -e $workdir/ready ]] && break
  if ! kill -0 "$load_pid" 2>/dev/null; then
    echo "test-stress: the load ended before it was ready" >&2
    exit 1
  fi
  sleep 0.1
done
[[ -e $workdir/ready ]] || { echo "test-stress: the load was not ready in time" >&2; exit 1; }

started=$SECONDS
status=0
ctest --test-dir "$build" -j "$jobs" --output-on-failure -LE soak || status=$?
echo "test-stress: the suite took $((SECONDS - started)) s under load (ctest status $status)"
stop_load
exit "$status"
