#!/usr/bin/env bash
# Installs the Debian packages that building and testing pdulink needs, skipping those already
# present, so that a fresh machine needs nothing by hand. Uses sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config dpkg-dev
  libpoco-dev libjsoncpp-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev
  python3
  # pdulinkd: configuration, HTTPS, systemd readiness; its tests use curl, openssl and a real
  # Prometheus server
  libtomlplusplus-dev libsystemd-dev libssl-dev openssl curl prometheus
  # pdulinkd's state on one node: audit, jobs, history
  libsqlite3-dev
  # the dashboard: Chart.js from Debian, tested in headless Chromium through Selenium
  libjs-chart.js chromium chromium-driver python3-selenium
  # the cluster: NATS client library and server
  libnats-dev nats-server
  # the HTTP front benchmark's candidates (bench/http; one that is missing is skipped)
  libmicrohttpd-dev libboost-dev libevent-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
