# Which files of a folder include headers they may not.
#
#   pyr_forbidden_includes(<out-var> <dir> FORBID <prefix> ... [EXCEPT <path> ...])
#       Sets <out-var> to the lines "<file>: <header>" of every file below
#       <dir> (subfolders included) that includes a header whose path begins
#       with one of the FORBID prefixes. EXCEPT names files below <dir>, or
#       folders (ending in "/"), that may.
#
# As a script it checks one folder and fails with the list:
#   cmake -DDIR=<dir> -DFORBID=<prefix;...> [-DEXCEPT=<path;...>] -P check_includes.cmake

function(pyr_forbidden_includes out dir)
  cmake_parse_arguments(C "" "" "FORBID;EXCEPT" ${ARGN})
  file(GLOB_RECURSE files RELATIVE ${dir} ${dir}/*.cpp ${dir}/*.hpp ${dir}/*.inc)
  list(SORT files)
  set(found "")
  foreach(file ${files})
    set(excepted FALSE)
    foreach(allowed ${C_EXCEPT})
      string(FIND "${file}" "${allowed}" at)
      if(file STREQUAL allowed OR (allowed MATCHES "/$" AND at EQUAL 0))
        set(excepted TRUE)
      endif()
    endforeach()
    if(excepted)
      continue()
    endif()
    file(STRINGS ${dir}/${file} includes REGEX "^#include [<\"]")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include [<\"]([^>\"]*)[>\"].*" "\\1" header "${line}")
      foreach(prefix ${C_FORBID})
        string(FIND "${header}" "${prefix}" at)
        if(at EQUAL 0)
          list(APPEND found "${file}: ${header}")
        endif()
      endforeach()
    endforeach()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED DIR)
  get_filename_component(DIR "${DIR}" ABSOLUTE)
  pyr_forbidden_includes(found "${DIR}" FORBID ${FORBID} EXCEPT ${EXCEPT})
  if(found)
    list(JOIN found "\n  " text)
    message(FATAL_ERROR "includes that are not allowed in ${DIR}:\n  ${text}")
  endif()
endif()
