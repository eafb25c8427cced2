# Run by `cmake --install --component library`: installs the public headers
# of the folders in TARVEL_HEADER_FOLDERS (relative to TARVEL_SOURCE_DIR/src)
# and the platform headers they reach through quoted includes, under
# <prefix>/TARVEL_INCLUDE_DIR/tarvel/, keeping their paths.
#
# The installed headers name each other as "tarvel/<folder>/<name>.h", so a
# consumer puts only the include folder on its path, and none of its own
# headers with the same relative name ("platform/File.h") can stand in for
# ours. The rewritten copies are staged in TARVEL_STAGE_DIR. Done at install
# time, so the headers are read as they are then, and editing one costs the
# build nothing.
cmake_policy(VERSION 3.25)
set(tarvel_source_root "${TARVEL_SOURCE_DIR}/src")

# Appends to the list named by `out_var` the platform headers reached from
# `header` (relative to src/). The platform layer's other headers stay
# private.
function(tarvel_collect_platform_includes header out_var)
  set(found ${${out_var}})
  file(STRINGS "${tarvel_source_root}/${header}" lines REGEX "^#include \"platform/[^\"]+\"")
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
foreach(tarvel_folder IN LISTS TARVEL_HEADER_FOLDERS)
  file(GLOB tarvel_folder_headers RELATIVE "${tarvel_source_root}" "${tarvel_source_root}/${tarvel_folder}/*.h")
  list(APPEND tarvel_public_headers ${tarvel_folder_headers})
endforeach()
set(tarvel_platform_headers "")
foreach(tarvel_header IN LISTS tarvel_public_headers)
  tarvel_collect_platform_includes("${tarvel_header}" tarvel_platform_headers)
endforeach()

file(REMOVE_RECURSE "${TARVEL_STAGE_DIR}")
foreach(tarvel_header IN LISTS tarvel_public_headers tarvel_platform_headers)
  file(READ "${tarvel_source_root}/${tarvel_header}" tarvel_text)
  string(REGEX REPLACE "#include \"(base|platform|reader|inspect)/" "#include \"tarvel/\\1/" tarvel_text "${tarvel_text}")
  file(WRITE "${TARVEL_STAGE_DIR}/tarvel/${tarvel_header}" "${tarvel_text}")
  get_filename_component(tarvel_folder "${tarvel_header}" DIRECTORY)
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${TARVEL_INCLUDE_DIR}/tarvel/${tarvel_folder}" TYPE FILE
       FILES "${TARVEL_STAGE_DIR}/tarvel/${tarvel_header}")
endforeach()
