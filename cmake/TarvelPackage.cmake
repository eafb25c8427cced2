# Packages made by cpack from the install rules: a .deb on Linux, a .zip for
# Windows. Both carry the two programs, the README and the licence, and the
# manual pages (the .zip tarvel-info's only), never the library component. The version is the project's.
set(CPACK_PACKAGE_NAME tarvel)
set(CPACK_PACKAGE_VENDOR "The Tarvel authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "tell which files are .NET assemblies, with target framework and version")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build/" "/\\\\.git")

# The maintainer of a .deb is whoever builds it. The default is found as
# Debian's own tools find it (DEBFULLNAME or NAME, DEBEMAIL or EMAIL), then
# from git: user.name and user.email, else the author of the commit built.
# Set the variable to name someone else.
if(NOT DEFINED CACHE{TARVEL_PACKAGE_MAINTAINER})
  set(tarvel_maintainer_name "$ENV{DEBFULLNAME}")
  if(tarvel_maintainer_name STREQUAL "")
    set(tarvel_maintainer_name "$ENV{NAME}")
  endif()
  set(tarvel_maintainer_email "$ENV{DEBEMAIL}")
  if(tarvel_maintainer_email STREQUAL "")
    set(tarvel_maintainer_email "$ENV{EMAIL}")
  endif()
  find_package(Git QUIET)
  foreach(field_and_format IN ITEMS "name|%an" "email|%ae")
    string(REPLACE "|" ";" field_and_format "${field_and_format}")
    list(GET field_and_format 0 field)
    list(GET field_and_format 1 format)
    foreach(git_arguments IN ITEMS "config;user.${field}" "log;-1;--format=${format}")
      if(tarvel_maintainer_${field} STREQUAL "" AND GIT_EXECUTABLE)
        execute_process(COMMAND "${GIT_EXECUTABLE}" ${git_arguments} WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
                        OUTPUT_VARIABLE tarvel_maintainer_${field} OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      endif()
    endforeach()
  endforeach()
  if(tarvel_maintainer_name STREQUAL "")
    set(tarvel_maintainer_name "Tarvel packager")
  endif()
  if(tarvel_maintainer_email STREQUAL "" AND NOT WIN32)
    message(WARNING "No e-mail address for the .deb's Maintainer field (DEBEMAIL, EMAIL or git's); "
                    "set TARVEL_PACKAGE_MAINTAINER to \"Name <address>\".")
  endif()
  set(TARVEL_PACKAGE_MAINTAINER "${tarvel_maintainer_name} <${tarvel_maintainer_email}>"
      CACHE STRING "Maintainer field of the .deb, \"Name <address>\"")
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "tarvel-${PROJECT_VERSION}-win64")
  # Everything of the default install, under one top folder named like the
  # file.
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TARVEL_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Depends: the libc and libstdc++ versions the binary needs, as
  # dpkg-shlibdeps finds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The synopsis is CPACK_PACKAGE_DESCRIPTION_SUMMARY; this is the rest.
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
      "Given a file or a folder, tarvel tells which files are .NET assemblies and,
for each one, the target framework it was built for and its assembly
version. It reads the PE/COFF image and the ECMA-335 metadata of each file
itself, tests every byte it reads against the bounds of the file, and never
writes or changes a file. A malformed image is reported on standard error
with a fixed message, and the scan goes on. Its companion, tarvel-info,
describes the same files as JSON Lines for scripts: assembly name, version,
culture, public key token, references, PE and CLI header fields.")
  # One package from two components: the tool, and the 'debian' component,
  # which holds what Debian asks for in its own form: the licence as
  # 'copyright', a compressed changelog, the manual page compressed and the
  # zsh completions in the folder for the system's packages.
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL tool debian)

  string(TIMESTAMP tarvel_changelog_date "%a, %d %b %Y 00:00:00 +0000" UTC)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/changelog.in" "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)
  find_program(TARVEL_GZIP gzip REQUIRED)
  # -n: no name or time stamp in the header, so the files are reproducible.
  set(tarvel_debian_gzipped "")
  foreach(pair IN ITEMS "${PROJECT_BINARY_DIR}/debian/changelog|changelog.gz"
                        "${TARVEL_MANUAL_DIR}/tarvel.1|tarvel.1.gz"
                        "${TARVEL_MANUAL_DIR}/tarvel-info.1|tarvel-info.1.gz")
    string(REPLACE "|" ";" pair "${pair}")
    list(GET pair 0 source)
    list(GET pair 1 gzipped)
    add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/debian/${gzipped}"
                       COMMAND "${TARVEL_GZIP}" -9 -n -c "${source}" > "${PROJECT_BINARY_DIR}/debian/${gzipped}"
                       DEPENDS "${source}" VERBATIM)
    list(APPEND tarvel_debian_gzipped "${PROJECT_BINARY_DIR}/debian/${gzipped}")
  endforeach()
  add_custom_target(tarvel_debian_files ALL DEPENDS ${tarvel_debian_gzipped})
  install(FILES "${PROJECT_SOURCE_DIR}/LICENSE" DESTINATION "${TARVEL_INSTALL_DOCDIR}"
          RENAME copyright COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_BINARY_DIR}/debian/changelog.gz" DESTINATION "${TARVEL_INSTALL_DOCDIR}"
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES "${PROJECT_BINARY_DIR}/debian/tarvel.1.gz" "${PROJECT_BINARY_DIR}/debian/tarvel-info.1.gz"
          DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT debian EXCLUDE_FROM_ALL)
  foreach(program IN LISTS TARVEL_COMPLETED_PROGRAMS)
    install(FILES "${PROJECT_SOURCE_DIR}/completions/zsh/_${program}"
            DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/zsh/vendor-completions" COMPONENT debian EXCLUDE_FROM_ALL)
  endforeach()
endif()

include(CPack)
