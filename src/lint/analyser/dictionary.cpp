#include "lint/analyser/dictionary.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

namespace analyser {

const char* error_name(Error e) {
  switch (e) {
    case Error::InvalidDictionary:
      return "InvalidDictionary";
    case Error::InvalidCharacter:
      return "InvalidCharacter";
    case Error::Overflow:
      return "Overflow";
    case Error::StreamTooLong:
      return "StreamTooLong";
    case Error::NoPath:
      return "NoPath";
    case Error::OutOfMemory:
      return "OutOfMemory";
    case Error::InputTooLarge:
      return "InputTooLarge";
    case Error::FileNotFound:
      return "FileNotFound";
    case Error::AccessDenied:
      return "AccessDenied";
    case Error::IsDir:
      return "IsDir";
    case Error::NotDir:
      return "NotDir";
    case Error::NameTooLong:
      return "NameTooLong";
    case Error::Unexpected:
      return "Unexpected";
  }
  return "Unexpected";
}

void derive_char_tables(CharDefinition& def) {
  def.any_invoke = false;
  for (const CharCategory& c : def.categories) def.any_invoke = def.any_invoke || c.invoke;
  const uint8_t default_invoke = def.categories.empty() ? 0 : def.categories[0].invoke;
  def.invoke_table.assign(65536, default_invoke);
  def.range_table.assign(65536, kNone);
  for (uint32_t i = 0; i < def.ranges.size(); ++i) {
    const CharRange& r = def.ranges[i];
    if (r.first > 0xFFFF) continue;
    const uint32_t end = std::min<uint32_t>(r.end, 0x10000);
    const uint8_t invoke = def.categories[r.categories[0]].invoke;
    for (uint32_t cp = r.first; cp < end; ++cp) {
      def.invoke_table[cp] = invoke;
      def.range_table[cp] = i;
    }
  }
  def.default_categories = {0};
}

Result<void> validate_model(const Dictionary& dict) {
  const auto bad = base::unexpected(Error::InvalidDictionary);
  const ConnectionMatrix& m = dict.matrix;
  if (m.left_count == 0 || m.right_count == 0 || m.left_count > 0xFFFF + 1 ||
      m.right_count > 0xFFFF + 1 || m.costs.size() != m.left_count * m.right_count) {
    return bad;
  }
  auto ids_ok = [&](uint16_t left, uint16_t right) {
    return left < m.left_count && right < m.right_count;
  };
  for (const LexiconEntry& e : dict.entries) {
    if (!ids_ok(e.left_id, e.right_id)) return bad;
  }
  const size_t categories = dict.char_definition.categories.size();
  if (categories == 0 || dict.unknown_entries.empty()) return bad;
  for (const UnknownEntry& u : dict.unknown_entries) {
    if (u.category >= categories || !ids_ok(u.left_id, u.right_id)) return bad;
  }
  for (const CharRange& r : dict.char_definition.ranges) {
    if (r.categories.empty() || r.end < r.first) return bad;
    for (uint32_t c : r.categories) {
      if (c >= categories) return bad;
    }
  }
  return {};
}

Result<std::string> read_file_alloc(const std::string& path) {
  constexpr size_t kLimit = 0x10000000;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
  auto from_errno = [](int err) {
    switch (static_cast<std::errc>(err)) {
      case std::errc::no_such_file_or_directory:
        return Error::FileNotFound;
      case std::errc::permission_denied:
      case std::errc::operation_not_permitted:
        return Error::AccessDenied;
      case std::errc::is_a_directory:
        return Error::IsDir;
      case std::errc::not_a_directory:
        return Error::NotDir;
      case std::errc::filename_too_long:
        return Error::NameTooLong;
      case std::errc::not_enough_memory:
        return Error::OutOfMemory;
      default:
        return Error::Unexpected;
    }
  };
  if (!f) return base::unexpected(from_errno(errno));
  std::string out;
  try {
    char buf[1 << 16];
    for (;;) {
      const size_t n = std::fread(buf, 1, sizeof buf, f.get());
      if (n > 0) {
        if (out.size() + n >= kLimit) return base::unexpected(Error::StreamTooLong);
        out.append(buf, n);
      }
      if (n < sizeof buf) {
        if (std::ferror(f.get())) return base::unexpected(from_errno(errno));
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    return base::unexpected(Error::OutOfMemory);
  }
  return out;
}

}  // namespace analyser
