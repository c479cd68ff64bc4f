# One static library per folder, tests beside the code, one line per test.
#
# Targets are named after their folder so that equal file names in two folders never collide:
# the test at/job/settings_test.cpp is the target "at_job_settings_test" and the CTest test
# "at/job/settings_test"; its program keeps its own name (build/at/job/settings_test).

# Custom target that builds every test marked SANITIZE (the tests that read damaged files);
# `make test` runs them again in a build with AddressSanitizer and UBSan.
add_custom_target(sanitized_tests)

# With LVX_FUZZ: `fuzz_targets` builds every fuzz target and the seed step's tool, and
# fuzz/targets.txt lists each target with the extensions of its seeds for scripts/fuzz.sh (which
# takes the seeds from the files the SANITIZE tests of the same folders write).
set(LVX_FUZZ_DIR ${PROJECT_BINARY_DIR}/fuzz)
if(LVX_FUZZ)
  add_custom_target(fuzz_targets)
  file(WRITE ${LVX_FUZZ_DIR}/targets.txt "")
endif()

# The folder of the calling CMakeLists.txt relative to the source root, joined with an optional
# subfolder: "core", "kernel/project".
function(_lvx_folder out subdir)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(subdir)
    set(folder "${folder}/${subdir}")
  endif()
  set(${out} ${folder} PARENT_SCOPE)
endfunction()

# Splits "project/block_test" into its subfolder ("project") and its stem ("block_test").
function(_lvx_split path subdir_out stem_out)
  get_filename_component(subdir ${path} DIRECTORY)
  get_filename_component(stem ${path} NAME)
  set(${subdir_out} "${subdir}" PARENT_SCOPE)
  set(${stem_out} ${stem} PARENT_SCOPE)
endfunction()

# Creates the executable target for <path>.cpp (relative to the calling folder), named
# "<folder>_<stem>" with the output name <stem> in the matching build folder.
function(_lvx_executable out path)
  _lvx_split(${path} subdir stem)
  _lvx_folder(folder "${subdir}")
  string(REPLACE "/" "_" target "${folder}_${stem}")
  add_executable(${target} ${path}.cpp)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${stem}
                        RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${folder})
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# lvx_library(<name> [SUBDIRS <dir>...] [PUBLIC <targets>...] [PRIVATE <targets>...])
# Builds every .cpp of the calling folder and of the listed subfolders, except *_test.cpp,
# *_bench.cpp, *_main.cpp and *_fuzz.cpp. PUBLIC only for what a public header exposes.
function(lvx_library name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;PUBLIC;PRIVATE" ${ARGN})
  set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(dir ${ARG_SUBDIRS})
    list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
  endforeach()
  file(GLOB srcs CONFIGURE_DEPENDS ${patterns})
  list(FILTER srcs EXCLUDE REGEX "(_test|_bench|_main|_fuzz)\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
  else()
    # A folder whose first source has not landed yet still configures.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_PUBLIC} ${ARG_PRIVATE})
  endif()
endfunction()

# Each test program links the whole stack: with its own copy of the debug sections, a build
# tree would hold hundreds of them (tens of gigabytes). The programs, the benchmarks and the
# sanitized and fuzz builds, whose reports name source lines, keep theirs.
function(_lvx_test_link_options target)
  if(NOT LVX_SANITIZE AND NOT LVX_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--strip-debug)
  endif()
endfunction()

# The helper program <path>_main.cpp that a test starts, built once per folder.
function(_lvx_probe out path)
  _lvx_split(${path} subdir stem)
  _lvx_folder(folder "${subdir}")
  string(REPLACE "/" "_" target "${folder}_${stem}")
  if(NOT TARGET ${target})
    add_executable(${target} ${path}_main.cpp)
    _lvx_test_link_options(${target})
    set_target_properties(${target} PROPERTIES OUTPUT_NAME ${stem}
                          RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${folder})
    target_link_libraries(${target} PRIVATE ${ARGN})
  endif()
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# lvx_test(<path> <libraries>... [SANITIZE] [GUI [OWN_MAIN] [SCREEN <w>x<h>]] [LABELS <label>...]
#          [PROBES <probe>...])
# <path>.cpp (relative to the calling folder) as a CTest test. Each probe <p> is the program
# <p>_main.cpp of the same folder, linked with the same libraries; the test sees its path as the
# macro <P> (upper case), for instance LOCK_PROBE for lock_probe. A GUI test runs on a virtual X
# server with the desktop test support (testing/gui) and its own main, and has the label "gui";
# with OWN_MAIN the test brings the main itself (one that starts a program's own application).
# SCREEN gives the virtual screen's size, 1600x1000 by default.
function(lvx_test path)
  cmake_parse_arguments(ARG "SANITIZE;GUI;OWN_MAIN" "SCREEN" "PROBES;LABELS" ${ARGN})
  if(NOT ARG_SCREEN)
    set(ARG_SCREEN 1600x1000)
  endif()
  _lvx_executable(target ${path})
  _lvx_test_link_options(${target})
  if(ARG_GUI AND NOT ARG_OWN_MAIN)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:lvx_testing_gui_main>)
  endif()
  if(ARG_GUI)
    target_link_libraries(${target} PRIVATE lvx_testing_gui)
    list(APPEND ARG_LABELS gui)
  endif()
  _lvx_split(${path} subdir stem)
  _lvx_folder(folder "${subdir}")
  target_link_libraries(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS} lvx_testing GTest::gtest
                                          GTest::gmock)
  # The test's own source folder, for fixtures kept beside it.
  target_compile_definitions(${target} PRIVATE
                             LVX_TEST_SOURCE_DIR="${PROJECT_SOURCE_DIR}/${folder}")
  foreach(probe ${ARG_PROBES})
    if(subdir)
      set(probe_path ${subdir}/${probe})
    else()
      set(probe_path ${probe})
    endif()
    _lvx_probe(probe_target ${probe_path} ${ARG_UNPARSED_ARGUMENTS})
    string(TOUPPER ${probe} macro)
    target_compile_definitions(${target} PRIVATE ${macro}="$<TARGET_FILE:${probe_target}>")
    add_dependencies(${target} ${probe_target})
  endforeach()
  set(test_name ${folder}/${stem})
  if(ARG_GUI)
    add_test(NAME ${test_name}
             COMMAND ${LVX_XVFB_RUN} -a -s "-screen 0 ${ARG_SCREEN}x24" $<TARGET_FILE:${target}>)
  else()
    add_test(NAME ${test_name} COMMAND ${target})
  endif()
  # A hung test fails on its own instead of holding CI until its time-out.
  set_tests_properties(${test_name} PROPERTIES ENVIRONMENT "LVX_QORV=${CMAKE_BINARY_DIR}"
                                               TIMEOUT 600)
  if(ARG_SANITIZE)
    list(APPEND ARG_LABELS sanitize)
    add_dependencies(sanitized_tests ${target})
  endif()
  if(ARG_LABELS)
    set_tests_properties(${test_name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  set(LVX_TEST_TARGET ${target} PARENT_SCOPE)
endfunction()

# lvx_fuzz(<path> <libraries>... [SEEDS <extension>...] [SEED_FOLDER <folder>]): <path>.cpp as a
# libFuzzer target (only with LVX_FUZZ), its seed corpus made of the files with these extensions
# that the SANITIZE tests write, and of the files of the folder (relative to the calling one) for
# inputs that no test writes as a file.
function(lvx_fuzz path)
  cmake_parse_arguments(ARG "" "SEED_FOLDER" "SEEDS" ${ARGN})
  if(NOT LVX_FUZZ)
    # Compiled, not linked, in every other build, so that a change that breaks a target shows in
    # the ordinary build instead of only in the fuzz build.
    _lvx_split(${path} subdir stem)
    _lvx_folder(folder "${subdir}")
    string(REPLACE "/" "_" target "${folder}_${stem}")
    add_library(${target} OBJECT ${path}.cpp)
    target_link_libraries(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS})
    return()
  endif()
  _lvx_executable(target ${path})
  target_link_libraries(${target} PRIVATE ${ARG_UNPARSED_ARGUMENTS} lvx_fuzzing)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzz_targets ${target})
  string(REPLACE ";" "," seeds "${ARG_SEEDS}")
  if(NOT seeds)
    set(seeds "-")
  endif()
  set(folder "-")
  if(ARG_SEED_FOLDER)
    set(folder "${CMAKE_CURRENT_SOURCE_DIR}/${ARG_SEED_FOLDER}")
  endif()
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  get_target_property(name ${target} OUTPUT_NAME)
  file(APPEND ${LVX_FUZZ_DIR}/targets.txt "${dir}/${name} ${seeds} ${folder}\n")
endfunction()

# lvx_program(<name> <sources>... LIBS <libraries>...): a program or stand-in tool in bin/.
function(lvx_program name)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${LVX_BIN_DIR})
endfunction()

# lvx_benchmark(<path> <libraries>...): <path>.cpp as a Google Benchmark program (not a test).
function(lvx_benchmark path)
  _lvx_executable(target ${path})
  target_link_libraries(${target} PRIVATE ${ARGN} benchmark::benchmark)
endfunction()

# lvx_delay_load(<program> <library>...): <program> loads each shared library (a target or a
# file) at the first call into it rather than at start, as a program of the desktop loads what
# only some of its commands use. The build writes one trampoline per function the library
# exports (cmake/delay_load.cmake), hidden in the program; the first call through one loads the
# library (core/delayed_library.h). The library's data cannot be reached that way: a program
# that uses it links the library as before, which its start-up test shows.
set(LVX_DELAY_LOAD_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/delay_load.cmake)
function(lvx_delay_load program)
  target_link_libraries(${program} PRIVATE lvx_core)
  # The trampolines take every reference, so the library is left out of the program's needs.
  target_link_options(${program} PRIVATE -Wl,--as-needed)
  foreach(library ${ARGN})
    set(depends ${LVX_DELAY_LOAD_SCRIPT})
    if(TARGET ${library})
      set(file $<TARGET_FILE:${library}>)
      get_target_property(imported ${library} IMPORTED)
      if(imported)
        list(APPEND depends ${file})
      else()
        list(APPEND depends ${library})
      endif()
    else()
      set(file ${library})
      list(APPEND depends ${file})
    endif()
    string(MAKE_C_IDENTIFIER ${library} stem)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${program}_delay_${stem}.cpp)
    add_custom_command(OUTPUT ${source}
                       COMMAND ${CMAKE_COMMAND} -DLIBRARY=${file} -DOUTPUT=${source}
                               -DNM=${CMAKE_NM} -DREADELF=${CMAKE_READELF}
                               -P ${LVX_DELAY_LOAD_SCRIPT}
                       DEPENDS ${depends}
                       COMMENT "Writing the trampolines of ${library} for ${program}"
                       VERBATIM)
    target_sources(${program} PRIVATE ${source})
    # Linked all the same: the trampolines come first and take every call, and the program
    # keeps the library's folder in its search path for the later load.
    target_link_libraries(${program} PRIVATE ${library})
  endforeach()
endfunction()
