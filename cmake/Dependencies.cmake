# Third-party libraries; each becomes an imported target linked where it is used.
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS system)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(TBB REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
# GoogleTest and Google Benchmark are installed only for `make test` and `make bench`: without
# them the server still builds, and the test or bench programs are left out.
find_package(GTest QUIET)
if(NOT GTest_FOUND)
  message(STATUS "GoogleTest not found: the test programs cannot be built (make test installs it)")
  # Stand-ins keep the test targets defined; only building one of them needs the real library.
  foreach(name gtest gmock gtest_main)
    add_library(GTest::${name} INTERFACE IMPORTED)
  endforeach()
endif()
if(TAVU_BUILD_BENCH)
  find_package(benchmark QUIET)
  find_package(simdjson CONFIG QUIET)
  if(NOT benchmark_FOUND OR NOT simdjson_FOUND)
    message(STATUS "Google Benchmark or simdjson not found: the bench programs are left out"
      " (make bench installs them)")
    set(TAVU_BUILD_BENCH OFF)
  endif()
endif()
find_package(pugixml REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
pkg_check_modules(ONIG REQUIRED IMPORTED_TARGET oniguruma)
pkg_check_modules(MD4C REQUIRED IMPORTED_TARGET md4c)
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
# Boost.URL ships headers only here: one translation unit includes <boost/url/src.hpp>.

# The allocator of the server and the benches: jemalloc, made for many threads, with the settings
# of src/platform/allocator_settings.cpp. The sanitizer build keeps the sanitizer's own.
add_library(tavu-allocator INTERFACE)
if(NOT TAVU_SANITIZE)
  pkg_check_modules(JEMALLOC REQUIRED IMPORTED_TARGET jemalloc)
  target_link_libraries(tavu-allocator INTERFACE PkgConfig::JEMALLOC)
  target_sources(tavu-allocator INTERFACE ${PROJECT_SOURCE_DIR}/src/platform/allocator_settings.cpp)
endif()

# sqlite-vec's loadable extension, unpacked by scripts/fetch-npm-parts into the parts cache;
# tavu_copy_vec0(<target>) puts it beside an executable, where the store loads it from.
if(DEFINED ENV{TAVU_DEPS_CACHE})
  set(TAVU_DEPS_CACHE_DEFAULT "$ENV{TAVU_DEPS_CACHE}")
else()
  set(TAVU_DEPS_CACHE_DEFAULT "$ENV{HOME}/.cache/tavu-deps")
endif()
set(TAVU_DEPS_CACHE "${TAVU_DEPS_CACHE_DEFAULT}" CACHE PATH "Folder of the npm-registry parts")
set(SQLITE_VEC_LIBRARY "${TAVU_DEPS_CACHE}/sqlite-vec-linux-x64-0.1.9/vec0.so")
if(NOT EXISTS "${SQLITE_VEC_LIBRARY}")
  message(FATAL_ERROR "${SQLITE_VEC_LIBRARY} is missing: run scripts/install-deps")
endif()
function(tavu_copy_vec0 target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${SQLITE_VEC_LIBRARY} $<TARGET_FILE_DIR:${target}>)
endfunction()

# llama.cpp, built by scripts/build-llama into the deps cache in a folder named by its commit.
file(GLOB TAVU_LLAMA_STAMPS ${TAVU_DEPS_CACHE}/llama.cpp-*/.built)
list(TRANSFORM TAVU_LLAMA_STAMPS REPLACE "/\\.built$" "")
find_package(llama CONFIG REQUIRED PATHS ${TAVU_LLAMA_STAMPS} NO_DEFAULT_PATH)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
