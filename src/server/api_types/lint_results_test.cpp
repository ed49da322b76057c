// The text writers against value trees of the same results dumped by nlohmann::json (keys
// sorted, ill-formed UTF-8 replaced): the two must agree byte for byte.
#include "server/api_types/lint_results.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "server/api_types/envelopes.hpp"

namespace api_types {
namespace {

using nlohmann::json;
namespace core = zarvi_lint_core;

// The order of members in these trees is free, because a nlohmann::json object keeps its keys
// sorted: this one is listed as block, start, end but dumps as block, end, start. The key names do
// count, since the dumps are compared byte for byte with the writers' text.
json tree(const core::Span& s) {
  return json{{"block", s.block}, {"start", s.start}, {"end", s.end}};
}

json tree(const std::vector<core::Span>& spans) {
  // Starts as an array, not as a default json, which is null: with no spans the dump must be []
  // and not null. The other lists here start the same way.
  json out = json::array();
  for (const auto& s : spans) out.push_back(tree(s));
  return out;
}

json tree(const std::vector<core::Lint>& lints) {
  json list = json::array();
  for (const auto& l : lints) {
    list.push_back(json{{"name", l.name},
                        {"span", tree(l.span)},
                        {"level", core::level_name(l.level)},
                        {"message", l.message},
                        {"word", l.word}});
  }
  // The outer braces hold one pair headed by a string, which nlohmann::json reads as an object
  // with one member, not as an array of two.
  return json{{"lints", std::move(list)}};
}

// Goes through plain records, so a LintList must come out as the same text as a vector of the same
// lints.
json tree(const core::LintList& lints) { return tree(lints.to_vector()); }

json tree(const core::InconsistencyOutput& out) {
  json list = json::array();
  for (const auto& inc : out.inconsisitencies) {
    json items = json::array();
    for (const auto& item : inc.items) {
      items.push_back(
          json{{"text", item.text}, {"spans", tree(item.spans)}, {"count", item.count}});
    }
    list.push_back(json{{"key", inc.key}, {"items", std::move(items)}});
  }
  return json{{"inconsisitencies", std::move(list)}};
}

json tree(const std::string& text, const core::Span& span) {
  return json{{"text", text}, {"span", tree(span)}};
}

json tree(const core::ReferenceResolverOutput& output) {
  json definitions = json::array();
  for (const auto& d : output.definitions) {
    definitions.push_back(json{{"referrer", tree(d.referrer.text, d.referrer.span)},
                               {"referee", tree(d.referee.text, d.referee.span)},
                               {"referrer_occurrence", tree(d.referrer_occurrence)},
                               {"referee_occurrence", tree(d.referee_occurrence)}});
  }
  json undefined = json::array();
  for (const auto& u : output.undefined_referrers) undefined.push_back(tree(u.text, u.span));
  return json{{"definitions", std::move(definitions)},
              {"undefined_referrers", std::move(undefined)}};
}

// Returns the bare array, unlike the lint overloads, because the callers put it under "matches"
// themselves: once within the check output and once beside serverSessionId.
json tree(const std::vector<core::NotationUnifyMatch>& matches) {
  json list = json::array();
  for (const auto& m : matches) {
    // An absent id stays in the object as null. Both arms are made json so that the conditional
    // has one type.
    list.push_back(json{{"id", m.id ? json(*m.id) : json(nullptr)},
                        {"span", tree(m.span)},
                        {"from", m.from},
                        {"to", m.to},
                        {"message", m.message}});
  }
  return list;
}

json tree(const std::vector<PrhFinding>& findings) {
  json list = json::array();
  for (const auto& f : findings) {
    list.push_back(json{{"level", core::level_name(f.level)},
                        {"message", f.message() ? json(*f.message()) : json(nullptr)},
                        {"name", std::string(f.name)},
                        {"span", tree(f.span)},
                        {"word", f.word}});
  }
  return json{{"lints", std::move(list)}};
}

// Empty levels keep their shape: a line without tokens is {"tokens":[]}, and a token without
// features still has its "features" list.
json tree(const core::Document& document) {
  json blocks = json::array();
  for (const auto& block : document.blocks) {
    json lines = json::array();
    for (const auto& line : block.lines) {
      json tokens = json::array();
      for (const auto& token : line.tokens) {
        tokens.push_back(json{{"surface", token.surface}, {"features", token.features}});
      }
      lines.push_back(json{{"tokens", std::move(tokens)}});
    }
    blocks.push_back(json{{"lines", std::move(lines)}});
  }
  return json{{"blocks", std::move(blocks)}};
}

// Turns an absent family into null while the caller keeps its key. `write` is called with the held
// value, so it needs no check for absence of its own.
template <class T, class F>
json or_null(const std::optional<T>& v, F&& write) {
  return v ? write(*v) : json(nullptr);
}

json tree(const zarvi_lint::CheckOutput& o) {
  // Families that hold a lint list are unwrapped first, as the tree of the list adds the "lints"
  // key itself. The lambda is generic because that list is a LintList in some families and a plain
  // vector in others.
  auto lints = [](const auto& v) { return tree(v.lints); };
  // The overload is picked for each family's type when the lambda is used. Those types live in
  // another namespace, so only a tree() declared above this point is found; a new overload has to
  // go before this function.
  auto any = [](const auto& v) { return tree(v); };
  return json{
      {"document", or_null(o.document, any)},
      {"ng_word", or_null(o.ng_word, lints)},
      {"unamiously", or_null(o.unamiously, any)},
      {"oversight", or_null(o.oversight, any)},
      {"reference_resolver", or_null(o.reference_resolver, any)},
      {"youjiyougo", or_null(o.youjiyougo, lints)},
      {"notation_unify", or_null(o.notation_unify,
                                 [](const auto& v) {
                                   return json{{"matches", tree(v.matches)}};
                                 })},
      {"passive_voice", or_null(o.passive_voice, lints)},
      {"active_voice", or_null(o.active_voice, lints)},
      {"law_name", or_null(o.law_name,
                           [](const core::LawNameOutput& out) {
                             json list = json::array();
                             for (const auto& s : out.suggestions) {
                               list.push_back(json{{"span", tree(s.span)},
                                                   {"original", s.original},
                                                   {"suggestion", s.suggestion},
                                                   {"message", s.message}});
                             }
                             return json{{"suggestions", std::move(list)}};
                           })},
  };
}

// Texts of every kind the writers meet: plain, escaped, control characters, non-ASCII, and
// ill-formed UTF-8 (stray, overlong, surrogate, past U+10FFFF, cut short mid-text and at the end).
const std::vector<std::string> kTexts = {
    "",
    "plain",
    "甲乙「丙」𠮷😀",
    std::string("q\"b\\s/\b\f\n\r\t\x01\x1F\x7F", 14) + std::string(1, '\0'),
    "\x80",
    "a\xFFz",
    "\xC0\xAF",
    "\xC1\xBF",
    "\xE0\x80\x80",
    "\xE0\xA0",
    "\xED\xA0\x80",
    "\xED\x9F\xBF",
    "\xF0\x8F\xBF\xBF",
    "\xF4\x90\x80\x80",
    "\xF5\x80",
    "x\xE3\x81y\xE3\x81\x82",
    "\xF0\x9F\x98",
    "\xE3",
    "\xC3\xA9\xC3",
    "契約\xE7\xB4\xE7\xB4\x84",
};

// Wraps round, so any index is valid: with the 20 texts above, t(21) is "plain" again.
const std::string& t(size_t i) { return kTexts[i % kTexts.size()]; }

// Distinct numbers for each field, so that swapped fields show: sp(8) is {1, 104, 4000000112}. The
// last one lies above 2147483647, so a writer that passed it through a signed 32-bit integer would
// show too.
core::Span sp(size_t i) { return {i % 7, i * 13, i * 13 + 4000000000ull + i}; }

// Every member present, each record with texts drawn in turn from kTexts starting at `seed`.
zarvi_lint::CheckOutput rich_output(size_t seed) {
  // Shared by the lambdas and loops below, each of which moves it on by a fixed amount whatever
  // the seed. The same seed thus gives the same output, and reordering the parts changes which
  // texts they get.
  size_t n = seed;
  auto lint_list = [&] {
    std::vector<core::Lint> out;
    // Four lints move n on by 12. As n grows by 3 a lint, n % 3 stays the same within a list; the
    // level varies from list to list or with the seed.
    for (int i = 0; i < 4; ++i, n += 3) {
      out.push_back({t(n), t(n + 1), t(n + 2), sp(n), static_cast<core::Level>(n % 3)});
    }
    return out;
  };
  auto inconsistencies = [&] {
    core::InconsistencyOutput out;
    for (int i = 0; i < 3; ++i, ++n) {
      core::Inconsistency inc{t(n), {}};
      // The count is deliberately unrelated to the two spans given, so a writer that counted the
      // spans instead of writing the field would differ.
      for (int k = 0; k < 3; ++k, ++n) inc.items.push_back({t(n), {sp(n), sp(n + 1)}, n * 31});
      // An item without spans and with a count of 0, for the empty list and the zero.
      inc.items.push_back({t(n), {}, 0});
      out.inconsisitencies.push_back(std::move(inc));
    }
    return out;
  };
  zarvi_lint::CheckOutput o;
  core::Document doc;
  for (int b = 0; b < 3; ++b) {
    core::DocumentBlock block;
    for (int l = 0; l < 3; ++l) {
      core::DocumentLine line;
      // Line l gets l + 1 tokens with two features each and then one without features, so the
      // lines of a block have 2, 3 and 4 tokens.
      for (int k = 0; k < l + 1; ++k, ++n) line.tokens.push_back({t(n), {t(n + 1), t(n + 2)}});
      line.tokens.push_back({t(n), {}});
      block.lines.push_back(std::move(line));
    }
    // A last line with no tokens at all.
    block.lines.emplace_back();
    doc.blocks.push_back(std::move(block));
  }
  o.document = std::move(doc);
  o.ng_word = core::NgWordOutput{core::LintList(lint_list())};
  o.unamiously = inconsistencies();
  o.oversight = inconsistencies();
  core::ReferenceResolverOutput r;
  for (int i = 0; i < 4; ++i, n += 2) {
    // Definitions come in pairs whose occurrence lists are filled in turn: two spans and none
    // here, none and one in the next.
    r.definitions.push_back({{t(n), sp(n)}, {t(n + 1), sp(n + 1)}, {sp(n), sp(n + 2)}, {}});
    r.definitions.push_back({{t(n), sp(n)}, {t(n + 1), sp(n + 1)}, {}, {sp(n + 3)}});
    r.undefined_referrers.push_back({t(n), sp(n)});
  }
  o.reference_resolver = std::move(r);
  o.youjiyougo = core::YoujiYougoOutput{core::LintList(lint_list())};
  core::NotationUnifyOutput nu;
  for (int i = 0; i < 5; ++i, n += 4) {
    // The even matches have no id and the odd ones have a text, which gives three null ids and two
    // written ones.
    nu.matches.push_back(
        {i % 2 ? std::optional(t(n)) : std::nullopt, sp(n), t(n + 1), t(n + 2), t(n + 3)});
  }
  o.notation_unify = std::move(nu);
  o.passive_voice = core::VoiceLintOutput{lint_list()};
  o.active_voice = core::VoiceLintOutput{lint_list()};
  core::LawNameOutput law;
  for (int i = 0; i < 4; ++i, n += 3) law.suggestions.push_back({t(n), t(n + 1), t(n + 2), sp(n)});
  o.law_name = std::move(law);
  return o;
}

TEST(LintResultsText, SameBytesAsTheValueTree) {
  // Within rich_output a given field's text index is the seed plus a constant, so going through as
  // many seeds as there are texts puts every text into every text field once.
  for (size_t seed = 0; seed < kTexts.size(); ++seed) {
    const zarvi_lint::CheckOutput o = rich_output(seed);
    EXPECT_EQ(check_output_json(o), dump_json(tree(o))) << "seed " << seed;
    EXPECT_EQ(reference_resolver_json(*o.reference_resolver),
              dump_json(tree(*o.reference_resolver)));

    std::vector<PrhFinding> findings;
    for (size_t i = 0; i < 6; ++i) {
      const size_t n = seed + i * 3;
      // Only the odd findings carry the second, optional rule text, so findings with and without
      // it stand side by side in one list.
      findings.push_back({std::make_shared<const prh_lint::RuleTexts>(prh_lint::RuleTexts{
                              t(n + 1), i % 2 ? std::optional(t(n + 3)) : std::nullopt}),
                          t(n + 2), sp(n), static_cast<core::Level>(i % 3)});
    }
    EXPECT_EQ(prh_result(findings), dump_json(tree(findings)));
    const auto& matches = o.notation_unify->matches;
    // The session id is drawn from the same texts, so it too meets escapes and ill-formed UTF-8.
    EXPECT_EQ(notation_unify_result(matches, t(seed)),
              dump_json(json{
                  {"notation_unify", {{"matches", tree(matches)}, {"serverSessionId", t(seed)}}}}));
  }
  // Members left out one at a time and all together.
  zarvi_lint::CheckOutput empty;
  EXPECT_EQ(check_output_json(empty), dump_json(tree(empty)));
  // The bound and the cases go together: ten members, with the last one, law_name, under default.
  // A member added to CheckOutput needs a case here and a higher bound. The member's number is
  // also the seed, so the texts around the gap differ from turn to turn.
  for (int member = 0; member < 10; ++member) {
    zarvi_lint::CheckOutput o = rich_output(member);
    switch (member) {
      case 0:
        o.document.reset();
        break;
      case 1:
        o.ng_word.reset();
        break;
      case 2:
        o.unamiously.reset();
        break;
      case 3:
        o.oversight.reset();
        break;
      case 4:
        o.reference_resolver.reset();
        break;
      case 5:
        o.youjiyougo.reset();
        break;
      case 6:
        o.notation_unify.reset();
        break;
      case 7:
        o.passive_voice.reset();
        break;
      case 8:
        o.active_voice.reset();
        break;
      default:
        o.law_name.reset();
        break;
    }
    EXPECT_EQ(check_output_json(o), dump_json(tree(o))) << "member " << member;
  }
}

// The whole answer is the success envelope of the result text, for answers small and large,
// and for texts whose escapes make the answer several times longer than the texts themselves.
TEST(LintResultsText, WholeAnswerIsTheEnvelopeOfTheResult) {
  // The first output has no family at all; the second has ng_word present but without lints, which
  // must give an empty list and not null.
  std::vector<zarvi_lint::CheckOutput> outputs(2);
  outputs[1].ng_word.emplace();
  for (size_t seed = 0; seed < kTexts.size(); seed += 5) outputs.push_back(rich_output(seed));
  const std::string escaped(40, '\x01');  // 240 bytes once written
  for (const std::string& word : {std::string("契約"), escaped}) {
    for (size_t records : {size_t{10}, size_t{20000}}) {  // under and over a megabyte
      // The reference holds only until the vector grows again, so it is taken afresh on each turn.
      zarvi_lint::CheckOutput& o = outputs.emplace_back();
      o.ng_word.emplace();
      for (size_t i = 0; i < records; ++i) {
        // With the escaped word and 20000 records the words alone take 4,800,000 bytes in the
        // answer against 800,000 in memory, so a reserve reckoned from the texts' own sizes falls
        // well short.
        o.ng_word->lints.push_back({"ng_word", "使用を避ける語です", word, sp(i)});
      }
      o.unamiously = core::InconsistencyOutput{{{word, {{word, {sp(1), sp(2)}, 2}}}}};
    }
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    // Built from check_output_json, which the test above holds against the value trees; what is
    // left to compare here is the envelope and the writing into one buffer.
    const std::string want =
        result_response(Status::kSuccess, check_output_json(outputs[i]), std::nullopt);
    EXPECT_EQ(check_response(outputs[i]), want) << "output " << i;
  }
}

// The answer in pieces is the whole answer, its size announced exactly, whatever the pieces'
// size: with and without youjiyougo findings, none of them, escaped and ill-formed texts, spans
// past 32 bits, and more findings than one piece holds.
TEST(LintResultsText, AnswerInPiecesIsTheWholeAnswer) {
  std::vector<zarvi_lint::CheckOutput> outputs(3);
  outputs[1].youjiyougo.emplace();
  // Every family but youjiyougo, so that there are no findings to split though the rest of the
  // answer is long.
  outputs[2] = rich_output(0);
  outputs[2].youjiyougo.reset();
  for (size_t seed = 0; seed < kTexts.size(); seed += 3) outputs.push_back(rich_output(seed));
  // This reference stays good because `outputs` does not grow after it.
  core::YoujiYougoOutput& many = outputs.emplace_back().youjiyougo.emplace();
  for (size_t i = 0; i < 3 * kPiecewiseFindings; ++i) {
    // The text sits between brackets, so one cut short runs into the lead byte of the closing
    // bracket: the replacement must end there and leave the bracket whole.
    many.lints.push_back({"youjiyougo", "「" + t(i) + "」は避ける", t(i + 1), sp(i)});
  }
  EXPECT_TRUE(answer_in_pieces(outputs.back()));
  // This is rich_output(0), whose four youjiyougo findings are far below the limit.
  EXPECT_FALSE(answer_in_pieces(outputs[3]));
  for (size_t i = 0; i < outputs.size(); ++i) {
    const std::string want = check_response(outputs[i]);
    // One copy serves the three answers below; each CheckAnswer shares it and keeps its own place
    // in it.
    const auto shared = std::make_shared<const zarvi_lint::CheckOutput>(outputs[i]);
    for (size_t piece : {size_t{1}, size_t{300}, size_t{1} << 20}) {
      CheckAnswer answer(shared);
      // Asked before the first piece is taken, as a size has to be known ahead of the bytes it
      // announces.
      EXPECT_EQ(answer.size(), want.size()) << "output " << i;
      std::string got;
      size_t pieces = 0;
      // next() appends, so p is cleared between calls; otherwise earlier bytes would be added to
      // `got` again and count towards the piece's size. A call that returns false ends the loop
      // before its text is added, so the last bytes must come with a true.
      for (std::string p; answer.next(p, piece); p.clear(), ++pieces) got += p;
      EXPECT_EQ(got, want) << "output " << i << ", pieces of " << piece;
      if (piece == 1) {
        // The size asked for is a target and not a limit, so one byte does not mean one-byte
        // pieces. It must still split the answer into at least three when youjiyougo is present,
        // even with an empty list as in output 1, and into two otherwise.
        EXPECT_GE(pieces, outputs[i].youjiyougo ? 3 : 2) << "output " << i;
      }
    }
  }
}

// Each ill-formed text alone, with the replacement it gets.
TEST(LintResultsText, IllFormedPartsEachBecomeOneReplacement) {
  // U+FFFD in UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  // Bytes that form the start of a valid sequence share one replacement; a byte that cannot
  // continue one gets its own. E3 81 before "y" is a good start cut short, so it gives one. In E0
  // 80 80 the first 80 is not allowed after E0, so all three bytes stand alone and give three.
  const struct {
    std::string in, want;
  } cases[] = {
      {"\x80", r},
      {"a\xFFz", "a" + r + "z"},
      {"\xC0\xAF", r + r},
      {"\xE0\x80\x80", r + r + r},
      {"\xED\xA0\x80", r + r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"x\xE3\x81y", "x" + r + "y"},
      {"\xF0\x9F\x98", r},
      {"\xC3\xA9\xC3", "\xC3\xA9" + r},
      {"\xF0\x9F\x98\x80\xF0", "\xF0\x9F\x98\x80" + r},
  };
  for (const auto& c : cases) {
    // Default rule texts give a null message and the empty braces a span of zeros, so the word is
    // the only part that varies.
    std::vector<PrhFinding> f = {
        {std::make_shared<const prh_lint::RuleTexts>(), c.in, {}, core::Level::Info}};
    // The wanted text is spelled out by hand and not dumped from a tree, so the replacements are
    // checked without leaning on dump_json.
    EXPECT_EQ(prh_result(f), R"({"lints":[{"level":"Info","message":null,"name":"PrhLint","span":)"
                             R"({"block":0,"end":0,"start":0},"word":")" +
                                 c.want + R"("}]})");
  }
}

}  // namespace
}  // namespace api_types
