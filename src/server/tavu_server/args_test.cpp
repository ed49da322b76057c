/*
 * Table and case tests of port parsing and flag matching, run on in-memory arguments without
 * starting a server.
 */
#include "server/tavu_server/args.hpp"

#include <gtest/gtest.h>

namespace tavu_server {
namespace {

// Leading zeros add nothing, so "000443" is 443. The twenty nines stop at the sixth digit, where
// 999999 passes 65535, so a long text can't wrap the value.
TEST(CommandLine, PortTable) {
  struct Case {
    const char* text;
    uint16_t port;
  } cases[] = {
      {"8080", 8080},   {"+8080", 8080},
      {"65535", 65535}, {"65536", 50051},
      {"-1", 50051},    {" 80", 50051},
      {"", 50051},      {"80a", 50051},
      {"+", 50051},     {"-", 50051},
      {"0", 0},         {"000443", 443},
      {"++80", 50051},  {"99999999999999999999", 50051},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_port(c.text), c.port) << "'" << c.text << "'";
}

TEST(CommandLine, FlagsAreWholeArgumentsAnywhere) {
  auto cl = parse_command_line({"tavu_server", "--enable-kirto"});
  EXPECT_EQ(cl.port, 50051);  // the flag is still the port argument, which fails to parse
  EXPECT_TRUE(cl.kirto);

  cl = parse_command_line({"tavu_server", "9000", "--enable-box-integration",
                           "--enable-doc-similarity", "--enable-sharepoint-integration"});
  EXPECT_EQ(cl.port, 9000);
  EXPECT_TRUE(cl.box && cl.doc_similarity && cl.sharepoint);
  EXPECT_FALSE(cl.kirto);

  // Flags must match byte for byte: other case, a "=1" suffix or a leading space all leave kirto
  // false.
  cl = parse_command_line(
      {"tavu_server", "1", "--ENABLE-KIRTO", "--enable-kirto=1", " --enable-kirto"});
  EXPECT_FALSE(cl.kirto);
  EXPECT_EQ(parse_command_line({"tavu_server"}).port, 50051);
}

}  // namespace
}  // namespace tavu_server
