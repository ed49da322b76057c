/*
 * Drives whole index runs against a fake Box server and checks the catalog rows, stored chunks and
 * job progress they leave behind; the rules for file decisions, extensions and plans are checked
 * without a server. A fixture test shapes a folder tree in memory, which scripted listing routes
 * serve page by page while file bytes come from the fake's account, then awaits a run and compares
 * the state. Catalog, engine, job and token provider live as long as the test, so a later run
 * meets what an earlier one stored, and the progress counters add up over the runs.
 */
#include "apps/doc_similarity/box_source/indexer.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <map>
#include <nlohmann/json.hpp>

#include "apps/doc_similarity/box_source/testing_clock.hpp"
#include "apps/doc_similarity/box_source/throttle.hpp"
#include "apps/doc_similarity/engine.hpp"
#include "apps/doc_similarity/job_table.hpp"
#include "cloud/box_client/box_model.hpp"
#include "cloud/box_client/refresh_gate.hpp"
#include "cloud/box_client/testing/fake_box_oauth.hpp"
#include "cloud/box_client/testing/harness.hpp"
#include "toolkit/sdk/sdk.hpp"
#include "toolkit/store_core/chunk_store.hpp"

namespace doc_similarity::box_source {
namespace {

namespace box = cloud::box_client;
namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using box::testing::FakeBox;
using box::testing::RecordedRequest;
using box::testing::Reply;

// ---- pure rules ----

BoxCatalogEntry row(std::optional<std::string> version, std::optional<std::string> sha1,
                    BoxCatalogState state = BoxCatalogState::Committed) {
  // The id is the one the Table test gives its remote file; version, sha1 and state are what its
  // cases vary.
  BoxCatalogEntry e;
  e.box_file_id = "F";
  e.box_file_version_id = std::move(version);
  e.box_sha1 = std::move(sha1);
  e.state = state;
  return e;
}

TEST(BoxDecide, Table) {
  using K = BoxFileDecisionKind;
  BoxRemoteFile file;
  file.id = "F";
  file.file_version_id = "v2";
  file.sha1 = "s1";
  // Keeps sha1 "s1", so its case shows that an equal hash does not make up for a missing version.
  BoxRemoteFile no_version = file;
  no_version.file_version_id.reset();
  struct Case {
    std::optional<BoxCatalogEntry> row;
    BoxRemoteFile file;
    K kind;
  };
  // A missing or pending row means a reindex even if version and hash agree. An equal version wins
  // over a different sha1. With versions "v1" and "v2" the hash decides: "s1" on both sides needs
  // new metadata only, while "s0" or no stored hash counts as changed content.
  const Case cases[] = {
      {std::nullopt, file, K::Reindex},
      {row("v2", "s1", BoxCatalogState::Pending), file, K::Reindex},
      {row("v2", "s1"), no_version, K::Reindex},
      {row("v2", "other"), file, K::Unchanged},
      {row("v1", "s1"), file, K::MetadataOnly},
      {row("v1", "s0"), file, K::Reindex},
      {row("v1", std::nullopt), file, K::Reindex},
  };
  for (const Case& c : cases) {
    const BoxFileDecision d = decide_box_file(c.row, c.file);
    EXPECT_EQ(d.kind, c.kind);
    // The version handed back must be the remote file's "v2", not the row's "v1", since it is what
    // the catalog takes over.
    if (c.kind == K::MetadataOnly) {
      EXPECT_EQ(d.version_id, "v2");
    }
  }

  // "Report.DOCX" matches because the name is lower-cased, "a.tar.txt" because the last dot
  // counts. "a." has an empty extension, and "txt" has no dot at all.
  const std::vector<std::string> exts{"docx", "txt"};
  for (auto [name, ok] : std::vector<std::pair<std::string, bool>>{{"Report.DOCX", true},
                                                                   {"a.txt", true},
                                                                   {".txt", false},
                                                                   {"txt", false},
                                                                   {"a.pdf", false},
                                                                   {"a.tar.txt", true},
                                                                   {"a.", false}}) {
    EXPECT_EQ(extension_allowed(name, exts), ok) << name;
  }
  // An empty list admits nothing here; falling back to defaults is the plan's part, tested below.
  EXPECT_FALSE(extension_allowed("a.txt", {}));
}

TEST(BoxPlan, ExtensionsFallBackAndAreLowerCased) {
  IndexConfig config;
  BoxSource source;
  source.box_folder_id = "77";
  source.recursive = false;
  source.fetch_strategy = FetchStrategy::ExtractedText;
  // Both lists are empty at this point, so the built-in defaults apply; the steps below fill the
  // config's list and then the source's own.
  EXPECT_EQ(BoxSourcePlan::from_source(source, config)->extensions, default_index_extensions());
  config.extensions = {"MD"};
  EXPECT_EQ(BoxSourcePlan::from_source(source, config)->extensions, std::vector<std::string>{"md"});
  // The source's list replaces the config's "MD" as a whole: the two are not merged, so "md" is
  // missing from the result.
  source.extensions = {"DOCX", "Txt"};
  const auto plan = *BoxSourcePlan::from_source(source, config);
  EXPECT_EQ(plan.extensions, (std::vector<std::string>{"docx", "txt"}));
  EXPECT_EQ(plan.box_folder_id, "77");
  EXPECT_FALSE(plan.recursive);
  EXPECT_FALSE(plan.owner_login);
  EXPECT_EQ(plan.fetch_strategy, FetchStrategy::ExtractedText);
  // A source of another type yields no plan instead of an empty one.
  EXPECT_FALSE(BoxSourcePlan::from_source(LocalSource{"/x"}, config));
}

// ---- runs against FakeBox ----

// The folder listings, served from the test's own tree so that versions, sha1s, paths, other
// item types and page sizes can be set; file content comes from FakeBox's account.
struct Tree {
  struct File {
    std::string name;
    std::string folder;
    std::string version;
    std::string sha1;
  };
  std::map<std::string, std::vector<std::string>> children;  // folder → ids in order
  std::map<std::string, File> files;
  std::map<std::string, std::string> folder_names;
  std::map<std::string, std::string> others;  // id → type
  // Entries per served page, whatever limit the request names. At two, a folder of five entries
  // already takes three pages.
  size_t page_size = 2;
};

struct Indexer : ::testing::Test {
  Indexer() : oauth(fake, {"run-client", "run-secret", ""}) {
    // The process id keeps test processes running side by side apart; removing the directory first
    // clears what an earlier process with the same id may have left.
    tmp = fs::temp_directory_path() / ("indexer-test-" + std::to_string(::getpid()));
    fs::remove_all(tmp);
    fs::create_directories(tmp);
    ::setenv("TMPDIR", tmp.c_str(), 1);
    catalog = *BoxCatalog::open(tmp / "catalog.sqlite");
    engine = *build_dummy_engine(16);
    // One job takes the progress of each run in a test, which is why later expectations include
    // the counts of earlier runs.
    job = *jobs.try_start(IndexJobKind::BoxIndex, 0);
    // Folder "10" is the root that plan() names. It gets its listing route with the first file or
    // other entry put into it.
    tree.folder_names["10"] = "Root";
    fake.start();
  }
  ~Indexer() override {
    ::unsetenv("TMPDIR");
    fs::remove_all(tmp);
  }

  // Sets up the route of the new folder, not of its parent, so the parent needs a file or other
  // entry of its own, or a call to serve().
  void folder(const std::string& id, const std::string& name, const std::string& parent) {
    tree.folder_names[id] = name;
    tree.children[parent].push_back(id);
    serve(id);
  }
  // Adds a file, or changes a known one in place so that it keeps its position in the listing. The
  // sha1 follows the content, but the version stays "v-" plus the id unless given: new content
  // needs a new version too, or the run takes the file as unchanged.
  void file(const std::string& id, const std::string& name, const std::string& parent,
            const std::string& content, std::string version = "") {
    if (!tree.files.contains(id)) tree.children[parent].push_back(id);
    tree.files[id] = {name, parent, version.empty() ? "v-" + id : version, "sha-" + content};
    fake.add_file(id, name, "0", content);
    serve(parent);
  }
  void other(const std::string& id, const std::string& type, const std::string& parent) {
    tree.others[id] = type;
    tree.children[parent].push_back(id);
    serve(parent);
  }
  // Takes the id out of the listings only; its entry in tree.files and its content in the fake
  // stay. Because that entry remains, a later file() call with the same id would not list it
  // again.
  void drop(const std::string& id) {
    for (auto& [f, ids] : tree.children) std::erase(ids, id);
  }
  // Climbs from the folder to the root by looking for the folder that lists it, putting each name
  // in front: "11" under "10" gives {"Root", "Sub"}.
  std::vector<std::string> path_of(const std::string& folder_id) {
    std::vector<std::string> names;
    std::string at = folder_id;
    for (;;) {
      names.insert(names.begin(), tree.folder_names[at]);
      std::string parent;
      for (auto& [f, ids] : tree.children) {
        if (std::find(ids.begin(), ids.end(), at) != ids.end()) parent = f;
      }
      // The root is listed by no folder, which ends the climb; a folder placed inside itself would
      // keep it going forever.
      if (parent.empty()) break;
      at = parent;
    }
    return names;
  }
  // Looks the id up among files, then other items, and takes what is left for a folder, so an id
  // must be unique over all three maps.
  json entry_of(const std::string& id) {
    if (auto f = tree.files.find(id); f != tree.files.end()) {
      json path = json::array();
      for (const auto& n : path_of(f->second.folder))
        path.push_back({{"type", "folder"}, {"id", "x"}, {"name", n}});
      // Size and modification time are the same for each file, so changed content shows only
      // through version and sha1.
      return {{"type", "file"},
              {"id", id},
              {"etag", "1"},
              {"name", f->second.name},
              {"sha1", f->second.sha1},
              {"size", 12},
              {"modified_at", "2026-01-01T00:00:00Z"},
              {"file_version",
               {{"type", "file_version"}, {"id", f->second.version}, {"sha1", f->second.sha1}}},
              {"path_collection", {{"total_count", path.size()}, {"entries", path}}}};
    }
    if (auto o = tree.others.find(id); o != tree.others.end()) {
      return {{"type", o->second}, {"id", id}, {"etag", "1"}, {"name", "link"}};
    }
    return {{"type", "folder"}, {"id", id}, {"etag", "1"}, {"name", tree.folder_names[id]}};
  }
  // The handler reads the tree when a request arrives, so later edits show without a new call.
  // Calling it again also puts the normal listing back after a test has scripted an error for the
  // folder.
  void serve(const std::string& folder_id) {
    fake.script("GET", "/2.0/folders/" + folder_id + "/items",
                [this, folder_id](const RecordedRequest& r) {
                  std::lock_guard lock(tree_mutex);
                  const auto& ids = tree.children[folder_id];
                  size_t offset = 0;
                  // A marker is "p-" and the index of the next entry. Five entries in pages of two
                  // are asked for with no marker, then "p-2", then "p-4".
                  if (auto m = box::testing::query_value(r.target, "marker"))
                    offset = std::stoul(m->substr(2));
                  json entries = json::array();
                  for (size_t i = offset; i < ids.size() && i < offset + tree.page_size; ++i) {
                    entries.push_back(entry_of(ids[i]));
                  }
                  // The page claims a limit of 1000 while holding at most two entries, so a walk
                  // that took a short page for the last one would miss files.
                  json page = {{"entries", entries}, {"limit", 1000}};
                  // The last page carries no marker, which is what ends the listing: for five
                  // entries at offset 4, 4 + 2 is not below 5.
                  if (offset + tree.page_size < ids.size()) {
                    page["next_marker"] = "p-" + std::to_string(offset + tree.page_size);
                  }
                  return Reply::json(page.dump());
                });
  }

  // Made on first use and then kept, so a token refreshed in one run is the one the next run
  // starts with. Client id and secret must equal those the fixture gave the fake OAuth server.
  BoxTokenProvider& provider() {
    if (!tokens) {
      box::BoxCredentials c{"tok-0", oauth.issue_refresh_token(), std::nullopt, "run-client",
                            "run-secret"};
      tokens = std::make_unique<BoxTokenProvider>(std::move(c), oauth.token_url(), fake.endpoints(),
                                                  gate, harness.io());
    }
    return *tokens;
  }
  // The inputs hold references to the plan and the local endpoints; that works because harness.run
  // returns only with the finished result, before these go out of scope.
  base::expected<void, BoxIndexError> run(const BoxSourcePlan& plan,
                                          BoxThrottle* use_throttle = nullptr) {
    const box::Endpoints endpoints = fake.endpoints();
    const BoxSourceInputs in{job,
                             jobs,
                             *engine,
                             *catalog,
                             provider(),
                             fetcher,
                             use_throttle ? *use_throttle : throttle,
                             BaseOverride{fake.api_base() + "/", fake.upload_base()},
                             plan,
                             harness.http(),
                             endpoints};
    return harness.run(index_box_source(in));
  }
  static BoxSourcePlan plan(bool recursive = true, std::vector<std::string> exts = {"txt", "md"}) {
    BoxSourcePlan p;
    p.box_folder_id = "10";
    p.extensions = std::move(exts);
    p.recursive = recursive;
    return p;
  }
  IndexProgress progress() { return jobs.get(job)->progress; }
  // Empty when the catalog has no row for the id, which is how the tests see a removal.
  std::optional<BoxCatalogEntry> row_of(const std::string& id) { return *catalog->get(id); }
  uint64_t chunks_of(const base::Uuid& source) {
    return *harness.run(engine->sdk->store()->count_by_source(source));
  }
  // Folder ids in the order they were asked for, one per page. "/2.0/folders/" is 13 characters
  // and "/items" 6, so of the 21 in "/2.0/folders/10/items" the two of "10" remain.
  std::vector<std::string> listed_folders() {
    std::vector<std::string> out;
    for (const auto& r : fake.requests()) {
      if (r.path.ends_with("/items")) out.push_back(r.path.substr(13, r.path.size() - 19));
    }
    return out;
  }

  fs::path tmp;
  box::testing::Harness harness;
  // Must stand before oauth, which is constructed from it.
  FakeBox fake;
  box::testing::FakeBoxOAuth oauth;
  box::RefreshGate gate;
  std::shared_ptr<BoxCatalog> catalog;
  std::shared_ptr<DocSimEngine> engine;
  IndexJobTable jobs;
  std::string job;
  // Taken only by the listing handlers; the tests themselves edit the tree between runs, not
  // during one.
  std::mutex tree_mutex;
  Tree tree;
  // Clock, waiter and throttle must keep this order, each being built from the ones before. With
  // them a test reads the length of a pause from waiter.total() instead of sitting through it.
  testing::FakeClock clock;
  testing::FakeWaiter waiter{clock};
  BoxThrottle throttle{clock, waiter};
  DownloadFetcher fetcher;
  std::unique_ptr<BoxTokenProvider> tokens;
};

TEST_F(Indexer, WalksTheTreeAndKeepsTheCatalogInStepWithIt) {
  file("A", "a.txt", "10", "alpha text");
  file("B", "b.PDF", "10", "refused");
  folder("11", "Sub", "10");
  other("W", "web_link", "10");
  file("C", "c.MD", "10", "# Head\n\ngamma text");
  file("D", "d.txt", "11", "delta text");
  file("E", "e.txt", "11", "");  // no chunk, still committed
  ASSERT_TRUE(run(plan()));

  // Breadth first over pages of two; the listing asks for the nine fields, without the "/".
  EXPECT_EQ(listed_folders(), (std::vector<std::string>{"10", "10", "10", "11"}));
  const auto first = fake.requests().front();
  EXPECT_EQ(box::testing::query_value(first.target, "limit"), "1000");
  EXPECT_EQ(box::testing::query_value(first.target, "fields"),
            "id,type,name,etag,sha1,size,modified_at,file_version,path_collection");
  auto p = progress();
  // Five files, the refused B among them; the sub-folder and the web link do not count.
  EXPECT_EQ(p.box_listed, 5u);
  EXPECT_EQ(p.box_ingested, 4u);
  EXPECT_EQ(p.box_failed, 0u);
  const auto d = *row_of("D");
  // The path ends at the containing folder, without the file's own name. The scope below is the
  // folder the plan starts from, not the direct parent "11".
  EXPECT_EQ(d.box_path, "Root/Sub");
  EXPECT_EQ(d.scope_folder_id, "10");
  EXPECT_EQ(d.state, BoxCatalogState::Committed);
  EXPECT_EQ(d.box_file_version_id, "v-D");
  EXPECT_EQ(chunks_of(d.source_id), 1u);
  EXPECT_EQ(row_of("E")->state, BoxCatalogState::Committed);
  EXPECT_EQ(chunks_of(row_of("E")->source_id), 0u);
  EXPECT_FALSE(row_of("B"));

  // Second run: A unchanged, C a new version of the same content, D new content.
  const auto c_before = *row_of("C");
  tree.files["C"].version = "v-C2";
  tree.files["C"].name = "renamed.md";
  file("D", "d.txt", "11", "delta changed", "v-D2");
  ASSERT_TRUE(run(plan()));
  p = progress();
  EXPECT_EQ(p.box_skipped, 2u);  // A and E
  EXPECT_EQ(p.box_meta_updated, 1u);
  // Four from the first run plus D.
  EXPECT_EQ(p.box_ingested, 5u);
  const auto c_after = *row_of("C");
  EXPECT_EQ(c_after.box_file_version_id, "v-C2");
  // The metadata update takes over the new version but leaves the stored name, so "renamed.md"
  // does not appear.
  EXPECT_EQ(c_after.name, "c.MD");
  EXPECT_EQ(c_after.source_id, c_before.source_id);
  const auto d_after = *row_of("D");
  // New content goes under a fresh source id, so the old chunks can be counted, and removed, apart
  // from the new ones.
  EXPECT_NE(d_after.source_id, d.source_id);
  EXPECT_EQ(chunks_of(d.source_id), 0u);
  EXPECT_EQ(chunks_of(d_after.source_id), 1u);

  // Gone: A moved out, C's extension no longer listed, the sub-folder no longer walked.
  drop("A");
  // Read before the run, because the row that holds the id is gone afterwards.
  const auto a_source = row_of("A")->source_id;
  ASSERT_TRUE(run(plan(false, {"txt"})));
  EXPECT_FALSE(row_of("A"));
  EXPECT_FALSE(row_of("C"));
  EXPECT_FALSE(row_of("D"));
  EXPECT_FALSE(row_of("E"));
  EXPECT_EQ(chunks_of(a_source), 0u);
  EXPECT_EQ(chunks_of(d_after.source_id), 0u);
  EXPECT_EQ(progress().box_deleted, 4u);
}

TEST_F(Indexer, UnauthorizedIsRefreshedOnceAndTheNewTokenCarriesOn) {
  file("A", "a.txt", "10", "alpha");
  file("B", "b.txt", "10", "beta");
  fake.reject_token("tok-0");
  ASSERT_TRUE(run(plan()));
  const std::string fresh = provider().access_token();
  EXPECT_NE(fresh, "tok-0");
  EXPECT_EQ(oauth.exchanges(), 1u);
  auto reqs = fake.requests();
  size_t old_seen = 0;
  // Adds one for each request that still carried the old token.
  for (const auto& r : reqs) old_seen += r.header("Authorization") == "Bearer tok-0";
  EXPECT_EQ(old_seen, 1u);  // only the first listing
  EXPECT_EQ(reqs.back().header("Authorization"), "Bearer " + fresh);
  EXPECT_EQ(progress().box_ingested, 2u);

  // The next source starts with it; once it is refused too, no second refresh for it.
  fake.reject_token(fresh);
  // The provider has already refreshed for this token, so a refusal ends in a Token error; the
  // next test's refusal follows a refresh within the same request and is reported as Unauthorized.
  auto second = run(plan());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, BoxIndexError::Kind::Token);
  EXPECT_EQ(second.error().message(), "token: still unauthorized after a token refresh");
  // The earlier request count is the index of the second run's first request.
  EXPECT_EQ(fake.requests()[reqs.size()].header("Authorization"), "Bearer " + fresh);
}

TEST_F(Indexer, SecondUnauthorizedOnOneRequestEndsTheSource) {
  file("A", "a.txt", "10", "alpha");
  // Refuses whatever token it is sent: the refresh itself succeeds, and the retry with the new
  // token is what fails.
  fake.script("GET", "/2.0/files/A/content", [](const auto&) {
    return FakeBox::error_reply(401, "unauthorized", "Unauthorized");
  });
  auto r = run(plan());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unauthorized even after token refresh");
  EXPECT_EQ(oauth.exchanges(), 1u);
}

TEST_F(Indexer, RateLimitsPauseAndRetryThreeTimes) {
  file("A", "a.txt", "10", "The seller delivers alpha.");
  file("B", "b.txt", "10", "The buyer pays beta.");
  ASSERT_TRUE(run(plan()));
  const auto a_before = *row_of("A");

  // A changed, and its refetch meets four 429: its old chunks stay searchable.
  file("A", "a.txt", "10", "The seller delivers alpha later.", "v-A2");
  file("B", "b.txt", "10", "The buyer pays beta later.", "v-B2");
  std::atomic<int> hits = 0;
  fake.script("GET", "/2.0/files/A/content", [&](const auto&) {
    ++hits;
    return FakeBox::rate_limited("7");
  });
  // Forgets earlier pauses, so the total below belongs to this run alone.
  waiter.clear();
  ASSERT_TRUE(run(plan()));
  // One first try and three retries; the three pauses between them make 3 × 7 = 21 s.
  EXPECT_EQ(hits.load(), 4);
  EXPECT_EQ(waiter.total(), 21s);  // three pauses of the seconds Box asked for
  auto p = progress();
  EXPECT_EQ(p.box_failed, 1u);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_EQ(p.errors[0], "a.txt: box rate limited (429)");
  EXPECT_EQ(p.box_ingested, 3u);  // B followed
  const auto a_after = *row_of("A");
  EXPECT_EQ(a_after.source_id, a_before.source_id);
  EXPECT_EQ(a_after.state, BoxCatalogState::Committed);
  EXPECT_EQ(chunks_of(a_before.source_id), 1u);

  // Four 429 on a listing end the source; without Retry-After each pause is 60 s.
  fake.script("GET", "/2.0/folders/10/items",
              [](const auto&) { return FakeBox::error_reply(429, "rate_limit_exceeded", "slow"); });
  waiter.clear();
  auto r = run(plan());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BoxIndexError::Kind::BoxApi);
  EXPECT_TRUE(r.error().message().starts_with("box api: api error: status=429"))
      << r.error().message();
  EXPECT_EQ(waiter.total(), 180s);
  // A failed listing must stop before the removal step, or files it did not reach would look
  // deleted.
  EXPECT_TRUE(row_of("B"));  // nothing removed
}

TEST_F(Indexer, GoneContentAndListingErrors) {
  file("A", "a.txt", "10", "alpha");
  folder("11", "Sub", "10");
  file("B", "b.txt", "11", "beta");
  ASSERT_TRUE(run(plan()));
  const auto a = *row_of("A");

  // A sub-folder Box no longer finds ends the source before any file; nothing is removed.
  fake.script("GET", "/2.0/folders/11/items",
              [](const auto&) { return FakeBox::error_reply(404, "not_found", "Not Found"); });
  auto r = run(plan());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BoxIndexError::Kind::BoxApi);
  EXPECT_TRUE(row_of("A") && row_of("B"));

  // A changed file whose content is forbidden loses its row and its chunks.
  serve("11");
  file("A", "a.txt", "10", "alpha 2", "v-A2");
  fake.script("GET", "/2.0/files/A/content",
              [](const auto&) { return FakeBox::error_reply(403, "forbidden", "Forbidden"); });
  ASSERT_TRUE(run(plan()));
  // Unlike the 429 above, which keeps the old chunks, a 403 counts as the file being gone.
  EXPECT_FALSE(row_of("A"));
  EXPECT_EQ(chunks_of(a.source_id), 0u);
  EXPECT_EQ(progress().box_deleted, 1u);
}

// A folder whose pages never end, full or empty, each with a new marker, ends the source under
// the bounds of a listing route instead of walking on.
TEST_F(Indexer, EndlessPagesEndTheSource) {
  struct Case {
    size_t entries;  // per page
    const char* detail;
    size_t pages;
  };
  // Fifty pages of 1000 make exactly 50000, which is still allowed; page 51 goes over. Empty pages
  // never reach that bound, so the tenth in a row ends the listing.
  for (const Case& c : {Case{1000, "folder listing too large: more than 50000 entries", 51},
                        Case{0, "folder listing brings no items in 10 pages in a row", 10}}) {
    SCOPED_TRACE(c.detail);
    size_t served = 0;
    fake.script("GET", "/2.0/folders/10/items", [&](const RecordedRequest&) {
      ++served;
      json entries = json::array();
      // The running page number makes ids and markers new each time, so no repeated marker can end
      // the walk. ".bin" is not in the plan, yet the entries count towards the bound.
      for (size_t i = 0; i < c.entries; ++i) {
        entries.push_back({{"type", "file"},
                           {"id", std::to_string(served) + "-" + std::to_string(i)},
                           {"name", "x.bin"}});
      }
      return Reply::json(
          json{{"entries", entries}, {"limit", 1000}, {"next_marker", "m" + std::to_string(served)}}
              .dump());
    });
    const auto r = run(plan());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, BoxIndexError::Kind::BoxApi);
    EXPECT_NE(r.error().detail.find(c.detail), std::string::npos) << r.error().detail;
    EXPECT_EQ(served, c.pages);
  }
}

TEST_F(Indexer, CancelStopsBeforeTheNextPageOrFileAndSkipsRemoval) {
  file("A", "a.txt", "10", "alpha");
  file("B", "b.txt", "10", "beta");
  file("C", "c.txt", "10", "gamma");
  ASSERT_TRUE(run(plan()));
  drop("C");
  file("A", "a.txt", "10", "alpha 2", "v-A2");
  file("B", "b.txt", "10", "beta 2", "v-B2");
  // The cancel arrives while A's content is being fetched, with B still to come and C due for
  // removal.
  fake.script("GET", "/2.0/files/A/content", [&](const auto&) {
    jobs.request_cancel(job);
    return Reply::text("alpha 2");
  });
  auto r = run(plan());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "box index cancelled");
  EXPECT_EQ(jobs.get(job)->state, IndexJobState::Cancelled);
  EXPECT_EQ(row_of("B")->box_file_version_id, "v-B");  // not taken up
  EXPECT_TRUE(row_of("C"));                            // not removed
}

TEST_F(Indexer, ParseFailuresCountAgainstTheFileAndPendingRowsAreRedone) {
  file("A", "a.txt", "10", "The seller delivers alpha.");
  file("S", "s.wav", "10", "not audio");
  // "wav" has to be in the plan, or S would be refused by its extension and never reach the
  // parser.
  ASSERT_TRUE(run(plan(true, {"txt", "wav"})));
  auto p = progress();
  EXPECT_EQ(p.box_ingested, 1u);
  EXPECT_EQ(p.box_failed, 1u);
  ASSERT_EQ(p.errors.size(), 1u);
  EXPECT_TRUE(p.errors[0].starts_with("s.wav: parse failed: parse: ")) << p.errors[0];
  EXPECT_FALSE(row_of("S"));  // nothing written for a file whose content never arrived whole

  // A row left pending (a run that ended half-way) is indexed again, its chunks replaced.
  auto a = *row_of("A");
  // Version and sha1 stay equal to the remote file's, so the pending state alone causes the
  // reindex.
  ASSERT_TRUE(catalog->upsert_pending(a));
  ASSERT_TRUE(run(plan()));
  const auto redone = *row_of("A");
  EXPECT_EQ(redone.state, BoxCatalogState::Committed);
  EXPECT_NE(redone.source_id, a.source_id);
  EXPECT_EQ(chunks_of(a.source_id), 0u);
  EXPECT_EQ(chunks_of(redone.source_id), 1u);
}

TEST_F(Indexer, FilesNoSearchCanFindAreNamedButNotFailed) {
  file("A", "a.txt", "10", "The seller shall deliver the goods.");
  file("T", "title.txt", "10", "Contents");  // a lone title
  file("P", "pages.txt", "10", "1\n\n2\n\n3");
  file("E", "empty.txt", "10", "");
  ASSERT_TRUE(run(plan()));
  const auto p = progress();
  EXPECT_EQ(p.box_ingested, 4u);
  EXPECT_EQ(p.box_failed, 0u);
  // These notes share the error list with real failures but leave box_failed at zero.
  EXPECT_EQ(p.errors, (std::vector<std::string>{"title.txt: no searchable text",
                                                "pages.txt: no searchable text",
                                                "empty.txt: no searchable text"}));
  EXPECT_EQ(chunks_of(row_of("T")->source_id), 1u);  // indexed all the same

  // An unchanged file is not read again, so not named again.
  ASSERT_TRUE(run(plan()));
  // The job's list keeps the three notes of the first run; reading the files again would have made
  // it six.
  EXPECT_EQ(progress().errors.size(), 3u);
}

TEST_F(Indexer, PauseHoldsBackTheNextSourceInRealTime) {
  // Waits in real time, unlike the fixture's throttle, and is shared by the three runs below.
  BoxThrottle real;
  file("A", "a.txt", "10", "alpha");
  std::atomic<int> calls = 0;
  // Scripted after file(), which would otherwise put the tree's own listing back on this route.
  fake.script("GET", "/2.0/folders/10/items", [&](const RecordedRequest&) {
    if (++calls == 1) return FakeBox::rate_limited("1");
    return Reply::json("{\"entries\":[],\"limit\":1000}");
  });
  ASSERT_TRUE(run(plan(), &real));
  ASSERT_TRUE(run(plan(), &real));
  auto reqs = fake.requests();
  ASSERT_GE(reqs.size(), 3u);
  // Box asked for one second; 950 ms leaves some room for the measured arrival times.
  EXPECT_GE(reqs[1].arrived - reqs[0].arrived, 950ms);
  // A 429 of the second source's first request holds back its retry too.
  calls = 0;
  const auto before = fake.requests().size();
  ASSERT_TRUE(run(plan(), &real));
  reqs = fake.requests();
  EXPECT_GE(reqs[before + 1].arrived - reqs[before].arrived, 950ms);
}

}  // namespace
}  // namespace doc_similarity::box_source
