// What the Word contracts of testdata/chunker hold as Word shows them (tracked changes accepted),
// and the check that a store holds each of their clauses once, under its own label and in its own
// chunk, every other text Word shows once and nothing it does not show. For the tests of the
// routes that store Word files.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/run.hpp"
#include "toolkit/store_core/chunk_store.hpp"

namespace toolkit::parser_docx::testing {

struct Clause {
  const char* label;  // as Word renders it
  const char* text;   // the text after the label, as Accept All shows it
};

struct WordContract {
  const char* file;  // in testdata/chunker
  const char* title;
  std::vector<Clause> clauses;
  std::vector<const char*> gone;  // words of deleted, moved-away and hidden text
  std::vector<const char*> kept;  // other texts stored once each
};

inline const std::vector<WordContract>& redlined_contracts() {
  static const std::vector<WordContract> contracts = {
      {"clauses_redlined_ja.docx",
       "業務委託契約書",
       {
           {"第1条", "（目的）本契約は、甲が乙に委託する調査業務の条件を定める。"},
           {"第2条",
            "（秘密保持）乙は、業務上知り得た甲の情報を第三者に開示しない。\n"
            "ただし、法令に基づく開示はこの限りでない。"},
           {"第3条",
            "（委託料）甲は、乙に対し、委託料を毎月末日までに支払う。支払の方法は銀行振込とする。"},
           {"第4条", "（期間）本契約の有効期間は、締結日から一年間とする。"},
           {"第5条",
            "（合意管轄）本契約に関する紛争は、東京地方裁判所を専属的合意管轄裁判所とする。"},
       },
       {"再委託"},
       {}},
      {"clauses_redlined_en.docx",
       "SALE AGREEMENT",
       {
           {"1.", "Delivery. Delivery takes place at the Buyer's premises in Osaka."},
           {"2.", "Warranty. The Seller warrants the goods against defects for twelve months."},
           {"3.", "Non-disclosure. Each party keeps the terms of this Agreement secret."},
           {"4.", "Payment. The Buyer shall pay the price within thirty days of delivery."},
           {"5.", "Governing Law. This Agreement is governed by the laws of Japan."},
       },
       {},
       {}},
  };
  return contracts;
}

// Short paragraphs, table rows, breaks, hidden text, text boxes and clauses that Word numbers.
inline const std::vector<WordContract>& shown_contracts() {
  static const std::vector<WordContract> contracts = {
      {"shown_short.docx",
       "契約書",
       {},
       {"HIDDEN DRAFTING NOTE", "……", "- 12 -"},
       {"2026", "Fee", "本契約", "第3条", "1,000 yen", "Item | Price", "Widget | 100 yen",
        "Gizmo | 300 yen", "The term renews once.\nEither party may object.",
        "検査する。 検査基準は別紙とする。", "Each party keeps this Agreement secret."}},
      {"shown_text_box.docx",
       "SUPPLY AGREEMENT",
       {},
       {},
       {"The Supplier delivers the goods to the Buyer's warehouse.",
        "Boxed note: deliveries arrive by courier.", "The Buyer pays on delivery."}},
      {"clauses_numbered_ja.docx",
       "調査業務委託契約書",
       {
           {"1.", "定義\n\n本契約において「成果物」とは、乙が甲に納入する調査報告書をいう。"},
           {"2.", "納入\n\n乙は、成果物を令和八年三月末日までに甲に納入する。"},
           {"3.", "検収\n\n甲は、納入後十日以内に成果物を検査する。"},
           {"1.", "報告書は電子データで提出する。"},
           {"2.", "議事録は会議の翌日までに提出する。"},
       },
       {},
       {}},
      {"clauses_list_en.docx",
       "LICENCE AGREEMENT",
       {
           {"1.", "Definitions\n\nTerms have the meanings given in the Schedule."},
           {"2.",
            "Licence\n\n2.1 The Licensor grants the Licensee a licence to use the Software as "
            "follows:\n\n1. The Licensee may install the Software on one computer.\n\n2. The "
            "Licensee "
            "may make one backup copy.\n\n3. The Licensee may use the manuals.\n\n4. The Licensee "
            "may "
            "ask for updates.\n\n5. The Licensee may move the Software to a new computer.\n\n6. "
            "The "
            "Licensee may end the licence at any time."},
           {"3.", "Fees\n\n3.1 The Licensee pays the fee within thirty days of the invoice."},
       },
       {},
       {}},
  };
  return contracts;
}

// Every contract of both lists.
inline std::vector<WordContract> word_contracts() {
  std::vector<WordContract> all = redlined_contracts();
  all.insert(all.end(), shown_contracts().begin(), shown_contracts().end());
  return all;
}

inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Each clause, label first, stands in exactly one chunk of `source`, which holds no other clause
// and whose heading path ends with a heading of that label; nothing of it is stored twice and no
// deleted or moved-away text is stored.
inline void expect_clauses_stored(store_core::ChunkStore& store, const base::Uuid& source,
                                  const WordContract& contract) {
  SCOPED_TRACE(contract.file);
  std::vector<base::Uuid> ids;
  auto paths = base::testing::run(store.list_heading_paths(std::nullopt));
  ASSERT_TRUE(paths);
  for (const store_core::CaptionItem& item : *paths) ids.push_back(item.chunk_id);
  auto listed = base::testing::run(store.get_chunks(ids));
  ASSERT_TRUE(listed);
  std::vector<core::Chunk> chunks;
  for (core::Chunk& c : *listed) {
    if (c.source_id == source) chunks.push_back(std::move(c));
  }
  auto texts = base::testing::run(store.source_text(source));
  ASSERT_TRUE(texts);
  std::string all;
  for (const std::string& t : *texts) all += t + "\n";
  EXPECT_EQ(occurrences(all, contract.title), 1u) << all;
  for (const char* word : contract.gone) EXPECT_EQ(all.find(word), std::string::npos) << all;
  for (const char* text : contract.kept)
    EXPECT_EQ(occurrences(all, text), 1u) << text << "\nin\n" << all;
  for (const Clause& clause : contract.clauses) {
    const std::string labelled = std::string(clause.label) + " " + clause.text;
    EXPECT_EQ(occurrences(all, clause.text), 1u) << labelled << "\nin\n" << all;
    size_t holding = 0;
    for (const core::Chunk& c : chunks) {
      if (c.text.find(labelled) == std::string::npos) continue;
      ++holding;
      ASSERT_FALSE(c.heading_path.empty());
      EXPECT_TRUE(c.heading_path.back().starts_with(clause.label)) << c.heading_path.back();
      for (const Clause& other : contract.clauses) {
        if (&other == &clause) continue;
        EXPECT_EQ(c.text.find(other.text), std::string::npos) << c.text;
      }
    }
    EXPECT_EQ(holding, 1u) << labelled << "\nin\n" << all;
  }
}

}  // namespace toolkit::parser_docx::testing
