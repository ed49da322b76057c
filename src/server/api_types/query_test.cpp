/*
 * Checks the query reader from pair splitting up to the 400 refusal. Two small payload types carry
 * member tables, and their query_record_of overloads, found through the payload pointer's type,
 * lead read_query to those tables. The tests then compare stored values and exact message texts.
 */
#include "server/api_types/query.hpp"

#include <gtest/gtest.h>

namespace api_types {
namespace {

// Payloads of the shapes the query routes use.
struct FolderQuery {
  bool recursive = false;
};
struct UploadQuery {
  std::string site_id;
  std::string file_name;
  std::optional<std::string> conflict_behavior;
};

constexpr QueryMember<FolderQuery> kFolder[] = {
    query_member<&FolderQuery::recursive>("recursive", Presence::kDefaulted),
};
constexpr QueryMember<UploadQuery> kUpload[] = {
    query_member<&UploadQuery::site_id>("siteId", Presence::kRequired),
    query_member<&UploadQuery::file_name>("fileName", Presence::kRequired),
    query_member<&UploadQuery::conflict_behavior>("conflictBehavior", Presence::kOptional),
};
// The record holds only a span over kFolder, so the table needs static storage as well.
const QueryRecord<FolderQuery>& query_record_of(const FolderQuery*) {
  static const QueryRecord<FolderQuery> r{kFolder};
  return r;
}
const QueryRecord<UploadQuery>& query_record_of(const UploadQuery*) {
  static const QueryRecord<UploadQuery> r{kUpload};
  return r;
}

TEST(Query, DecodesPairs) {
  // "%zz" and "%4" are not full escapes and stay as typed, while "%FF" decodes to a lone
  // ill-formed byte and becomes U+FFFD.
  auto pairs = parse_form_pairs("a=1&&b&c=x+y%20z%e3%81%82&%zz=%4&d=%FF&=e");
  using P = std::pair<std::string, std::string>;
  std::vector<P> want = {
      {"a", "1"}, {"b", ""}, {"c", "x y z\xE3\x81\x82"}, {"%zz", "%4"}, {"d", "\xEF\xBF\xBD"},
      {"", "e"}};
  EXPECT_EQ(pairs, want);
}

TEST(Query, ReadsMembersAndRefuses) {
  auto folder = read_query<FolderQuery>("");
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->recursive);
  EXPECT_TRUE(read_query<FolderQuery>("recursive=true&x=1&x=2")->recursive);

  // "%2B" is decoded once, to a plus and not on to a space; the empty conflictBehavior is present,
  // so the optional holds "".
  auto upload = read_query<UploadQuery>("fileName=a%2Bb.txt&siteId=s&conflictBehavior=");
  ASSERT_TRUE(upload);
  EXPECT_EQ(upload->file_name, "a+b.txt");
  EXPECT_EQ(upload->conflict_behavior, "");

  auto bad = read_query_or_reject<FolderQuery>("recursive=yes");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().status, 400);
  EXPECT_EQ(bad.error().body,
            "Failed to deserialize query string: recursive: provided string was not `true` or "
            "`false`");
  // Both required members are absent; the first in table order is named.
  EXPECT_EQ(read_query<UploadQuery>("").error(), "missing field `siteId`");
  EXPECT_EQ(read_query<UploadQuery>("siteId=a&siteId=b").error(), "duplicate field `siteId`");
  EXPECT_EQ(read_query<UploadQuery>("siteid=a&fileName=f").error(), "missing field `siteId`");
}

}  // namespace
}  // namespace api_types
