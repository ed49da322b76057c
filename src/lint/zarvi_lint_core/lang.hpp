// The language of a store and of a check, and the language mask of a text: bit 0 (1) Japanese,
// bit 1 (2) English; a text may carry both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvi_lint_core {

enum class Lang : uint8_t { Ja = 0, En = 1 };

inline std::string_view lang_name(Lang lang) { return lang == Lang::Ja ? "Ja" : "En"; }
// The debug form of an optional language: "None", "Some(Ja)", "Some(En)".
inline std::string lang_debug(std::optional<Lang> lang) {
  return lang ? "Some(" + std::string(lang_name(*lang)) + ")" : "None";
}

using LangMask = uint8_t;
inline constexpr LangMask lang_bit(Lang lang) {
  return static_cast<LangMask>(1u << static_cast<unsigned>(lang));
}
inline constexpr bool mask_contains(LangMask mask, Lang lang) {
  return (mask & lang_bit(lang)) != 0;
}

}  // namespace zarvi_lint_core
