include(GoogleTest)

# Instrumented builds run every program several times slower (ThreadSanitizer
# most): their tests get time limits stretched by this factor rather than being
# left out.
if(CORVANTA_SANITIZE MATCHES "thread")
  set(_scale 10)
elseif(CORVANTA_SANITIZE)
  set(_scale 4)
else()
  set(_scale 1)
endif()
set(CORVANTA_TEST_TIMEOUT_SCALE ${_scale} CACHE STRING "Factor on every test's time limit")

# corvanta_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>]
#                   [LABELS unit|process|slow ...] [TIMEOUT <seconds>])
# One GoogleTest executable; every test case becomes a ctest test carrying the
# labels and the folder it sits in under tests/ (e.g. "core", "platform/ui"),
# so a run can pick folders. Process tests find the programs through
# CORVANTA_BIN_DIR.
function(corvanta_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${CORVANTA_TEST_TIMEOUT_SCALE}")
  math(EXPR list_timeout "5 * ${CORVANTA_TEST_TIMEOUT_SCALE}")
  # A directory label reaches every test of the folder (and of the folders
  # below it); the discovered tests' own LABELS cannot carry a second value.
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(DIRECTORY PROPERTY LABELS ${folder})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  corvanta_target_defaults(${T_NAME})
  target_compile_definitions(${T_NAME} PRIVATE
    CORVANTA_BIN_DIR="${CORVANTA_BIN_DIR}"
    CORVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${list_timeout}
    PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
               ENVIRONMENT "CORVANTA_BIN_DIR=${CORVANTA_BIN_DIR}")
endfunction()
