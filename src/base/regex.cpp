/*
 * Wraps PCRE2 so that one compiled pattern can serve many threads. Compiling stores the code and
 * its limits in a shared const Impl; each search borrows the calling thread's match state and
 * copies the offsets out, so a later search cannot disturb a result. Every search goes through
 * search_checked, which validates UTF-8 unless a CheckedUtf8Scope or an earlier whole-text check
 * vouches for the subject. Matches view the subject, which must outlive them.
 */
#include "base/regex.hpp"

// Must come before pcre2.h: it maps the unsuffixed pcre2 names to the 8-bit library, so offsets
// count bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdlib>
#include <stdexcept>

#include "base/utf.hpp"

namespace base {

struct Regex::Impl {
  pcre2_code* code = nullptr;
  std::string pattern;
  uint32_t match_limit = 0;
  uint32_t captures = 0;
  bool anchored = false;
  ~Impl() { pcre2_code_free(code); }
};

namespace {

// Scratch memory reused by the searches of one thread. A JIT stack cannot serve two matches
// running at once, hence one per thread; the 64 offset pairs hold the whole match and up to 63
// groups.
struct ThreadMatchState {
  pcre2_match_context* context = pcre2_match_context_create(nullptr);
  pcre2_jit_stack* jit_stack = pcre2_jit_stack_create(32 * 1024, 4 * 1024 * 1024, nullptr);
  pcre2_match_data* data = pcre2_match_data_create(64, nullptr);
  ThreadMatchState() { pcre2_jit_stack_assign(context, nullptr, jit_stack); }
  ~ThreadMatchState() {
    pcre2_match_data_free(data);
    pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(context);
  }
};

ThreadMatchState& thread_state() {
  thread_local ThreadMatchState state;
  return state;
}

thread_local std::string_view checked_text;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  pcre2_get_error_message(code, buffer, sizeof buffer);
  return reinterpret_cast<const char*>(buffer);
}

}  // namespace

CheckedUtf8Scope::CheckedUtf8Scope(std::string_view text) : previous_(checked_text) {
  checked_text = text;
}

CheckedUtf8Scope::~CheckedUtf8Scope() { checked_text = previous_; }

// Compares addresses, not contents, so an equal string stored elsewhere is not covered.
bool CheckedUtf8Scope::covers(std::string_view subject) {
  const char* begin = checked_text.data();
  const char* end = begin + checked_text.size();
  if (begin == nullptr || subject.data() < begin || subject.data() + subject.size() > end) {
    return false;
  }
  if (!subject.empty() && continuation(subject.front())) return false;
  const char* after = subject.data() + subject.size();
  // Tests for the end of the text first, so as not to read past it. In "xあ" the part of 2 bytes
  // stops before 0x81, a continuation byte, and is refused; an empty part inside a character fails
  // here too.
  return after == end || !continuation(*after);
}

std::string_view RegexMatch::group(size_t i) const {
  if (!has_group(i)) return {};
  return subject_.substr(spans_[i].first, spans_[i].second - spans_[i].first);
}

expected<Regex, std::string> Regex::compile(std::string_view pattern, RegexOptions options) {
  uint32_t flags = PCRE2_UTF;
  if (options.ucp) flags |= PCRE2_UCP;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dotall) flags |= PCRE2_DOTALL;
  if (options.extended) flags |= PCRE2_EXTENDED;
  if (options.anchored) flags |= PCRE2_ANCHORED;
  if (options.dollar_endonly) flags |= PCRE2_DOLLAR_ENDONLY;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &error, &offset, nullptr);
  if (code == nullptr) {
    return unexpected(pcre2_message(error) + " at offset " + std::to_string(offset));
  }
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when unavailable
  auto impl = std::make_shared<Impl>();
  impl->code = code;
  impl->pattern = std::string(pattern);
  impl->match_limit = options.match_limit;
  impl->anchored = options.anchored;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &impl->captures);
  return Regex(std::move(impl));
}

Regex Regex::must(std::string_view pattern, RegexOptions options) {
  auto r = compile(pattern, options);
  if (!r) throw std::logic_error("bad built-in pattern " + std::string(pattern) + ": " + r.error());
  return std::move(r).value();
}

std::optional<RegexMatch> Regex::search(std::string_view subject, size_t start) const {
  return search_checked(subject, start, !CheckedUtf8Scope::covers(subject));
}

std::optional<RegexMatch> Regex::match_at(std::string_view subject, size_t start) const {
  return search_checked(subject, start, !CheckedUtf8Scope::covers(subject), true);
}

// `check_utf`: let PCRE2 refuse ill-formed UTF-8 (no match) instead of reading past it.
std::optional<RegexMatch> Regex::search_checked(std::string_view subject, size_t start,
                                                bool check_utf, bool anchored) const {
  if (start > subject.size()) return std::nullopt;
  ThreadMatchState& state = thread_state();
  // The context is shared by the patterns used on this thread, so the limit left by the previous
  // search has to be replaced each time.
  pcre2_set_match_limit(state.context, impl_->match_limit);
  pcre2_match_data* data = state.data;
  pcre2_match_data* own = nullptr;
  // A pattern with 64 or more groups needs a larger block of its own; with too few pairs rc could
  // be 0 and the match would be dropped.
  if (impl_->captures + 1 > 64) data = own = pcre2_match_data_create(impl_->captures + 1, nullptr);
  const int rc = pcre2_match(
      impl_->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
      (check_utf ? 0 : PCRE2_NO_UTF_CHECK) | (anchored ? PCRE2_ANCHORED : 0), data, state.context);
  std::optional<RegexMatch> result;
  // Negative codes cover no match, ill-formed UTF-8 and an exceeded match limit alike; all give an
  // empty result.
  if (rc > 0) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    RegexMatch m;
    m.subject_ = subject;
    // rc is one more than the highest group that matched, so later groups keep this unset value:
    // with 2 groups and only the first matched, rc is 2 and spans_[2] stays unset.
    m.spans_.resize(impl_->captures + 1, {RegexMatch::kUnset, RegexMatch::kUnset});
    for (int i = 0; i < rc; ++i) {
      if (ov[2 * i] != PCRE2_UNSET) m.spans_[i] = {ov[2 * i], ov[2 * i + 1]};
    }
    result = std::move(m);
  }
  if (own) pcre2_match_data_free(own);
  return result;
}

bool Regex::full_match(std::string_view subject) const {
  auto m = search(subject);
  // A leftmost match that is not the whole subject may still hide a full one (alternation order),
  // so full matches are checked with an anchored wrapper.
  if (m && m->begin() == 0 && m->end() == subject.size()) return true;
  // The group makes \z apply to every alternative: without it, a|ab would become a|ab\z, and a
  // alone could still match at the start of ab.
  auto anchored = compile("(?:" + impl_->pattern + ")\\z", RegexOptions{.anchored = true});
  if (!anchored) return false;
  return anchored->search(subject).has_value();
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  for_each_match(subject, [&](RegexMatch& m) { out.push_back(std::move(m)); });
  return out;
}

// Checked once here, not on every step.
bool Regex::all_searchable(std::string_view subject) {
  return CheckedUtf8Scope::covers(subject) || utf::valid(subject);
}

std::optional<RegexMatch> Regex::next_match(std::string_view subject, size_t& pos) const {
  static constexpr size_t kDone = static_cast<size_t>(-1);
  if (pos == kDone || pos > subject.size()) return std::nullopt;
  auto m = search_checked(subject, pos, false);
  if (!m) {
    pos = kDone;
    return m;
  }
  pos = m->end();
  // An empty match leaves pos where it was, so the next search would find it again; stepping a
  // whole character keeps pos on a boundary, which the unchecked search requires.
  if (m->end() == m->begin()) {
    if (pos >= subject.size()) {
      pos = kDone;
    } else {
      utf::next(subject, pos);
    }
  }
  return m;
}

// Ill-formed text has no matches, so it comes back unchanged.
std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  size_t last = 0;
  for (const RegexMatch& m : find_all(subject)) {
    out.append(subject.substr(last, m.begin() - last));
    for (size_t i = 0; i < replacement.size(); ++i) {
      const char c = replacement[i];
      if (c != '$' || i + 1 >= replacement.size()) {
        out.push_back(c);
        continue;
      }
      if (replacement[i + 1] == '$') {
        out.push_back('$');
        ++i;
        continue;
      }
      size_t j = i + 1;
      const bool braced = replacement[j] == '{';
      if (braced) ++j;
      size_t n = 0;
      const size_t digits_start = j;
      while (j < replacement.size() && replacement[j] >= '0' && replacement[j] <= '9') {
        n = n * 10 + static_cast<size_t>(replacement[j] - '0');
        ++j;
      }
      // Not a group reference: only the dollar is written here and the following characters are
      // copied on later turns, so ${x} stays as it is.
      if (j == digits_start || (braced && (j >= replacement.size() || replacement[j] != '}'))) {
        out.push_back(c);
        continue;
      }
      if (braced) ++j;
      if (n < m.group_count()) out.append(m.group(n));
      i = j - 1;
    }
    last = m.end();
  }
  out.append(subject.substr(last));
  return out;
}

int Regex::group_index(std::string_view name) const {
  // PCRE2 wants a zero-terminated name, which a string_view does not promise.
  const std::string n(name);
  const int rc =
      pcre2_substring_number_from_name(impl_->code, reinterpret_cast<PCRE2_SPTR>(n.c_str()));
  return rc < 0 ? -1 : rc;
}

uint32_t Regex::capture_count() const { return impl_->captures; }
const std::string& Regex::pattern() const { return impl_->pattern; }

}  // namespace base
