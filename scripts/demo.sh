#!/usr/bin/env bash
# make demo, in two parts, each against simulated PDUs on loopback:
#   1. the library's main job: pductl starts the service on a port the system chooses, pdusim connects two
#      devices, and pductl lists them, switches outlets, reads them back, shows telemetry and
#      waits for a warning;
#   2. the service: pdulinkd with three devices, driven over HTTP by pductl --server and curl:
#      listing, switching, a power cycle, telemetry and /metrics.
# Exits non-zero when a step fails.
set -euo pipefail
build=${1:-build}
pductl="$build/tools/pductl/pductl"
pdusim="$build/tools/pdusim/pdusim"
pdulinkd="$build/daemon/pdulinkd"

# The credentials the simulated devices log in with; made up for this run.
export PDULINK_DEVICE_USER=demo
PDULINK_DEVICE_PASSWORD=$(python3 -c 'import secrets; print(secrets.token_hex(8))')
export PDULINK_DEVICE_PASSWORD

script=$(mktemp)
work=$(mktemp -d)
# shellcheck source=process-groups.sh
source "$(dirname "${BASH_SOURCE[0]}")/process-groups.sh"
cleanup() {
  stop_started
  rm -rf "$script" "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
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

# pductl is the library's host here. It starts the service on a port the system chooses and
# names it on standard error; the devices dial that port once it is known.
start_group "$pductl" --port 0 --script "$script" 2> "$work/pductl.err" < /dev/null
host=$!
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^pductl: listening on port \([0-9]*\)$/\1/p' "$work/pductl.err")
  if [ -n "$port" ] || ! kill -0 "$host" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "pductl did not start:" >&2
  cat "$work/pductl.err" >&2
  exit 1
fi
echo "pdulink demo on 127.0.0.1:$port"
start_group "$pdusim" --port "$port" --count 2 --sensor --warn-every 1 --reconnect \
    --duration 60 --quiet < /dev/null
sim=$!
rc=0
wait "$host" || rc=$?
cat "$work/pductl.err" >&2
stop_group "$sim"
[ "$rc" -eq 0 ] || exit "$rc"

echo
echo "== pdulinkd: the service, with three simulated PDUs"
# A token made for this run; the config keeps only its hash.
tokens=$("$pdulinkd" --hash-token)
token=$(sed -n 's/^token: *//p' <<<"$tokens")
hash=$(sed -n 's/^sha256: *//p' <<<"$tokens")
echo "$PDULINK_DEVICE_PASSWORD" > "$work/device-password"
cat > "$work/pdulinkd.toml" <<CONFIG
[devices]
port = 0
user = "$PDULINK_DEVICE_USER"
password_file = "device-password"

[http]
listen = "127.0.0.1:0"

[telemetry]
interval_s = 5

[[tokens]]
name = "demo"
role = "admin"
sha256 = "$hash"

[[outlets]]
device = "dev-0001"
outlet = 3
name = "db-1"
CONFIG
"$pdulinkd" --check-config "$work/pdulinkd.toml"
# Port 0 for devices and HTTP: pdulinkd binds what the system gives and names it in its
# ready file once it serves.
ready=$work/ready.json
start_group "$pdulinkd" --config "$work/pdulinkd.toml" --ready-file "$ready" \
    2> "$work/pdulinkd.log" < /dev/null
daemon=$!
for _ in $(seq 200); do
  if [ -e "$ready" ] || ! kill -0 "$daemon" 2>/dev/null; then break; fi
  sleep 0.1
done
if [ ! -e "$ready" ]; then
  echo "pdulinkd did not start:" >&2
  cat "$work/pdulinkd.log" >&2
  exit 1
fi
read -r http_port device_port < <(python3 -c '
import json, sys
bound = json.load(open(sys.argv[1]))
print(bound["http"][0]["port"], bound["devices"]["port"])' "$ready")
url="http://127.0.0.1:$http_port"
start_group "$pdusim" --port "$device_port" --count 3 --sensor --duration 60 --quiet < /dev/null
export PDULINK_SERVER=$url PDULINK_TOKEN=$token
auth="Authorization: Bearer $token"

echo "== 1. pductl --server $url: wait, list, switch, read back, cycle, telemetry"
"$pductl" "wait dev-0001 15; wait dev-0002 15; wait dev-0003 15; list; on dev-0001 1,3; off dev-0001 2; states dev-0001; cycle dev-0001 3 1; telemetry dev-0002"
echo "== 2. curl: the device list"
curl -sf -H "$auth" "$url/api/v1/devices"; echo
echo "== 3. curl: outlet 5 of dev-0002 on, answered once the device confirmed"
curl -sf -H "$auth" -X POST -d '{"state":"on"}' "$url/api/v1/devices/dev-0002/outlets/5/power"; echo
echo "== 4. curl: its outlets"
curl -sf -H "$auth" "$url/api/v1/devices/dev-0002/outlets"; echo
echo "== 5. curl: /metrics, the outlets of dev-0001"
curl -sf -H "$auth" "$url/metrics" | grep '^pdu_outlet_on{device="dev-0001"'
echo "== 6. curl: the audit"
curl -sf -H "$auth" "$url/api/v1/audit?limit=3"; echo
kill "$daemon"
wait "$daemon"
echo "== done: pdulinkd stopped cleanly"
