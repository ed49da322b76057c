// The search and similar-docs handlers over a real SQLite store and index cache filled through
// the engine's facade, with Box-sourced chunks and their catalog rows beside the local files.
#include "server/tavu_server/routes/doc_similarity_query.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "base/testing/run.hpp"
#include "base/uuid.hpp"
#include "toolkit/sdk/index_cache.hpp"
#include "toolkit/sdk/sdk.hpp"

namespace tavu_server::routes::doc_similarity {
namespace {

namespace asio = boost::asio;
namespace ds = ::doc_similarity;
namespace fs = std::filesystem;
using nlohmann::json;
using toolkit::core::Chunk;

// The embedder and the SQLite store are both opened with this width, so the vectors made by
// vector_of fit the store's columns.
constexpr size_t kDim = 32;
// Every handler over the fixture gets this base, and an expected link is the base, "/file/" and
// the file id, which shows that the link follows the argument and no fixed host.
constexpr const char* kWeb = "https://box.example";

using base::testing::run;

// Ids come from a counter shared by the whole process, split over two bytes: call 258 (0x0102)
// puts 1 in byte 12 and 2 in byte 15. They stay distinct for 65535 calls, far more than the tests
// make, although each chunk takes two.
base::Uuid fresh_id() {
  static uint32_t n = 0;
  base::Uuid u;
  u.bytes[0] = 0xa0;
  u.bytes[6] = 0x40;  // version 4
  u.bytes[8] = 0x80;
  u.bytes[12] = static_cast<uint8_t>(++n >> 8);
  u.bytes[15] = static_cast<uint8_t>(n);
  return u;
}

// Texts of about 300 characters: two never share a query chunk of 500.
std::string sentence(const std::string& head) {
  // The size before each addition is the number written, so a head of 48 characters goes on with "
  // clause 48", then " clause 58". The last addition starts below 300 and is at most 11 characters
  // long, so the result has 300 to 310. Different heads give different texts all the way through.
  std::string out = head;
  while (out.size() < 300) out += " clause " + std::to_string(out.size());
  return out;
}

const std::string kAlpha = sentence("Alpha supply agreement on the delivery of goods");
const std::string kBeta = "Beta confidentiality terms for the disclosing party";
const std::string kNda = sentence("Box NDA mutual nondisclosure between the parties");
const std::string kMemo = sentence("Box memo on the renewal of the lease");
const std::string kLong = sentence("Box file with an overlong identifier");
const std::string kTwenty = sentence("Box file with twenty digits");
// No other text of the fixture holds the word zyxwvut, so a keyword search for it can match this
// chunk alone.
const std::string kKeyword = "The zyxwvut clause appears in this single chunk only.";

// Each test gets its own directory, store, cache and catalog. Local files go in through
// ingest_file, which also records their paths; Box chunks are written straight to the store and
// tied to a catalog row by source_id; orphans have neither record. The handlers must tell these
// three kinds apart.
class QueryRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and the tests of one run from sharing a
    // store.
    dir_ = fs::temp_directory_path() /
           ("tavu-docsim-query-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A directory left behind by an earlier process with the same id would bring old chunks into
    // the counts below.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "docs");
    cache_ = dir_ / "cache.json";
    auto built = toolkit::sdk::SdkBuilder().with_dummy_embedder(kDim).with_sqlite_store(
        dir_ / "index.sqlite", kDim);
    ASSERT_TRUE(built) << built.error().message();
    auto cached = std::move(*built).with_index_cache(cache_);
    ASSERT_TRUE(cached);
    auto sdk = std::move(*cached).build();
    ASSERT_TRUE(sdk);
    engine_ = std::make_shared<ds::DocSimEngine>();
    engine_->sdk = *sdk;
    // The resolver reads the same cache file that the SDK writes, which is how a hit of an
    // ingested file gets its path.
    engine_->resolver = std::make_shared<ds::SourceResolver>(cache_);
    state_ = ds::DocSimState::create(std::make_shared<const std::string>("n"), nullptr, {},
                                     dir_ / "config.json", dir_ / "catalog.sqlite");
    ASSERT_NE(state_->box_catalog(), nullptr);
    // A state starts without an engine; until this call the handlers would answer 503, as the last
    // part of FailuresAndAMissingCache shows.
    state_->set_engine(engine_);

    alpha_ = dir_ / "docs" / "alpha.txt";
    beta_ = dir_ / "docs" / "Beta.md";
    std::ofstream(alpha_) << kAlpha << "\n";
    // The Markdown heading is there for headingPath: Beta's hit must carry it, while the plain
    // text of Alpha must give an empty array.
    std::ofstream(beta_) << "# Confidentiality\n\n" << kBeta << "\n";
    for (const fs::path& p : {alpha_, beta_}) {
      auto outcome = run(engine_->sdk->ingest_file(p));
      ASSERT_TRUE(outcome) << outcome.error().message();
    }
    // The four rows differ in what the path and link rules look at: a numeric id with a folder, an
    // id with letters and no folder, 21 digits, and 20 digits in the root folder. Only the first
    // has a page.
    box("123456789", "/Contracts", "NDA.docx", kNda, 3u);
    box("f_123", "", "memo.txt", kMemo);
    box(std::string(21, '7'), "/Deep/Folder", "long.txt", kLong);
    box(std::string(20, '9'), "/", "twenty.txt", kTwenty);
    // Chunks in neither the cache nor the catalog, enough to push the keyword chunk (whose
    // vector is the query's opposite) out of every vector candidate list.
    std::vector<Chunk> orphans;
    // Each orphan has its own source_id, so keeping one hit per source does not fold them
    // together. With the other sources they come to more than 200, which lets a limit of 1000 show
    // the cap.
    for (int i = 0; i < 210; ++i)
      orphans.push_back(chunk("orphan chunk " + std::to_string(i) + " of the general provisions"));
    store(orphans);
    keyword_vector_ = vector_of("zyxwvut");
    // The negated vector has cosine similarity -1 with the query "zyxwvut", the lowest there is,
    // so all the other chunks are nearer.
    for (float& x : keyword_vector_) x = -x;
    store({chunk(kKeyword)}, {keyword_vector_});
  }

  void TearDown() override {
    // The state was given the engine too, so both references have to go before the directory does;
    // otherwise the SQLite files would be deleted while still open.
    state_.reset();
    engine_.reset();
    fs::remove_all(dir_);
  }

  std::vector<float> vector_of(const std::string& text) {
    const std::vector<std::string> texts{text};
    // This is the embedder that the engine uses for queries, so a stored text searched for word by
    // word meets its own vector and scores 1.0.
    auto v = run(engine_->sdk->embedder()->embed(texts));
    EXPECT_TRUE(v);
    return v->front();
  }

  Chunk chunk(const std::string& text, std::optional<uint32_t> page = std::nullopt) {
    Chunk c;
    c.id = fresh_id();
    // A new source for each chunk makes every chunk a document of its own.
    c.source_id = fresh_id();
    c.text = text;
    c.page = page;
    return c;
  }

  // Vectors, when given, must match the chunks one to one in order; when left out, each is
  // computed from its chunk's text. A failed assertion ends only this helper, not the test that
  // called it.
  void store(const std::vector<Chunk>& chunks, std::vector<std::vector<float>> vectors = {}) {
    if (vectors.empty()) {
      for (const Chunk& c : chunks) vectors.push_back(vector_of(c.text));
    }
    auto stored =
        run(engine_->sdk->store()->upsert_chunks(engine_->sdk->notebook_id(), chunks, vectors));
    ASSERT_TRUE(stored) << stored.error().message();
  }

  void box(const std::string& file_id, const std::string& folder, const std::string& name,
           const std::string& text, std::optional<uint32_t> page = std::nullopt) {
    Chunk c = chunk(text, page);
    store({c});
    ds::box_source::BoxCatalogEntry row;
    row.box_file_id = file_id;
    // The shared source_id is the only tie between the stored chunk and its catalog row; nothing
    // about Box is in the chunk itself.
    row.source_id = c.source_id;
    row.scope_folder_id = "0";
    row.name = name;
    row.box_path = folder;
    ASSERT_TRUE(state_->box_catalog()->upsert_pending(row));
    ASSERT_TRUE(state_->box_catalog()->mark_committed(file_id));
  }

  // The handler is called directly and run to its end, so no router or guard takes part, and
  // errors come back as plain responses for the test to examine.
  http::Response post(const http::Handler& handler, const std::string& body) {
    http::Request req;
    req.method = "POST";
    req.headers = {{"Content-Type", "application/json"}};
    req.body = body;
    return run(handler(req));
  }

  json post_json(const http::Handler& handler, const json& body) {
    const http::Response r = post(handler, body.dump());
    EXPECT_EQ(r.status, 200u) << r.body;
    return json::parse(r.body);
  }

  // The search results by their text.
  std::map<std::string, json> by_text(const json& results) {
    std::map<std::string, json> out;
    // Search hits carry "text" and similar-docs hits "bestSnippet", so the map serves both. Of two
    // hits with equal text the later one would replace the earlier.
    for (const json& r : results) out[r.contains("text") ? r["text"] : r["bestSnippet"]] = r;
    return out;
  }

  fs::path dir_, cache_, alpha_, beta_;
  std::vector<float> keyword_vector_;
  std::shared_ptr<ds::DocSimEngine> engine_;
  std::shared_ptr<ds::DocSimState> state_;
};

// Cuts a hit down to the five keys that describe its source, so that one comparison covers them
// all and a null counts as much as a value.
json source(const json& hit) {
  return json{{"sourcePath", hit["sourcePath"]},
              {"sourceType", hit["sourceType"]},
              {"boxFileId", hit["boxFileId"]},
              {"boxPath", hit["boxPath"]},
              {"boxWebLink", hit["boxWebLink"]}};
}

json local(const fs::path& p) {
  return json{{"sourcePath", p.string()},
              {"sourceType", "local"},
              {"boxFileId", nullptr},
              {"boxPath", nullptr},
              {"boxWebLink", nullptr}};
}

// The path is what the handler joins from folder and name, and the link is passed as JSON so that
// a case can expect null.
json in_box(const std::string& id, const std::string& path, const json& link) {
  return json{{"sourcePath", nullptr},
              {"sourceType", "box"},
              {"boxFileId", id},
              {"boxPath", path},
              {"boxWebLink", link}};
}

std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& item : object.items()) out.push_back(item.key());
  return out;
}

TEST_F(QueryRoutes, SearchDescribesEachHitByItsSource) {
  // The query is the exact text of the Box NDA, which makes that chunk first by vector and by
  // keyword, while the high limit lets the other sources into the same reply.
  const http::Handler handler = search(state_, kWeb);
  const json reply = post_json(handler, {{"query", kNda}, {"limit", 1000}});
  EXPECT_EQ(reply["query"], kNda);
  // One hit per source once three sources are in play, and no more than 200.
  ASSERT_EQ(reply["results"].size(), 200u);
  auto hits = by_text(reply["results"]);
  // A source found in neither the cache nor the catalog is still called local, but with a null
  // path, so a client cannot take "local" to mean that a path is there.
  const json unresolved = {{"sourcePath", nullptr},
                           {"sourceType", "local"},
                           {"boxFileId", nullptr},
                           {"boxPath", nullptr},
                           {"boxWebLink", nullptr}};
  struct Case {
    const std::string* text;
    json source;
  };
  // The folder and the name are joined with a slash unless the folder is empty: "/Contracts" gives
  // "/Contracts/NDA.docx", "" gives "memo.txt", and "/" gives "//twenty.txt". The link is null for
  // f_123 because of its letters and for 21 digits because of the length, while 20 digits still
  // get one.
  const Case cases[] = {
      {&kAlpha, local(alpha_)},
      {&kBeta, local(beta_)},
      {&kNda, in_box("123456789", "/Contracts/NDA.docx", "https://box.example/file/123456789")},
      {&kMemo, in_box("f_123", "memo.txt", nullptr)},
      {&kLong, in_box(std::string(21, '7'), "/Deep/Folder/long.txt", nullptr)},
      {&kTwenty, in_box(std::string(20, '9'), "//twenty.txt",
                        "https://box.example/file/" + std::string(20, '9'))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text->substr(0, 20));
    ASSERT_TRUE(hits.count(*c.text));
    EXPECT_EQ(source(hits[*c.text]), c.source);
  }
  EXPECT_EQ(hits[kNda]["page"], 3);
  EXPECT_FALSE(hits[kAlpha].contains("page"));
  EXPECT_EQ(hits[kBeta]["headingPath"], json::array({"Confidentiality"}));
  EXPECT_EQ(hits[kAlpha]["headingPath"], json::array());
  EXPECT_EQ(hits[kNda]["semanticScore"], 1.0);
  EXPECT_EQ(reply["results"][0]["text"], kNda);
  // A hit is "hybrid" when both the vector and the keyword side found it, as here, where query and
  // chunk are the same text.
  EXPECT_EQ(reply["results"][0]["source"], "hybrid");
  for (const json& r : reply["results"]) {
    if (r["text"].get<std::string>().rfind("orphan", 0) == 0) {
      EXPECT_EQ(source(r), unresolved);
    }
  }

  // The reply's form: keys in order, page left out when absent, 32-bit scores in their shortest
  // round-trip form.
  const http::Response raw = post(handler, json{{"query", kNda}, {"limit", 2}}.dump());
  ASSERT_EQ(raw.status, 200u);
  // The plain json type sorts its keys, so only ordered_json can show the order in which the reply
  // was written.
  const auto ordered = nlohmann::ordered_json::parse(raw.body);
  EXPECT_EQ(keys_of(ordered), (std::vector<std::string>{"query", "results"}));
  ASSERT_EQ(ordered["results"].size(), 2u);
  EXPECT_EQ(
      keys_of(ordered["results"][0]),
      (std::vector<std::string>{"score", "semanticScore", "text", "headingPath", "page", "source",
                                "sourcePath", "sourceType", "boxFileId", "boxPath", "boxWebLink"}));
  const nlohmann::ordered_json& second = ordered["results"][1];
  EXPECT_FALSE(second.contains("page"));
  // This is the first hit's list of eleven keys less "page"; the key is dropped, not sent as null.
  EXPECT_EQ(keys_of(second).size(), 10u);
  // The raw text is searched because parsing would hide whether a whole score keeps its ".0".
  EXPECT_NE(raw.body.find("\"semanticScore\":1.0,"), std::string::npos) << raw.body;
  // 0.7/61 + 0.3/61 adapted to the query: a float written as a double would show ~17 digits.
  const size_t at = raw.body.find("\"score\":") + 8;
  const std::string digits = raw.body.substr(at, raw.body.find(',', at) - at);
  // Nine significant digits restore any 32-bit float, and a score near 0.0164 has "0.0" before
  // them, which makes 12 characters at most.
  EXPECT_LE(digits.size(), 12u) << digits;
  EXPECT_EQ(std::strtof(digits.c_str(), nullptr), ordered["results"][0]["score"].get<float>());
}

TEST_F(QueryRoutes, KeywordHitsHaveNoSemanticScoreAndLimitZeroAsksForNothing) {
  const http::Handler handler = search(state_, kWeb);
  const json reply = post_json(handler, {{"query", "zyxwvut"}, {"limit", 3}});
  auto hits = by_text(reply["results"]);
  ASSERT_TRUE(hits.count(kKeyword)) << reply.dump();
  // The negated vector keeps this chunk off the vector side, so it has no similarity to report.
  // The other hits lack the word and can come only from the vectors.
  EXPECT_EQ(hits[kKeyword]["source"], "keyword");
  EXPECT_TRUE(hits[kKeyword]["semanticScore"].is_null());
  for (const json& r : reply["results"]) {
    if (r["text"] != kKeyword) {
      EXPECT_EQ(r["source"], "vector");
    }
  }
  // Zero is taken literally here and gives an empty list, whereas similar-docs raises it to one.
  EXPECT_EQ(post(handler, R"({"query":"zyxwvut","limit":0})").body,
            R"({"query":"zyxwvut","results":[]})");
  // Without a limit: ten hits.
  EXPECT_EQ(post_json(handler, {{"query", "orphan chunk"}})["results"].size(), 10u);
}

// Copies of one text rank equal: they come by path, not in the order they were indexed.
TEST_F(QueryRoutes, SimilarDocsOrdersEqualDocumentsByPath) {
  const std::string text = sentence("Gamma lease of the warehouse in Kobe for three years");
  std::vector<fs::path> copies;
  // The files are indexed as c, a, b, so neither the order of indexing nor its reverse is the
  // expected a, b, c.
  for (const char* folder : {"c", "a", "b"}) {
    fs::create_directories(dir_ / "docs" / folder);
    copies.push_back(dir_ / "docs" / folder / "lease.txt");
    std::ofstream(copies.back()) << text << "\n";
    auto outcome = run(engine_->sdk->ingest_file(copies.back()));
    ASSERT_TRUE(outcome) << outcome.error().message();
  }
  const json reply = post_json(similar_docs(state_, kWeb), {{"text", text}, {"limit", 3}});
  ASSERT_EQ(reply["results"].size(), 3u);
  // The indexes follow the loop above: copies[1] is a, copies[2] is b and copies[0] is c.
  EXPECT_EQ(reply["results"][0]["sourcePath"], copies[1].string());
  EXPECT_EQ(reply["results"][1]["sourcePath"], copies[2].string());
  EXPECT_EQ(reply["results"][2]["sourcePath"], copies[0].string());
}

TEST_F(QueryRoutes, SimilarDocsRanksDocumentsOverTheQueryChunks) {
  const http::Handler handler = similar_docs(state_, kWeb);
  // Three query chunks: Alpha twice, the Box NDA once.
  const std::string text = kAlpha + "\r\n" + kAlpha + "\n\n  " + kNda + "  \n";
  const json reply = post_json(handler, {{"text", text}, {"limit", 1000}});
  EXPECT_EQ(reply["totalQueryChunks"], 3);
  const json& results = reply["results"];
  ASSERT_GE(results.size(), 2u);
  EXPECT_LE(results.size(), 200u);
  EXPECT_EQ(source(results[0]), local(alpha_));
  EXPECT_EQ(results[0]["bestSnippet"], kAlpha);
  EXPECT_EQ(results[0]["bestSemantic"], 1.0);
  EXPECT_EQ(results[0]["matchedChunks"], 2);  // the NDA chunk's eight hits leave it out
  // Alpha matches two of the three query chunks with similarity 1.0 and gets nothing for the
  // third: (1 + 1 + 0) / 3.
  EXPECT_FLOAT_EQ(results[0]["score"].get<float>(), 2.0f / 3.0f);
  EXPECT_EQ(source(results[1]),
            in_box("123456789", "/Contracts/NDA.docx", "https://box.example/file/123456789"));
  EXPECT_EQ(results[1]["bestSnippet"], kNda);
  EXPECT_EQ(keys_of(nlohmann::ordered_json::parse(post(handler, json{{"text", text}}.dump()).body)),
            (std::vector<std::string>{"totalQueryChunks", "results"}));
  const auto first = nlohmann::ordered_json::parse(post(handler, json{{"text", text}}.dump()).body);
  EXPECT_EQ(
      keys_of(first["results"][0]),
      (std::vector<std::string>{"score", "matchedChunks", "bestSemantic", "bestSnippet",
                                "sourcePath", "sourceType", "boxFileId", "boxPath", "boxWebLink"}));
  EXPECT_LE(first["results"].size(), 10u);

  struct Case {
    const char* name;
    json request;
    std::vector<std::string> snippets;  // the leading results' snippets
    size_t count;                       // 0: any number
  };
  // An excluded path is compared without regard to case, so the upper-case form still removes
  // Alpha; with backslashes for slashes it is another path and removes nothing.
  std::string upper = alpha_.string();
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  std::string other_separator = alpha_.string();
  std::replace(other_separator.begin(), other_separator.end(), '/', '\\');
  // With limit 1, excluding Alpha must bring up the NDA: were the limit applied first, the list
  // would be empty. A Box path given as excludePath leaves its file in, since only local paths are
  // compared.
  const Case cases[] = {
      {"limit 0 gives one", {{"text", text}, {"limit", 0}}, {kAlpha}, 1},
      {"limit 1", {{"text", text}, {"limit", 1}}, {kAlpha}, 1},
      {"excluded before the limit",
       {{"text", text}, {"limit", 1}, {"excludePath", upper}},
       {kNda},
       1},
      {"other separators stay",
       {{"text", text}, {"limit", 1}, {"excludePath", other_separator}},
       {kAlpha},
       1},
      {"Box files stay",
       {{"text", text}, {"limit", 2}, {"excludePath", "/Contracts/NDA.docx"}},
       {kAlpha, kNda},
       2},
      {"null excludes nothing",
       {{"text", text}, {"limit", 1}, {"excludePath", nullptr}},
       {kAlpha},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json got = post_json(handler, c.request);
    if (c.count != 0) {
      EXPECT_EQ(got["results"].size(), c.count);
    }
    for (size_t i = 0; i < c.snippets.size() && i < got["results"].size(); ++i) {
      EXPECT_EQ(got["results"][i]["bestSnippet"], c.snippets[i]) << i;
    }
  }

  // White space outside ASCII counts as blank too. Such a text has no query chunks, and the answer
  // is an empty success, not an error.
  for (const char* blank : {"", " \n\t\r\n\xe3\x80\x80"}) {
    EXPECT_EQ(post(handler, json{{"text", blank}}.dump()).body,
              R"({"totalQueryChunks":0,"results":[]})");
  }
}

TEST_F(QueryRoutes, FailuresAndAMissingCache) {
  const http::Handler find = search(state_, kWeb);
  const http::Handler similar = similar_docs(state_, kWeb);
  http::Request get;
  get.method = "GET";
  // With the cache file still in place there is nothing to report, so the message checked further
  // down must come from the removal.
  EXPECT_TRUE(json::parse(run(status(state_)(get)).body)["engineDetail"].is_null());
  // The cache file and its journal gone: the facade's own record still names the file.
  fs::remove(cache_);
  fs::remove(toolkit::sdk::index_log_path(cache_));
  const json reply = post_json(find, {{"query", kAlpha}, {"limit", 1}});
  ASSERT_EQ(reply["results"].size(), 1u);
  EXPECT_EQ(reply["results"][0]["sourcePath"], alpha_.string());
  EXPECT_EQ(reply["results"][0]["sourceType"], "local");
  // The status tells that the cache file is missing.
  const json status_reply = json::parse(run(status(state_)(get)).body);
  // Searching for a prefix from position 0 with rfind is a starts-with test; what follows the
  // semicolon is left open.
  EXPECT_EQ(status_reply["engineDetail"].get<std::string>().rfind(
                "index cache file missing: " + cache_.string() + "; ", 0),
            0u)
      << status_reply.dump();

  // Bodies that do not fit are refused before the engine is looked at.
  EXPECT_EQ(post(find, R"({"limit":3})").status, 422u);
  EXPECT_EQ(post(similar, R"({"text":"a","limit":null})").status, 422u);
  EXPECT_EQ(post(similar, R"({"text":"a","limit":-1})").status, 422u);

  // A store that can no longer be searched.
  sqlite3* db = nullptr;
  // The table is dropped over a second connection while the engine keeps its own open. Nothing can
  // be searched in this store afterwards, so the step comes after the checks that need results.
  ASSERT_EQ(sqlite3_open((dir_ / "index.sqlite").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DROP TABLE chunks_fts;", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const http::Response failed = post(find, R"({"query":"alpha"})");
  // Losing the keyword table fails the whole search; the handler does not fall back on the vectors
  // alone. The error is plain text, with the route's name in front.
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body.rfind("search: quorvel: store: ", 0), 0u) << failed.body;
  EXPECT_EQ(failed.header("content-type"), "text/plain; charset=utf-8");
  const http::Response similar_failed = post(similar, R"({"text":"alpha"})");
  EXPECT_EQ(similar_failed.status, 500u);
  EXPECT_EQ(similar_failed.body.rfind("similar-docs: quorvel: store: ", 0), 0u)
      << similar_failed.body;

  // No engine in the slot.
  auto empty = ds::DocSimState::create(std::make_shared<const std::string>("n"), nullptr, {},
                                       dir_ / "config2.json", dir_ / "catalog2.sqlite");
  for (const http::Handler& h : {search(empty, kWeb), similar_docs(empty, kWeb)}) {
    // One body serves both handlers: each finds its required key and passes over the other's.
    const http::Response r = post(h, R"({"query":"a","text":"a"})");
    EXPECT_EQ(r.status, 503u);
    // The same empty slot gives 422 for a bad body, which proves that the body is checked before
    // the engine.
    EXPECT_EQ(post(h, "{}").status, 422u);
  }
}

TEST(BoxWebLink, OnlyForOneToTwentyDigits) {
  struct Case {
    std::string id;
    bool linked;
  };
  // The rule is about characters, not values: twenty zeros pass, while a sign, a letter, a
  // character outside ASCII, an empty id or a 21st digit each refuse the link.
  const Case cases[] = {{"1", true},
                        {std::string(20, '0'), true},
                        {"", false},
                        {std::string(21, '1'), false},
                        {"12a4", false},
                        {"-12", false},
                        {"\xef\xbc\x91", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const auto link = box_web_link("https://app.box.com", c.id);
    EXPECT_EQ(link.has_value(), c.linked);
    if (link) {
      EXPECT_EQ(*link, "https://app.box.com/file/" + c.id);
    }
  }
}

}  // namespace
}  // namespace tavu_server::routes::doc_similarity
