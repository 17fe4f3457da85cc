# What `make run` builds fills the program's folder: the targets its recipe
# names (read from the Makefile with `make -n`, nothing run) need, in the
# build's own rules (`ninja -t commands`, complete whether or not they are
# up to date), the program, its FBX library beside it, and the command that
# writes the templates and presets there.
#
#   cmake -DSOURCE=<source dir> -DBUILD=<build dir> -DNINJA=<ninja> -P make_run_targets.cmake

# Under `make test` the outer make's flags would reach this one.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
          make -n -s -C ${SOURCE} run BUILD=${BUILD} JOBS=1 DISPLAY= WAYLAND_DISPLAY=
  OUTPUT_VARIABLE recipe ERROR_VARIABLE recipe_errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "make -n run failed (${status}):\n${recipe}${recipe_errors}")
endif()
string(REGEX MATCH "cmake --build ${BUILD} [^\n]*--target ([^\n]*)" build_line "${recipe}")
if(NOT build_line)
  message(FATAL_ERROR "make run builds nothing by name in ${BUILD}:\n${recipe}")
endif()
string(STRIP "${CMAKE_MATCH_1}" targets)
separate_arguments(targets UNIX_COMMAND "${targets}")
message(STATUS "make run builds: ${targets}")

execute_process(
  COMMAND ${NINJA} -C ${BUILD} -t commands ${targets}
  OUTPUT_VARIABLE commands ERROR_VARIABLE command_errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ninja -t commands ${targets} failed (${status}):\n${command_errors}")
endif()

set(missing "")
foreach(want
    "-o src/main/pyrelith "
    "-o src/main/libqam_fbx.so "
    "pyrelith_make_templates ${BUILD}/src/main/templates ${BUILD}/src/main/presets_1_1_0"
    "pyrelith_make_example ${BUILD}/examples/example.pyrel")
  string(FIND "${commands}" "${want}" at)
  if(at EQUAL -1)
    list(APPEND missing "${want}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " missing)
  message(FATAL_ERROR "make run (${targets}) leaves out of the program's folder what these commands write:\n  ${missing}")
endif()
message(STATUS "make run writes the program, its FBX library, the templates and the presets")
