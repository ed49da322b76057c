// The search and similar-docs routes against the real binary: the payload refusals, the
// not-ready answer, the dummy engine, and a static-jp index filled beforehand (a local file
// ingested through the engine's facade, a Box chunk with its catalog row) that the server opens.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "apps/doc_similarity/box_source/catalog.hpp"
#include "apps/doc_similarity/engine.hpp"
#include "base/testing/run.hpp"
#include "server/tavu_server/testing/server_process.hpp"
#include "toolkit/sdk/sdk.hpp"

namespace tavu_server::testing {
namespace {

namespace asio = boost::asio;
namespace ds = ::doc_similarity;
namespace fs = std::filesystem;
using nlohmann::json;

// Used both to fill the index in this process and, through DOC_SIMILARITY_MODEL_DIR, by the
// server, so the two sides embed with the same files.
const fs::path kModel = fs::path(STATIC_JP_FIXTURES) / "both";
// Goes to the index builder, the model descriptor and DOC_SIMILARITY_DIM; the three have to agree
// for the server to open the index filled here.
constexpr uint64_t kDim = 16;
constexpr const char* kNotReady =
    "doc-similarity engine を初期化中です。準備完了までお待ちください。";

fs::path scratch(const std::string& name) { return scratch_folder("tavu-docsim-query-e2e", name); }

using base::testing::run;

// Runs one server process with its data paths under the test's root folder and signs each request
// with that process's nonce. Call ready() before posting, and engine_ready() before expecting
// results.
class Server {
 public:
  Server(const fs::path& root, std::vector<std::string> args, std::vector<std::string> env = {})
      : server_(std::move(args), with_defaults(root, std::move(env))) {}

  bool ready() { return server_.wait_ready(); }
  ServerProcess& process() { return server_; }
  HttpReply post(const std::string& path, const std::string& body,
                 const std::string& type = "application/json") const {
    return server_.request(
        "POST", path, body,
        {"Authorization: Bearer " + server_.doc_similarity_nonce(), "Content-Type: " + type});
  }
  // Polls with a minimal search until it gets a 200; a 503 or other status just means another try.
  // 600 tries with 50 ms pauses give about 30 seconds, plus the time the requests take.
  bool engine_ready() {
    for (int i = 0; i < 600; ++i) {
      if (post("/doc-similarity/search", R"({"query":"x"})").status == 200) return true;
      usleep(50'000);
    }
    return false;
  }

 private:
  // Static because it runs in the initializer of server_, before the object is complete.
  static std::vector<std::string> with_defaults(const fs::path& root,
                                                std::vector<std::string> env) {
    // These are appended without looking at what the caller passed; only the catalog path below
    // gives way to a caller's value.
    env.push_back("DOC_SIMILARITY_CONFIG_PATH=" + (root / "config.json").string());
    env.push_back("NOTEBOOK_DATA_DIR=" + (root / "notebook").string());
    env.push_back("LOCALAPPDATA=" + (root / "appdata").string());
    // Keeps model hub traffic on the loopback interface, so the tests don't depend on an outside
    // network.
    env.push_back("TAVU_MODEL_HUB_URL=http://127.0.0.1:" +
                  std::to_string(ServerProcess::free_port()));
    bool catalog = false;
    // rfind with position 0 is a prefix test. The "=" belongs to the prefix, so a variable whose
    // name is merely longer doesn't count.
    for (const auto& e : env)
      catalog = catalog || e.rfind("DOC_SIMILARITY_BOX_CATALOG_PATH=", 0) == 0;
    if (!catalog)
      env.push_back("DOC_SIMILARITY_BOX_CATALOG_PATH=" + (root / "catalog.sqlite").string());
    return env;
  }
  ServerProcess server_;
};

// The server starts without --enable-doc-similarity, so its engine slot stays empty. A bad body
// that still gets 400 or 422 instead of 503 shows that parsing comes first.
TEST(DocSimilarityQueryE2e, PayloadsAreReadBeforeTheEngineIsLookedAt) {
  const fs::path root = scratch("payloads");
  Server s(root, {});
  ASSERT_TRUE(s.ready()) << s.process().stderr_text();
  struct Case {
    const char* path;
    const char* body;
    unsigned status;
    const char* text;  // part of the refusal
  };
  // Bodies may be objects or positional arrays. Search takes two elements and similar-docs three,
  // so a fourth is trailing input and gets 400, while wrong shapes get 422. Unknown keys are
  // ignored, and null is accepted for excludePath but not for limit.
  const Case cases[] = {
      {"/doc-similarity/search", R"({"limit":3})", 422, "missing field `query`"},
      {"/doc-similarity/search", R"({"query":"a","limit":-1})", 422,
       "limit: invalid value: integer `-1`, expected usize"},
      {"/doc-similarity/search", R"({"query":"a","query":"b"})", 422, "duplicate field `query`"},
      {"/doc-similarity/search", R"([])", 422,
       "invalid length 0, expected struct SearchRequest with 2 elements"},
      {"/doc-similarity/similar-docs", R"({"text":"a","limit":null})", 422,
       "limit: invalid type: null, expected usize"},
      {"/doc-similarity/similar-docs", R"({"text":"a","limit":1.5})", 422, "limit: invalid type"},
      {"/doc-similarity/similar-docs", R"({"text":"a","excludePath":3})", 422,
       "excludePath: invalid type"},
      {"/doc-similarity/similar-docs", R"(["a",1,null,4])", 400, "trailing characters"},
      {"/doc-similarity/similar-docs", R"({"text":)", 400, ""},
      // Readable bodies meet the empty engine slot.
      {"/doc-similarity/search", R"({"query":"a","extra":[1]})", 503, kNotReady},
      {"/doc-similarity/similar-docs", R"(["only the text"])", 503, kNotReady},
      {"/doc-similarity/similar-docs", R"({"text":"a","excludePath":null})", 503, kNotReady},
  };
  // EXPECT rather than ASSERT lets the remaining cases run after a failure; the trace names the
  // route and body that failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.body);
    const HttpReply r = s.post(c.path, c.body);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_NE(r.body.find(c.text), std::string::npos) << r.body;
  }
  // The body itself is valid and would get 503 as JSON, so 415 shows the content type is also
  // checked ahead of the engine.
  EXPECT_EQ(s.post("/doc-similarity/search", R"({"query":"a"})", "text/plain").status, 415u);
}

TEST(DocSimilarityQueryE2e, TheDummyEngineAnswersWithNothingIndexed) {
  const fs::path root = scratch("dummy");
  Server s(root, {"--enable-doc-similarity"});
  ASSERT_TRUE(s.ready()) << s.process().stderr_text();
  ASSERT_TRUE(s.engine_ready()) << s.process().stderr_text();
  const HttpReply found = s.post("/doc-similarity/search", R"({"query":"秘密保持"})");
  EXPECT_EQ(found.body, R"({"query":"秘密保持","results":[]})");
  EXPECT_EQ(found.headers.at("content-type"), "application/json");
  // In the raw string, \n stays a JSON escape that the server decodes. Two short lines still make
  // one query chunk. Comparing the whole body also pins field order and spacing.
  EXPECT_EQ(s.post("/doc-similarity/similar-docs", R"({"text":"第1条 目的\n第2条 定義"})").body,
            R"({"totalQueryChunks":1,"results":[]})");
  // U+3000 is the ideographic space; text made only of whitespace yields no chunks, yet the answer
  // is still a normal one.
  EXPECT_EQ(s.post("/doc-similarity/similar-docs", R"({"text":" \n\u3000 "})").body,
            R"({"totalQueryChunks":0,"results":[]})");
}

TEST(DocSimilarityQueryE2e, AFilledStaticJpIndexResolvesLocalAndBoxHits) {
  const fs::path root = scratch("static");
  const fs::path db = root / "index.sqlite";
  const fs::path cache = root / "cache.json";
  const fs::path meta = root / "model.json";
  const fs::path catalog_path = root / "box-catalog.sqlite";
  const fs::path doc = root / "docs" / "秘密保持契約.txt";
  const std::string local_text =
      "第1条 本契約において秘密情報とは、開示者が受領者に開示する一切の情報をいう。";
  const std::string box_text =
      "第2条 受領者は、秘密情報を第三者に開示してはならない。ただし事前の書面承諾を除く。";
  {
    // The engine and the catalog live only in this block, so both are destroyed before the server
    // opens the same files.
    auto engine = ds::build_static_jp_engine(kModel, db, kDim, cache, meta,
                                             ds::ModelDescriptor::static_jp(kModel, kDim));
    ASSERT_TRUE(engine) << engine.error().message();
    fs::create_directories(doc.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // ingestion. The trailing newline is not expected back in the chunk text.
    std::ofstream(doc) << local_text << "\n";
    auto ingested = run((*engine)->sdk->ingest_file(doc));
    ASSERT_TRUE(ingested) << ingested.error().message();

    // Stored by hand, since a Box document has no local file to ingest. Its source_id is what ties
    // the chunk to the catalog row below.
    toolkit::core::Chunk chunk;
    chunk.id = *base::Uuid::parse("0b7e3f52-8d1c-4e8a-9f00-1a2b3c4d5e6f");
    chunk.source_id = *base::Uuid::parse("5d2c1b0a-7e6f-4a9b-8c7d-112233445566");
    chunk.text = box_text;
    chunk.page = 2;
    const std::vector<std::string> texts{box_text};
    // The engine's own embedder makes the vector, so it has the index's dimension and is
    // comparable with query vectors. Chunks and vectors are matched by position.
    auto vectors = run((*engine)->sdk->embedder()->embed(texts));
    ASSERT_TRUE(vectors);
    const std::vector<toolkit::core::Chunk> chunks{chunk};
    ASSERT_TRUE(run(
        (*engine)->sdk->store()->upsert_chunks((*engine)->sdk->notebook_id(), chunks, *vectors)));
    auto catalog = ds::box_source::BoxCatalog::open(catalog_path);
    ASSERT_TRUE(catalog);
    ds::box_source::BoxCatalogEntry row;
    row.box_file_id = "4711";
    row.source_id = chunk.source_id;
    row.scope_folder_id = "0";
    row.name = "NDA.docx";
    // Folder only: the server joins it with the name, giving "/法務/契約/NDA.docx" in the hit.
    row.box_path = "/法務/契約";
    // The row is first written as pending, then committed by its Box file id, so this order
    // matters.
    ASSERT_TRUE((*catalog)->upsert_pending(row));
    ASSERT_TRUE((*catalog)->mark_committed("4711"));
  }

  // Passing the catalog path here suppresses the default one. The web base ends in a slash, and
  // the links expected below must not double it.
  Server s(root, {"--enable-doc-similarity"},
           {"DOC_SIMILARITY_MODEL_DIR=" + kModel.string(), "DOC_SIMILARITY_DB_PATH=" + db.string(),
            "DOC_SIMILARITY_CACHE_PATH=" + cache.string(),
            "DOC_SIMILARITY_MODEL_META_PATH=" + meta.string(),
            "DOC_SIMILARITY_DIM=" + std::to_string(kDim),
            "DOC_SIMILARITY_BOX_CATALOG_PATH=" + catalog_path.string(),
            "TAVU_BOX_WEB_BASE=https://box.test/"});
  ASSERT_TRUE(s.ready()) << s.process().stderr_text();
  ASSERT_TRUE(s.engine_ready()) << s.process().stderr_text();

  const json found =
      json::parse(s.post("/doc-similarity/search", R"({"query":"秘密情報","limit":5})").body);
  ASSERT_EQ(found["results"].size(), 2u) << found.dump();
  // Keyed by source type because the ranking of the two hits is not asserted; two keys from two
  // results mean one hit per type.
  std::map<std::string, json> by_type;
  for (const json& hit : found["results"]) by_type[hit["sourceType"]] = hit;
  ASSERT_EQ(by_type.size(), 2u);
  const json& local = by_type["local"];
  EXPECT_EQ(local["sourcePath"], doc.string());
  EXPECT_EQ(local["text"], local_text);
  // A local hit leaves the page key out altogether, whereas boxWebLink has to be present and null:
  // operator[] on a const json requires the key to exist.
  EXPECT_FALSE(local.contains("page"));
  EXPECT_TRUE(local["boxWebLink"].is_null());
  const json& box = by_type["box"];
  EXPECT_EQ(box["text"], box_text);
  EXPECT_EQ(box["page"], 2);
  EXPECT_TRUE(box["sourcePath"].is_null());
  EXPECT_EQ(box["boxFileId"], "4711");
  EXPECT_EQ(box["boxPath"], "/法務/契約/NDA.docx");
  EXPECT_EQ(box["boxWebLink"], "https://box.test/file/4711");

  // The local document given as the text: it leads, unless it is the excluded one.
  const json similar =
      json::parse(s.post("/doc-similarity/similar-docs", json{{"text", local_text}}.dump()).body);
  EXPECT_EQ(similar["totalQueryChunks"], 1);
  ASSERT_FALSE(similar["results"].empty());
  EXPECT_EQ(similar["results"][0]["sourcePath"], doc.string());
  EXPECT_EQ(similar["results"][0]["bestSnippet"], local_text);
  // Changes ASCII letters only in the C locale, leaving the UTF-8 bytes of the Japanese name
  // intact. The exclusion must therefore match paths without regard to ASCII case.
  std::string upper = doc.string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // With limit 1 the exclusion has to come before the cut: applied afterwards, the leading local
  // document would use up the only place and the results would be empty.
  const json excluded =
      json::parse(s.post("/doc-similarity/similar-docs",
                         json{{"text", local_text}, {"limit", 1}, {"excludePath", upper}}.dump())
                      .body);
  ASSERT_EQ(excluded["results"].size(), 1u);
  EXPECT_EQ(excluded["results"][0]["boxWebLink"], "https://box.test/file/4711");
}

}  // namespace
}  // namespace tavu_server::testing
