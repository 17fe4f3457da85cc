# Project-wide compile settings and the helpers every package uses.
#
#   pyr_add_package(<name> SOURCES ... [DEPS ...] [PCH ...])
#       One static library per package, target "<name>", headers included as
#       "<name>/<file>.hpp" from src/; PCH names headers most of its sources
#       include, precompiled once.
#   pyr_add_stage(<package> <stage> SOURCES ... [STAGES ...] [DEPS ...]
#                 [PCH ... | PCH_FROM <stage>])
#       One stage of a package built in layers: target "<package>.<stage>"
#       from the folder src/<package>/<stage>/, linked to the lower stages it
#       names. Configuring fails when a file of the stage includes a header of
#       a stage that is neither named nor below a named one, so the stages
#       cannot include upwards or form a cycle. PCH_FROM reuses a lower
#       stage's precompiled headers.
#   pyr_check_area_includes(<package> <area> MAY_NOT <areas> ... [EXCEPT <file> ...])
#       Configuring fails when a file of src/<package>/<area>/ (subfolders
#       included) includes a header of one of the named areas of the package;
#       the EXCEPT files (paths below the area) may.
#   pyr_check_folder_includes(<folder> FORBID <prefix> ... [EXCEPT <path> ...])
#       Configuring fails when a file of src/<folder>/ (subfolders included)
#       includes a header whose path begins with a FORBID prefix; the EXCEPT
#       files, or folders ending in "/", below it may (check_includes.cmake).
#   pyr_add_tests(<package> [GPU] [NAME <target>] SOURCES ... [DEPS ...] [PCH ...])
#       A GoogleTest executable "<package>_tests" (or "<package>_gpu_tests")
#       whose cases are labelled with the package, GPU cases also with "gpu".
#       Without PCH it reuses one precompiled test header: the package's
#       (PYR_TESTS_PCH_<package>) when it links the package, else the one
#       every test program shares.
#       NAME gives a second executable of the package its own name; it links
#       only its DEPS (not the package's library), for tests of a part the
#       package reaches from outside (the FBX bridge of qam).
#
# The default build compiles the product optimised (-O3, so warnings that only
# optimisation reveals fail it) and the tests cheaply
# (PYR_TEST_OPT, applied in tests/CMakeLists.txt): every source is compiled
# once, and the tests still run against the optimised product. Test
# executables share one precompiled GoogleTest, fmt and standard headers
# (tests/support/test_pch.hpp, target pyr_test_pch); those that name headers
# of their own (PCH) precompile both themselves.

add_library(pyr_options INTERFACE)
target_compile_options(pyr_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(PYR_WERROR)
  target_compile_options(pyr_options INTERFACE -Werror)
endif()
target_compile_definitions(pyr_options INTERFACE PYR_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
# Source locations in log lines read "Pyrelith/src/<package>/<file>", wherever
# the tree was built.
target_compile_options(pyr_options INTERFACE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=Pyrelith/)

# Options appended to every source under tests/; they come after
# the build type's flags, so they win. Empty in Debug and sanitizer builds,
# where tests keep their debug information.
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND PYR_SANITIZE STREQUAL "")
  set(pyr_test_opt_default "-Og;-g0")
else()
  set(pyr_test_opt_default "")
endif()
set(PYR_TEST_OPT "${pyr_test_opt_default}" CACHE STRING "Compile options of tests and benchmarks (a list)")
option(PYR_PCH "Precompile the headers most sources of a target include" ON)
# Test programs compile their sources in batches (one translation unit per
# PYR_UNITY_BATCH files): most of a test source's cost is the headers it
# shares with its neighbours, and parsing them once per batch instead of once
# per file is most of the saving a clean build can make.
option(PYR_UNITY "Compile the test programs' sources in batches" ON)
set(PYR_UNITY_BATCH 8 CACHE STRING "Sources per batch of a test program (PYR_UNITY)")

# Links with lld where it is installed: the hundred programs of a full build
# link in a third of ld.bfd's time.
option(PYR_LLD "Link with lld when the compiler can" ON)
if(PYR_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld PYR_HAVE_LLD)
  if(PYR_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

if(PYR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined)
elseif(PYR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT PYR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "PYR_SANITIZE must be empty, 'address' or 'thread'")
endif()

function(pyr_add_package name)
  cmake_parse_arguments(P "" "" "SOURCES;DEPS;PCH" ${ARGN})
  add_library(${name} STATIC ${P_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC pyr_options ${P_DEPS})
  if(P_PCH AND PYR_PCH)
    target_precompile_headers(${name} PRIVATE ${P_PCH})
  endif()
endfunction()

function(pyr_add_stage package stage)
  cmake_parse_arguments(S "" "PCH_FROM" "SOURCES;STAGES;DEPS;PCH" ${ARGN})
  set(target ${package}.${stage})
  set(dir ${PROJECT_SOURCE_DIR}/src/${package}/${stage})
  list(TRANSFORM S_SOURCES PREPEND ${dir}/ REGEX "^[^/$]")
  # The stages this one may include: itself, the named ones and everything
  # below them.
  set(allowed ${stage})
  set(links "")
  foreach(lower ${S_STAGES})
    if(NOT TARGET ${package}.${lower})
      message(FATAL_ERROR "${target}: stage '${lower}' must be added before it")
    endif()
    get_property(below GLOBAL PROPERTY PYR_STAGES_${package}.${lower})
    list(APPEND allowed ${below})
    list(APPEND links ${package}.${lower})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set_property(GLOBAL PROPERTY PYR_STAGES_${target} ${allowed})
  file(GLOB files ${dir}/*.cpp ${dir}/*.hpp ${dir}/*.inc)
  foreach(file ${files})
    file(STRINGS ${file} includes REGEX "^#include [<\"]${package}/[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include [<\"]${package}/([a-z_]+)/.*" "\\1" used "${line}")
      if(NOT used IN_LIST allowed)
        file(RELATIVE_PATH where ${PROJECT_SOURCE_DIR} ${file})
        message(FATAL_ERROR "${where} includes the stage '${used}', which '${stage}' may not use (it may use: ${allowed})")
      endif()
    endforeach()
  endforeach()
  add_library(${target} STATIC ${S_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC pyr_options ${links} ${S_DEPS})
  if(PYR_PCH)
    if(S_PCH)
      target_precompile_headers(${target} PRIVATE ${S_PCH})
    elseif(S_PCH_FROM)
      target_precompile_headers(${target} REUSE_FROM ${package}.${S_PCH_FROM})
    endif()
  endif()
endfunction()

function(pyr_check_area_includes package area)
  cmake_parse_arguments(C "" "" "MAY_NOT;EXCEPT" ${ARGN})
  set(dir ${PROJECT_SOURCE_DIR}/src/${package}/${area})
  file(GLOB_RECURSE files RELATIVE ${dir} ${dir}/*.cpp ${dir}/*.hpp ${dir}/*.inc)
  foreach(file ${files})
    if(file IN_LIST C_EXCEPT)
      continue()
    endif()
    file(STRINGS ${dir}/${file} includes REGEX "^#include [<\"]${package}/[a-z_]+/")
    foreach(line ${includes})
      string(REGEX REPLACE "^#include [<\"]${package}/([a-z_]+)/.*" "\\1" used "${line}")
      if(used IN_LIST C_MAY_NOT)
        message(FATAL_ERROR "src/${package}/${area}/${file} includes the area '${used}', which '${area}' may not use")
      endif()
    endforeach()
  endforeach()
endfunction()

include(${CMAKE_CURRENT_LIST_DIR}/check_includes.cmake)

function(pyr_check_folder_includes folder)
  pyr_forbidden_includes(found ${PROJECT_SOURCE_DIR}/src/${folder} ${ARGN})
  if(found)
    list(JOIN found "\n  src/${folder}/" text)
    message(FATAL_ERROR "includes that src/${folder} may not use:\n  src/${folder}/${text}")
  endif()
endfunction()

function(pyr_add_tests package)
  cmake_parse_arguments(T "GPU" "NAME" "SOURCES;DEPS;PCH" ${ARGN})
  # A named GPU binary (one GPU fixture of its own) keeps the gpu label.
  if(T_GPU)
    set(target ${package}_gpu_tests)
    set(labels "${package};gpu")
    set(extra pyr_gl_harness)
  else()
    set(target ${package}_tests)
    set(labels "${package}")
    set(extra "")
  endif()
  if(T_NAME)
    set(target ${T_NAME})
  endif()
  add_executable(${target} ${T_SOURCES})
  # A package's test programs that link the package may share a precompiled
  # header with its own headers too (PYR_TESTS_PCH_<package>, set in the
  # package's tests/<package>/CMakeLists.txt): the first such program
  # precompiles it, the others reuse it.
  set(links_package FALSE)
  if((TARGET ${package} AND (NOT T_NAME OR T_GPU)) OR "${package}" IN_LIST T_DEPS)
    set(links_package TRUE)
  endif()
  if(PYR_PCH)
    if(T_PCH)
      target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_pch.hpp ${T_PCH})
    elseif(links_package AND DEFINED PYR_TESTS_PCH_${package})
      get_property(owner GLOBAL PROPERTY PYR_TESTS_PCH_OWNER_${package})
      if(owner)
        target_precompile_headers(${target} REUSE_FROM ${owner})
      else()
        target_precompile_headers(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/test_pch.hpp
                                  ${PYR_TESTS_PCH_${package}})
        set_property(GLOBAL PROPERTY PYR_TESTS_PCH_OWNER_${package} ${target})
      endif()
    else()
      # One precompiled test_pch.hpp for every test program without headers
      # of its own (tests/CMakeLists.txt): compiling it once per program cost
      # more than all the programs' links together.
      target_precompile_headers(${target} REUSE_FROM pyr_test_pch)
    endif()
  endif()
  if(TARGET ${package} AND (NOT T_NAME OR T_GPU))
    target_link_libraries(${target} PRIVATE ${package})
  endif()
  # Every test program links fmt and compiles with -pthread: the shared
  # precompiled header includes fmt, and the definitions these bring
  # (FMT_SHARED, _REENTRANT) must be the same everywhere.
  target_link_libraries(${target} PRIVATE ${T_DEPS} ${extra} pyr_test_support GTest::gtest GTest::gmock GTest::gtest_main
                        fmt::fmt)
  target_compile_options(${target} PRIVATE -pthread)
  target_compile_definitions(${target} PRIVATE PYR_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  if(PYR_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${PYR_UNITY_BATCH})
    # In a batch every source is an included file, and GCC then warns of a
    # test whose fixture sits in the source's anonymous namespace, as it
    # would of a header that did so.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    # A source that includes X11's headers compiles alone: their macros
    # (None, Status, Bool ...) would rename what the next source declares.
    foreach(src ${T_SOURCES})
      get_filename_component(path ${src} ABSOLUTE)
      file(STRINGS ${path} x11 REGEX "^#include [<\"](X11/|SDL2/SDL_syswm.h)")
      if(x11)
        set_source_files_properties(${path} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endif()
  # The program's suites become ctest cases when ctest starts
  # (cmake/PyrTestSuites.cmake), each labelled with its package (and gpu).
  # Tests check every uniform name the simulator's passes set against the
  # program's source (pyrelith_simulator/gpu/shader.hpp).
  set(suite_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
  file(GENERATE OUTPUT ${suite_script} CONTENT
       "set(pyr_exe \"$<TARGET_FILE:${target}>\")\nset(pyr_target ${target})\nset(pyr_labels \"${labels}\")\nset(pyr_dir \"${CMAKE_CURRENT_BINARY_DIR}\")\ninclude(\"${PROJECT_SOURCE_DIR}/cmake/PyrTestSuites.cmake\")\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suite_script})
endfunction()
