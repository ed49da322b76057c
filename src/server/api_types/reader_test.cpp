/*
 * Pins what the JSON body reader answers: which payload values result from a body and content
 * type, or which status and exact message a refusal carries. Many tests feed pairs of body and
 * answer through expect_answers, which reduces read_body to one string; others inspect the stored
 * fields. The untagged test calls read_untagged directly with two local payload types. Well-formed
 * JSON that does not fit the type gives 422, broken JSON gives 400, and a column counts the
 * characters consumed or reached on its line.
 */
#include "server/api_types/reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "server/api_types/document_requests.hpp"

namespace api_types {
namespace {

constexpr std::string_view kJson = "application/json";
// Both prefixes begin with the status, since answer puts it before the body; one comparison thus
// checks status and text.
constexpr std::string_view kData = "422 Failed to deserialize the JSON body into the target type: ";
constexpr std::string_view kSyntax = "400 Failed to parse the request body as JSON: ";

// "ok", or the refusal's status and body.
template <class T>
std::string answer(std::string_view body, std::optional<std::string_view> type = kJson) {
  auto r = read_body<T>(type, body);
  if (r) return "ok";
  EXPECT_EQ(r.error().content_type, "text/plain; charset=utf-8");
  return std::to_string(r.error().status) + " " + r.error().body;
}

std::string data(std::string_view text) { return std::string(kData) + std::string(text); }
std::string syntax(std::string_view text) { return std::string(kSyntax) + std::string(text); }

struct Case {
  std::string body;
  std::string want;
};

template <class T>
void expect_answers(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(answer<T>(c.body), c.want) << c.body;
}

// A missing member is noticed at the closing brace, hence column 2 for {} and 25 for the body with
// LintId, whose key differs in case and counts as unknown. A repeated member fails at the end of
// its second key: 14 characters up to the comma plus 8 for the quoted lintId make 22. Unknown keys
// may repeat.
TEST(ReadBody, LintCheckRequestRefusals) {
  // Inside an unknown member the path stops at that member, so the bad value of k under extra is
  // reported as extra. An array fills the members in order; too few elements are a data fault,
  // while a third one for two members is a syntax fault.
  expect_answers<LintCheckRequest>({
      {"{}", data("missing field `lintId` at line 1 column 2")},
      {"", syntax("EOF while parsing a value at line 1 column 0")},
      {R"({"lintId":"a","texts":[]})"
       "\n",
       "ok"},
      {R"({"lintId":"a","texts":[]} 5)", syntax("trailing characters at line 1 column 27")},
      {R"({"lintId":"a","x":{"y":[1,{"z":[]}]},"texts":[]})", "ok"},
      {R"({"lintId":"a","extra":{"k":}})", syntax("extra: expected value at line 1 column 28")},
      {R"({"lintId":"a","lintId":"a","texts":[]})",
       data("duplicate field `lintId` at line 1 column 22")},
      {R"({"a":1,"a":2,"lintId":"x","texts":[]})", "ok"},
      {R"({"LintId":"a","texts":[]})", data("missing field `lintId` at line 1 column 25")},
      {R"({"lintId":null,"texts":[]})",
       data("lintId: invalid type: null, expected a string at line 1 column 14")},
      {R"(["a",["b"]])", "ok"},
      {R"(["a"])", data("invalid length 1, expected struct LintCheckRequest with 2 elements at "
                        "line 1 column 5")},
      {R"(["a",[],5])", syntax("trailing characters at line 1 column 9")},
      {R"({"lintId":"a","texts":["x",5]})",
       data("texts[1]: invalid type: integer `5`, expected a string at line 1 column 28")},
      {"null", data("invalid type: null, expected struct LintCheckRequest at line 1 column 4")},
      {"5", data("invalid type: integer `5`, expected struct LintCheckRequest at line 1 column 1")},
      {R"({"lintId":1.0,"texts":[]})",
       data("lintId: invalid type: floating point `1.0`, expected a string at line 1 column 13")},
      // A fault where no key could be taken has no path; between list elements, the list's.
      {R"({"lintId":"a" "texts":[]})", syntax("expected `,` or `}` at line 1 column 15")},
      {R"({"lintId":"a","texts":["a" "b"]})",
       syntax("texts: expected `,` or `]` at line 1 column 28")},
      {R"({"lintId":"a","texts":["a",]})", syntax("texts: trailing comma at line 1 column 28")},
      {R"({"lintId" "a"})", syntax("lintId: expected `:` at line 1 column 11")},
      {"{\"lintId\":\"a\",\n\"texts\":[\"\\q\"]}",
       syntax("texts[0]: invalid escape at line 2 column 12")},
  });
}

TEST(ReadBody, ContentTypeMustBeJson) {
  const std::string body = R"({"lintId":"a","texts":[]})";
  const std::string refused = "415 Expected request with `Content-Type: application/json`";
  EXPECT_EQ(answer<LintCheckRequest>(body, std::nullopt), refused);
  // Letter case, parameters and a +json suffix do not matter as long as the type is well formed.
  for (std::string_view t : {"application/json; charset=utf-8", "APPLICATION/JSON",
                             "application/vnd.api+json", "application/json;charset=\"utf-8\""}) {
    EXPECT_EQ(answer<LintCheckRequest>(body, t), "ok") << t;
  }
  // A parameter without a value or a control character spoils an otherwise fitting type; the empty
  // header is refused like a missing one.
  for (std::string_view t : {"text/plain", "application/jsonx", "application/", "json",
                             "application/json; charset", "application/json\x01", ""}) {
    EXPECT_EQ(answer<LintCheckRequest>(body, t), refused) << t;
  }
}

TEST(ReadBody, OtherRefusalsOfTheBody) {
  EXPECT_EQ(reject_body_too_large().status, 413);
  EXPECT_EQ(reject_body_too_large().body,
            "Failed to buffer the request body: length limit exceeded");
  EXPECT_EQ(reject_unbuffered("connection reset").body,
            "Failed to buffer the request body: connection reset");
}

// The limit is 127 open containers. The root object takes one, which leaves 126 arrays for x; the
// next one is refused at its own bracket, 29 characters of prefix plus 127 giving column 156.
TEST(ReadBody, NestingDepthIsBounded) {
  auto with_unknown = [](size_t arrays) {
    return R"({"lintId":"a","texts":[],"x":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}";
  };
  EXPECT_EQ(answer<LintCheckRequest>(with_unknown(126)), "ok");
  EXPECT_EQ(answer<LintCheckRequest>(with_unknown(127)),
            syntax("x: recursion limit exceeded at line 1 column 156"));
  // A body that never closes ends at the budget.
  EXPECT_EQ(answer<LintCheckRequest>("{\"x\":" + std::string(200000, '[')),
            syntax("x: recursion limit exceeded at line 1 column 132"));
}

TEST(ReadBody, ValuesReachThePayload) {
  // The members come in reverse order with an unknown one between them. The escaped surrogate pair
  // and the literal character must end as the same four UTF-8 bytes.
  auto r = read_body<LintCheckRequest>(
      kJson, R"({"texts":["\ud83d\ude00x","😀"],"other":null,"lintId":"id\n"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->lint_id, "id\n");
  ASSERT_EQ(r->texts.size(), 2u);
  EXPECT_EQ(r->texts[0], "\xF0\x9F\x98\x80x");
  EXPECT_EQ(r->texts[1], "\xF0\x9F\x98\x80");

  // Unlike in LintCheckRequest, lintId may be null here and leaves the member without a value.
  auto prh = read_body<PrhCheckRequest>(kJson, R"({"lintId":null,"texts":[]})");
  ASSERT_TRUE(prh);
  EXPECT_FALSE(prh->lint_id);
  // The number is the place of the first element that cannot be left out, not the count given:
  // lintId at place 0 may be absent, texts at place 1 may not.
  EXPECT_EQ(answer<PrhCheckRequest>("[]"),
            data("invalid length 1, expected struct PrhCheckRequest with 2 elements at line 1 "
                 "column 2"));
}

// The request itself refuses the array form before consuming a character, hence column 0, yet the
// rules inside accept it with id, from, to and message in that order. A fifth element is refused
// where it starts, at column 28.
TEST(ReadBody, NotationUnifyRules) {
  // A fault between members of a nested object shows as "rules[0].?", whereas at the top level, as
  // in the LintCheckRequest cases, the lone unknown segment is dropped.
  expect_answers<NotationUnifyRulesRequest>({
      {"{}", "ok"},
      {"[]", data("invalid type: sequence, expected struct NotationUnifyRulesRequest at line 1 "
                  "column 0")},
      {R"([[["i","a","b"]]])", data("invalid type: sequence, expected struct "
                                    "NotationUnifyRulesRequest at line 1 column 0")},
      {R"({"rules":[["i","a","b"]]})", "ok"},
      {R"({"rules":[{"from":"a"}]})", data("rules[0]: missing field `to` at line 1 column 22")},
      {R"({"rules":null})",
       data("rules: invalid type: null, expected a sequence at line 1 column 13")},
      {R"({"rules":["x"]})", data("rules[0]: invalid type: string \"x\", expected struct "
                                  "NotationUnifyRulePayload at line 1 column 13")},
      {R"({"rules":[{"from":"a","to":"b","message":null}]})",
       data("rules[0].message: invalid type: null, expected a string at line 1 column 45")},
      {R"({"rules":[["i","a","b","m","x"]]})",
       syntax("rules[0]: trailing characters at line 1 column 28")},
      {R"({"rules":[["i","a","b","m",]]})", syntax("rules[0]: trailing comma at line 1 column 28")},
      {R"({"rules":[{"from":"a" "to":"b"}]})",
       syntax("rules[0].?: expected `,` or `}` at line 1 column 23")},
  });
  auto r = read_body<NotationUnifyRulesRequest>(kJson, R"({"rules":[{"from":"a","to":"b"}]})");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->rules.size(), 1u);
  EXPECT_FALSE(r->rules[0].id);
  // An absent message gives the empty string although an explicit null is refused.
  EXPECT_EQ(r->rules[0].message, "");
}

TEST(ReadBody, NotationUnifyCheckReadsSessionIds) {
  auto r = read_body<NotationUnifyCheckRequest>(
      kJson,
      R"({"lintId":"a","expectedServerSessionId":"{67E55044-10B1-426F-9247-BB680E5FE0C8}","texts":[]})");
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->expected_server_session_id);
  // The braced upper-case form is accepted and comes back in lower case without braces.
  EXPECT_EQ(r->expected_server_session_id->text(), "67e55044-10b1-426f-9247-bb680e5fe0c8");
  // A string that is no UUID is reported at its closing quote, column 45, since it is read whole
  // before it is parsed; null simply means no id.
  expect_answers<NotationUnifyCheckRequest>({
      {R"({"lintId":"a","expectedServerSessionId":"xyz","texts":[]})",
       data("expectedServerSessionId: UUID parsing failed: invalid character: found `x` at 1 at "
            "line 1 column 45")},
      {R"({"lintId":"a","expectedServerSessionId":5,"texts":[]})",
       data("expectedServerSessionId: invalid type: integer `5`, expected a formatted UUID string "
            "at line 1 column 41")},
      {R"({"lintId":"a","expectedServerSessionId":null,"texts":[]})", "ok"},
      {R"({"texts":[]})", data("missing field `lintId` at line 1 column 12")},
  });
}

// An enumeration takes a name in its exact case, or an object holding that name with null. For
// null or 5 the reader never gets as far as a name, so the answer is a 400 at column 27, where the
// value starts; an unknown name is a 422.
TEST(ReadBody, FindNumberings) {
  // The two cut-off nulls differ because context is optional: its reader takes the n as the start
  // of null and fails at the brace in column 50, where the last letter is due. For locale null is
  // not tried, so it stops at the n. The list_level 2147483648 is one more than the largest i32.
  expect_answers<FindNumberingsRequest>({
      {R"({"paragraphs":[],"locale":"JA"})",
       data(
           "locale: unknown variant `JA`, expected one of `ja`, `en`, `auto` at line 1 column 30")},
      {R"({"paragraphs":[],"locale":null})", syntax("locale: expected value at line 1 column 27")},
      {R"({"paragraphs":[],"locale":5})", syntax("locale: expected value at line 1 column 27")},
      {R"({"paragraphs":[],"locale":{"en":1}})",
       data("locale.en: invalid type: integer `1`, expected unit at line 1 column 33")},
      {R"({"paragraphs":[],"locale":{"en":null,"ja":null}})",
       syntax("locale: expected value at line 1 column 36")},
      {R"({"paragraphs":[],"resolution_policy":"Strict"})",
       data("resolution_policy: unknown variant `Strict`, expected `legacy` or `strict` at line 1 "
            "column 45")},
      {R"({"paragraphs":[{"id":"p","text":"t"},{"id":"q","text":"u","context":{"kou":{"number":{"text":"1","num":1.5}}}}]})",
       data("paragraphs[1].context.kou.number.num: invalid type: floating point `1.5`, expected "
            "i32 at line 1 column 106")},
      {R"({"paragraphs":[{"id":"p","text":"t","parse_branch":true,"parse_branch":false}]})",
       data("paragraphs[0]: duplicate field `parse_branch` at line 1 column 70")},
      {R"({"paragraphs":[{"id":"p","text":"t","list_level":2147483648}]})",
       data("paragraphs[0].list_level: invalid value: integer `2147483648`, expected i32 at line 1 "
            "column 59")},
      {R"({"paragraphs":[{"id":"p","text":"t","list_level":-1,"context":{}}]})", "ok"},
      {R"({"paragraphs":[["p"]]})",
       data("paragraphs[0]: invalid length 1, expected struct ParagraphRequest with 7 elements at "
            "line 1 column 20")},
      {R"({"paragraphs":[null]})",
       data("paragraphs[0]: invalid type: null, expected struct ParagraphRequest at line 1 column "
            "19")},
      {"[]", data("invalid length 4, expected struct FindNumberingsRequest with 5 elements at line "
                  "1 column 2")},
      {R"({"paragraphs":[],"include_classifications":null})",
       data("include_classifications: invalid type: null, expected a boolean at line 1 column 47")},
      {R"({"paragraphs":[],"document_context":{"self_reference_terms":null}})",
       data("document_context.self_reference_terms: invalid type: null, expected a sequence at "
            "line 1 column 64")},
      {R"({"paragraphs":[{"id":"p","text":"t","context":{"jou":{}}}]})",
       data("paragraphs[0].context.jou: missing field `number` at line 1 column 55")},
      {R"({"paragraphs":[],"locale":nul})", syntax("locale: expected value at line 1 column 27")},
      {R"({"paragraphs":[{"id":"p","text":"t","context":nul}]})",
       syntax("paragraphs[0].context: expected ident at line 1 column 50")},
  });
  // The inner array gives only id and text; the members after them count as absent and end up
  // false or empty.
  auto r = read_body<FindNumberingsRequest>(
      kJson, R"({"paragraphs":[["p","t"]],"locale":{"en":null},"document_context":{}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->locale, Locale::kEn);
  EXPECT_EQ(r->resolution_policy, ResolutionPolicy::kLegacy);
  ASSERT_TRUE(r->document_context);
  ASSERT_EQ(r->paragraphs.size(), 1u);
  EXPECT_FALSE(r->paragraphs[0].parse_branch);
  EXPECT_FALSE(r->paragraphs[0].context);
}

// A missing options and an empty one give different results: without the key the depth is 0 and
// hidden entries are not skipped, while {} fills the members from their own defaults, with depth 1
// and skipping on.
TEST(ReadBody, SearchOptionsDefaultDependsOnPresence) {
  auto absent =
      read_body<search::SearchRequest>(kJson, R"({"searchId":"s","pattern":"p","paths":[]})");
  ASSERT_TRUE(absent);
  EXPECT_EQ(absent->options.max_depth, 0u);
  EXPECT_TRUE(absent->options.extensions.empty());
  EXPECT_FALSE(absent->options.skip_hidden);
  auto empty = read_body<search::SearchRequest>(
      kJson, R"({"searchId":"s","pattern":"p","paths":[],"options":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->options.max_depth, 1u);
  EXPECT_EQ(empty->options.extensions, search::default_search_extensions());
  EXPECT_TRUE(empty->options.skip_hidden);
  // In array form three elements stop short of the fourth member, which needs its place even if
  // only for null; the three after it may be left out. A negative maxDepth is out of range for
  // usize, but modifiedAfter takes -5.
  expect_answers<search::SearchRequest>({
      {R"({"searchId":"s","pattern":"p","paths":[],"options":null})",
       data(
           "options: invalid type: null, expected struct SearchOptionRequest at line 1 column 55")},
      {R"({"searchId":"s","pattern":"p","paths":[],"options":[false,1,[]]})",
       data(
           "options: invalid length 3, expected struct SearchOptionRequest with 7 elements at line "
           "1 column 63")},
      {R"({"searchId":"s","pattern":"p","paths":[],"options":[false,1,[],null]})", "ok"},
      {R"({"searchId":"s","pattern":"p","paths":[],"options":{"maxDepth":-1}})",
       data("options.maxDepth: invalid value: integer `-1`, expected usize at line 1 column 65")},
      {R"({"searchId":"s","pattern":"p","paths":[],"options":{"modifiedAfter":-5}})", "ok"},
      {R"({"pattern":"p"})", data("missing field `searchId` at line 1 column 15")},
  });
}

// In object form both members of ParseRequest may be missing, but an array that ends before the
// second is refused; null can hold the place of the first.
TEST(ReadBody, WordChunkAndCitationRequests) {
  EXPECT_EQ(answer<ParseRequest>("{}"), "ok");
  EXPECT_EQ(answer<ParseRequest>(R"(["x"])"),
            data("invalid length 1, expected struct ParseRequest with 2 elements at line 1 column "
                 "5"));
  EXPECT_EQ(answer<ParseRequest>(R"([null,"/p"])"), "ok");
  EXPECT_EQ(answer<ParseRequest>(R"({"file_path":3})"),
            data("file_path: invalid type: integer `3`, expected path string at line 1 column 14"));
  EXPECT_EQ(answer<ChunkRequest>(R"({"disable_table_splitting":true})"),
            data("missing field `xml` at line 1 column 32"));
  EXPECT_EQ(answer<KirtoParseRequest>(R"({"jkgStyle":"horizontal"})"),
            data("missing field `parseText` at line 1 column 25"));
  EXPECT_EQ(answer<KirtoParseRequest>(R"(["t",null,null])"),
            data("invalid length 3, expected struct KirtoParseRequest with 4 elements at line 1 "
                 "column 15"));
}

TEST(ReadBody, ReferenceRequests) {
  // Three of its four elements satisfy ResolverParagraph and two do not, so the third cannot be
  // left out while the fourth can.
  expect_answers<ResolveNumberingReferencesRequest>({
      {R"({"paragraphs":[],"anchors":[{"id":"a","paragraph_start":0,"numbering":null}]})",
       data("anchors[0].numbering: invalid type: null, expected struct Numbering at line 1 column "
            "74")},
      {R"({"paragraphs":[["p",1,2]],"anchors":[]})", "ok"},
      {R"({"paragraphs":[["p",1]],"anchors":[]})",
       data("paragraphs[0]: invalid length 2, expected struct ResolverParagraph with 4 elements "
            "at line 1 column 22")},
      {R"({"anchors":[]})", data("missing field `paragraphs` at line 1 column 14")},
  });
  // A single element reports length 2: the second member may be absent, the third may not. A
  // missing num_type is a fault of the enclosing jou, placed at its end; a misnamed one is placed
  // at the name, with a path one segment longer.
  expect_answers<PlanReferenceRenumberingRequest>({
      {R"({"paragraphs":[],"anchors":[{"id":"a","current_text":"x","previous_detected_text":"x","numbering":{},"info":{"jou":{"prefix":"p","branch_num_type":"Kanji"}}}]})",
       data("anchors[0].info.jou: missing field `num_type` at line 1 column 155")},
      {R"({"paragraphs":[],"anchors":[{"id":"a","current_text":"x","previous_detected_text":"x","numbering":{},"info":{"jou":{"prefix":"p","num_type":"Arabic","branch_num_type":"Kanji"}}}]})",
       data("anchors[0].info.jou.num_type: unknown variant `Arabic`, expected one of `HankakuNum`, "
            "`ZenkakuNum`, `Kanji` at line 1 column 148")},
      {R"({"paragraphs":[["p"]],"anchors":[]})",
       data("paragraphs[0]: invalid length 2, expected struct ReferenceRenumberParagraph with 6 "
            "elements at line 1 column 20")},
      {R"({"paragraphs":[["p",null,0,0]],"anchors":[]})", "ok"},
  });
}

// Two shapes of one configuration, as an untagged choice reads them.
struct SourcesForm {
  std::vector<std::string> sources;
  bool enabled = false;
};
struct FoldersForm {
  std::vector<std::string> folders;
  bool enabled = false;
};
constexpr Member<SourcesForm> kSourcesForm[] = {
    member<&SourcesForm::sources>("sources", Presence::kRequired),
    member<&SourcesForm::enabled>("enabled", Presence::kRequired),
};
constexpr Member<FoldersForm> kFoldersForm[] = {
    member<&FoldersForm::folders>("folders", Presence::kRequired),
    member<&FoldersForm::enabled>("enabled", Presence::kRequired),
};
const Record<SourcesForm>& record_of(const SourcesForm*) {
  static const Record<SourcesForm> r{"SourcesForm", kSourcesForm};
  return r;
}
const Record<FoldersForm>& record_of(const FoldersForm*) {
  static const Record<FoldersForm> r{"FoldersForm", kFoldersForm};
  return r;
}

TEST(ReadUntagged, FirstFittingShapeWins) {
  auto read = [](std::string_view body) {
    return read_untagged<SourcesForm, FoldersForm>("ConfigDtoIn", body);
  };
  // The body fits both shapes; the first listed wins and folders is ignored as an unknown key.
  auto both = read(R"({"sources":["a"],"folders":["b"],"enabled":true})");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->index(), 0u);
  auto second = read(R"({"folders":["b"],"enabled":false})");
  ASSERT_TRUE(second);
  EXPECT_EQ(std::get<FoldersForm>(*second).folders, std::vector<std::string>{"b"});

  // Neither shape fits: one lacks enabled, the other sources as well. The message names no member
  // and no place.
  auto neither = read(R"({"folders":["b"]})");
  ASSERT_FALSE(neither);
  EXPECT_EQ(reject_fault(neither.error()).body,
            "Failed to deserialize the JSON body into the target type: data did not match any "
            "variant of untagged enum ConfigDtoIn");
  // A syntax fault wins over a failed match: this body lacks enabled too, yet the overflowing
  // number is what gets reported, at its last digit in column 23.
  EXPECT_EQ(reject_fault(read(R"({"folders":["b",1.5e999]})").error()).body,
            "Failed to parse the request body as JSON: folders[1]: number out of range at line 1 "
            "column 23");
  std::string indexes;
  // The 128th bracket is the one refused, and 127 indexes lead to it from the root.
  for (int i = 0; i < 127; ++i) indexes += "[0]";
  EXPECT_EQ(reject_fault(read(std::string(128, '[') + std::string(128, ']')).error()).body,
            "Failed to parse the request body as JSON: " + indexes +
                ": recursion limit exceeded at line 1 column 128");
  // The key belongs to neither shape, yet its value is still checked: a high surrogate without its
  // low half fails at the closing quote, column 13.
  EXPECT_EQ(reject_fault(read(R"({"a":"\ud800"})").error()).body,
            "Failed to parse the request body as JSON: a: unexpected end of hex escape at line 1 "
            "column 13");
}

}  // namespace
}  // namespace api_types
