# Precompiled third-party headers for the sanitizer's unity build: one set for the libraries, one
# with GoogleTest for the test programs, each compiled once in a target of its own and reused by
# every component and test program (tavu_precompiled, called in cmake/Component.cmake). A reused
# header is only valid where the compile flags agree with its donor's, so both sides get the same
# definitions and options; -Winvalid-pch reports one left unused. Not in the optimised builds nor
# under -Werror: g++ 12 lets the optimiser's warnings from inside system headers through when
# those come from a precompiled header.
set(TAVU_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <filesystem> <fstream>
  <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string> <string_view> <thread>
  <unordered_map> <variant> <vector>
  <nlohmann/json.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
  <boost/asio/use_awaitable.hpp> <boost/asio/this_coro.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/post.hpp>)
set(TAVU_PCH_TEST_HEADERS <gtest/gtest.h> <gmock/gmock.h>)
set(TAVU_PCH_DEFINITIONS BOOST_ASIO_NO_DEPRECATED BOOST_SYSTEM_DYN_LINK BOOST_SYSTEM_NO_LIB)
# g++'s -fpch-preprocess: ccache's preprocessor run names the precompiled header instead of
# expanding it. clang stamps a precompiled header with its build time unless told not to, and
# ccache will not reuse a compile that read a stamped one.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(TAVU_PCH_OPTIONS -pthread -fpch-preprocess)
else()
  set(TAVU_PCH_OPTIONS -pthread "SHELL:-Xclang -fno-pch-timestamp")
endif()
set(TAVU_PCH OFF)
if(TAVU_FAST_BUILD AND TAVU_SANITIZE AND NOT TAVU_WERROR)
  set(TAVU_PCH ON)
endif()

if(TAVU_PCH)
  file(WRITE ${CMAKE_BINARY_DIR}/tavu_pch.cpp "")
  foreach(kind lib test)
    set(donor tavu-pch-${kind})
    set(headers ${TAVU_PCH_HEADERS})
    if(kind STREQUAL "test")
      list(APPEND headers ${TAVU_PCH_TEST_HEADERS})
    endif()
    list(TRANSFORM headers REPLACE "(.+)" "#include \\1\n")
    string(JOIN "" text ${headers})
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${donor}.hpp CONTENT "${text}")
    add_library(${donor} OBJECT ${CMAKE_BINARY_DIR}/tavu_pch.cpp)
    target_link_libraries(${donor} PRIVATE Boost::headers nlohmann_json::nlohmann_json)
    if(kind STREQUAL "test")
      target_link_libraries(${donor} PRIVATE GTest::gtest GTest::gmock)
      tavu_test_sanitizers(${donor})
    endif()
    target_compile_definitions(${donor} PRIVATE ${TAVU_PCH_DEFINITIONS})
    target_compile_options(${donor} PRIVATE ${TAVU_PCH_OPTIONS})
    tavu_warnings(${donor})
    target_precompile_headers(${donor} PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:${CMAKE_BINARY_DIR}/${donor}.hpp>")
  endforeach()
endif()

# tavu_precompiled(<target> <donor>): <target> reuses the precompiled headers of <donor>.
function(tavu_precompiled target donor)
  if(TAVU_PCH)
    target_compile_definitions(${target} PRIVATE ${TAVU_PCH_DEFINITIONS})
    target_compile_options(${target} PRIVATE ${TAVU_PCH_OPTIONS})
    target_precompile_headers(${target} REUSE_FROM ${donor})
  endif()
endfunction()
