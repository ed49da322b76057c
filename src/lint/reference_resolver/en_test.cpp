// The English resolver and its definition patterns over the English tokenizer's tokens.
#include <gtest/gtest.h>

#include "base/utf.hpp"
#include "lint/english_tokenizer/english_tokenizer.hpp"
#include "lint/reference_resolver/en_patterns.hpp"
#include "lint/reference_resolver/en_resolver.hpp"

namespace reference_resolver::en {
namespace {

using zarvi_lint_core::LintContext;

// Keeps only the term texts, in the order found, so the table below can be compared without spans.
std::vector<std::string> terms(const std::vector<Definition>& defs) {
  std::vector<std::string> out;
  for (const auto& d : defs) out.push_back(d.referrer.text);
  return out;
}

// Each line goes through both finders, so an empty list in a case also asserts that this finder
// stays silent on the line.
TEST(EnPatterns, KeywordAndParenthesisedDefinitions) {
  struct Case {
    std::string line;
    std::vector<std::string> keyword;
    std::vector<std::string> paren;
  };
  // Terms are listed as the finders return them: “ Fee ” in a bracket keeps its spaces, and “”
  // gives one empty term. "This means" and "Notice shall mean" give nothing because the whole term
  // is a stop word, while "This Agreement" is kept.
  const std::vector<Case> cases = {
      {"This Agreement (the “Agreement”) is made today.", {}, {"Agreement"}},
      {"(“Party” or “Parties”)", {}, {"Party", "Parties"}},
      {"(each a “Party” and together the “Parties”)", {}, {"Party"}},
      {"“Agreement” means this agreement.", {"Agreement"}, {}},
      {"This Agreement means the contract.", {"This Agreement"}, {}},
      {"This means that the fee is due.", {}, {}},
      {"Notice shall mean a written notice.", {}, {}},
      {"Confidential Information shall be deemed to include all data.",
       {"Confidential Information"},
       {}},
      {"The term “Services” shall have the same meaning as in the MSA.", {"Services"}, {}},
      {"“Term” is defined in Section 1.", {"Term"}, {}},
      {"ABC Corp., hereinafter referred to as the “Licensee”, agrees", {"Licensee"}, {}},
      {"collectively, the “Parties”", {"Parties"}, {}},
      {"ABC Corp., known as ABC, agrees", {"ABC"}, {}},
      // A possessive apostrophe opens no quoted term.
      {"(the Company's “Product”)", {}, {"Product"}},
      {"(the \"Buyer's Agent\")", {}, {"Buyer's Agent"}},
      {"(“ Fee ”)", {}, {" Fee "}},
      {"(“”)", {}, {""}},
      {"no bracket “Term” here", {}, {}},
      // A quoted example in a drafting note defines nothing.
      {"[Fill in city or county and state, i.e. “courts located in New Castle, DE”]", {}, {}},
      {"(e.g. “Widgets”)", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terms(keyword_definitions(c.line, 0, 0)), c.keyword) << c.line;
    EXPECT_EQ(terms(paren_definitions(c.line, 0, 0)), c.paren) << c.line;
  }
  // Block 2 and base 10 show how spans are built: the quote and the space are two characters, so
  // Fee runs from 10 + 2 = 12 to 15. Counting bytes would give a larger start, as the curly quote
  // takes three in UTF-8.
  const auto fee = keyword_definitions("“ Fee ” means the amount.", 2, 10);
  ASSERT_EQ(fee.size(), 1u);
  EXPECT_EQ(fee[0].referrer, (Referrer{"Fee", {2, 12, 15}}));
  // The referee is empty and its span ignores the base.
  EXPECT_EQ(fee[0].referee, (Referee{"", {2, 0, 0}}));
}

// Runs one block of lines (one per entry) and gives each definition's term and use spans.
std::vector<std::pair<std::string, std::vector<Span>>> resolve(
    const std::vector<std::string>& lines) {
  // Static, so the tokenizer is built once and shared by the calls to this helper.
  static english_tokenizer::EnglishTokenizer tokenizer(false, true);
  EnReferenceResolver resolver;
  // Follows the order the resolver needs: reset, each line in turn, then the document end, which
  // publishes the definitions.
  resolver.reset();
  LintContext ctx;
  zarvi_lint_core::Block block;
  for (const auto& text : lines) {
    auto tokens = tokenizer.tokenize(text);
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. The next line
    // falls back to no tokens.
    EXPECT_TRUE(tokens);
    block.add_line(text, tokens ? std::move(*tokens) : tokenizer::Tokens{});
  }
  for (const zarvi_lint_core::Line& line : block.lines) {
    EXPECT_TRUE(resolver.check_line(ctx, line));
    // The resolver takes its base from char_offset. The extra 1 stands for the line break, so
    // after a first line of 47 characters the second starts at 48.
    ctx.char_offset += line.length + 1;
  }
  EXPECT_TRUE(resolver.check_document_end(ctx));
  const auto* out = ctx.outputs.get<ReferenceResolverOutput>(kLintName);
  EXPECT_TRUE(out && out->undefined_referrers.empty());
  // A list of pairs and not a map, because a redefined term appears once for each definition.
  std::vector<std::pair<std::string, std::vector<Span>>> result;
  if (out) {
    for (const auto& d : out->definitions)
      result.emplace_back(d.referrer.text, d.referrer_occurrence);
  }
  return result;
}

TEST(EnResolver, UsesAfterTheDefinition) {
  using Uses = std::vector<std::pair<std::string, std::vector<Span>>>;
  // The Agreement ahead of the bracket starts before the definition does, so it is not a use.
  EXPECT_EQ(resolve({"This Agreement (the “Agreement”) is made today."}),
            (Uses{{"Agreement", {}}}));
  // Case and number do not matter to a match: the second line starts at 48 and its use at 52, and
  // the third starts at 76 with uses at 81 and 96.
  EXPECT_EQ(resolve({"This Agreement (the “Agreement”) is made today.",
                     "The Agreement ends in 2030.", "Both agreements and AGREEMENTS survive."}),
            (Uses{{"Agreement", {{0, 52, 61}, {0, 81, 91}, {0, 96, 106}}}}));
  // The longer term wins where two overlap: the Information inside Confidential Information at 45
  // to 69 is not counted for the shorter term, while the one in Information Technology is.
  EXPECT_EQ(resolve({"(“Information”)", "(“Confidential Information”)",
                     "Confidential Information and Information Technology."}),
            (Uses{{"Information", {{0, 74, 85}}}, {"Confidential Information", {{0, 45, 69}}}}));
  // The tokenizer splits the term at its apostrophe, so this use is matched over several tokens
  // and its span still covers the whole of it, 26 to 39.
  EXPECT_EQ(resolve({"(the “Buyer’s Agent”)", "The Buyer’s Agent signs."}),
            (Uses{{"Buyer’s Agent", {{0, 26, 39}}}}));
  // The Term in front of the redefinition is still a use of the first definition.
  EXPECT_EQ(resolve({"(“Term”)", "Term one.", "Term again (the “Term”) and Term.", "Term two."}),
            (Uses{{"Term", {{0, 9, 13}, {0, 19, 23}}}, {"Term", {{0, 47, 51}, {0, 53, 57}}}}));
  // The span covers the plural as written, 15 characters from 28 to 43, not the singular that was
  // defined.
  EXPECT_EQ(resolve({"(the “Sub-Contractor”)", "Each Sub-Contractors signs."}),
            (Uses{{"Sub-Contractor", {{0, 28, 43}}}}));
  // A keyword and a bracket reading the same term at the same place make one definition.
  EXPECT_EQ(resolve({"(“Fee” means the amount)"}), (Uses{{"Fee", {}}}));
  EXPECT_TRUE(resolve({"No definitions here."}).empty());
  // A term already defined is not defined again by a sentence that has it as its subject.
  EXPECT_EQ(resolve({"Each party discloses information (“Confidential Information”). Confidential "
                     "Information includes pricing. The Receiving Party shall protect "
                     "Confidential Information."}),
            (Uses{{"Confidential Information", {{0, 63, 87}, {0, 140, 164}}}}));
  // Here the subject sentence stands on a later line than the definition. Its Fee at 8 counts as a
  // use, and the term keeps its single definition.
  EXPECT_EQ(resolve({"(“Fee”)", "Fee means the amount.", "Fee is due."}),
            (Uses{{"Fee", {{0, 8, 11}, {0, 30, 33}}}}));
}

}  // namespace
}  // namespace reference_resolver::en
