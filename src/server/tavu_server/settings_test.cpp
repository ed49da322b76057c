/*
 * Checks how the environment becomes the settings record: each test sets variables through Env,
 * calls read() and compares fields with the expected values. Env changes the environment of the
 * whole process, so these tests share state and must not run at the same time in one process.
 * Blocks inside a test end the life of their variables before the next read(). Expectations about
 * defaults hold only if the variables concerned are not already set when the program starts. The
 * last test reads no settings; it compares the README with list_text().
 */
#include "server/tavu_server/settings.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/machine.hpp"
#include "platform/platform.hpp"

namespace tavu_server::settings {
namespace {

namespace fs = std::filesystem;

// Holds one variable for a scope. The destructor unsets it and does not bring back an earlier
// value, so a nested Env for the same name would leave the outer one without its value.
class Env {
 public:
  // A null value removes the variable, which differs from setting it to "": the tests need both
  // cases.
  Env(const char* name, const char* value) : name_(name) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Env() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers pass string
  // literals.
  const char* name_;
};

// The whole text must be a number: a leading "+" is accepted, while a space, a minus sign or a
// trailing letter gives the default 1024. Zero is kept as a value. 18446744073709551615 is the
// largest uint64_t and is kept; one more overflows and gives the default.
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
    EXPECT_EQ(read().doc_similarity.dim, c.dim) << (c.value ? c.value : "<unset>");
  }
}

TEST(Settings, ServerLimitsFromTheEnvironment) {
  using std::chrono::seconds;
  {
    // Read before any Env below exists, so these are the defaults.
    const http::ServerLimits limits = read().server_limits;
    EXPECT_EQ(limits.max_body_bytes, size_t{1} << 30);
    EXPECT_EQ(limits.header_timeout, seconds(30));
    EXPECT_EQ(limits.idle_timeout, seconds(120));
    EXPECT_EQ(limits.body_stall_timeout, seconds(60));
    EXPECT_EQ(limits.body_budget_bytes, platform::total_memory_bytes() / 40);
    // Rules out zero on both sides, which the equality above would let pass.
    EXPECT_GT(limits.body_budget_bytes, 0u);
    EXPECT_EQ(limits.body_budget_wait, seconds(5));
    EXPECT_EQ(limits.min_body_rate, 1024u);
    EXPECT_EQ(limits.body_rate_grace, seconds(10));
  }
  Env body("TAVU_SERVER_MAX_BODY_BYTES", "4096");
  Env head("TAVU_SERVER_HEADER_TIMEOUT_SECS", "+5");
  Env idle("TAVU_SERVER_IDLE_TIMEOUT_SECS", "2m");
  // Fits uint64_t, so it parses, but it is far beyond the cap of 86400 seconds.
  Env stall("TAVU_SERVER_BODY_STALL_TIMEOUT_SECS", "18446744073709551615");
  Env budget("TAVU_SERVER_BODY_BUDGET_BYTES", "65536");
  // Zero here and in the rate below is a value of its own and does not bring back the defaults of
  // 5 and 1024.
  Env wait("TAVU_SERVER_BODY_BUDGET_WAIT_SECS", "0");
  Env rate("TAVU_SERVER_MIN_BODY_BYTES_PER_SEC", "0");
  Env grace("TAVU_SERVER_BODY_RATE_GRACE_SECS", "3");
  const http::ServerLimits limits = read().server_limits;
  EXPECT_EQ(limits.max_body_bytes, 4096u);
  EXPECT_EQ(limits.header_timeout, seconds(5));
  EXPECT_EQ(limits.idle_timeout, seconds(120));              // not a number: the default
  EXPECT_EQ(limits.body_stall_timeout, seconds(24 * 3600));  // capped at a day
  EXPECT_EQ(limits.body_budget_bytes, 65536u);
  EXPECT_EQ(limits.body_budget_wait, seconds(0));
  EXPECT_EQ(limits.min_body_rate, 0u);
  EXPECT_EQ(limits.body_rate_grace, seconds(3));
}

// The order is the explicit path, then the folder of the database file, then the temporary folder.
// An empty explicit path falls through to the second.
TEST(Settings, BoxCatalogPathPrecedence) {
  Env tmp("TMPDIR", "/tmp/x");
  {
    Env a("DOC_SIMILARITY_BOX_CATALOG_PATH", "");
    Env b("DOC_SIMILARITY_DB_PATH", "/data/index/db.sqlite");
    EXPECT_EQ(read().doc_similarity.box_catalog_path, "/data/index/box-catalog.sqlite");
  }
  {
    Env a("DOC_SIMILARITY_BOX_CATALOG_PATH", "/explicit.sqlite");
    Env b("DOC_SIMILARITY_DB_PATH", "/data/index/db.sqlite");
    EXPECT_EQ(read().doc_similarity.box_catalog_path, "/explicit.sqlite");
  }
  {
    // A database path without a folder gives a bare file name, relative like the path itself.
    Env b("DOC_SIMILARITY_DB_PATH", "db.sqlite");
    EXPECT_EQ(read().doc_similarity.box_catalog_path, "box-catalog.sqlite");
  }
  // Only TMPDIR is still set here, so the last fallback applies.
  EXPECT_EQ(read().doc_similarity.box_catalog_path,
            "/tmp/x/tavu-doc-similarity-box-catalog.sqlite");
}

TEST(Settings, ModelBumpDeletesTheCatalogAndItsCompanions) {
  // The process id keeps runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("tavu-bump-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string catalog = (dir / "box-catalog.sqlite").string();
  const std::string meta = (dir / "model.json").string();
  ASSERT_TRUE(platform::replace_file(catalog, "db"));
  // No -shm file is made, so the deletion below also runs with one companion absent.
  ASSERT_TRUE(platform::replace_file(catalog + "-wal", "wal"));
  Env m("DOC_SIMILARITY_MODEL_DIR", "/models/new");
  Env p("DOC_SIMILARITY_MODEL_META_PATH", meta.c_str());

  check_model_bump(read().doc_similarity, catalog);  // no record: nothing happens
  EXPECT_TRUE(fs::exists(catalog));

  ASSERT_TRUE(
      doc_similarity::save_active_model(meta, {"static-embedding-japanese", "/models/new", 1024}));
  check_model_bump(read().doc_similarity, catalog);  // same model
  EXPECT_TRUE(fs::exists(catalog));

  // Only the folder differs from the current model; name and dimension match, so the folder alone
  // counts as a change.
  ASSERT_TRUE(
      doc_similarity::save_active_model(meta, {"static-embedding-japanese", "/models/old", 1024}));
  check_model_bump(read().doc_similarity, catalog);
  EXPECT_FALSE(fs::exists(catalog));
  EXPECT_FALSE(fs::exists(catalog + "-wal"));

  // The step above deleted the catalog, so it is made again before the unreadable record is tried.
  ASSERT_TRUE(platform::replace_file(catalog, "db"));
  ASSERT_TRUE(platform::replace_file(meta, "{broken"));
  check_model_bump(read().doc_similarity, catalog);  // unreadable record keeps the catalog
  EXPECT_TRUE(fs::exists(catalog));
  fs::remove_all(dir);
}

TEST(Settings, BoxEndpoints) {
  {
    Env api("TAVU_BOX_DEFAULT_API_BASE", "http://127.0.0.1:9/2.0//");
    Env upload("TAVU_BOX_DEFAULT_UPLOAD_BASE", "");
    Env content("TAVU_BOX_CONTENT_DOMAIN", "content.example");
    const cloud::box_client::Endpoints e = read().box_endpoints;
    EXPECT_EQ(e.api_base, "http://127.0.0.1:9/2.0");
    EXPECT_EQ(e.upload_base, "https://upload.box.com/api/2.0");
    // The host keeps its default although the API base was replaced: it is not derived from that
    // address.
    EXPECT_EQ(e.api_host, "api.box.com");
    EXPECT_EQ(e.content_domain, "content.example");
    EXPECT_EQ(e.connect_timeout, std::chrono::milliseconds(30'000));
    EXPECT_EQ(e.stall_timeout, std::chrono::milliseconds(60'000));
    EXPECT_EQ(e.listing_deadline, std::chrono::milliseconds(120'000));
  }
  {
    Env deadline("TAVU_OUTBOUND_DEADLINE_SECS", "7");
    EXPECT_EQ(read().box_endpoints.listing_deadline, std::chrono::milliseconds(7'000));
  }
  {
    // Each value contains its own variable's name, so two fields filled from each other's variable
    // would fail the comparison.
    Env auth("TAVU_BOX_AUTH_URL", "set-TAVU_BOX_AUTH_URL");
    Env token("TAVU_BOX_TOKEN_URL", "set-TAVU_BOX_TOKEN_URL");
    Env redirect("TAVU_BOX_REDIRECT_URL", "set-TAVU_BOX_REDIRECT_URL");
    Env browser("TAVU_BROWSER_COMMAND", "set-TAVU_BROWSER_COMMAND");
    const cloud::box_client::Endpoints set = read().box_endpoints;
    EXPECT_EQ(set.auth_url, "set-TAVU_BOX_AUTH_URL");
    EXPECT_EQ(set.token_url, "set-TAVU_BOX_TOKEN_URL");
    EXPECT_EQ(set.redirect_url, "set-TAVU_BOX_REDIRECT_URL");
    EXPECT_EQ(set.browser_command, "set-TAVU_BROWSER_COMMAND");
  }
  const cloud::box_client::Endpoints unset = read().box_endpoints;
  EXPECT_EQ(unset.redirect_url, "http://localhost:8080/callback");
  EXPECT_EQ(unset.browser_command, "");
}

// The index runs' Box addresses: an empty value counts as unset; the web base loses its "/".
TEST(Settings, BoxAddressesOfTheSimilarityRoutes) {
  {
    Env api("TAVU_BOX_API_BASE", "");
    Env token("TAVU_BOX_OAUTH_TOKEN_URL", "http://127.0.0.1:9/token");
    Env web("TAVU_BOX_WEB_BASE", "https://box.example//");
    const Settings s = read();
    EXPECT_FALSE(s.doc_similarity.box_api_base);
    EXPECT_EQ(s.doc_similarity.box_token_url, "http://127.0.0.1:9/token");
    EXPECT_EQ(s.box_web_base, "https://box.example");
  }
  // Without its final "/" nothing is left of this value, so the default address is used.
  Env web("TAVU_BOX_WEB_BASE", "/");
  EXPECT_EQ(read().box_web_base, "https://app.box.com");
}

// The README's list is the table's: same names, defaults, texts, groups and order.
TEST(Settings, ReadmeListsTheTable) {
  std::ifstream in(fs::path(TAVU_SOURCE_DIR) / "README.md", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  // The line breaks on both sides make only the complete heading line match.
  const size_t begin = readme.find("\n## Settings\n");
  ASSERT_NE(begin, std::string::npos);
  // If this is the last section, end is npos and substr stops at the end of the text.
  const size_t end = readme.find("\n## ", begin + 1);
  std::istringstream section(readme.substr(begin, end - begin));
  std::string listed;
  std::string line;
  bool in_list = false;
  while (std::getline(section, line)) {
    // A setting's own line may end in ":" too, so lines starting with "- " are not titles.
    const bool title = !line.empty() && line.back() == ':' && !line.starts_with("- ");
    if (title) in_list = true;
    // Introductory text before the first title is skipped; from there on every line counts, so
    // prose after the list would break the equality.
    if (!in_list) continue;
    listed += line;
    listed += '\n';
  }
  while (listed.ends_with("\n\n")) listed.pop_back();  // the blank line before the next title
  EXPECT_EQ(listed, list_text());
}

}  // namespace
}  // namespace tavu_server::settings
