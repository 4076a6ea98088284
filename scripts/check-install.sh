#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the result as a consumer sees it: the
# files in their places, the library's SONAME link, no internal library in the CMake export,
# the installed pdulinkd (it runs and accepts the example config) and its systemd unit, and
# the example host built once through find_package and once through pkg-config, each run
# against the installed pdusim.
#   scripts/check-install.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
tmp=$(mktemp -d)
# shellcheck source=process-groups.sh
source "$(dirname "${BASH_SOURCE[0]}")/process-groups.sh"
cleanup() {
  stop_started
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"

libdir=$(dirname "$(find "$prefix" -name 'libpdulink.so' | head -n1)")
fail() { echo "check-install: $*" >&2; exit 1; }
[ -L "$libdir/libpdulink.so" ] || fail "no libpdulink.so link"
[ "$(readlink "$libdir/libpdulink.so")" = libpdulink.so.1 ] || fail "libpdulink.so does not point at the SONAME"
[ -e "$libdir/libpdulink.so.1" ] || fail "no libpdulink.so.1"
readelf -d "$libdir/libpdulink.so.1" | grep -q 'SONAME.*\[libpdulink.so.1\]' || fail "SONAME is not libpdulink.so.1"
[ -f "$prefix/include/pdulink.h" ] || fail "no header"
[ -f "$libdir/pkgconfig/pdulink.pc" ] || fail "no pdulink.pc"
[ -f "$libdir/cmake/pdulink/pdulinkConfig.cmake" ] || fail "no CMake package"
[ -x "$prefix/bin/pductl" ] || fail "no pductl"
[ -x "$prefix/bin/pdusim" ] || fail "no pdusim"
if grep -q 'pdulink_\(api\|manager\|server\|protocol\|log\)' "$libdir"/cmake/pdulink/*.cmake; then
  fail "the CMake export names an internal library"
fi
grep -q "^libdir=$libdir\$" "$libdir/pkgconfig/pdulink.pc" || fail "pdulink.pc names another libdir"
"$prefix/bin/pductl" --port 0 version 2>/dev/null | grep -q '^pdulink 1.0.0.1$' || fail "installed pductl does not run"

# The service: its binary runs, and the example config passes its check once the password
# file it names is beside it.
pdulinkd=$prefix/sbin/pdulinkd
[ -x "$pdulinkd" ] || fail "no sbin/pdulinkd"
"$pdulinkd" --help | grep -q -- '--check-config' || fail "installed pdulinkd --help does not run"
example=$prefix/share/doc/pdulink/examples/pdulinkd.toml
[ -f "$example" ] || fail "no example pdulinkd.toml"
mkdir "$tmp/etc"
cp "$example" "$tmp/etc/pdulinkd.toml"
echo example-password > "$tmp/etc/device-password"
out=$("$pdulinkd" --check-config "$tmp/etc/pdulinkd.toml" 2>&1) ||
  fail "the example config fails its check: $out"
# The unit: where the build's prefix puts the binary, a notify service of its own user; and,
# where systemd-analyze is there, valid for systemd once pointed at the binary just installed.
unit=$prefix/lib/systemd/system/pdulinkd.service
[ -f "$unit" ] || fail "no systemd unit"
[ -f "$prefix/lib/sysusers.d/pdulink.conf" ] || fail "no sysusers.d entry"
configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
for line in "ExecStart=$configured/sbin/pdulinkd --config /etc/pdulink/pdulinkd.toml" \
    "Type=notify" "Restart=on-failure" "User=pdulink" "NoNewPrivileges=yes" \
    "ProtectSystem=strict"; do
  grep -qxF "$line" "$unit" || fail "the unit lacks: $line"
done
if command -v systemd-analyze > /dev/null; then
  sed "s|^ExecStart=[^ ]*|ExecStart=$pdulinkd|" "$unit" > "$tmp/pdulinkd.service"
  out=$(systemd-analyze verify "$tmp/pdulinkd.service" 2>&1) || fail "systemd-analyze: $out"
fi

cmake -S examples -B "$tmp/example" -DCMAKE_PREFIX_PATH="$prefix" > "$tmp/example.log"
cmake --build "$tmp/example" >> "$tmp/example.log"
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c11 -Wall -Wextra -Werror examples/host.c $(pkg-config --cflags --libs pdulink) \
  -Wl,-rpath,"$(pkg-config --variable=libdir pdulink)" -o "$tmp/host-pkgconfig"

# The example host takes a port number and cannot bind 0 and tell which port it got. The
# number is picked free, and another socket may take it before the host binds it; the host
# then fails to start and runs again on another port (a few times at most).
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
export PDULINK_DEVICE_USER=ops PDULINK_DEVICE_PASSWORD=secret
for host in "$tmp/example/pdulink_host" "$tmp/host-pkgconfig"; do
  for attempt in 1 2 3 4 5; do
    port=$(free_port)
    # The host may not listen yet when the device first dials: it dials again.
    start_group "$prefix/bin/pdusim" --port "$port" --id-prefix inst --reconnect \
      --reconnect-delay 100 --duration 30 --quiet < /dev/null
    sim_pid=$!
    rc=0
    out=$("$host" "$port" 10 2>&1) || rc=$?
    stop_group "$sim_pid"
    [ "$rc" -eq 0 ] && break
    if [ "$attempt" -eq 5 ] || ! grep -q '^start: ' <<<"$out"; then fail "$host failed: $out"; fi
  done
  echo "$out" | grep -q '^inst-0001 outlets: 1=on 2=off 3=on' || fail "$host: $out"
done
echo "check-install: install tree, pdulinkd, its unit and example host OK"
