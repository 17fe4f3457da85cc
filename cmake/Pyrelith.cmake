# Project-wide compile settings and the helpers every package uses.
#
#   pyr_add_package(<name> SOURCES ... [DEPS ...])
#       One static library per package, target "<name>", headers included as
#       "<name>/<file>.hpp" from src/.
#   pyr_add_tests(<package> [GPU] SOURCES ... [DEPS ...])
#       A GoogleTest executable "<package>_tests" (or "<package>_gpu_tests")
#       whose cases are labelled with the package, GPU cases also with "gpu".

add_library(pyr_options INTERFACE)
target_compile_options(pyr_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(PYR_WERROR)
  target_compile_options(pyr_options INTERFACE -Werror)
endif()
target_compile_definitions(pyr_options INTERFACE PYR_SOURCE_ROOT="${PROJECT_SOURCE_DIR}")
# Source locations in log lines read "Pyrelith/src/<package>/<file>", wherever
# the tree was built.
target_compile_options(pyr_options INTERFACE -fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=Pyrelith/)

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
  cmake_parse_arguments(P "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${P_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC pyr_options ${P_DEPS})
endfunction()

function(pyr_add_tests package)
  cmake_parse_arguments(T "GPU" "" "SOURCES;DEPS" ${ARGN})
  if(T_GPU)
    set(target ${package}_gpu_tests)
    set(labels "${package};gpu")
    set(extra pyr_gl_harness)
  else()
    set(target ${package}_tests)
    set(labels "${package}")
    set(extra "")
  endif()
  add_executable(${target} ${T_SOURCES})
  if(TARGET ${package})
    target_link_libraries(${target} PRIVATE ${package})
  endif()
  target_link_libraries(${target} PRIVATE ${T_DEPS} ${extra} pyr_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${target} PRIVATE PYR_TEST_DATA="${PROJECT_SOURCE_DIR}/tests/data")
  gtest_discover_tests(${target}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    TEST_LIST ${target}_TESTS
    PROPERTIES TIMEOUT 300)
  # Discovered tests get their labels from a script that runs after discovery:
  # a label list cannot pass through gtest_discover_tests' PROPERTIES intact.
  set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
  file(WRITE ${label_script}
    "foreach(t IN LISTS ${target}_TESTS)\n"
    "  set_tests_properties(\"\${t}\" PROPERTIES LABELS \"${labels}\")\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
endfunction()
