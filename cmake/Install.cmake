include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(DIRECTORY log/include/vostrel testing/include/vostrel
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set(VOSTREL_INSTALLED_TARGETS ravo vostrel_log_interface vostrel_log_standalone vostrel_log_testing)
# The test kit's GoogleTest main, where GoogleTest was found to build it.
set(VOSTREL_HAS_TESTING_MAIN OFF)
if(TARGET vostrel_log_testing_main)
  list(APPEND VOSTREL_INSTALLED_TARGETS vostrel_log_testing_main)
  set(VOSTREL_HAS_TESTING_MAIN ON)
endif()
install(TARGETS ${VOSTREL_INSTALLED_TARGETS} EXPORT VostrelTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
# The symbolizer where it was built: Vostrel::symbolize in the package.
if(TARGET vostrel_symbolize)
  install(TARGETS vostrel_symbolize EXPORT VostrelTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

set(VOSTREL_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Vostrel)
install(EXPORT VostrelTargets NAMESPACE Vostrel:: DESTINATION ${VOSTREL_CMAKE_DIR})
configure_package_config_file(cmake/VostrelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VostrelConfig.cmake INSTALL_DESTINATION ${VOSTREL_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VostrelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/VostrelConfig.cmake
              ${PROJECT_BINARY_DIR}/VostrelConfigVersion.cmake
              cmake/VostrelMainLibrary.cmake
              cmake/vostrel_main_library_entry.h
        DESTINATION ${VOSTREL_CMAKE_DIR})

include(cmake/PkgConfig.cmake)
