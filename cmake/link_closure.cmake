# What a program links from outside the build: every library of its link
# closure (its targets' link libraries and link interfaces, through our
# static and shared libraries), one per line in `file`, for the notices of
# the "3rd Party Licenses" text (embed_licenses.cmake).
#
# A line is a library file (imported targets by their location, plain paths
# as given, -l names resolved here) or, for a header-only package linked as
# an imported target, the package's CMake config file. The compiler's own
# runtime (-pthread, libc, libm, libdl ...) is left out. A linked item whose
# origin cannot be told stops the configuration: a dependency added later
# cannot go without its notice.
#
# Call it once every target exists, e.g. deferred to the end of the top
# directory:
#   cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]]
#     CALL pyr_write_link_closure pyrelith [[${file}]])")

function(pyr_write_link_closure target file)
  set(toolchain_names c m dl pthread rt util stdc++ gcc gcc_s atomic)
  set(toolchain_targets Threads::Threads)
  set(queue ${target})
  set(seen "")
  set(items "")
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR t IN_LIST toolchain_targets)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(type ${t} TYPE)
    get_target_property(imported ${t} IMPORTED)
    set(libs "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY" AND NOT imported)
      get_target_property(direct ${t} LINK_LIBRARIES)
      if(direct)
        list(APPEND libs ${direct})
      endif()
    endif()
    get_target_property(interface ${t} INTERFACE_LINK_LIBRARIES)
    if(interface)
      list(APPEND libs ${interface})
    endif()
    if(imported)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        list(APPEND items "$<TARGET_FILE:${t}>")
      elseif(NOT libs)
        # Header-only: known by the config file its package installed.
        string(REGEX REPLACE "::.*$" "" package "${t}")
        if(NOT ${package}_CONFIG)
          message(FATAL_ERROR "${target} links ${t}, whose package cannot be told (no ${package}_CONFIG); "
                              "its licence notice would be missing")
        endif()
        list(APPEND items "${${package}_CONFIG}")
      endif()
    endif()
    foreach(item IN LISTS libs)
      if(item MATCHES "^\\$<LINK_ONLY:(.*)>$")
        set(item "${CMAKE_MATCH_1}")
      endif()
      if(item STREQUAL "" OR item MATCHES "^-Wl," OR item STREQUAL "-pthread")
        continue()
      elseif(item MATCHES "^\\$<")
        message(FATAL_ERROR "${t} links ${item}: the licence list cannot tell what that names")
      elseif(TARGET ${item})
        list(APPEND queue ${item})
      elseif(IS_ABSOLUTE "${item}")
        list(APPEND items "${item}")
      else()
        string(REGEX REPLACE "^-l" "" name "${item}")
        if(name IN_LIST toolchain_names)
          continue()
        endif()
        find_library(pyr_link_${name} ${name})
        if(NOT pyr_link_${name})
          message(FATAL_ERROR "${t} links ${item}, which names no library found here "
                              "(an imported target must be GLOBAL for this list to see it)")
        endif()
        list(APPEND items "${pyr_link_${name}}")
      endif()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES items)
  list(JOIN items "\n" content)
  file(GENERATE OUTPUT ${file} CONTENT "${content}\n")
endfunction()
