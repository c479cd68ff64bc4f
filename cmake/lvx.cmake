# One static library per folder, tests beside the code, one line per test.

# Custom target that builds every test marked SANITIZE (the tests that read damaged files);
# `make test` runs them again in a build with AddressSanitizer and UBSan.
add_custom_target(sanitized_tests)

# lvx_library(<name> [DEPS <targets>...])
# Builds every .cpp of the calling folder except *_test.cpp, *_bench.cpp and *_main.cpp.
function(lvx_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "(_test|_bench|_main)\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # A folder whose first source has not landed yet still configures.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# lvx_test(<name> <libraries>... [SANITIZE]): <name>.cpp of the calling folder as a CTest test.
function(lvx_test name)
  cmake_parse_arguments(ARG "SANITIZE" "" "" ${ARGN})
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_UNPARSED_ARGUMENTS} lvx_testing GTest::gtest GTest::gmock)
  add_test(NAME ${name} COMMAND ${name})
  # A hung test fails on its own instead of holding CI until its time-out.
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "LVX_QORV=${CMAKE_BINARY_DIR}" TIMEOUT 600)
  if(ARG_SANITIZE)
    set_tests_properties(${name} PROPERTIES LABELS sanitize)
    add_dependencies(sanitized_tests ${name})
  endif()
endfunction()

# lvx_program(<name> <sources>... LIBS <libraries>...): a program or stand-in tool in bin/.
function(lvx_program name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LVX_BIN_DIR})
endfunction()

# lvx_benchmark(<name> <libraries>...): <name>.cpp as a Google Benchmark program (not a test).
function(lvx_benchmark name)
  add_executable(${name} ${name}.cpp)
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark)
endfunction()
