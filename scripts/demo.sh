#!/usr/bin/env bash
# make demo: the main job of a host, against two simulated PDUs. pductl starts the service on a
# free loopback port, pdusim connects two devices, and pductl lists them, switches outlets, reads
# them back, shows telemetry and waits for a warning. Exits non-zero when a step fails.
set -euo pipefail
build=${1:-build}
pductl="$build/tools/pductl/pductl"
pdusim="$build/tools/pdusim/pdusim"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The credentials the simulated devices log in with; made up for this run.
export PDULINK_DEVICE_USER=demo
PDULINK_DEVICE_PASSWORD=$(python3 -c 'import secrets; print(secrets.token_hex(8))')
export PDULINK_DEVICE_PASSWORD

script=$(mktemp)
trap 'rm -f "$script"; [ -n "${sim:-}" ] && kill "$sim" 2>/dev/null; wait 2>/dev/null || true' EXIT
cat > "$script" <<'STEPS'
echo == 1. waiting for two simulated PDUs to log in
wait dev-0001 15
wait dev-0002 15
echo == 2. the online devices
list
echo == 3. outlets 1 and 3 of dev-0001 on, outlet 2 off
on dev-0001 1,3
off dev-0001 2
echo == 4. the outlet states read back
states dev-0001
echo == 5. telemetry of dev-0001
telemetry dev-0001
echo == 6. following dev-0001 until its report and a warning arrive
follow dev-0001 2 15
echo == done
quit
STEPS

echo "pdulink demo on 127.0.0.1:$port"
"$pdusim" --port "$port" --count 2 --sensor --warn-every 1 --reconnect --duration 60 --quiet \
    < /dev/null &
sim=$!
"$pductl" --port "$port" --script "$script"
