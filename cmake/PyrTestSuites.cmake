# Included by ctest for each test program (pyr_add_tests): one ctest case per
# GoogleTest suite, named "<program>.<suite>", running that suite's tests in
# one process. A process per test cost more than the tests themselves (each
# maps the program, its libraries and fonts, and sets up its GL context
# again): a suite is the unit that shares a fixture, and it keeps enough
# cases for a parallel run.
#
# Input variables: pyr_exe, pyr_target, pyr_labels, pyr_dir. Output:
# ${pyr_target}_TESTS, the cases added; pyr_count_<suite>, its tests.
execute_process(COMMAND "${pyr_exe}" --gtest_list_tests WORKING_DIRECTORY "${pyr_dir}"
                OUTPUT_VARIABLE pyr_out RESULT_VARIABLE pyr_rc TIMEOUT 120)
set(${pyr_target}_TESTS "")
if(NOT pyr_rc EQUAL 0)
  # A program that cannot list its tests fails as a case of its own.
  add_test("${pyr_target}.NOT_LISTED" "${pyr_exe}" --gtest_list_tests)
  set_tests_properties("${pyr_target}.NOT_LISTED" PROPERTIES LABELS "${pyr_labels}" WORKING_DIRECTORY "${pyr_dir}")
  list(APPEND ${pyr_target}_TESTS "${pyr_target}.NOT_LISTED")
  return()
endif()
string(REPLACE "\n" ";" pyr_lines "${pyr_out}")
set(pyr_suite "")
set(pyr_suites "")
foreach(pyr_line IN LISTS pyr_lines)
  if(pyr_line MATCHES "^([^ #]+)[.]")
    set(pyr_suite "${CMAKE_MATCH_1}")
    list(APPEND pyr_suites "${pyr_suite}")
    set("pyr_count_${pyr_suite}" 0)
  elseif(pyr_suite AND pyr_line MATCHES "^  [^ ]")
    math(EXPR "pyr_count_${pyr_suite}" "${pyr_count_${pyr_suite}} + 1")
  endif()
endforeach()
foreach(pyr_suite IN LISTS pyr_suites)
  set(pyr_name "${pyr_target}.${pyr_suite}")
  # Each test of the suite keeps the limit it had as a case of its own.
  math(EXPR pyr_timeout "300 * ${pyr_count_${pyr_suite}}")
  if(pyr_timeout LESS 300)
    set(pyr_timeout 300)
  endif()
  add_test("${pyr_name}" "${pyr_exe}" "--gtest_filter=${pyr_suite}.*")
  set_tests_properties("${pyr_name}" PROPERTIES LABELS "${pyr_labels}" TIMEOUT ${pyr_timeout} WORKING_DIRECTORY
                       "${pyr_dir}" ENVIRONMENT PYRELITH_CHECK_UNIFORMS=1)
  list(APPEND ${pyr_target}_TESTS "${pyr_name}")
endforeach()
