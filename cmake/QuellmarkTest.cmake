# The sanitizer's options for every test: leaks are looked for (an ASan
# build reports them at exit and fails the test), but for the libraries' own
# allocations listed, each with its reason, in tests/lsan.supp.
set(QUELLMARK_SANITIZER_ENV "ASAN_OPTIONS=detect_leaks=1;LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0")

# quellmark_add_test(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2)
# One Qt Test executable, registered with CTest, run offscreen.
function(quellmark_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES
    TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QUELLMARK_SOURCE_DIR=${CMAKE_SOURCE_DIR};QUELLMARK_BINARY_DIR=${CMAKE_BINARY_DIR};${QUELLMARK_SANITIZER_ENV}")
endfunction()
