/*
 * Converts position keys between their colon-separated text and records. BexoPosKey::parse resets
 * the key, splits and trims the pieces, lets the fifth piece choose the record that reads the
 * sixth, and goes on to the counters even if that record failed. The number records share
 * read_groups and join_groups; each record lists its fields once for reading and once for writing,
 * and both lists must keep the same order. Writing puts out every number, so a shortened detail
 * text comes back in its full form.
 */
#include "legal/tamsu/bexo_poskey.hpp"

#include <limits>
#include <optional>
#include <vector>

#include "legal/tamsu/bexo_str_util.hpp"

namespace tamsu {
namespace {

using bexo_str_util::split;

// Unsigned decimal with an optional leading "+"; no other sign, no spaces, no overflow.
std::optional<uint64_t> read_u64(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, as the product could wrap. With v = 1844674407370955161 a next
    // digit 5 gives exactly the maximum and passes, while 6 lowers the bound by one and fails.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<int32_t> read_i32(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // read_u64 accepts a plus of its own, so a second sign such as in "-+7" has to be stopped here.
  if (s.empty() || s[0] == '+') return std::nullopt;
  const auto v = read_u64(s);
  // The negative side reaches one further, to 2147483648; the sign is applied in 64 bits so that
  // this value can be negated.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (!v || *v > limit) return std::nullopt;
  return static_cast<int32_t>(negative ? -static_cast<int64_t>(*v) : static_cast<int64_t>(*v));
}

// Reads "a.b.c-d.e-..." into groups of fields; missing trailing numbers and groups stay 0,
// numbers and groups beyond the fields are ignored, an empty group or a bad number fails.
bool read_groups(std::string_view text, const std::vector<std::vector<uint64_t*>>& fields) {
  // Clearing first makes left-out numbers 0. After a failure, the numbers read before the bad one
  // remain set.
  for (const auto& group : fields) {
    for (uint64_t* f : group) *f = 0;
  }
  if (text.empty()) return false;
  // Limit 0 drops empty groups at the end, so "1-" reads like "1", while the empty middle group of
  // "1--2" remains and fails below.
  const std::vector<std::string> groups = split(text, "-", 0);
  for (size_t g = 0; g < groups.size() && g < fields.size(); ++g) {
    const std::vector<std::string> numbers = split(groups[g], ".", 0);
    if (numbers.empty()) return false;
    for (size_t i = 0; i < numbers.size() && i < fields[g].size(); ++i) {
      const auto v = read_u64(numbers[i]);
      if (!v) return false;
      *fields[g][i] = *v;
    }
  }
  return true;
}

// Writes zeros too, so the count of groups and numbers depends on the record and not on its
// values.
std::string join_groups(const std::vector<std::vector<uint64_t>>& groups) {
  std::string out;
  for (size_t g = 0; g < groups.size(); ++g) {
    if (g > 0) out += '-';
    for (size_t i = 0; i < groups[g].size(); ++i) {
      if (i > 0) out += '.';
      out += std::to_string(groups[g][i]);
    }
  }
  return out;
}

}  // namespace

bool BexoPosKeyDetailHss::parse(std::string_view text) {
  return read_groups(text, {{&hen_oya, &hen_eda1, &hen_eda2},
                            {&syou_oya, &syou_eda1, &syou_eda2},
                            {&setsu_oya, &setsu_eda1, &setsu_eda2},
                            {&kan_oya, &kan_eda},
                            {&moku_oya, &moku_eda}});
}

std::string BexoPosKeyDetailHss::to_string() const {
  return join_groups({{hen_oya, hen_eda1, hen_eda2},
                      {syou_oya, syou_eda1, syou_eda2},
                      {setsu_oya, setsu_eda1, setsu_eda2},
                      {kan_oya, kan_eda},
                      {moku_oya, moku_eda}});
}

// Takes "3.2-1-4" as jou_oya 3, jou_eda1 2, kou_oya 1 and gou_oya 4. Groups from the fourth on are
// ignored, which lets BexoPosKeyDetailJkgEx pass its whole text here.
bool BexoPosKeyDetailJkg::parse(std::string_view text) {
  return read_groups(text, {{&jou_oya, &jou_eda1, &jou_eda2, &jou_eda3},
                            {&kou_oya, &kou_eda},
                            {&gou_oya, &gou_eda1, &gou_eda2}});
}

std::string BexoPosKeyDetailJkg::to_string() const {
  return join_groups(
      {{jou_oya, jou_eda1, jou_eda2, jou_eda3}, {kou_oya, kou_eda}, {gou_oya, gou_eda1, gou_eda2}});
}

bool BexoPosKeyDetailJkgEx::parse(std::string_view text) {
  *this = BexoPosKeyDetailJkgEx{};
  if (!jkg.parse(text)) return false;
  const std::vector<std::string> groups = split(text, "-", 0);
  // Without a fourth group there are no subdivisions, which is a valid text.
  if (groups.size() < 4) return true;
  uint64_t* saibun[4] = {&gou_saibun1, &gou_saibun2, &gou_saibun3, &gou_saibun4};
  // A dot in the fourth group means that this group holds all subdivisions, as in "1.2". Otherwise
  // the fourth to seventh groups hold one each.
  if (groups[3].find('.') != std::string::npos) {
    const std::vector<std::string> numbers = split(groups[3], ".", 0);
    if (numbers.empty()) return false;
    separator_dot = true;
    for (size_t i = 0; i < numbers.size() && i < 4; ++i) {
      const auto v = read_u64(numbers[i]);
      if (!v) return false;
      *saibun[i] = *v;
    }
    return true;
  }
  for (size_t i = 0; i < 4 && 3 + i < groups.size(); ++i) {
    const auto v = read_u64(groups[3 + i]);
    if (!v) return false;
    *saibun[i] = *v;
  }
  return true;
}

// separator_dot is not written but does count in comparisons, so a record read from the dotted
// form differs from the one read back from this text.
std::string BexoPosKeyDetailJkgEx::to_string() const {
  return jkg.to_string() + "-" + std::to_string(gou_saibun1) + "-" + std::to_string(gou_saibun2) +
         "-" + std::to_string(gou_saibun3) + "-" + std::to_string(gou_saibun4);
}

bool BexoPosKeyDetailSento::set_text(std::string_view t) {
  if (t.empty()) return false;
  text = t;
  return true;
}

BexoPosKey BexoPosKey::from_str(std::string_view text) {
  BexoPosKey key;
  key.parse(text);
  return key;
}

void BexoPosKey::parse(std::string_view text) {
  reset();
  status = 0;
  if (text.empty()) {
    status = 2;
    return;
  }
  // The negative limit keeps empty pieces at the end; without it "h:::::" would not reach the six
  // pieces required below.
  std::vector<std::string> pieces = split(text, ":", -1);
  if (pieces.size() < 6) {
    status = 3;
    return;
  }
  for (std::string& p : pieces) p = std::string(bexo_str_util::trim(p));
  part = pieces[0];
  if (!pieces[1].empty()) {
    part_kind = bexo_str_util::substring_string(pieces[1], 0, 1);
    // The code is taken only from a piece of exactly four bytes: "kO10" gives "k" and "O10", but
    // "bS1" gives just "b".
    if (pieces[1].size() == 4) part_code = bexo_str_util::substring_from(pieces[1], 1);
  }
  piece3 = pieces[2];
  if (!pieces[3].empty()) piece4 = pieces[3];
  if (!pieces[4].empty()) kind = pieces[4];

  bool read = false;
  // Each record is read into a local and stored only on success, so a half-read one never reaches
  // detail.
  if (kind == "1") {
    BexoPosKeyDetailHss hss;
    read = hss.parse(pieces[5]);
    if (read) detail = hss;
  } else if (kind == "2") {
    BexoPosKeyDetailJkgEx jkg;
    read = jkg.parse(pieces[5]);
    if (read) detail = jkg;
  } else if (kind == "3") {
    BexoPosKeyDetailSento sento;
    read = sento.set_text(pieces[5]);
    if (read) detail = sento;
  }
  // Also taken for kinds without a record, such as "0" or an empty kind. The counters are still
  // read afterwards.
  if (!read) {
    detail = poskey_detail::Unknown{};
    status = 5;
  }
  if (pieces.size() >= 7) {
    if (auto v = read_i32(pieces[6])) counter1 = *v;
  }
  if (pieces.size() >= 8) {
    // Just two parts are accepted. "3-" loses its empty end and "1-2-3" has three, so both leave
    // the counters at 0.
    const std::vector<std::string> pair = split(pieces[7], "-", 0);
    if (pair.size() == 2) {
      if (auto v = read_i32(pair[0])) counter2 = *v;
      if (auto v = read_i32(pair[1])) counter3 = *v;
    }
  }
}

// The None and Unknown states give an empty string, so the original text of an unreadable detail
// is not written back.
std::string BexoPosKey::detail_string() const {
  if (const auto* hss = std::get_if<BexoPosKeyDetailHss>(&detail)) return hss->to_string();
  if (const auto* jkg = std::get_if<BexoPosKeyDetailJkgEx>(&detail)) return jkg->to_string();
  if (const auto* sento = std::get_if<BexoPosKeyDetailSento>(&detail)) return sento->text;
  return {};
}

std::string BexoPosKey::to_poskey_string() const {
  std::string out = part + ":";
  // The code is written only behind a kind, because the reader takes the first char of this piece
  // as the kind.
  if (!part_kind.empty()) out += part_kind + part_code;
  out += ":" + piece3 + ":" + piece4 + ":" + kind + ":" + detail_string();
  // The counters are told apart by position, so the second pair appears only after a positive
  // counter1, and counter3 only with a positive counter2.
  if (counter1 > 0) {
    out += ":" + std::to_string(counter1);
    if (counter2 > 0) out += ":" + std::to_string(counter2) + "-" + std::to_string(counter3);
  }
  return out;
}

}  // namespace tamsu
