# `make package` builds a .deb with CPack from a build configured for the prefix /usr, so that
# the library lands in the multiarch directory. Its dependencies on the Poco and jsoncpp
# runtime packages are worked out by dpkg-shlibdeps from the binaries themselves.
set(PDULINK_PACKAGE_MAINTAINER "pdulink maintainers <pdulink@localhost>"
  CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pdulink)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "TCP service library for networked power distribution units, with pdulinkd and host tools")
set(CPACK_PACKAGE_DESCRIPTION
  "libpdulink runs a TCP server that networked power distribution units connect to; a host
lists the devices, switches their outlets and reads their telemetry and warnings through a
small C interface. Includes the header, pkg-config and CMake files, the command-line
host pductl and pdulinkd, the service that serves the devices over HTTP (with a systemd
unit and a web dashboard).")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${PDULINK_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Merged with what dpkg-shlibdeps finds: the dashboard's charts come from Debian's Chart.js.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libjs-chart.js")
# Creates pdulinkd's user on installation.
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/daemon/dist/postinst)
# The tools link the package's own libpdulink.so.1; dpkg-shlibdeps finds it here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/api)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
