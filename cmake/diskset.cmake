# diskset_test(NAME SOURCES a_test.cc ... LIBS lib ...)
# A GoogleTest executable whose cases are registered with ctest one by one.
function(diskset_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "DISKSET_BIN=${CMAKE_BINARY_DIR}/bin")
endfunction()

# diskset_program(TARGET)
# A program the package ships. The C++ runtime is linked into it: binding
# libstdc++'s symbols cost each start of a program a millisecond or more,
# as much as a small installation takes. Sanitizer builds keep the shared
# runtime, which the sanitizers expect.
function(diskset_program name)
  if(NOT DISKSET_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()
