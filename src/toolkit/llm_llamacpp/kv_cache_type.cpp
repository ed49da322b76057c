/*
 * Picks the element type of the key-value cache and gives its name and size. choose_kv_type ranks
 * its sources: a readable override wins, then low spec forces Q4_0, then the hint counts, and Q8_0
 * remains when none of them decides. low_spec is computed apart and handed in as a plain bool, so
 * the choice itself reads no process settings.
 */
#include "toolkit/llm_llamacpp/kv_cache_type.hpp"

#include "base/unicode.hpp"
#include "toolkit/llm_llamacpp/env_values.hpp"

namespace toolkit::llm_llamacpp {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<KvCacheType> parse_kv_type(std::string_view name) {
  std::string n = ascii_lower(name);
  if (n == "q4" || n == "q4_0") return KvCacheType::Q4_0;
  if (n == "q4_1") return KvCacheType::Q4_1;
  if (n == "q5_0") return KvCacheType::Q5_0;
  if (n == "q5_1") return KvCacheType::Q5_1;
  if (n == "q8" || n == "q8_0") return KvCacheType::Q8_0;
  if (n == "f16" || n == "fp16") return KvCacheType::F16;
  if (n == "bf16") return KvCacheType::BF16;
  return std::nullopt;
}

std::string_view kv_type_name(KvCacheType type) {
  switch (type) {
    case KvCacheType::Q4_0:
      return "Q4_0";
    case KvCacheType::Q4_1:
      return "Q4_1";
    case KvCacheType::Q5_0:
      return "Q5_0";
    case KvCacheType::Q5_1:
      return "Q5_1";
    case KvCacheType::Q8_0:
      return "Q8_0";
    case KvCacheType::F16:
      return "F16";
    case KvCacheType::BF16:
      break;
  }
  return "BF16";
}

double kv_element_bytes(KvCacheType type) {
  // A quantised block holds 32 elements and a 2-byte scale (and a 2-byte minimum for _1).
  switch (type) {
    // 32 elements of 4 bits take 16 bytes and the scale makes 18, so one element costs 0.5625
    // bytes.
    case KvCacheType::Q4_0:
      return 18.0 / 32;
    case KvCacheType::Q4_1:
      return 20.0 / 32;
    case KvCacheType::Q5_0:
      return 22.0 / 32;
    case KvCacheType::Q5_1:
      return 24.0 / 32;
    case KvCacheType::Q8_0:
      return 34.0 / 32;
    case KvCacheType::F16:
    case KvCacheType::BF16:
      break;
  }
  return 2;
}

bool low_spec(const std::optional<std::string>& low_spec_env, bool cpu_mode,
              uint64_t total_memory) {
  // Text that parse_switch can't read, such as "maybe", counts as unset and leaves the decision to
  // the memory test.
  if (low_spec_env) {
    if (auto forced = parse_switch(*low_spec_env)) return *forced;
  }
  constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;
  // Dividing as double keeps the fraction, so 8 GiB plus one byte is already above the limit;
  // integer division would round it down to 8.
  return cpu_mode && static_cast<double>(total_memory) / kGiB <= 8.0;
}

KvChoice choose_kv_type(const std::optional<std::string>& kv_type_env, bool low_spec,
                        std::string_view hint) {
  KvChoice choice;
  if (kv_type_env) {
    std::string wanted = ascii_lower(base::unicode::trim_white_space(*kv_type_env));
    if (auto type = parse_kv_type(wanted)) {
      choice.type = *type;
      return choice;
    }
    // An unknown name doesn't end the choice: it is kept in the result, and the type is chosen as
    // if no override were set.
    choice.unknown_override = std::move(wanted);
  }
  if (low_spec) {
    choice.type = KvCacheType::Q4_0;
  } else if (auto type = parse_kv_type(hint)) {
    choice.type = *type;
  }
  return choice;
}

}  // namespace toolkit::llm_llamacpp
