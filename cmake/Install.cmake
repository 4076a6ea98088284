# What `cmake --install` puts where: the shared library with its SONAME link, the public
# header, pdulink.pc and the CMake package (find_package(pdulink) -> pdulink::pdulink). The
# static internal libraries are linked into the shared one privately and are not part of the
# export: a consumer links libpdulink.so and nothing else.
include(CMakePackageConfigHelpers)

set(PDULINK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/pdulink)

install(TARGETS pdulink EXPORT pdulinkTargets LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/pdulink.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT pdulinkTargets NAMESPACE pdulink:: DESTINATION ${PDULINK_CMAKE_DIR})

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/pdulinkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pdulinkConfig.cmake
  INSTALL_DESTINATION ${PDULINK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pdulinkConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/pdulinkConfig.cmake
  ${PROJECT_BINARY_DIR}/pdulinkConfigVersion.cmake
  DESTINATION ${PDULINK_CMAKE_DIR})

install(CODE "
  set(PDULINK_PC_TEMPLATE \"${CMAKE_CURRENT_LIST_DIR}/pdulink.pc.in\")
  set(PDULINK_PC_OUTPUT \"${PROJECT_BINARY_DIR}/pdulink.pc\")
  set(PDULINK_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(PDULINK_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(PROJECT_VERSION \"${PROJECT_VERSION}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/PkgConfigFile.cmake\")
")
install(FILES ${PROJECT_BINARY_DIR}/pdulink.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
