# Install rules: headers under include/Wave, the shared library with its
# version and SONAME (on Windows wave.dll to bin, its import library to lib),
# wavetool, a CMake package (find_package(Wave CONFIG) gives Wave::wave, and
# Wave::wavexx for the C++ wrapper) and a relocatable pkg-config file wave.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(WAVE_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Wave)

install(TARGETS wave wavexx EXPORT WaveTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/Wave/Wave.h ${PROJECT_SOURCE_DIR}/include/Wave/Wave.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/Wave)

if(TARGET wavetool)
  if(NOT WIN32 AND NOT APPLE)
    # Finds libwave.so beside it in any prefix, not only in the system's folders.
    file(RELATIVE_PATH wave_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
    set_target_properties(wavetool PROPERTIES INSTALL_RPATH "\$ORIGIN/${wave_bin_to_lib}")
  endif()
  install(TARGETS wavetool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/tools/wavetool/wavetool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endif()

install(EXPORT WaveTargets
  NAMESPACE Wave::
  FILE WaveTargets.cmake
  DESTINATION ${WAVE_CMAKE_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/WaveConfig.cmake.in
  ${PROJECT_BINARY_DIR}/WaveConfig.cmake
  INSTALL_DESTINATION ${WAVE_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/WaveConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/WaveConfig.cmake ${PROJECT_BINARY_DIR}/WaveConfigVersion.cmake
  DESTINATION ${WAVE_CMAKE_PACKAGE_DIR})

# wave.pc names its prefix relative to its own folder, so the installed tree
# can be moved or unpacked anywhere.
set(WAVE_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(WAVE_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(WAVE_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(WAVE_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH wave_pc_to_prefix /prefix/${WAVE_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" wave_pc_to_prefix "${wave_pc_to_prefix}")
  set(WAVE_PC_PREFIX "\${pcfiledir}/${wave_pc_to_prefix}")
  set(WAVE_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(WAVE_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/wave.pc.in ${PROJECT_BINARY_DIR}/wave.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/wave.pc DESTINATION ${WAVE_PC_DIR})
