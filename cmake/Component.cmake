# tavu_component(<name> SOURCES ... [DEPS ...]): a static library; includes are rooted at src/.
function(tavu_component name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  tavu_warnings(${name})
  tavu_no_unity(${ARG_SOURCES})
  tavu_precompiled(${name} tavu-pch-lib)
  # The plain unity build compiles the libraries at -O1, for under three quarters of -O2's compile
  # time; its tests take no longer in sum. The builds people run keep the build type's level.
  if(TAVU_FAST_BUILD AND NOT TAVU_SANITIZE)
    target_compile_options(${name} PRIVATE -O1)
  endif()
endfunction()

# tavu_test(<name> SOURCES ... DEPS ...): one GoogleTest executable registered with CTest.
function(tavu_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  tavu_warnings(${name})
  tavu_no_unity(${ARG_SOURCES})
  tavu_precompiled(${name} tavu-pch-test)
  tavu_test_sanitizers(${name})
  # The plain unity build compiles a test program's own sources at -O0, for about half of -O2's
  # compile time; the libraries it tests keep the build type's, and they are what the tests spend
  # their time in.
  if(TAVU_FAST_BUILD AND NOT TAVU_SANITIZE)
    target_compile_options(${name} PRIVATE -O0)
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVU_TEST_PROGRAMS ${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT "TAVU_TESTDATA=${PROJECT_SOURCE_DIR}/testdata")
endfunction()

# The sanitizer build checks a test program's own sources for memory faults but not for undefined
# behaviour: the code under test keeps both, and the behaviour checks cost a third of a test
# source's compile time.
function(tavu_test_sanitizers target)
  if(TAVU_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
endfunction()

function(tavu_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # g++ 12 pairs an inlined Asio coroutine frame's allocation with the wrong delete and warns
  # falsely wherever a coroutine is inlined into another; which files it hits shifts with inlining.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-mismatched-new-delete)
  endif()
  if(TAVU_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# tavu_embed(<target> <symbol> <file>): links the bytes of <file> into <target> through .incbin;
# reach them with base::embedded::get("<symbol>") after declaring TAVU_EMBEDDED(<symbol>).
function(tavu_embed target symbol file)
  set(asm ${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S)
  file(WRITE ${asm}.in
"    .section .rodata\n    .balign 64\n    .global tavu_embed_${symbol}_begin\ntavu_embed_${symbol}_begin:\n    .incbin \"@EMBED_FILE@\"\n    .global tavu_embed_${symbol}_end\ntavu_embed_${symbol}_end:\n    .byte 0\n    .section .note.GNU-stack,\"\",@progbits\n")
  set(EMBED_FILE ${file})
  configure_file(${asm}.in ${asm} @ONLY)
  set_source_files_properties(${asm} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${asm})
endfunction()
