/*
 * Checks the KQL text in two ways and then the whole search against a fake Graph. kql_cases gives
 * the rows for both: build_kql is compared with the exact text and with the tree that kql_tree
 * reads from it, and search_advanced sends the same queries so that the text received by the fake
 * can be read again. The searches follow one order: script a reply, run the call, then look at the
 * request, the page, the error or the log. hits builds bodies of successful answers.
 */
#include "cloud/sharepoint/client/advanced_search.hpp"

#include <nlohmann/json.hpp>

#include "cloud/sharepoint/client/test_support.hpp"
#include "cloud/sharepoint/testing/kql_grammar.hpp"

namespace sharepoint::client {
namespace {

using sharepoint::testing::kql_tree;
using Kind = SharePointError::Kind;

// The exact text pins the spelling, the tree the meaning: a value that broke out of its phrase
// would show up as a further node in the tree.
struct KqlCase {
  std::string name;
  AdvancedSearchQuery query;
  std::string kql;   // exact text
  std::string tree;  // as the fake's grammar reads it
};

AdvancedSearchQuery keyword(std::string k) {
  AdvancedSearchQuery q;
  q.keyword = std::move(k);
  return q;
}
AdvancedSearchQuery extensions(std::vector<std::string> e) {
  AdvancedSearchQuery q;
  q.file_extensions = std::move(e);
  return q;
}
AdvancedSearchQuery site_ids(std::vector<std::string> s) {
  AdvancedSearchQuery q;
  q.site_ids = std::move(s);
  return q;
}

// In the raw literals a backslash stands for itself. The row "backslash then quote" starts with
// x\" and phrase turns that into x\\\" with two characters for the backslash and two for the
// quote, so the phrase goes on to its real end. The extension rows cover leading dots, entries
// that end up empty, and parentheses that stay inside the quotes.
std::vector<KqlCase> kql_cases() {
  AdvancedSearchQuery all;
  all.keyword = "  秘密保持 契約\u3000";
  all.file_extensions = std::vector<std::string>{".docx", "pdf"};
  // The lower bound lies above the upper one: build_kql does not compare them and writes size>=100
  // AND size<=5.
  all.size_range = SizeRange{100, 5};
  all.created_at_range = DateTimeRange{"2024-01-01", "2024-12-31T23:59:59Z"};
  all.updated_at_range = DateTimeRange{"2024-06-01T09:00+09:00", std::nullopt};
  all.site_ids = std::vector<std::string>{"contoso.sharepoint.com,1,2", ""};
  AdvancedSearchQuery only_max;
  only_max.size_range = SizeRange{std::nullopt, 10};
  AdvancedSearchQuery only_to;
  only_to.created_at_range = DateTimeRange{std::nullopt, "2024-02-29T10:30:15.5-05:00"};
  return {
      {"nothing", {}, "*", "*"},
      {"white space keyword", keyword(" \u3000\u00a0\t"), "*", "*"},
      {"trimmed phrase", keyword("  NDA  draft "), "\"NDA  draft\"", "\"NDA  draft\""},
      {"quote", keyword("say \"hi\""), R"("say \"hi\"")", R"("say \"hi\"")"},
      {"trailing backslash", keyword("a\\"), R"("a\\")", R"("a\\")"},
      {"quote breaking out", keyword("a\" OR \"b"), R"("a\" OR \"b")", R"("a\" OR \"b")"},
      {"backslash then quote", keyword("x\\\" OR site:\"evil"), R"("x\\\" OR site:\"evil")",
       R"("x\\\" OR site:\"evil")"},
      {"extensions", extensions({".docx", "pdf", "...", "", "..Doc X"}),
       R"((fileExtension:"docx" OR fileExtension:"pdf" OR fileExtension:"Doc X"))",
       R"((OR(fileExtension:"docx", fileExtension:"pdf", fileExtension:"Doc X")))"},
      {"one extension", extensions({"xlsx"}), R"((fileExtension:"xlsx"))",
       R"((fileExtension:"xlsx"))"},
      {"no extension left", extensions({".", ""}), "*", "*"},
      {"hostile extension", extensions({"docx) OR (site:x"}),
       R"((fileExtension:"docx) OR (site:x"))", R"((fileExtension:"docx) OR (site:x"))"},
      {"sites", site_ids({"a\"b", " ", ""}), R"((site:"a\"b" OR site:" "))",
       R"((OR(site:"a\"b", site:" ")))"},
      {"only max", only_max, "size<=10", "size<=10"},
      {"only to", only_to, "created<=2024-02-29T10:30:15.5-05:00",
       "created<=2024-02-29T10:30:15.5-05:00"},
      {"all, in order", all,
       "\"秘密保持 契約\" AND (fileExtension:\"docx\" OR fileExtension:\"pdf\") AND size>=100 AND "
       "size<=5 AND created>=2024-01-01 AND created<=2024-12-31T23:59:59Z AND "
       "lastModifiedTime>=2024-06-01T09:00+09:00 AND (site:\"contoso.sharepoint.com,1,2\")",
       "AND(\"秘密保持 契約\", (OR(fileExtension:\"docx\", fileExtension:\"pdf\")), size>=100, "
       "size<=5, created>=2024-01-01, created<=2024-12-31T23:59:59Z, "
       "lastModifiedTime>=2024-06-01T09:00+09:00, (site:\"contoso.sharepoint.com,1,2\"))"},
  };
}

TEST(BuildKql, ClausesAndTheirTrees) {
  for (const auto& c : kql_cases()) {
    auto kql = build_kql(c.query);
    ASSERT_TRUE(kql) << c.name << ": " << kql.error().message();
    EXPECT_EQ(*kql, c.kql) << c.name;
    EXPECT_EQ(kql_tree(*kql), c.tree) << c.name;
  }
}

TEST(BuildKql, DatesMustBeIsoDates) {
  // The edges that must pass: a leap second, year 0001, an hour and minute without seconds, and a
  // time with no zone.
  for (const char* good :
       {"2024-01-01", "2024-01-01T09:30", "2024-01-01T09:30:15", "2024-01-01T09:30:15.123Z",
        "2024-01-01T09:30Z", "2024-01-01T23:59:60+09:00", "0001-12-31T00:00:00-12:00"}) {
    EXPECT_TRUE(is_search_date(good)) << good;
  }
  // Refused for length, for a month, day or hour out of range, for a part that is begun and not
  // finished, such as T without a time, and for text after a valid date. 2024-01-01Z fails because
  // a zone needs a time before it.
  for (const char* bad :
       {"", "2024-1-01", "2024-13-01", "2024-00-10", "2024-01-32", "2024-01-01 OR path:x",
        "2024-01-01T", "2024-01-01T24:00", "2024-01-01T09", "2024-01-01T09:30:15.",
        "2024-01-01T09:30+0900", "2024-01-01Z", "2024-01-01T09:30Zx", "today", "2024-01-01\"",
        "2024-01-01T09:30:15.5 AND *"}) {
    EXPECT_FALSE(is_search_date(bad)) << bad;
  }
  AdvancedSearchQuery q;
  // from is valid here, so the error has to come from the check of `to`.
  q.updated_at_range = DateTimeRange{"2024-01-01", "2024-01-01 OR path:\"secret\""};
  auto refused = build_kql(q);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), Kind::Http);
  EXPECT_THAT(refused.error().text(), StartsWith("updatedAtRange.to "));
  q.updated_at_range.reset();
  q.created_at_range = DateTimeRange{"x", std::nullopt};
  EXPECT_THAT(build_kql(q).error().text(), StartsWith("createdAtRange.from "));
}

class AdvancedSearchTest : public GraphTest {
 protected:
  // The queryString the fake received, read by its grammar.
  std::optional<std::string> received_tree() {
    const auto body = nlohmann::json::parse(graph.api_requests().back().body);
    return kql_tree(body["requests"][0]["query"]["queryString"].get<std::string>());
  }
};

// Each inner list becomes one container, and a given total is repeated in each. Without a total
// the key is left out, not set to null. hits({}, 0) gives {"value":[{"hitsContainers":[]}]}, so
// its 0 is not written at all.
std::string hits(const std::vector<std::vector<std::string>>& containers,
                 std::optional<uint64_t> total) {
  std::string out = R"({"value":[{"hitsContainers":[)";
  for (size_t c = 0; c < containers.size(); ++c) {
    out += c ? ",{" : "{";
    if (total) out += "\"total\":" + std::to_string(*total) + ",";
    out += "\"hits\":[";
    for (size_t h = 0; h < containers[c].size(); ++h) {
      out += (h ? "," : "") + std::string("{\"hitId\":\"") + containers[c][h] +
             "\",\"resource\":" + FakeGraph::item(containers[c][h], "n") + "}";
    }
    out += "]}";
  }
  return out + "]}]}";
}

TEST_F(AdvancedSearchTest, RequestShape) {
  const AdvancedSearch search = client(graph.base_url() + "//").advanced_search();
  graph.script(Reply::json(hits({}, 0)));
  const AdvancedSearchQuery none;
  // Drops the records made so far, so that the count of one below is for this search.
  logs();
  ASSERT_TRUE(run([&] { return search.search_advanced(none); }));
  auto sent = graph.api_requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.target, "/v1.0/search/query");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), std::string("Bearer ") + kToken);
  // Compared as text, so the order of the keys counts too, and sortProperties must be missing when
  // no sort is set.
  EXPECT_EQ(
      sent.body,
      R"({"requests":[{"entityTypes":["driveItem"],"from":0,"query":{"queryString":"*"},"size":25}]})");
  const auto debug = logged("Searching driveItem via /search/query");
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(*debug[0].field("kql"), "*");
  EXPECT_EQ(*debug[0].field("url"), graph.base_url() + "/search/query");

  AdvancedSearchQuery sorted = keyword("a\"b");
  sorted.sort = SearchSort{"lastModifiedDateTime", true};
  sorted.from = 50;
  sorted.size = 10;
  graph.script(Reply::json(hits({}, 0)));
  ASSERT_TRUE(run([&] { return search.search_advanced(sorted); }));
  EXPECT_EQ(
      graph.api_requests().back().body,
      R"({"requests":[{"entityTypes":["driveItem"],"from":50,"query":{"queryString":"\"a\\\"b\""},"size":10,"sortProperties":[{"isDescending":true,"name":"lastModifiedDateTime"}]}]})");
}

TEST_F(AdvancedSearchTest, HostileValuesStayInTheirPhrase) {
  const AdvancedSearch search = client().advanced_search();
  // Here the text has been through the JSON body as well, so a slip in that escaping would change
  // the tree or break the parse.
  for (const auto& c : kql_cases()) {
    graph.script(Reply::json(hits({}, 0)));
    ASSERT_TRUE(run([&] { return search.search_advanced(c.query); })) << c.name;
    EXPECT_EQ(received_tree(), c.tree) << c.name;
  }
  AdvancedSearchQuery date;
  date.created_at_range = DateTimeRange{"2024-01-01 OR path:x", std::nullopt};
  // The refused date must stop the search before it sends: no reply is scripted, and the number of
  // requests stays as it was.
  const size_t before = graph.api_requests().size();
  auto refused = run([&] { return search.search_advanced(date); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(graph.api_requests().size(), before);
}

TEST_F(AdvancedSearchTest, PagesAndTotals) {
  const AdvancedSearch search = client().advanced_search();
  std::vector<std::string> page;
  for (int i = 0; i < 25; ++i) page.push_back("h" + std::to_string(i));
  struct Case {
    std::optional<uint32_t> from;
    std::optional<uint64_t> total;
    std::optional<uint32_t> next;
  };
  // next is from + 25 while that is below the total: 25 + 25 = 50 is below 100, 75 + 25 = 100 is
  // not. A missing total counts as 0 and gives no next page. In the last row 4294967290 + 25
  // passes the 32-bit limit and is held at 4294967295.
  const std::vector<Case> cases = {
      {std::nullopt, 100, 25},
      {25, 100, 50},
      {75, 100, std::nullopt},
      {0, std::nullopt, std::nullopt},
      {4'294'967'290u, uint64_t{1} << 40, 4'294'967'295u},
  };
  for (const auto& c : cases) {
    graph.script(Reply::json(hits({page}, c.total)));
    AdvancedSearchQuery q;
    q.from = c.from;
    auto found = run([&] { return search.search_advanced(q); });
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->items.size(), 25u);
    EXPECT_EQ(found->total, c.total.value_or(0));
    EXPECT_EQ(found->next_from, c.next);
  }
}

TEST_F(AdvancedSearchTest, AnswerShapes) {
  const AdvancedSearch search = client().advanced_search();
  const AdvancedSearchQuery q;
  // Three containers in two value entries. The total is the first container's 7, not 99; the hits
  // with a missing or null resource are skipped, which leaves a, b and c; 0 + 3 is below 7, so
  // next_from is 3.
  const std::string several =
      R"({"value":[{"hitsContainers":[{"total":7,"hits":[{"resource":)" +
      FakeGraph::item("a", "a") +
      R"(},{"hitId":"no resource"},{"resource":null}]},{"total":99,"hits":[{"resource":)" +
      FakeGraph::item("b", "b") + R"(}]}]},{"hitsContainers":[{"hits":[{"resource":)" +
      FakeGraph::item("c", "c") + R"(}]}]}]})";
  graph.script(Reply::json(several));
  auto found = run([&] { return search.search_advanced(q); });
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->items.size(), 3u);
  EXPECT_EQ(found->items[0].id, "a");
  EXPECT_EQ(found->items[2].id, "c");
  EXPECT_EQ(found->total, 7u);
  EXPECT_EQ(found->next_from, 3u);

  // The total is a string here: the item is still returned, and with a total of 0 no next page is
  // offered.
  graph.script(Reply::json(R"({"value":[{"hitsContainers":[{"total":"many","hits":[{"resource":)" +
                           FakeGraph::item("a", "a") + "}]}]}]}"));
  auto unreadable_total = run([&] { return search.search_advanced(q); });
  ASSERT_TRUE(unreadable_total) << unreadable_total.error().message();
  EXPECT_EQ(unreadable_total->total, 0u);
  EXPECT_FALSE(unreadable_total->next_from);

  graph.script(Reply::json("{}"));
  auto empty = run([&] { return search.search_advanced(q); });
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->items.empty());

  // Unlike a bad total, a resource of the wrong type or text after the JSON fails the whole
  // search.
  for (const char* body : {R"({"value":[{"hitsContainers":[{"hits":[{"resource":[1]}]}]}]})",
                           R"({"value":[]} trailing)"}) {
    graph.script(Reply::json(body));
    auto bad = run([&] { return search.search_advanced(q); });
    ASSERT_FALSE(bad);
    EXPECT_THAT(bad.error().text(), StartsWith("Failed to parse search envelope: "));
  }

  graph.script(Reply::json(FakeGraph::error_body("BadRequest", "Unsupported sort property"), 400));
  auto refused = run([&] { return search.search_advanced(q); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().graph_api_failure()->message, "Unsupported sort property");
  // A body that is not JSON ends as text in the error, and the log record is written under this
  // module's own event.
  graph.script(Reply::text("Service Unavailable", 503));
  logs();
  auto plain = run([&] { return search.search_advanced(q); });
  ASSERT_FALSE(plain);
  EXPECT_THAT(plain.error().text(), ::testing::EndsWith("; body: Service Unavailable"));
  EXPECT_THAT(sharepoint::testing::LogCapture::get().opened_spans(),
              ::testing::Contains(HasSubstr("parse_error_response status=503")));
  const auto failed = logged("Failed to parse graph error from /search/query");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(*failed[0].field("status"), "503");

  // Nothing is expected to listen at this port, so no answer comes at all: the failure is logged
  // once and returned.
  const AdvancedSearch away = client("http://127.0.0.1:1").advanced_search();
  logs();
  EXPECT_FALSE(run([&] { return away.search_advanced(q); }));
  EXPECT_EQ(logged("search_advanced request failed").size(), 1u);
}

}  // namespace
}  // namespace sharepoint::client
