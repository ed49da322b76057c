/*
 * Reads a law's promulgation expression from left to right: the first date, the law kind right
 * after it, then the number clause with its branch numbers. Dates and numerals come from one
 * sorted entry list, and kinds are looked up in a trie built by the constructor. Each stage passes
 * on the char index where it stopped, and doubts are collected as status codes while reading goes
 * on. The last step tests whether a law code can be written from a reading that raised no status.
 */
#include "legal/tamsu/bexo_hatsurei_parser.hpp"

#include <algorithm>
#include <limits>

#include "legal/tamsu/bexo_hiduke_matcher.hpp"
#include "legal/tamsu/bexo_jpn_number_format.hpp"
#include "legal/tamsu/bexo_str_util.hpp"
#include "legal/tamsu/chars.hpp"

namespace tamsu {
namespace {

// Kind texts are matched with "・" and "，" read as "、".
char32_t fold_kind_char(char32_t c) { return c == U'・' || c == U'，' ? U'、' : c; }

bool is_branch_separator(char32_t c) {
  return c == U'-' || c == U'－' || c == U'―' || c == U'‐' || c == U'の' || c == U'ノ';
}

bool spacing(char32_t c) { return bexo_str_util::is_space_code_point(c); }

}  // namespace

BexoHatsureiParser::BexoHatsureiParser(const std::vector<HatsureiKind>& kinds) {
  for (const HatsureiKind& kind : kinds) {
    Node* node = &root_;
    for (char32_t c : Chars(kind.sbt_string).cps) {
      auto& child = node->children[fold_kind_char(c)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
    // Kinds with equal folded text end at the same node and gather their codes in the order given.
    // An empty kind text would end at the root and is dropped, so a match is at least one char
    // long.
    if (node != &root_) node->codes.push_back(kind.sbt_code);
  }
}

std::optional<BexoHatsureiParser::KindMatch> BexoHatsureiParser::longest_kind(
    const std::u32string& text, size_t p) const {
  std::optional<KindMatch> best;
  const Node* node = &root_;
  for (size_t i = p; i < text.size(); ++i) {
    const auto it = node->children.find(fold_kind_char(text[i]));
    if (it == node->children.end()) break;
    node = it->second.get();
    // Keeps the deepest node with codes, so a longer kind that breaks off midway falls back to the
    // shorter one. The pointer refers into the trie and is valid as long as the parser.
    if (!node->codes.empty()) best = KindMatch{i + 1 - p, &node->codes};
  }
  return best;
}

std::optional<BexoHatsurei> BexoHatsureiParser::parse_text(std::string_view text) {
  // Cleared first, so that a text without a result or a date does not leave the span of an earlier
  // one.
  last_start_ = 0;
  last_length_ = 0;
  if (text.empty()) return std::nullopt;
  auto found = bexo_hiduke_matcher::find_dates(text);
  if (!found) return std::nullopt;
  const std::vector<HidukeMatch>& entries = *found;
  const Chars t(text);
  const size_t n = t.size();

  BexoHatsurei r;
  auto raise = [&r](uint8_t code) {
    if (std::find(r.status_list.begin(), r.status_list.end(), code) == r.status_list.end()) {
      r.status_list.push_back(code);
    }
  };
  const auto date_it = std::find_if(entries.begin(), entries.end(),
                                    [](const HidukeMatch& m) { return m.precision != 0; });
  if (date_it == entries.end()) {
    r.status_list = {kNoDate};
    return r;
  }
  const HidukeMatch& date = *date_it;
  int64_t d = HidukeMatch::gz_ymd(date);
  r.start = date.number.char_index;
  last_start_ = r.start;
  size_t p = t.skip_spacing(date.number.char_index + date.number.char_len);
  // With nothing but spacing after the date, p returns to the date's end and hiduke_text gets no
  // trailing spaces.
  if (p >= n) p = date.number.char_index + date.number.char_len;

  auto kind = longest_kind(t.cps, p);
  if (!kind && date.precision == 2) {
    // A day left blank ('令和5年6月　日法律第3号'): the kind follows the 日.
    const size_t q = t.skip_spacing(p);
    if (q < n && t.cps[q] == U'日') {
      const size_t after = t.skip_spacing(q + 1);
      p = after < n ? after : q + 1;
      kind = longest_kind(t.cps, p);
      // The missing day was written as 99; a blank day counts as day 1: 5050699 - 98 = 5050601.
      if (d > 0) d -= 98;
    }
  }
  r.hou_cd.gz_ymd = static_cast<int32_t>(std::clamp<int64_t>(d, std::numeric_limits<int32_t>::min(),
                                                             std::numeric_limits<int32_t>::max()));
  r.hiduke_text = std::string(t.slice(r.start, p));

  size_t e = p;
  if (!kind) {
    r.hou_cd.sbt_code = "99999";
    raise(kNoKind);
  } else {
    r.sbt_code_list = *kind->codes;
    if (r.sbt_code_list.size() >= 2) raise(kAmbiguousKind);
    e = p + kind->length;
    r.sbt_text = std::string(t.slice(p, e));
    r.hou_cd.sbt_code = r.sbt_code_list.front();
  }

  std::vector<uint64_t> numbers;
  size_t end = e;
  const auto number_it =
      e >= n ? entries.end() : std::find_if(entries.begin(), entries.end(), [e](const auto& m) {
        return m.precision == 0 && m.number.char_index >= e;
      });
  if (number_it != entries.end()) {
    const JpnNumber& num = number_it->number;
    size_t c = e;
    bool seen_dai = false;
    // Walks back from the numeral to see what precedes it. c stays at e if only spacing, or 第 with
    // spacing, lies between; otherwise c becomes the index of the last other char before the
    // numeral or its 第.
    for (size_t k = num.char_index; k > e;) {
      const char32_t ch = t.cps[--k];
      if (spacing(ch)) continue;
      if (ch == U'第') {
        seen_dai = true;
        size_t j = k;
        while (j > e && spacing(t.cps[j - 1])) --j;
        c = j > e ? j - 1 : e;
      } else {
        c = k;
      }
      break;
    }
    const size_t num_end = num.char_index + num.char_len;
    if (num_end >= n) {
      r.bangou_text = std::string(t.slice(c, n));
      // At the end of the text no 号 or branch can follow, so the numeral needs 第 or a place right
      // after the kind.
      if (seen_dai || c == e) {
        if (c != e) raise(kTextBeforeNumber);
        numbers = {num.value};
        end = n;
      } else {
        raise(kNumberNotTaken);
      }
    } else {
      if (c != e) raise(kTextBeforeNumber);
      numbers = {num.value};
      size_t cursor = num_end;
      bool seen_go = false;
      int branches = 0;
      // Takes up to four branch numbers, each joined by one separator with no spacing. 号 is
      // accepted once, before a separator or after the last number: 第百号の二 gives 100, then 号, then
      // 2.
      for (auto last = number_it; branches < 4;) {
        const auto next = last + 1;
        if (next == entries.end() || next->precision != 0) {
          if (cursor < n && t.cps[cursor] == U'号' && !seen_go) {
            seen_go = true;
            ++cursor;
          }
          break;
        }
        if (cursor < n && t.cps[cursor] == U'号') {
          if (seen_go) break;
          seen_go = true;
          ++cursor;
        }
        if (cursor >= n || !is_branch_separator(t.cps[cursor])) break;
        if (next->number.char_index != cursor + 1) break;
        numbers.push_back(next->number.value);
        cursor = next->number.char_index + next->number.char_len;
        last = next;
        ++branches;
      }
      r.bangou_text = std::string(t.slice(c, cursor));
      // A bare numeral after other text is no law number: 法律関係57件 loses its 57 and keeps both this
      // status and kTextBeforeNumber.
      if (!seen_dai && !seen_go && branches == 0 && c != e) {
        raise(kNumberNotTaken);
        numbers.clear();
      } else {
        end = cursor;
      }
    }
  }
  // A law number does not fit the code's 32-bit numbers: refuse it rather than cut it.
  const bool refused = std::any_of(numbers.begin(), numbers.end(), [](uint64_t v) {
    return v > std::numeric_limits<uint32_t>::max();
  });
  if (refused) {
    raise(kNumberNotTaken);
    numbers.clear();
    // The refused clause also leaves the expression's length, which ends at the kind again.
    end = e;
  }

  if (!numbers.empty()) {
    r.hou_cd.bangou_list.assign(numbers.begin(), numbers.end());
    // The first number selects the code form: 57 gives 1, 12345 gives 2, and branches are flagged
    // for the first form alone.
    r.hou_cd.hou_cd_kbn = numbers.front() < 10000 ? 1 : 2;
    r.hou_cd.eda_flg = numbers.front() < 10000 && numbers.size() > 1;
  } else if (refused) {
    // hou_cd_kbn stays 0: no law code for a refused number
  } else if (!kind) {
    raise(kNoKindNoNumber);
  } else if (d % 100 == 99 || d / 100 % 100 == 99) {
    raise(kNoNumberPartDate);
  } else {
    r.hou_cd.hou_cd_kbn = 3;
    // Without a number, month and day stand in for it: 4150530 % 10000 is 530.
    r.hou_cd.bangou_list = {d > 0 ? static_cast<uint32_t>(d % 10000) : 0u};
  }
  r.length = end - r.start;
  last_length_ = r.length;
  // Tested last and only on a reading without status: 15年法律第5号 has date -1, which yields no code.
  if (r.status_list.empty() && !r.hou_cd.to_hou_cd_string()) raise(kNoLawCode);
  return r;
}

std::string normalize_kind_text(std::string_view text) {
  std::string packed;
  packed.reserve(text.size());
  const Chars t(text);
  for (size_t i = 0; i < t.size(); ++i) {
    // Drops these two spaces before numerals are converted, so digits they separated are read
    // together; a tab stays.
    if (t.cps[i] != U' ' && t.cps[i] != 0x3000) packed.append(t.slice(i, i + 1));
  }
  if (packed.empty()) return packed;
  return bexo_jpn_number_format::format_numbers(packed, JpnNumberStyle::Hankaku);
}

}  // namespace tamsu
