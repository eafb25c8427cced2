# Install rules, all in one place.
#
# Default (components "tool", "licence", "manual"): the program, the README,
# the licence and the manual page. Component "library", installed only when asked for
# (cmake --install <build> --component library): the public headers under
# include/tarvel/, the static libraries, and a CMake package that gives the
# namespaced targets Tarvel::base, Tarvel::platform, Tarvel::pe,
# Tarvel::metadata and Tarvel::inspect.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library targets, lowest layer first, with the source folders whose
# headers form their public interface. When the layers change, this list is
# the one thing to edit.
set(TARVEL_LIBRARY_TARGETS tarvel_base tarvel_platform tarvel_pe tarvel_metadata tarvel_inspect)
set(TARVEL_PUBLIC_HEADER_FOLDERS base reader/pe reader/metadata inspect)

set(TARVEL_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvel")
set(TARVEL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Tarvel")

# --- The tool ---------------------------------------------------------------

# The licence and the manual are components of their own because the .deb
# carries them in Debian's forms instead (see TarvelPackage.cmake).
install(TARGETS tarvel RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${TARVEL_INSTALL_DOCDIR}" COMPONENT tool)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${TARVEL_INSTALL_DOCDIR}" COMPONENT licence)
if(NOT WIN32)
  install(FILES "${PROJECT_SOURCE_DIR}/man/tarvel.1"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT manual)
endif()

# --- The library ------------------------------------------------------------

# The headers: see TarvelInstallHeaders.cmake.
install(CODE "
  set(TARVEL_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
  set(TARVEL_HEADER_FOLDERS \"${TARVEL_PUBLIC_HEADER_FOLDERS}\")
  set(TARVEL_INCLUDE_DIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  set(TARVEL_STAGE_DIR \"${PROJECT_BINARY_DIR}/install-include\")"
  COMPONENT library EXCLUDE_FROM_ALL)
install(SCRIPT "${PROJECT_SOURCE_DIR}/cmake/TarvelInstallHeaders.cmake" COMPONENT library EXCLUDE_FROM_ALL)

foreach(target IN LISTS TARVEL_LIBRARY_TARGETS)
  string(REGEX REPLACE "^tarvel_" "" export_name "${target}")
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  target_include_directories(${target} INTERFACE "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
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
