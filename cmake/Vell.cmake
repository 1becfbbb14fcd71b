# Project-wide helpers.

# add_subdirectory for each listed folder that has a CMakeLists.txt, so a layer
# can land before the ones above it exist.
function(vell_add_dirs)
  foreach(dir IN LISTS ARGN)
    if(EXISTS "${PROJECT_SOURCE_DIR}/${dir}/CMakeLists.txt")
      add_subdirectory("${PROJECT_SOURCE_DIR}/${dir}" "${PROJECT_BINARY_DIR}/${dir}")
    endif()
  endforeach()
endfunction()

# vell_add_test(NAME name SOURCES ... LIBS ... [ENV k=v ...] [SERIAL])
# One GoogleTest executable; each test case becomes a CTest test. Tests run
# with the offscreen Qt platform and the repository's sanitizer suppressions.
function(vell_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env
    QT_QPA_PLATFORM=offscreen
    VELL_SOURCE_DIR=${PROJECT_SOURCE_DIR}
    VELL_BINARY_DIR=${PROJECT_BINARY_DIR}
    LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:halt_on_error=1:second_deadlock_stack=1
    ${T_ENV})
  # gtest_discover_tests cannot pass a list-valued ENVIRONMENT through to the
  # tests it finds, so every test runs under `cmake -E env` instead.
  set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${CMAKE_COMMAND};-E;env;${env}")
  set(props TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES ${props})
endfunction()
