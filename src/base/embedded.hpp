// Read-only data linked into the program by tavu_embed() in CMake. Declare a symbol once at
// namespace scope with TAVU_EMBEDDED(name) and read it with TAVU_EMBEDDED_DATA(name).
#pragma once

#include <string_view>

#define TAVU_EMBEDDED(name)                          \
  extern "C" const char tavu_embed_##name##_begin[]; \
  extern "C" const char tavu_embed_##name##_end[]

#define TAVU_EMBEDDED_DATA(name)              \
  std::string_view(tavu_embed_##name##_begin, \
                   static_cast<size_t>(tavu_embed_##name##_end - tavu_embed_##name##_begin))
