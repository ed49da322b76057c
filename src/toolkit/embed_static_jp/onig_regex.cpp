/*
 * Compiles a pattern once and then runs it over texts, giving byte offsets that can cut the
 * original string. A usable object comes from compile(), which also sets up Oniguruma on its first
 * call; find_all() needs the Impl made there. Copies of an object share that Impl, and the last
 * one to go frees the compiled pattern.
 */
#include "toolkit/embed_static_jp/onig_regex.hpp"

#define ONIG_ESCAPE_UCHAR_COLLISION
#include <oniguruma.h>

#include <mutex>

#include "base/utf.hpp"

namespace toolkit::embed_static_jp {

struct OnigRegex::Impl {
  regex_t* re = nullptr;
  ~Impl() {
    if (re) onig_free(re);
  }
};

base::expected<OnigRegex, std::string> OnigRegex::compile(std::string_view pattern) {
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding enc = ONIG_ENCODING_UTF8;
    onig_initialize(&enc, 1);
  });
  auto impl = std::make_shared<Impl>();
  OnigErrorInfo info;
  const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
  int rc = onig_new(&impl->re, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8,
                    ONIG_SYNTAX_RUBY, &info);
  if (rc != ONIG_NORMAL) {
    OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
    onig_error_code_to_str(buf, rc, &info);
    // Keeps ~Impl from calling onig_free for a pattern that was not compiled.
    impl->re = nullptr;
    return base::unexpected("regex `" + std::string(pattern) +
                            "`: " + reinterpret_cast<const char*>(buf));
  }
  OnigRegex out;
  out.impl_ = std::move(impl);
  return out;
}

std::vector<std::pair<size_t, size_t>> OnigRegex::find_all(std::string_view text) const {
  std::vector<std::pair<size_t, size_t>> out;
  OnigRegion* region = onig_region_new();
  const auto* s = reinterpret_cast<const OnigUChar*>(text.data());
  const auto* end = s + text.size();
  size_t pos = 0;
  while (pos <= text.size()) {
    // The string still begins at s and only the search start moves, so lookbehind and anchors see
    // the text before pos.
    int r = onig_search(impl_->re, s, end, s + pos, end, region, ONIG_OPTION_NONE);
    // Both "no match" and a search error are negative; either one ends the loop and keeps the
    // matches found so far.
    if (r < 0) break;
    const auto b = static_cast<size_t>(region->beg[0]);
    const auto e = static_cast<size_t>(region->end[0]);
    out.emplace_back(b, e);
    if (e > b) {
      pos = e;
    } else {
      // An empty match at the end is recorded once, then the loop must stop. "a*" on "ba" gives
      // [0, 0), [1, 2) and [2, 2).
      if (b >= text.size()) break;
      size_t next = b;
      // Steps over a whole character, so the next search does not start inside a UTF-8 sequence.
      base::utf::next(text, next);
      pos = next;
    }
  }
  onig_region_free(region, 1);
  return out;
}

}  // namespace toolkit::embed_static_jp
