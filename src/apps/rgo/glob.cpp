/*
 * Translates glob patterns into RE2 expressions and tests a path against all of them at once.
 * build() puts each translation into one RE2::Set and compiles it, which RE2 requires before
 * matching; matches() then only evens out the slashes and queries the set. Anchoring at both ends
 * makes a pattern cover the whole path.
 */
#include "apps/rgo/glob.hpp"

#include <re2/re2.h>
#include <re2/set.h>

namespace rgo {

namespace {

// Escapes whatever could act as an operator, so "a.b" becomes "a\.b" and its dot matches only a
// dot.
void append_literal(std::string& out, char c) {
  if (std::string_view("\\.+*?()|[]{}^$#&-~ \t\n").find(c) != std::string_view::npos)
    out.push_back('\\');
  out.push_back(c);
}

}  // namespace

base::expected<std::string, std::string> glob_to_regex(std::string_view p) {
  std::string out;
  int braces = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '*') {
      const bool double_star = i + 1 < p.size() && p[i + 1] == '*';
      if (!double_star) {
        out += ".*";
        continue;
      }
      const bool at_start = i == 0 || p[i - 1] == '/';
      const bool slash_after = i + 2 < p.size() && p[i + 2] == '/';
      if (at_start && slash_after) {
        out += "(?:.*/)?";  // "**/" also matches no folder at all
        i += 2;
      } else {
        out += ".*";
        i += 1;
      }
    } else if (c == '?') {
      out += ".";
    } else if (c == '[') {
      size_t j = i + 1;
      std::string cls = "[";
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        cls += '^';
        ++j;
      }
      const size_t first = j;
      for (; j < p.size(); ++j) {
        // A bracket right after the opening or the negation is a member, so "[]a]" matches "]" or
        // "a". The hyphen is not escaped below, which keeps ranges such as "[a-c]" working.
        if (p[j] == ']' && j > first) break;
        if (p[j] == '\\' || p[j] == '[' || p[j] == ']' || p[j] == '^') cls += '\\';
        cls += p[j];
      }
      if (j >= p.size()) return base::unexpected(std::string("unclosed character class"));
      cls += ']';
      out += cls;
      i = j;
    } else if (c == '{') {
      ++braces;
      out += "(?:";
    } else if (c == '}' && braces > 0) {
      --braces;
      out += ")";
    } else if (c == ',' && braces > 0) {
      out += "|";
    } else {
      append_literal(out, c);
    }
  }
  if (braces != 0) return base::unexpected(std::string("unclosed alternate group"));
  return out;
}

struct GlobSet::Impl {
  std::unique_ptr<RE2::Set> set;
  size_t size = 0;
};

base::expected<GlobSet, GlobError> GlobSet::build(const std::vector<std::string>& patterns) {
  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_dot_nl(true);
  options.set_log_errors(false);
  auto impl = std::make_shared<Impl>();
  impl->set = std::make_unique<RE2::Set>(options, RE2::ANCHOR_BOTH);
  for (const std::string& pattern : patterns) {
    auto re = glob_to_regex(pattern);
    if (!re) return base::unexpected(GlobError{pattern, re.error()});
    std::string error;
    if (impl->set->Add(*re, &error) < 0) return base::unexpected(GlobError{pattern, error});
  }
  impl->size = patterns.size();
  // An empty set is not compiled; matches() returns before it would query it. The error carries no
  // pattern because the failure belongs to the whole set.
  if (impl->size > 0 && !impl->set->Compile()) {
    return base::unexpected(GlobError{"", "the pattern set is too large"});
  }
  GlobSet set;
  set.impl_ = std::move(impl);
  return set;
}

bool GlobSet::matches(std::string_view path) const {
  if (impl_->size == 0) return false;
  std::string normal(path);
  for (char& c : normal) {
    if (c == '\\') c = '/';
  }
  return impl_->set->Match(normal, nullptr);
}

bool GlobSet::empty() const { return impl_->size == 0; }

}  // namespace rgo
