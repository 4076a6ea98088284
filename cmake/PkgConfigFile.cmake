# Writes pdulink.pc at install time rather than at configure time: `cmake --install --prefix`
# and CPack choose the prefix only then, and the file must name the directories the library
# really lands in (lib/x86_64-linux-gnu under /usr on Debian). Called from the install script
# with PDULINK_PC_TEMPLATE, PDULINK_PC_OUTPUT, PDULINK_LIBDIR, PDULINK_INCLUDEDIR and
# PROJECT_VERSION set.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${PDULINK_${dir}}")
    set(CMAKE_INSTALL_FULL_${dir} "${PDULINK_${dir}}")
  else()
    set(CMAKE_INSTALL_FULL_${dir} "${CMAKE_INSTALL_PREFIX}/${PDULINK_${dir}}")
  endif()
endforeach()
configure_file("${PDULINK_PC_TEMPLATE}" "${PDULINK_PC_OUTPUT}" @ONLY)
