// Position keys: one place in a law (article/paragraph/item with subdivisions, part/chapter, or
// free text) and its colon-separated text form, e.g. "h::::2:1.0.0.0-1.0-1.0.0-0-0-0-0" for
// article 1 paragraph 1 item 1. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace tamsu {

struct BexoPosKeyDetailHss {
  uint64_t hen_oya = 0, hen_eda1 = 0, hen_eda2 = 0;
  uint64_t syou_oya = 0, syou_eda1 = 0, syou_eda2 = 0;
  uint64_t setsu_oya = 0, setsu_eda1 = 0, setsu_eda2 = 0;
  uint64_t kan_oya = 0, kan_eda = 0;
  uint64_t moku_oya = 0, moku_eda = 0;

  bool parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const BexoPosKeyDetailHss&) const = default;
};

struct BexoPosKeyDetailJkg {
  uint64_t jou_oya = 0, jou_eda1 = 0, jou_eda2 = 0, jou_eda3 = 0;
  uint64_t kou_oya = 0, kou_eda = 0;
  uint64_t gou_oya = 0, gou_eda1 = 0, gou_eda2 = 0;

  bool parse(std::string_view text);
  std::string to_string() const;
  bool operator==(const BexoPosKeyDetailJkg&) const = default;
};

struct BexoPosKeyDetailJkgEx {
  BexoPosKeyDetailJkg jkg;
  uint64_t gou_saibun1 = 0, gou_saibun2 = 0, gou_saibun3 = 0, gou_saibun4 = 0;
  bool separator_dot = false;  // subdivisions were read in the dotted form

  bool parse(std::string_view text);
  std::string to_string() const;  // always the dash form
  bool operator==(const BexoPosKeyDetailJkgEx&) const = default;
};

struct BexoPosKeyDetailSento {
  std::string text;

  // Stores a non-empty text; an empty one is refused and leaves the record unchanged.
  bool set_text(std::string_view t);
  bool operator==(const BexoPosKeyDetailSento&) const = default;
};

namespace poskey_detail {
struct None {
  bool operator==(const None&) const = default;
};
struct Unknown {
  bool operator==(const Unknown&) const = default;
};
}  // namespace poskey_detail

// None, Hss, Jkg, Sento or Unknown (a detail that did not read).
using BexoPosKeyDetail =
    std::variant<poskey_detail::None, BexoPosKeyDetailHss, BexoPosKeyDetailJkgEx,
                 BexoPosKeyDetailSento, poskey_detail::Unknown>;

struct BexoPosKey {
  std::string part = "h";
  std::string part_kind;
  std::string part_code;
  std::string piece3;
  std::string piece4;
  std::string kind;  // "0" none, "1" Hss, "2" Jkg, "3" Sento
  BexoPosKeyDetail detail;
  int32_t counter1 = 0;
  int32_t counter2 = 0;
  int32_t counter3 = 0;
  // 1 not read from text, 0 read whole, 2 empty text, 3 fewer than six pieces, 5 bad detail
  uint8_t status = 1;

  static BexoPosKey from_str(std::string_view text);
  void parse(std::string_view text);
  void reset() { *this = BexoPosKey{}; }

  void set_part(std::string_view t) { part = t; }
  void set_part_kind(std::string_view t) { part_kind = t; }
  void set_part_code(std::string_view t) { part_code = t; }
  void set_piece3(std::string_view t) { piece3 = t; }
  void set_piece4(std::string_view t) { piece4 = t; }
  void set_kind(std::string_view t) { kind = t; }
  void set_detail(BexoPosKeyDetail d) { detail = std::move(d); }

  std::string to_poskey_string() const;
  std::string detail_string() const;
  bool operator==(const BexoPosKey&) const = default;
};

}  // namespace tamsu
