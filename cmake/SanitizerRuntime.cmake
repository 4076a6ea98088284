# Tests that load the library into an interpreter that was not built with sanitizers (Python
# through ctypes) need the sanitizer runtime loaded first. PDULINK_SANITIZER_ENV holds the
# environment entries for such tests; it is empty in a plain build.
set(PDULINK_SANITIZER_ENV "")
set(_pdulink_runtime "")
if(PDULINK_SANITIZE MATCHES "address")
  set(_pdulink_runtime libasan.so)
  # The interpreter's own allocations at exit are not the library's leaks.
  list(APPEND PDULINK_SANITIZER_ENV "ASAN_OPTIONS=detect_leaks=0")
elseif(PDULINK_SANITIZE MATCHES "thread")
  set(_pdulink_runtime libtsan.so)
endif()
if(_pdulink_runtime)
  # The C++ runtime goes in with it: the sanitizer finds the functions it wraps (__cxa_throw)
  # only in libraries that are there when it starts, and the interpreter does not link it.
  set(_pdulink_preload "")
  foreach(_pdulink_lib ${_pdulink_runtime} libstdc++.so.6)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${_pdulink_lib}
      OUTPUT_VARIABLE _pdulink_path OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(APPEND _pdulink_preload "${_pdulink_preload_sep}${_pdulink_path}")
    set(_pdulink_preload_sep ":")
  endforeach()
  list(APPEND PDULINK_SANITIZER_ENV "LD_PRELOAD=${_pdulink_preload}")
endif()
