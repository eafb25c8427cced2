# Install rules, all in one place.
#
# Default (components "tool", "licence", "manual"): the programs (tarvel and
# tarvel-info), the README, the licence and the manual pages. Component
# "library", installed only when asked for (cmake --install <build>
# --component library): the public headers under include/tarvel/ with the
# version header, the static libraries, tarvel.pc for pkg-config, and a
# CMake package that gives the namespaced targets Tarvel::base,
# Tarvel::platform, Tarvel::pe, Tarvel::metadata and Tarvel::inspect.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library targets, lowest layer first. The installed headers are those
# of doc/api-headers.txt (the API, which the reference documents) and
# doc/support-headers.txt (what they include); see TarvelInstallHeaders.cmake.
set(TARVEL_LIBRARY_TARGETS tarvel_base tarvel_platform tarvel_pe tarvel_metadata tarvel_inspect)

set(TARVEL_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvel")
set(TARVEL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Tarvel")

# --- The tool ---------------------------------------------------------------

# The licence and the manual are components of their own because the .deb
# carries them in Debian's forms instead (see TarvelPackage.cmake).
install(TARGETS tarvel tarvel-info RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${TARVEL_INSTALL_DOCDIR}" COMPONENT tool)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${TARVEL_INSTALL_DOCDIR}" COMPONENT licence)
# The .zip for Windows carries the manual page of tarvel-info, whose fields
# a script's author reads; tarvel's usage text stands in for its page there.
if(NOT WIN32)
  install(FILES "${PROJECT_SOURCE_DIR}/man/tarvel.1" "${PROJECT_SOURCE_DIR}/man/tarvel-info.1"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT manual)
else()
  install(FILES "${PROJECT_SOURCE_DIR}/man/tarvel-info.1"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT manual)
endif()

# --- The library ------------------------------------------------------------

# The headers: see TarvelInstallHeaders.cmake.
install(CODE "
  set(TARVEL_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(TARVEL_INCLUDE_DIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(TARVEL_STAGE_DIR \"${PROJECT_BINARY_DIR}/install-include\")"
  COMPONENT library EXCLUDE_FROM_ALL)
install(SCRIPT "${PROJECT_SOURCE_DIR}/cmake/TarvelInstallHeaders.cmake" COMPONENT library EXCLUDE_FROM_ALL)

foreach(target IN LISTS TARVEL_LIBRARY_TARGETS)
  string(REGEX REPLACE "^tarvel_" "" export_name "${target}")
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  target_include_directories(${target} INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
  # The headers are C++20: a consumer that sets no standard of its own gets it.
  target_compile_features(${target} INTERFACE cxx_std_20)
  # Release objects are built for link-time optimisation. g++ makes them
  # hold only its intermediate code unless asked for machine code as well;
  # without that, a consumer that links without g++'s plugin (clang, for
  # one) finds none of the library's functions.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    get_target_property(target_ipo ${target} INTERPROCEDURAL_OPTIMIZATION_RELEASE)
    if(target_ipo)
      target_compile_options(${target} PRIVATE "$<$<CONFIG:Release>:-ffat-lto-objects>")
    endif()
  endif()
endforeach()

install(TARGETS ${TARVEL_LIBRARY_TARGETS} EXPORT TarvelTargets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT library EXCLUDE_FROM_ALL)
install(EXPORT TarvelTargets NAMESPACE Tarvel:: DESTINATION "${TARVEL_INSTALL_CMAKEDIR}"
        COMPONENT library EXCLUDE_FROM_ALL)

configure_package_config_file("${PROJECT_SOURCE_DIR}/cmake/TarvelConfig.cmake.in"
                              "${PROJECT_BINARY_DIR}/TarvelConfig.cmake"
                              INSTALL_DESTINATION "${TARVEL_INSTALL_CMAKEDIR}")
# Before 1.0 every minor release may change the interface.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/TarvelConfigVersion.cmake"
                                 COMPATIBILITY SameMinorVersion)
install(FILES "${PROJECT_BINARY_DIR}/TarvelConfig.cmake" "${PROJECT_BINARY_DIR}/TarvelConfigVersion.cmake"
        DESTINATION "${TARVEL_INSTALL_CMAKEDIR}" COMPONENT library EXCLUDE_FROM_ALL)

# The version header, generated from project() (see src/base/CMakeLists.txt).
install(FILES "${PROJECT_BINARY_DIR}/generated/tarvel/Version.h"
        DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tarvel" COMPONENT library EXCLUDE_FROM_ALL)

# pkg-config: tarvel.pc, relative to where it is installed, so that the
# prefix given to cmake --install holds. The libraries are static: their
# system libraries stand in Libs.
string(REGEX REPLACE "[^/]+" ".." TARVEL_PC_UP "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
if(WIN32)
  set(TARVEL_PC_SYSTEM_LIBS "-lshell32 -lntdll -lbcrypt")
else()
  set(TARVEL_PC_SYSTEM_LIBS "-lnettle")
endif()
configure_file("${PROJECT_SOURCE_DIR}/cmake/tarvel.pc.in" "${PROJECT_BINARY_DIR}/tarvel.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/tarvel.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
        COMPONENT library EXCLUDE_FROM_ALL)
