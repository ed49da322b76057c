// The attention shape of a GGUF model from its header, read without loading the model, so that
// the tuning can size the key-value cache before the load.
#include <cstring>
#include <fstream>
#include <map>

#include "toolkit/llm_llamacpp/config.hpp"

namespace toolkit::llm_llamacpp {
namespace {

// Value types of the header's key-value section.
enum : uint32_t {
  kU8 = 0,
  kI8,
  kU16,
  kI16,
  kU32,
  kI32,
  kF32,
  kBool,
  kString,
  kArray,
  kU64,
  kI64,
  kF64,
};

constexpr uint64_t kMaxKeyBytes = 1 << 16;

// The bytes of a value of a fixed-size type; 0 for strings, arrays and unknown types.
uint64_t width(uint32_t type) {
  switch (type) {
    case kU8:
    case kI8:
    case kBool:
      return 1;
    case kU16:
    case kI16:
      return 2;
    case kU32:
    case kI32:
    case kF32:
      return 4;
    case kU64:
    case kI64:
    case kF64:
      return 8;
    default:
      return 0;
  }
}

class Header {
 public:
  explicit Header(const std::filesystem::path& path) : in_(path, std::ios::binary) {
    std::error_code error;
    size_ = std::filesystem::file_size(path, error);
    if (error) size_ = 0;
  }

  template <class T>
  bool read(T& value) {
    in_.read(reinterpret_cast<char*>(&value), sizeof value);
    return static_cast<bool>(in_);
  }
  bool read_string(std::string& out) {
    uint64_t n = 0;
    if (!read(n) || n > kMaxKeyBytes) return false;
    out.resize(n);
    in_.read(out.data(), static_cast<std::streamsize>(n));
    return static_cast<bool>(in_);
  }
  // A seek may pass the end of the file unnoticed, so a skip checks the size first.
  bool skip(uint64_t bytes) {
    const auto at = in_.tellg();
    if (at < 0 || static_cast<uint64_t>(at) > size_ || bytes > size_ - static_cast<uint64_t>(at))
      return false;
    in_.seekg(static_cast<std::streamoff>(bytes), std::ios::cur);
    return static_cast<bool>(in_);
  }
  // One integer of `type` (the file and this machine are little-endian); false for any other
  // type.
  bool read_integer(uint32_t type, uint64_t& out) {
    const uint64_t n = width(type);
    if (n == 0 || type == kBool || type == kF32 || type == kF64) return false;
    out = 0;
    in_.read(reinterpret_cast<char*>(&out), static_cast<std::streamsize>(n));
    return static_cast<bool>(in_);
  }
  bool skip_value(uint32_t type) {
    if (const uint64_t n = width(type)) return skip(n);
    switch (type) {
      case kString: {
        uint64_t n = 0;
        return read(n) && skip(n);
      }
      case kArray: {
        uint32_t element = 0;
        uint64_t count = 0;
        if (!read(element) || !read(count) || element == kArray) return false;
        if (const uint64_t n = width(element)) return count <= size_ / n && skip(count * n);
        for (uint64_t i = 0; i < count; ++i)
          if (!skip_value(element)) return false;
        return true;
      }
      default:
        return false;
    }
  }

 private:
  std::ifstream in_;
  uint64_t size_ = 0;
};

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<uint64_t> kv_elements_per_token(const std::filesystem::path& path) {
  Header h(path);
  char magic[4] = {};
  uint32_t version = 0;
  uint64_t tensors = 0, entries = 0;
  if (!h.read(magic) || std::memcmp(magic, "GGUF", 4) != 0 || !h.read(version) || version < 2 ||
      !h.read(tensors) || !h.read(entries)) {
    return std::nullopt;
  }
  // The integer keys of the shape, scalars or one value per layer, by their full names.
  static constexpr std::string_view kShapeKeys[] = {
      ".block_count",          ".embedding_length",
      ".attention.head_count", ".attention.head_count_kv",
      ".attention.key_length", ".attention.value_length"};
  std::map<std::string, std::vector<uint64_t>, std::less<>> values;
  std::string architecture;
  std::string key;
  for (uint64_t i = 0; i < entries; ++i) {
    uint32_t type = 0;
    if (!h.read_string(key) || !h.read(type)) return std::nullopt;
    bool wanted = false;
    for (std::string_view suffix : kShapeKeys) wanted = wanted || ends_with(key, suffix);
    if (key == "general.architecture" && type == kString) {
      if (!h.read_string(architecture)) return std::nullopt;
    } else if (wanted && type == kArray) {
      uint32_t element = 0;
      uint64_t count = 0;
      if (!h.read(element) || !h.read(count) || count > kMaxKeyBytes) return std::nullopt;
      std::vector<uint64_t>& list = values[key];
      for (uint64_t j = 0; j < count; ++j) {
        uint64_t v = 0;
        if (h.read_integer(element, v)) {
          list.push_back(v);
        } else {
          return std::nullopt;
        }
      }
    } else if (wanted) {
      uint64_t v = 0;
      if (!h.read_integer(type, v)) return std::nullopt;
      values[key] = {v};
    } else if (!h.skip_value(type)) {
      return std::nullopt;
    }
  }
  // One value for layer `layer` of a scalar or per-layer key.
  auto value = [&](std::string_view suffix, uint64_t layer) -> std::optional<uint64_t> {
    auto it = values.find(architecture + std::string(suffix));
    if (it == values.end() || it->second.empty()) return std::nullopt;
    const auto& list = it->second;
    return list.size() == 1      ? list[0]
           : layer < list.size() ? std::optional(list[layer])
                                 : std::nullopt;
  };
  const auto layers = value(".block_count", 0);
  if (architecture.empty() || !layers || *layers == 0) return std::nullopt;
  uint64_t total = 0;
  for (uint64_t l = 0; l < *layers; ++l) {
    const auto heads = value(".attention.head_count", l);
    const auto embd = value(".embedding_length", l);
    const uint64_t heads_kv = value(".attention.head_count_kv", l).value_or(heads.value_or(0));
    if (heads_kv == 0) continue;  // a layer without attention keeps no cache
    // Without stated head sizes a head is the embedding split over the query heads.
    std::optional<uint64_t> head;
    if (heads && *heads > 0 && embd) head = *embd / *heads;
    const auto k = value(".attention.key_length", l);
    const auto v = value(".attention.value_length", l);
    if (!(k || head) || !(v || head)) return std::nullopt;
    total += heads_kv * (k.value_or(head.value_or(0)) + v.value_or(head.value_or(0)));
  }
  return total;
}

}  // namespace toolkit::llm_llamacpp
