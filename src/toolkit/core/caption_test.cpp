/*
 * Checks caption and term extraction through tables of short texts. The main table runs
 * paren_caption, article_caption and extract_caption on the same text, so a row shows which of the
 * first two supplies the combined result. One further test checks that a caption points into the
 * text it was read from.
 */
#include "toolkit/core/caption.hpp"

#include <gtest/gtest.h>

#include <string>

namespace toolkit::core::caption {
namespace {

// Holds both 条例 and 改正 inside ASCII brackets, so it is skipped as a leading revision note.
constexpr std::string_view kNote = "(平成二十年条例第五号・一部改正)";

TEST(Caption, RevisionNotes) {
  EXPECT_TRUE(is_revision_note("平成二十年条例第五号・一部改正"));
  EXPECT_TRUE(is_revision_note("条例第三号旧"));
  EXPECT_FALSE(is_revision_note("全部改正"));  // no 条例
  EXPECT_FALSE(is_revision_note("条例"));
}

TEST(Caption, ExtractCaption) {
  const std::string long_caption(100, 'x');
  const std::string cut(80, 'x');
  struct Row {
    std::string text;
    std::optional<std::string_view> paren, article, caption;
  };
  // The expected columns tell nullopt, no caption, from "", an empty one: "()第一条 目的" expects the
  // latter. Full-width brackets give no bracketed caption, yet after 第十条 they are kept as part of
  // the article caption. The 100-character row expects the first 80.
  const std::vector<Row> rows = {
      {"  (定義)本文", "定義", std::nullopt, "定義"},
      {"（定義）本文", std::nullopt, std::nullopt, std::nullopt},
      {std::string(kNote) + "(目的)", "目的", std::nullopt, "目的"},
      {std::string(kNote) + "(平成二十二年条例第三号・追加)", std::nullopt, std::nullopt,
       std::nullopt},
      {"(全部改正)", "全部改正", std::nullopt, "全部改正"},
      {"()第一条 目的", "", std::nullopt, ""},
      {"(定義", std::nullopt, std::nullopt, std::nullopt},
      {std::string(kNote) + "第三条の二\u3000前項の規定は。次", std::nullopt, "前項の規定は",
       "前項の規定は"},
      {"第十条（目的）", std::nullopt, "（目的）", "（目的）"},
      {"第一条の 削除", std::nullopt, "の 削除", "の 削除"},
      {"第１２条\n本文", std::nullopt, "本文", "本文"},  // the line feed leads: it is trimmed
      {"第十二条の三 趣旨 \n本文", std::nullopt, "趣旨", "趣旨"},
      {"第条", std::nullopt, std::nullopt, std::nullopt},
      {"第", std::nullopt, std::nullopt, std::nullopt},
      {"第一項", std::nullopt, std::nullopt, std::nullopt},
      {"(目的)第一条 趣旨", "目的", std::nullopt, "目的"},  // a plain group blocks the article rule
      {"第一条" + long_caption, std::nullopt, cut, cut},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {" \u3000", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(paren_caption(r.text), r.paren);
    EXPECT_EQ(article_caption(r.text), r.article);
    EXPECT_EQ(extract_caption(r.text), r.caption);
  }
}

TEST(Caption, CaptionsAreViewsIntoTheText) {
  const std::string text = "第一条 目的。";
  const auto caption = article_caption(text);
  // Stops the test before the value is dereferenced below.
  ASSERT_TRUE(caption);
  // Together the two bounds show that the view lies within `text` and is not a copy held
  // elsewhere.
  EXPECT_GE(caption->data(), text.data());
  EXPECT_LE(caption->data() + caption->size(), text.data() + text.size());
}

TEST(Caption, DefinedTerms) {
  using Terms = std::vector<std::string_view>;
  // The first row repeats 甲 and expects it once, in its first place. とは defines nothing, and
  // neither an empty term nor an unclosed bracket gives a term.
  const std::pair<std::string_view, Terms> rows[] = {
      {"「甲」という。本契約において「乙」をいう。再び「甲」という", {"甲", "乙"}},
      {"「丙」とは", {}},
      {"「」という", {}},
      {"「A「B」という", {"A「B"}},
      {"「甲」と「乙」という", {"乙"}},
      {"「甲", {}},
      {"", {}},
  };
  for (const auto& [text, terms] : rows) EXPECT_EQ(extract_defined_terms(text), terms) << text;
}

}  // namespace
}  // namespace toolkit::core::caption
