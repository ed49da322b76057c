#include "lint/youjiyougo/line_cache.hpp"

namespace youjiyougo {

LineCache& youjiyougo_line_cache() {
  static LineCache cache;
  return cache;
}

size_t bytes_of(const std::vector<Lint>& lints) {
  size_t bytes = 128 + lints.capacity() * sizeof(Lint);
  for (const Lint& lint : lints) {
    bytes += lint.name.capacity() + lint.message.capacity() + lint.word.capacity();
  }
  return bytes;
}

void extend_rebased_lints(const std::vector<Lint>& cached, std::vector<Lint>& out, size_t block,
                          size_t char_offset) {
  for (const Lint& lint : cached) {
    Lint& copy = out.emplace_back(lint);
    copy.span.block = block;
    copy.span.start += char_offset;
    copy.span.end += char_offset;
  }
}

}  // namespace youjiyougo
