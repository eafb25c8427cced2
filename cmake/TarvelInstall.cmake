# Install rules, all in one place.
#
# Default (components "tool", "licence", "manual", "zsh"): the programs
# (tarvel and tarvel-info), the README, the licence, the manual pages and the
# shell completions (bash and fish in "tool", zsh in "zsh"). Component
# "library", installed only when asked for (cmake --install <build>
# --component library): the public headers under include/tarvel/ with the
# version header, the static libraries, tarvel.pc for pkg-config, and a
# CMake package that gives the namespaced targets Tarvel::base,
# Tarvel::platform, Tarvel::walk, Tarvel::pe, Tarvel::metadata and
# Tarvel::inspect.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The library targets, lowest layer first. The installed headers are those
# of doc/api-headers.txt (the API, which the reference documents) and
# doc/support-headers.txt (what they include); see TarvelInstallHeaders.cmake.
set(TARVEL_LIBRARY_TARGETS tarvel_base tarvel_platform tarvel_walk tarvel_pe tarvel_metadata tarvel_inspect)

# On Windows the README and the licence sit at the top of the prefix, beside
# bin/, where a user who opens the .zip looks first.
if(WIN32)
  set(TARVEL_INSTALL_DOCDIR .)
else()
  set(TARVEL_INSTALL_DOCDIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/tarvel")
endif()
set(TARVEL_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Tarvel")

# --- The tool ---------------------------------------------------------------

# The licence and the manual are components of their own because the .deb
# carries them in Debian's forms instead (see TarvelPackage.cmake).
install(TARGETS tarvel tarvel-info RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT tool)
install(FILES "${PROJECT_SOURCE_DIR}/README.md" DESTINATION "${TARVEL_INSTALL_DOCDIR}" COMPONENT tool)
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${TARVEL_INSTALL_DOCDIR}" COMPONENT licence)
# The manual pages are configured from man/<page>.in, so that their footer
# carries the project's version.
set(TARVEL_MANUAL_PAGES tarvel.1 tarvel-info.1)
set(TARVEL_MANUAL_DIR "${PROJECT_BINARY_DIR}/man")
foreach(page IN LISTS TARVEL_MANUAL_PAGES)
  configure_file("${PROJECT_SOURCE_DIR}/man/${page}.in" "${TARVEL_MANUAL_DIR}/${page}" @ONLY)
endforeach()
if(NOT WIN32)
  foreach(page IN LISTS TARVEL_MANUAL_PAGES)
    install(FILES "${TARVEL_MANUAL_DIR}/${page}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT manual)
  endforeach()
else()
  # The .zip for Windows carries the manual page of tarvel-info, whose
  # fields a script's author reads, in man/ beside bin/; tarvel's usage text
  # stands in for its page there.
  install(FILES "${TARVEL_MANUAL_DIR}/tarvel-info.1" DESTINATION man COMPONENT manual)
endif()

# Shell completions, for every program the project installs; one for a
# program that is not installed does nothing until it is. bash-completion
# and fish look in these folders under their prefix (bash-completion also
# under ~/.local/share). zsh looks in <prefix>/share/zsh/site-functions for
# a prefix of its own and in /usr/share/zsh/vendor-completions for the
# system's packages, so the .deb carries its zsh files in the 'debian'
# component (TarvelPackage.cmake) instead of the 'zsh' one.
set(TARVEL_COMPLETED_PROGRAMS tarvel tarvel-info)
set(TARVEL_INSTALL_BASH_COMPLETIONDIR "${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions")
set(TARVEL_INSTALL_FISH_COMPLETIONDIR "${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d")
set(TARVEL_INSTALL_ZSH_COMPLETIONDIR "${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions")
if(NOT WIN32)
  foreach(program IN LISTS TARVEL_COMPLETED_PROGRAMS)
    install(FILES "${PROJECT_SOURCE_DIR}/completions/bash/${program}"
            DESTINATION "${TARVEL_INSTALL_BASH_COMPLETIONDIR}" COMPONENT tool)
    install(FILES "${PROJECT_SOURCE_DIR}/completions/fish/${program}.fish"
            DESTINATION "${TARVEL_INSTALL_FISH_COMPLETIONDIR}" COMPONENT tool)
    install(FILES "${PROJECT_SOURCE_DIR}/completions/zsh/_${program}"
            DESTINATION "${TARVEL_INSTALL_ZSH_COMPLETIONDIR}" COMPONENT zsh)
  endforeach()
endif()

# A stripped install (cmake --install --strip, and cpack, which strips)
# also drops the .comment section of the installed programs, as Debian's
# dh_strip does: it holds only the compilers' version strings. Written last
# (deferred to the end of the top folder), so it sees every program
# installed by then, in whichever component.
function(tarvel_install_strip_comments)
  if(WIN32 OR NOT CMAKE_OBJCOPY)
    return()
  endif()
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(file IN LISTS CMAKE_INSTALL_MANIFEST_FILES)
        if(file MATCHES \"/${CMAKE_INSTALL_BINDIR}/[^/]+\$\")
          execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment \"\$ENV{DESTDIR}\${file}\"
                          RESULT_VARIABLE result)
          if(NOT result EQUAL 0)
            message(FATAL_ERROR \"objcopy --remove-section=.comment \$ENV{DESTDIR}\${file}: \${result}\")
          endif()
        endif()
      endforeach()
    endif()" ALL_COMPONENTS)
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tarvel_install_strip_comments)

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
