# pkg-config files for builds without CMake: vostrel-log for main libraries,
# vostrel-log-standalone for programs, vostrel-log-testing for a main
# library's test program. They name their paths from their own
# place, so the installed tree can be moved (or installed with --prefix).
set(VOSTREL_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VOSTREL_PC_PREFIX
  ${CMAKE_INSTALL_PREFIX}/${VOSTREL_PKGCONFIG_DIR} ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VOSTREL_PC_PREFIX "${VOSTREL_PC_PREFIX}")
get_target_property(VOSTREL_PC_ARCHIVE_NAME vostrel_log_standalone OUTPUT_NAME)
set(VOSTREL_PC_ARCHIVE "\${libdir}/${CMAKE_STATIC_LIBRARY_PREFIX}${VOSTREL_PC_ARCHIVE_NAME}${CMAKE_STATIC_LIBRARY_SUFFIX}")

if(APPLE)
  # The loader of macOS binds a library's symbols at its link unless told that
  # the executable that loads it provides them.
  set(VOSTREL_PC_MAIN_LIBRARY_LIBS "-Wl,-undefined,dynamic_lookup")
  set(VOSTREL_PC_STANDALONE_ARCHIVE "-Wl,-force_load,${VOSTREL_PC_ARCHIVE}")
else()
  set(VOSTREL_PC_MAIN_LIBRARY_LIBS "")
  # The whole archive, so that the link finds the facility wherever the flags
  # stand on the command line, before the program's sources too.
  set(VOSTREL_PC_STANDALONE_ARCHIVE
    "-Wl,--push-state,--whole-archive ${VOSTREL_PC_ARCHIVE} -Wl,--pop-state")
endif()

foreach(package vostrel-log vostrel-log-standalone vostrel-log-testing)
  configure_file(cmake/${package}.pc.in ${PROJECT_BINARY_DIR}/${package}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${package}.pc DESTINATION ${VOSTREL_PKGCONFIG_DIR})
endforeach()
