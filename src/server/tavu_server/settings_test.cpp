#include "server/tavu_server/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/machine.hpp"
#include "platform/platform.hpp"

namespace tavu_server::settings {
namespace {

namespace fs = std::filesystem;

class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Env() { ::unsetenv(name_); }

 private:
  const char* name_;
};

TEST(Settings, DimensionTable) {
  struct Case {
    const char* value;
    uint64_t dim;
  } cases[] = {{"+512", 512},
               {"-512", 1024},
               {" 512", 1024},
               {"5a", 1024},
               {"", 1024},
               {"0", 0},
               {"18446744073709551615", UINT64_MAX},
               {"18446744073709551616", 1024},
               {nullptr, 1024}};
  for (const auto& c : cases) {
    Env e("DOC_SIMILARITY_DIM", c.value);
    EXPECT_EQ(doc_similarity_dim(), c.dim) << (c.value ? c.value : "<unset>");
  }
}

TEST(Settings, ServerLimitsFromTheEnvironment) {
  using std::chrono::seconds;
  {
    const http::ServerLimits limits = server_limits();
    EXPECT_EQ(limits.max_body_bytes, size_t{1} << 30);
    EXPECT_EQ(limits.header_timeout, seconds(30));
    EXPECT_EQ(limits.idle_timeout, seconds(120));
    EXPECT_EQ(limits.body_stall_timeout, seconds(60));
    EXPECT_EQ(limits.body_budget_bytes, platform::total_memory_bytes() / 40);
    EXPECT_GT(limits.body_budget_bytes, 0u);
    EXPECT_EQ(limits.body_budget_wait, seconds(5));
    EXPECT_EQ(limits.min_body_rate, 1024u);
    EXPECT_EQ(limits.body_rate_grace, seconds(10));
  }
  Env body("TAVU_SERVER_MAX_BODY_BYTES", "4096");
  Env head("TAVU_SERVER_HEADER_TIMEOUT_SECS", "+5");
  Env idle("TAVU_SERVER_IDLE_TIMEOUT_SECS", "2m");
  Env stall("TAVU_SERVER_BODY_STALL_TIMEOUT_SECS", "18446744073709551615");
  Env budget("TAVU_SERVER_BODY_BUDGET_BYTES", "65536");
  Env wait("TAVU_SERVER_BODY_BUDGET_WAIT_SECS", "0");
  Env rate("TAVU_SERVER_MIN_BODY_BYTES_PER_SEC", "0");
  Env grace("TAVU_SERVER_BODY_RATE_GRACE_SECS", "3");
  const http::ServerLimits limits = server_limits();
  EXPECT_EQ(limits.max_body_bytes, 4096u);
  EXPECT_EQ(limits.header_timeout, seconds(5));
  EXPECT_EQ(limits.idle_timeout, seconds(120));              // not a number: the default
  EXPECT_EQ(limits.body_stall_timeout, seconds(24 * 3600));  // capped at a day
  EXPECT_EQ(limits.body_budget_bytes, 65536u);
  EXPECT_EQ(limits.body_budget_wait, seconds(0));
  EXPECT_EQ(limits.min_body_rate, 0u);
  EXPECT_EQ(limits.body_rate_grace, seconds(3));
}

TEST(Settings, BoxCatalogPathPrecedence) {
  Env tmp("TMPDIR", "/tmp/x");
  {
    Env a("DOC_SIMILARITY_BOX_CATALOG_PATH", "");
    Env b("DOC_SIMILARITY_DB_PATH", "/data/index/db.sqlite");
    EXPECT_EQ(default_box_catalog_path(), "/data/index/box-catalog.sqlite");
  }
  {
    Env a("DOC_SIMILARITY_BOX_CATALOG_PATH", "/explicit.sqlite");
    Env b("DOC_SIMILARITY_DB_PATH", "/data/index/db.sqlite");
    EXPECT_EQ(default_box_catalog_path(), "/explicit.sqlite");
  }
  {
    Env b("DOC_SIMILARITY_DB_PATH", "db.sqlite");
    EXPECT_EQ(default_box_catalog_path(), "box-catalog.sqlite");
  }
  EXPECT_EQ(default_box_catalog_path(), "/tmp/x/tavu-doc-similarity-box-catalog.sqlite");
}

TEST(Settings, ModelBumpDeletesTheCatalogAndItsCompanions) {
  const fs::path dir = fs::temp_directory_path() / ("tavu-bump-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string catalog = (dir / "box-catalog.sqlite").string();
  const std::string meta = (dir / "model.json").string();
  ASSERT_TRUE(platform::replace_file(catalog, "db"));
  ASSERT_TRUE(platform::replace_file(catalog + "-wal", "wal"));
  Env m("DOC_SIMILARITY_MODEL_DIR", "/models/new");
  Env p("DOC_SIMILARITY_MODEL_META_PATH", meta.c_str());

  check_model_bump(catalog);  // no record: nothing happens
  EXPECT_TRUE(fs::exists(catalog));

  ASSERT_TRUE(
      doc_similarity::save_active_model(meta, {"static-embedding-japanese", "/models/new", 1024}));
  check_model_bump(catalog);  // same model
  EXPECT_TRUE(fs::exists(catalog));

  ASSERT_TRUE(
      doc_similarity::save_active_model(meta, {"static-embedding-japanese", "/models/old", 1024}));
  check_model_bump(catalog);
  EXPECT_FALSE(fs::exists(catalog));
  EXPECT_FALSE(fs::exists(catalog + "-wal"));

  ASSERT_TRUE(platform::replace_file(catalog, "db"));
  ASSERT_TRUE(platform::replace_file(meta, "{broken"));
  check_model_bump(catalog);  // unreadable record keeps the catalog
  EXPECT_TRUE(fs::exists(catalog));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tavu_server::settings
