// POST /kirto/parse against the real binary, started from a folder that holds a link to it and
// the start-up file kiq_config.json beside it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "server/tavu_server/testing/server_process.hpp"

namespace tavu_server::testing {
namespace {

namespace fs = std::filesystem;

// Reads the configuration as raw bytes from the folder named by TAVU_TESTDATA, or from "testdata"
// under the working directory when that is unset. A file that can't be opened gives an empty
// string here, not a test failure.
std::string authored_config() {
  const char* root = std::getenv("TAVU_TESTDATA");
  std::ifstream in(std::string(root ? root : "testdata") + "/kirto/kiq_config.json",
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The binary's own folder with the start-up file beside it.
class KirtoFolder : public ProgramFolder {
 public:
  KirtoFolder(const std::string& name, const std::string& config)
      : ProgramFolder("kirto_e2e_" + name) {
    // The base class is already constructed, so dir() can be used. The temporary stream closes at
    // the end of this statement, which puts the whole file on disk before a server is started.
    std::ofstream(dir() / "kiq_config.json", std::ios::binary) << config;
  }
};

// Each damaged file stops a different stage: "syntax" breaks off inside the JSON, while "base64"
// is well-formed JSON whose payload can't be decoded. Either way the server must still start,
// without this route.
TEST(KirtoRoute, DamagedStartUpFilesLeaveTheRouteAbsent) {
  std::string bad_base64 = authored_config();
  // The searched text is 11 characters long, so `at` is the first character of the base64 value.
  // Overwriting four characters with four keeps the JSON intact, and '!' is outside the base64
  // alphabet, so the failure comes from the set-up and not from the JSON reader.
  const size_t at = bad_base64.find("\"config\": \"") + 11;
  bad_base64.replace(at, 4, "!!!!");
  const struct {
    std::string name;
    std::string config;
    std::string error;
  } cases[] = {
      {"syntax", "{\"config\": ", "Failed to parse kirto config: EOF while parsing a value"},
      {"base64", bad_base64,
       "Failed to set up kirto config: the configuration (config) is not valid base64"},
  };
  for (const auto& c : cases) {
    // Declared before the server, so it is destroyed after it.
    KirtoFolder folder(c.name, c.config);
    ServerProcess server({"--enable-kirto"}, {}, true, folder.program());
    ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
    const std::string auth = "Authorization: Bearer " + server.server_nonce();
    // The request carries the nonce, so a 404 means that the route is absent and not that the
    // caller was refused.
    EXPECT_EQ(server.request("POST", "/kirto/parse", R"({"parseText":"民法"})", {auth}).status,
              404u);
    EXPECT_EQ(server.request("POST", "/health").status, 200u);
    const std::string err = server.stderr_text();
    EXPECT_NE(err.find("ERROR failed to initialize kirto error=" + c.error), std::string::npos)
        << err;
  }
}

TEST(KirtoRoute, ParsesWithTheAuthoredConfiguration) {
  KirtoFolder folder("authored", authored_config());
  ServerProcess server({"--enable-kirto"}, {}, true, folder.program());
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  const std::vector<std::string> headers = {"Authorization: Bearer " + server.server_nonce(),
                                            "Content-Type: application/json"};
  // Refusals also come back as HTTP 200: the outcome is in the "status" field of the body, so the
  // checks below read the JSON.
  auto post = [&](const std::string& body) {
    HttpReply r = server.request("POST", "/kirto/parse", body, headers);
    EXPECT_EQ(r.status, 200u) << r.body;
    return nlohmann::json::parse(r.body);
  };

  // In a raw literal \n stays a JSON escape, so the server decodes a blank line between the
  // citations and the body text. That gives two paragraphs, the blank line adding none of its own.
  auto ok = post(R"({"parseText":"民法第一条及び会社法（平成十七年法律第八十六号）第二条\n\n本文",)"
                 R"("jkgStyle":"vertical","naiyoGzYmd":"5060401"})");
  ASSERT_EQ(ok.at("status"), "success") << ok.dump();
  EXPECT_FALSE(ok.contains("message"));
  ASSERT_EQ(ok.at("result").size(), 1u);
  const auto& paragraphs = ok.at("result")[0].at("paragraphs");
  ASSERT_EQ(paragraphs.size(), 2u);
  const auto& links = paragraphs[0].at("Text").at("link_info_list");
  ASSERT_FALSE(links.empty()) << ok.dump();
  EXPECT_EQ(links[0].at("hou_name"), "民法");
  // A paragraph without citations carries an empty array, not null or a missing key.
  EXPECT_EQ(paragraphs[1].at("Text").at("link_info_list"), nlohmann::json::array());

  auto no_text = post(R"({"jkgStyle":"vertical"})");
  EXPECT_EQ(no_text.at("status"), "error");
  // rfind with position 0 matches only at the start, so this fixes the prefix and leaves the
  // detail after it free.
  EXPECT_EQ(no_text.at("message").get<std::string>().rfind("invalid request: ", 0), 0u);
  EXPECT_FALSE(no_text.contains("result"));
  EXPECT_EQ(post("not json").at("message").get<std::string>().rfind("invalid request: ", 0), 0u);

  // A request the driver refuses is an error of the request, not a fault of the parse.
  auto no_style = post(R"({"parseText":"民法"})");
  EXPECT_EQ(no_style.at("status"), "error");
  EXPECT_EQ(no_style.at("message"), "jkgStyle is missing");
  EXPECT_FALSE(no_style.contains("result"));
  // An empty jkgStyle counts as present: the refusal is about the date, where the leading R makes
  // the value non-decimal.
  auto bad_date = post(R"({"parseText":"民法","jkgStyle":"","naiyoGzYmd":"R060401"})");
  EXPECT_EQ(bad_date.at("message"), "naiyoGzYmd \"R060401\" is not a decimal number");

  // 4 * 1024 * 1024 + 1 = 4194305 one-byte characters, a single byte over the limit.
  const std::string huge(4 * 1024 * 1024 + 1, 'a');
  auto too_long = post(R"({"parseText":")" + huge + R"(","jkgStyle":"vertical"})");
  EXPECT_EQ(too_long.at("message"),
            "invalid request: parseText of 4194305 bytes is longer than the limit of 4194304 "
            "bytes");

  // The state stays usable after the failures.
  EXPECT_EQ(post(R"({"parseText":"民法","jkgStyle":"vertical"})").at("status"), "success");
  // Taken after the last reply, so one copy of the log covers every request above.
  const std::string err = server.stderr_text();
  EXPECT_NE(err.find("kirto parser initialized"), std::string::npos) << err;
  EXPECT_NE(err.find("kirto/parse failed error=jkgStyle is missing"), std::string::npos) << err;
  EXPECT_EQ(err.find("kirto/parse task panicked"), std::string::npos);
  EXPECT_NE(err.find("kirto/parse: invalid request"), std::string::npos);
  EXPECT_NE(err.find("kirto/parse completed"), std::string::npos);
}

}  // namespace
}  // namespace tavu_server::testing
