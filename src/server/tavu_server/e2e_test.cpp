#include <gtest/gtest.h>

#include "server/tavu_server/testing/server_process.hpp"

namespace tavu_server::testing {
namespace {

bool is_nonce(const std::string& s) {
  return s.size() == 64 && s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

TEST(ServerStartup, PrintsBothNoncesAnswersHealthAndGuardsRoutes) {
  ServerProcess server({});
  ASSERT_TRUE(server.wait_ready()) << server.stderr_text();
  EXPECT_TRUE(is_nonce(server.doc_similarity_nonce()));
  EXPECT_TRUE(is_nonce(server.server_nonce()));
  EXPECT_NE(server.doc_similarity_nonce(), server.server_nonce());
  const std::string out = server.stdout_text();
  EXPECT_EQ(out, "DOC_SIMILARITY_NONCE=" + server.doc_similarity_nonce() + "\nTAVU_SERVER_NONCE=" +
                     server.server_nonce() + "\n");

  const HttpReply health = server.request("POST", "/health");
  EXPECT_EQ(health.status, 200u);
  EXPECT_EQ(health.body, R"({"ok":true})");
  EXPECT_EQ(health.headers.at("content-type"), "application/json");
  EXPECT_EQ(server.request("GET", "/health").status, 405u);
  EXPECT_EQ(server.request("POST", "/kirto/parse", "{}", {"Authorization: Bearer " + server.server_nonce()}).status,
            404u);
  EXPECT_EQ(server.request("POST", "/box/search").status, 404u);

  const std::string err = server.stderr_text();
  EXPECT_NE(err.find("tavu-server listening on 127.0.0.1:" + std::to_string(server.port())), std::string::npos) << err;
  EXPECT_NE(err.find("doc-similarity auth nonce issued (len=64 hex)"), std::string::npos);
  EXPECT_EQ(err.find(server.server_nonce()), std::string::npos);  // never logged
}

TEST(ServerStartup, InvalidPortFallsBackToTheDefault) {
  ServerProcess server({"80a"}, {}, false);
  const bool ready = server.wait_ready(3000);
  (void)ready;
  const std::string err = server.stderr_text();
  // 50051 may be taken on this machine; either way the log names the default port.
  EXPECT_NE(err.find("tavu-server listening on 127.0.0.1:50051"), std::string::npos) << err;
}

TEST(ServerStartup, PortInUseEndsTheProcessAfterBothNonces) {
  ServerProcess first({});
  ASSERT_TRUE(first.wait_ready());
  ServerProcess second({std::to_string(first.port())}, {}, false);
  EXPECT_NE(second.wait_exit(), 0);
  EXPECT_NE(second.stdout_text().find("TAVU_SERVER_NONCE="), std::string::npos);
  EXPECT_NE(second.stderr_text().find("tavu-server listening on 127.0.0.1:" + std::to_string(first.port())),
            std::string::npos);
}

TEST(ServerStartup, LogFilterComesFromTheEnvironment) {
  ServerProcess quiet({}, {"TAVU_SERVER_LOG=error"});
  ASSERT_TRUE(quiet.wait_ready());
  EXPECT_EQ(quiet.stderr_text().find("listening on"), std::string::npos);

  ServerProcess fallback({}, {"TAVU_SERVER_LOG=this is not a filter=="});
  ASSERT_TRUE(fallback.wait_ready());
  EXPECT_NE(fallback.stderr_text().find("listening on"), std::string::npos);
}

}  // namespace
}  // namespace tavu_server::testing
