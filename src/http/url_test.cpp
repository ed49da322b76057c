/*
 * Checks the address functions against tables of literal inputs and expected results, with no
 * network or shared fixture. Most tables pair ordinary input with the edges where encoding,
 * splitting or host matching could go wrong. Loops print the input on failure, so that the failing
 * row can be told apart.
 */
#include "http/url.hpp"

#include <gtest/gtest.h>

namespace http {
namespace {

// "%2e%2e" must come out as "%252e%252e", or a peer that decodes once would see "..". Three dots
// are an ordinary name and pass, and an empty id gives an empty segment.
TEST(Url, AnIdIsExactlyOneSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12345abc", "12345abc"},
      {"a/b?c#d%e", "a%2Fb%3Fc%23d%25e"},
      {"%2e%2e", "%252e%252e"},
      {"two words", "two%20words"},
      {"契約", "%E5%A5%91%E7%B4%84"},
      {"...", "..."},
      {"", ""},
  };
  for (const auto& [id, segment] : cases) {
    const auto got = path_segment(id);
    // ASSERT stops the test here, since the next line dereferences the result, which holds no
    // value after a refusal.
    ASSERT_TRUE(got) << id;
    EXPECT_EQ(*got, segment) << id;
  }
  EXPECT_FALSE(path_segment("."));
  EXPECT_FALSE(path_segment(".."));
}

// The second row lists the punctuation that must survive; the rows after it hold characters that
// must not, some of which path_segment would keep, such as "&" and "=".
TEST(Url, AStrictSegmentKeepsOnlyItsOwnSet) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"b!01,2.3;x", "b!01,2.3;x"},
      {"-._~!$'()*,;@", "-._~!$'()*,;@"},
      {"a&b+c=d:e", "a%26b%2Bc%3Dd%3Ae"},
      {"[]{}|^`", "%5B%5D%7B%7D%7C%5E%60"},
      {"\"<>\\ %/?#", "%22%3C%3E%5C%20%25%2F%3F%23"},
      {"契約.docx", "%E5%A5%91%E7%B4%84.docx"},
      {std::string("\x01\x7f", 2), "%01%7F"},
  };
  for (const auto& [id, segment] : cases) {
    const auto got = strict_path_segment(id);
    ASSERT_TRUE(got) << id;
    EXPECT_EQ(*got, segment) << id;
  }
  EXPECT_FALSE(strict_path_segment("."));
  EXPECT_FALSE(strict_path_segment(".."));
}

TEST(Url, QueryPairsAreFormEncoded) {
  EXPECT_EQ(form_query({{"query", "a b&c=d"}, {"fields", "id,name"}, {"ja", "条"}}),
            "query=a+b%26c%3Dd&fields=id%2Cname&ja=%E6%9D%A1");
  // The four with_query cases cover no query, an existing one, a bare "?" that needs no "&", and
  // no pairs at all.
  EXPECT_EQ(with_query("https://h/p", {{"a", "1"}}), "https://h/p?a=1");
  EXPECT_EQ(with_query("https://h/p?download=true", {{"a", "1"}}), "https://h/p?download=true&a=1");
  EXPECT_EQ(with_query("https://h/p?", {{"a", "1"}}), "https://h/p?a=1");
  EXPECT_EQ(with_query("https://h/p", {}), "https://h/p");
}

TEST(Url, FormTextsAreDecodedInOrder) {
  // Both "code" pairs are kept in their places, the empty piece between "&&" leaves no pair, and
  // the lone byte from "%FF" becomes U+FFFD, written here as its three UTF-8 bytes.
  const QueryPairs want = {{"code", "a b+c"}, {"state", "%zz%4"}, {"flag", ""},
                           {"ja", "条"},      {"code", "second"}, {"bad", "\xEF\xBF\xBD"}};
  EXPECT_EQ(parse_form("code=a+b%2Bc&state=%zz%4&&flag&ja=%E6%9D%A1&code=second&bad=%FF"), want);
  EXPECT_TRUE(parse_form("").empty());
}

TEST(Url, AbsoluteAddressesAreRead) {
  const auto box = parse_url("HTTPS://api.box.test/2.0/files?x=1");
  ASSERT_TRUE(box) << box.error();
  EXPECT_EQ(box->scheme, "https");
  EXPECT_EQ(box->host, "api.box.test");
  EXPECT_EQ(box->port, 443);
  EXPECT_EQ(box->path, "/2.0/files");
  EXPECT_EQ(box->query, "x=1");
  const auto loopback = parse_url("http://[::1]:8123");
  ASSERT_TRUE(loopback) << loopback.error();
  EXPECT_EQ(loopback->host, "::1");
  EXPECT_EQ(loopback->port, 8123);
  EXPECT_EQ(loopback->path, "/");
  // Each address fails at its own step: the scheme check, the parser for the next two, the empty
  // host, and port zero.
  for (const char* bad : {"ftp://h/x", "not a url", "/relative", "http:///nohost", "http://h:0/"}) {
    EXPECT_FALSE(parse_url(bad)) << bad;
  }
}

TEST(Url, LoopbackHosts) {
  for (const char* host : {"localhost", "LocalHost", "127.0.0.1", "127.255.0.9", "::1", "[::1]",
                           "[0:0:0:0:0:0:0:1]"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host :
       {"0.0.0.0", "::", "[::]", "10.0.0.1", "128.0.0.1", "127.0.0.1.example", "localhost.example",
        "localhos", "[::ffff:127.0.0.1]", "127.1", "", "[127.0.0.1]", "example.com"}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(Url, QueryValuesAreRedactedByName) {
  // The second row mixes an escaped name, a name without "=", a value that merely contains the
  // name, and a fragment that looks like a pair; only the first two change.
  const std::pair<const char*, const char*> cases[] = {
      {"https://a.test/auth?client_id=c&state=s3cr3t&redirect_uri=x",
       "https://a.test/auth?client_id=c&state=REDACTED&redirect_uri=x"},
      {"https://a.test/?st%61te=s&state&x=state%3Dy#state=f",
       "https://a.test/?st%61te=REDACTED&state=REDACTED&x=state%3Dy#state=f"},
      {"https://a.test/auth", "https://a.test/auth"},
      {"https://a.test/?", "https://a.test/?"},
  };
  for (const auto& [url, want] : cases) EXPECT_EQ(redact_query_value(url, "state"), want) << url;
}

}  // namespace
}  // namespace http
