# Fails when a source of the layer folders includes by an absolute path or
# one that climbs out of its folder ("../config/x.h"): such an include
# passes the layer trees by. Usage:
#   cmake -DSOURCE_DIR=<checkout> -DFOLDERS=a|b|... -P include_paths.cmake
# With -DPLANTED=<scratch folder>, checks the check itself on a small tree
# holding every kind of include, the faulty ones and the sound ones.
include(${SOURCE_DIR}/cmake/TarvexLayers.cmake)

if(DEFINED PLANTED)
  file(REMOVE_RECURSE ${PLANTED})
  file(WRITE ${PLANTED}/common/sound.cpp
"#include \"common/sound.h\"
#include \"sound.h\"
#include <vector>
#include <sys/stat.h>
// #include \"../config/in_a_comment_only.h\" is no include
")
  file(WRITE ${PLANTED}/common/climbs.cpp "#include \"common/sound.h\"\n#include \"../config/bv_options.h\"\n")
  file(WRITE ${PLANTED}/common/climbs.h "#pragma once\n  #  include <../../src/config/bv_options.h>\n")
  file(WRITE ${PLANTED}/database/absolute.cpp "#include \"/work/src/security/bv_session.h\"\n")
  file(WRITE ${PLANTED}/database/inner.cpp "#include \"database/../request/request_params.h\"\n")
  file(WRITE ${PLANTED}/http/unlisted.cpp "#include \"../config/bv_options.h\"\n")
  tarvex_include_path_faults(${PLANTED} "common;database" found)
  set(expected
      "common/climbs.cpp: ../config/bv_options.h"
      "common/climbs.h: ../../src/config/bv_options.h"
      "database/absolute.cpp: /work/src/security/bv_session.h"
      "database/inner.cpp: database/../request/request_params.h")
  list(SORT found)
  if(NOT found STREQUAL expected)
    string(REPLACE ";" "\n  " found "${found}")
    message(FATAL_ERROR "The include check found:\n  ${found}\nwhere it should find exactly the four planted faults")
  endif()
  file(REMOVE_RECURSE ${PLANTED})
  return()
endif()

string(REPLACE "|" ";" folders "${FOLDERS}")
tarvex_include_path_faults(${SOURCE_DIR}/src "${folders}" found)
if(found)
  string(REPLACE ";" "\n  " found "${found}")
  message(FATAL_ERROR "Includes that leave their folder by path (include by the folder's name, "
                      "\"config/x.h\", where the layer order allows it):\n  ${found}")
endif()
