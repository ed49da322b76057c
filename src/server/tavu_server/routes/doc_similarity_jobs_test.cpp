// The job routes' handlers on a state built in the test: what no outside client can hold open.
#include "server/tavu_server/routes/doc_similarity_jobs.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>

#include "platform/platform.hpp"
#include "toolkit/sdk/test_support.hpp"
#include "toolkit/store_memory/memory_store.hpp"

namespace tavu_server::routes::doc_similarity {
namespace {

namespace fs = std::filesystem;
namespace ds = ::doc_similarity;

// co_spawn only queues the coroutine; io.run() then drives it on this thread until no work is
// left, so f.get() finds the result ready. An exception thrown by the handler surfaces from get().
// The handler takes req by reference, which is why the caller's request has to outlive this call.
http::Response call(const http::Handler& handler, http::Request& req) {
  boost::asio::io_context io;
  auto f = boost::asio::co_spawn(io, handler(req), boost::asio::use_future);
  io.run();
  return f.get();
}

TEST(DocSimilarityJobRoutes, RunNowDuringAWipeStartsNothing) {
  // The process id in the name keeps test runs in parallel processes from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("docsim-jobs-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ds::IndexConfig config;
  config.sources = {ds::LocalSource{dir.string()}, ds::BoxSource{}};
  auto state = ds::DocSimState::create(std::make_shared<const std::string>("n"), {}, config,
                                       dir / "config.json", dir / "catalog.sqlite");
  state->set_engine(*ds::build_dummy_engine(8));
  // The wipe is claimed directly in the job table and not finished, so the job slot stays busy for
  // the whole test without any timing.
  const std::string wipe = *state->jobs().try_start(ds::IndexJobKind::Wipe, 0);

  http::Request req;
  req.headers = {
      {"x-box-access-token", "t"}, {"x-box-client-id", "c"}, {"x-box-client-secret", "s"}};
  const http::Response r = call(run_now(state), req);
  EXPECT_EQ(r.status, 200u);
  // The reply withholds the id of the running wipe: the caller gets an empty jobId.
  EXPECT_EQ(r.body, R"({"jobId":"","alreadyRunning":true})");
  EXPECT_TRUE(state->jobs().get(wipe)->state == ds::IndexJobState::Running);
  // The credentials sent with the refused run must not end up attached to the wipe job.
  EXPECT_EQ(state->box_tokens(wipe), nullptr);

  // The wipe of either scope is refused the same way.
  for (const char* body : {"", R"({"scope":"box"})"}) {
    http::Request w;
    w.body = body;
    const http::Response busy = call(wipe_index(state), w);
    EXPECT_EQ(busy.status, 409u) << body;
  }
  fs::remove_all(dir);
}

TEST(DocSimilarityJobRoutes, AFailedBoxWipeKeepsOnlyTheRowsWhoseChunksRemain) {
  const fs::path dir = fs::temp_directory_path() / ("docsim-wipe-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto state = ds::DocSimState::create(std::make_shared<const std::string>("n"), {}, {},
                                       dir / "config.json", dir / "catalog.sqlite");
  auto store = std::make_shared<toolkit::sdk::testing::CountingStore>(
      std::make_shared<toolkit::store_memory::MemoryStore>());
  auto engine = std::make_shared<ds::DocSimEngine>();
  engine->sdk = *toolkit::sdk::SdkBuilder().with_dummy_embedder(8).with_store(store).build();
  state->set_engine(engine);
  ds::box_source::BoxCatalog& catalog = *state->box_catalog();
  for (const char* id : {"f1", "f2", "f3"}) {
    ds::box_source::BoxCatalogEntry e;
    e.box_file_id = id;
    e.source_id = *platform::random_uuid();
    ASSERT_TRUE(catalog.upsert_pending(e));
    ASSERT_TRUE(catalog.mark_committed(id));
  }
  // Three files are catalogued and the second chunk delete fails: f1 loses its row, the wipe stops
  // there, and 3 - 1 = 2 rows remain.
  store->fail("delete_by_source", 2);
  http::Request req;
  req.body = R"({"scope":"box"})";
  const http::Response r = call(wipe_index(state), req);
  EXPECT_EQ(r.status, 500u);
  // rfind from position 0 is a prefix test, so the rest of the error text is not pinned.
  EXPECT_EQ(r.body.rfind("box wipe failed: quorvel: ", 0), 0u) << r.body;
  EXPECT_EQ(*catalog.count(), 2u);  // the first file's row went with its chunks
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavu_server::routes::doc_similarity
