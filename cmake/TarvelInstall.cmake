# Install rules, all in one place.
#
# Default (components "tool", "licence", "manual"): the program, the README,
# the licence and the manual page. Component "library", installed only when asked for
# (cmake --install <build> --component library): the public headers under
# include/tarvel/, the static libraries, and a CMake package that gives the
# namespaced targets Tarvel::platform, Tarvel::reader and Tarvel::inspect.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library targets, lowest layer first, with the source folders whose
# headers form their public interface. When the layers change, this list is
# the one thing to edit.
set(TARVEL_LIBRARY_TARGETS tarvel_platform tarvel_reader tarvel_inspect)
set(TARVEL_PUBLIC_HEADER_FOLDERS reader/pe reader/metadata inspect)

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

# Installed headers live under include/tarvel/ and name each other as
# "tarvel/<folder>/<name>.h", so that a consumer puts only include/ on its
# path and no header of ours can be shadowed by one of the consumer's own
# with the same relative name ("platform/File.h"). The copies are staged in
# the build tree at configure time, and CMake configures again when a source
# header changes.
set(tarvel_staged_include "${PROJECT_BINARY_DIR}/install-include")
set(tarvel_include_prefix_pattern "#include \"(platform|reader|inspect)/")

# Collects the platform headers reached from `header` through quoted
# includes into the variable named by `out_var` (a list of paths relative to
# src/). The platform layer's other headers are its own business.
function(tarvel_collect_platform_includes header out_var)
  set(found ${${out_var}})
  file(STRINGS "${PROJECT_SOURCE_DIR}/src/${header}" lines REGEX "^#include \"platform/[^\"]+\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^#include \"(platform/[^\"]+)\".*" "\\1" included "${line}")
    if(NOT included IN_LIST found)
      list(APPEND found "${included}")
      tarvel_collect_platform_includes("${included}" found)
    endif()
  endforeach()
  set(${out_var} ${found} PARENT_SCOPE)
endfunction()

set(tarvel_public_headers "")
foreach(folder IN LISTS TARVEL_PUBLIC_HEADER_FOLDERS)
  file(GLOB folder_headers CONFIGURE_DEPENDS RELATIVE "${PROJECT_SOURCE_DIR}/src"
       "${PROJECT_SOURCE_DIR}/src/${folder}/*.h")
  list(APPEND tarvel_public_headers ${folder_headers})
endforeach()
set(tarvel_platform_headers "")
foreach(header IN LISTS tarvel_public_headers)
  tarvel_collect_platform_includes("${header}" tarvel_platform_headers)
endforeach()
list(SORT tarvel_platform_headers)

foreach(header IN LISTS tarvel_public_headers tarvel_platform_headers)
  set(source "${PROJECT_SOURCE_DIR}/src/${header}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  file(READ "${source}" text)
  string(REGEX REPLACE "${tarvel_include_prefix_pattern}" "#include \"tarvel/\\1/" text "${text}")
  set(staged "${tarvel_staged_include}/tarvel/${header}")
  set(staged_text "")
  if(EXISTS "${staged}")
    file(READ "${staged}" staged_text)
  endif()
  if(NOT staged_text STREQUAL text)
    file(WRITE "${staged}" "${text}")
  endif()
  get_filename_component(header_folder "${header}" DIRECTORY)
  install(FILES "${staged}"
          DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/tarvel/${header_folder}"
          COMPONENT library EXCLUDE_FROM_ALL)
endforeach()

set_target_properties(tarvel_platform PROPERTIES EXPORT_NAME platform)
set_target_properties(tarvel_reader PROPERTIES EXPORT_NAME reader)
set_target_properties(tarvel_inspect PROPERTIES EXPORT_NAME inspect)
foreach(target IN LISTS TARVEL_LIBRARY_TARGETS)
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
