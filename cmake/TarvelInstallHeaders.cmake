# Run by `cmake --install --component library`: installs the headers named
# in doc/api-headers.txt (the API) and doc/support-headers.txt (what the API
# headers include), from TARVEL_SOURCE_DIR/src, under
# <prefix>/TARVEL_INCLUDE_DIR/tarvel/, keeping their paths. "Version.h" is
# the generated version header, installed by its own rule. Fails when an
# installed header includes a project header that neither list names, so
# the lists are the whole installed set.
#
# The installed headers name each other as "tarvel/<folder>/<name>.h", so a
# consumer puts only the include folder on its path, and none of its own
# headers with the same relative name ("platform/File.h") can stand in for
# ours. The rewritten copies are staged in TARVEL_STAGE_DIR. Done at install
# time, so the headers are read as they are then, and editing one costs the
# build nothing.
cmake_policy(VERSION 3.25)
set(tarvel_source_root "${TARVEL_SOURCE_DIR}/src")

set(tarvel_headers "")
foreach(tarvel_list IN ITEMS api-headers.txt support-headers.txt)
  file(STRINGS "${TARVEL_SOURCE_DIR}/doc/${tarvel_list}" tarvel_lines REGEX "^[^#]")
  list(APPEND tarvel_headers ${tarvel_lines})
endforeach()
list(REMOVE_ITEM tarvel_headers "Version.h")

file(REMOVE_RECURSE "${TARVEL_STAGE_DIR}")
foreach(tarvel_header IN LISTS tarvel_headers)
  file(STRINGS "${tarvel_source_root}/${tarvel_header}" tarvel_includes
       REGEX "^#include \"(base|platform|walk|reader|inspect)/[^\"]+\"")
  foreach(tarvel_line IN LISTS tarvel_includes)
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" tarvel_included "${tarvel_line}")
    if(NOT tarvel_included IN_LIST tarvel_headers)
      message(FATAL_ERROR "${tarvel_header} includes ${tarvel_included}, which doc/api-headers.txt and "
                          "doc/support-headers.txt do not list: add it to one of them")
    endif()
  endforeach()
  file(READ "${tarvel_source_root}/${tarvel_header}" tarvel_text)
  string(REGEX REPLACE "#include \"(base|platform|walk|reader|inspect)/" "#include \"tarvel/\\1/" tarvel_text "${tarvel_text}")
  file(WRITE "${TARVEL_STAGE_DIR}/tarvel/${tarvel_header}" "${tarvel_text}")
  get_filename_component(tarvel_folder "${tarvel_header}" DIRECTORY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TARVEL_INCLUDE_DIR}/tarvel/${tarvel_folder}" TYPE FILE
       FILES "${TARVEL_STAGE_DIR}/tarvel/${tarvel_header}")
endforeach()
