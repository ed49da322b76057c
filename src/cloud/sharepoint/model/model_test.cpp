/*
 * Pins how the Graph model types read JSON, what they write back and the error texts they fail
 * with. Small table-driven helpers feed literal bodies through read_json and compare either the
 * written form or the error text, and the tests list the bodies type by type. A separate pass puts
 * null in place of each key to hold the Presence choices of the member tables fixed. The last test
 * reads whole replies from fixture files and checks that written values read back equal. The tests
 * share no mutable state and can run in any order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cloud/sharepoint/model/collections.hpp"
#include "cloud/sharepoint/model/drive_item.hpp"
#include "cloud/sharepoint/model/errors.hpp"
#include "cloud/sharepoint/model/permissions.hpp"
#include "cloud/sharepoint/model/sites.hpp"

namespace sharepoint {
namespace {

using base::json::read_json;
using ::testing::HasSubstr;

// write_json appends to its target, so starting from an empty string makes the result exactly the
// JSON of `v`.
template <class T>
std::string written(const T& v) {
  std::string out;
  base::json::write_json(out, v);
  return out;
}

// A read that succeeds holds `outcome` in its written form (or, for a type without writer, the
// case's own check decides); a read that fails holds it in its error text.
struct Case {
  std::string body;
  bool reads;
  // A view, unlike `body`: it has to point at a literal or a constant that outlives the case.
  // Bodies own their text because some are put together at run time.
  std::string_view outcome;
};

// An ASSERT leaves only this helper, so a wrong outcome of that kind skips the remaining cases of
// the list while the calling test goes on. The body is streamed into each check because the line
// number alone would not tell which case failed.
template <class T>
void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto r = read_json<T>(c.body);
    if (c.reads) {
      // The streamed message is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      ASSERT_TRUE(r) << c.body << "\n" << r.error().text();
      EXPECT_THAT(written(*r), HasSubstr(c.outcome)) << c.body;
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_THAT(r.error().text(), HasSubstr(c.outcome)) << c.body;
    }
  }
}

// Every body here must be refused. Nothing is written, so this also serves types that have no
// writer.
template <class T>
void check_faults(const std::vector<std::pair<std::string, std::string_view>>& cases) {
  for (const auto& [body, fault] : cases) {
    auto r = read_json<T>(body);
    ASSERT_FALSE(r) << body;
    EXPECT_THAT(r.error().text(), HasSubstr(fault)) << body;
  }
}

// Each key given as null before the members of `base`: a key of `nullable` reads as if it were
// absent, any other key fails the read as an invalid type.
template <class T>
void check_nulls(std::string_view base, std::initializer_list<std::string_view> nullable,
                 std::initializer_list<std::string_view> refusing) {
  // The value read without the key is the yardstick: a nullable key set to null has to give an
  // equal value, not merely a successful read.
  auto absent = read_json<T>(base);
  ASSERT_TRUE(absent) << base;
  // Splices the null in as the first member. With base `{}` no comma is added and `folder` gives
  // `{"folder":null}`; with `{"id":"s"}` the key `description` gives
  // `{"description":null,"id":"s"}`.
  auto with_null = [&](std::string_view key) {
    std::string body = "{\"" + std::string(key) + "\":null";
    return body + (base.size() > 2 ? "," : "") + std::string(base.substr(1));
  };
  for (std::string_view key : nullable) {
    auto r = read_json<T>(with_null(key));
    ASSERT_TRUE(r) << with_null(key) << "\n" << r.error().text();
    EXPECT_TRUE(*r == *absent) << with_null(key);
  }
  // A key that `base` also holds then appears twice, as in `{"id":null,"id":"s"}`. The null comes
  // first, so the read stops on its type before the repeated key can be reported.
  for (std::string_view key : refusing) {
    auto r = read_json<T>(with_null(key));
    ASSERT_FALSE(r) << with_null(key);
    EXPECT_THAT(r.error().text(), HasSubstr("invalid type: null")) << with_null(key);
  }
}

// Without the environment variable the path is relative to the working directory. An unreadable
// file gives an empty text, which is recorded as a failure here but does not stop the caller,
// whose own read then fails too. Binary mode keeps the bytes as they are on disk.
std::string fixture(std::string_view name) {
  const char* root = std::getenv("TAVU_TESTDATA");
  std::ifstream in(std::string(root ? root : "testdata") + "/sharepoint/" + std::string(name),
                   std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_FALSE(s.str().empty()) << name;
  return s.str();
}

// What an item with no keys is written as: texts empty, nested objects spelled out with their own
// defaults, optionals as null. It has to change with each key added to or moved within the
// DriveItem table.
constexpr std::string_view kEmptyItem =
    R"({"id":"","cTag":"","createdBy":{"user":{"displayName":"","id":""}},"createdDateTime":"",)"
    R"("eTag":"","fileSystemInfo":{"createdDateTime":"","lastModifiedDateTime":""},"folder":null,)"
    R"("file":null,"lastModifiedBy":{"user":{"displayName":"","id":""}},"lastModifiedDateTime":"",)"
    R"("name":"","parentReference":{"driveId":"","driveType":"","id":"","name":"","path":"",)"
    R"("siteId":""},"shared":{"scope":""},"size":0,"webUrl":"",)"
    R"("@microsoft.graph.downloadUrl":null,"searchResult":null})";

// Whole texts are compared here, not substrings, so key order, the nulls of absent optionals and
// the lack of extra whitespace are all held fixed.
TEST(GraphModel, GoldenWrites) {
  EXPECT_EQ(written(*read_json<Site>(R"({"id":"s1"})")),
            R"({"id":"s1","name":"","displayName":"","webUrl":"","description":null})");
  EXPECT_EQ(written(*read_json<SharePointUser>(R"({"id":"u1"})")),
            R"({"id":"u1","displayName":null,"mail":null,"userPrincipalName":null})");
  EXPECT_EQ(written(*read_json<Permission>(R"({"id":"p1","link":{"webUrl":"w"}})")),
            R"({"id":"p1","link":{"webUrl":"w","type":null,"scope":null,"preventsDownload":null},)"
            R"("roles":[],"expirationDateTime":null,"hasPassword":null})");
  // Blanks around the object are accepted and leave no trace in the output.
  EXPECT_EQ(written(*read_json<DriveItem>(" {} ")), kEmptyItem);
  EXPECT_EQ(written(ODataLinks{}), R"({"context":"","next_link":null})");
  // The quote inside the context must come out escaped. A next_link that is present but lacks a
  // token keeps the `skip_token` key with null, which differs from the null `next_link` of an
  // empty ODataLinks.
  EXPECT_EQ(written(ODataLinks{"c\"1", NextLink{"2", std::nullopt}}),
            R"({"context":"c\"1","next_link":{"top":"2","skip_token":null}})");
}

TEST(GraphModel, DriveItemCases) {
  // `size` covers the whole signed 64-bit range. 9223372036854775807 reads, but one more, 2^63, is
  // an invalid value. Any number written with a fraction or an exponent is refused as an invalid
  // type, even a whole one such as 1e3 or 1.0. After the closing brace only whitespace may follow:
  // `{} x` fails as trailing characters, and an unclosed object fails as an EOF.
  check_cases<DriveItem>({
      {R"({"folder":null,"file":null,"searchResult":null,"@microsoft.graph.downloadUrl":null})",
       true, kEmptyItem},
      {R"({"size":-1})", true, R"("size":-1,)"},
      {R"({"size":-9223372036854775808})", true, R"("size":-9223372036854775808,)"},
      {R"({"size":9223372036854775807})", true, R"("size":9223372036854775807,)"},
      {R"({"size":1.5})", false, "invalid type: floating point `1.5`, expected i64 at line 1"},
      {R"({"size":1e3})", false, "invalid type"},
      {R"({"size":9223372036854775808})", false, "invalid value"},
      {R"({"size":null})", false, "invalid type: null"},
      {R"({"name":null})", false, "invalid type: null, expected a string"},
      {R"({"shared":null})", false, "invalid type: null, expected struct Shared"},
      {R"({"createdBy":null})", false, "expected struct IdentitySet"},
      {R"({"eTag":"a","eTag":"a"})", false, "duplicate field `eTag`"},
      {R"({"x":[{"y":1}],"x":"again","name":"n"})", true, R"("name":"n",)"},
      {R"({"Name":"n"})", true, R"("name":"",)"},
      {R"({"n\u0061me":"esc"})", true, R"("name":"esc",)"},
      {R"({"folder":{"childCount":-1}})", true, R"("folder":{"childCount":-1})"},
      {R"({"folder":{}})", true, R"("folder":{"childCount":0})"},
      {R"({"folder":{"childCount":null}})", false, "invalid type: null"},
      {R"({"folder":{"childCount":1.0}})", false, "invalid type"},
      {R"({"folder":nul})", false, "expected ident"},
      {R"({"file":{"hashes":null,"mimeType":"m"}})", true,
       R"("file":{"hashes":null,"mimeType":"m"})"},
      {R"({"file":{"mimeType":null}})", false, "expected a string"},
      {R"({"file":{"hashes":[]}})", false, "invalid type: sequence, expected struct Hashes"},
      {R"({"searchResult":{"onClickTelemetryUrl":null}})", true,
       R"("searchResult":{"onClickTelemetryUrl":null})"},
      {R"({"parentReference":{"driveType":1}})", false, "expected a string"},
      {R"({"parentReference":{"driveType":{}}})", false, "expected a string"},
      {R"({"lastModifiedBy":{"user":{"id":7}}})", false, "lastModifiedBy.user.id"},
      {R"({"lastModifiedBy":{"user":null}})", false, "expected struct Identity"},
      {R"({"lastModifiedBy":{"app":{"id":"a"},"user":{"ID":"x","id":"i"}}})", true,
       R"("lastModifiedBy":{"user":{"displayName":"","id":"i"}})"},
      {R"({"shared":{"scope":"a","scope":"a"}})", false, "duplicate field `scope`"},
      {R"([])", false, "invalid type: sequence, expected struct DriveItem"},
      {R"(["id"])", false, "invalid type: sequence, expected struct DriveItem"},
      {R"({"parentReference":["d"]})", false, "expected struct ParentReference"},
      {R"(null)", false, "invalid type: null, expected struct DriveItem"},
      {R"("x")", false, "expected struct DriveItem"},
      {R"({} x)", false, "trailing characters"},
      {R"({} )"
       "\t\r\n",
       true, R"("id":"")"},
      {R"({"id":"a")", false, "EOF while parsing an object"},
      {"", false, "EOF while parsing a value"},
  });
}

// These lists mirror the Presence of each row: optional keys go in the first, defaulted and
// required ones in the second. Changing a row's Presence between optional and the others means
// moving its key here as well.
TEST(GraphModel, NullAgainstAbsent) {
  // 4 nullable and 13 refusing keys make up the 17 rows of the table, so a new row should be added
  // to one of the lists.
  check_nulls<DriveItem>(
      "{}", {"folder", "file", "@microsoft.graph.downloadUrl", "searchResult"},
      {"id", "cTag", "createdBy", "createdDateTime", "eTag", "fileSystemInfo", "lastModifiedBy",
       "lastModifiedDateTime", "name", "parentReference", "shared", "size", "webUrl"});
  check_nulls<ParentReference>("{}", {}, {"driveId", "driveType", "id", "name", "path", "siteId"});
  check_nulls<FileSystemInfo>("{}", {}, {"createdDateTime", "lastModifiedDateTime"});
  check_nulls<Shared>("{}", {}, {"scope"});
  check_nulls<SearchResult>("{}", {"onClickTelemetryUrl"}, {});
  check_nulls<Folder>("{}", {}, {"childCount"});
  check_nulls<File>("{}", {"hashes"}, {"mimeType"});
  check_nulls<Hashes>("{}", {}, {"quickXorHash"});
  check_nulls<IdentitySet>("{}", {}, {"user"});
  check_nulls<Identity>("{}", {}, {"displayName", "id"});
  // `id` is required, so the base has to supply it or the comparison read would fail before any
  // null was tried.
  check_nulls<Site>(R"({"id":"s"})", {"description"}, {"id", "name", "displayName", "webUrl"});
  check_nulls<SharePointUser>(R"({"id":"u"})", {"displayName", "mail", "userPrincipalName"},
                              {"id"});
  // An empty `lastModifiedBy` object is enough for the base, because `user` inside it is
  // defaulted. Null in its place is still refused.
  check_nulls<DriveItemVersion>(
      R"({"id":"v","lastModifiedBy":{},"lastModifiedDateTime":"t","size":1})",
      {"@microsoft.graph.downloadUrl"}, {"id", "lastModifiedBy", "lastModifiedDateTime", "size"});
  check_nulls<Permission>(R"({"id":"p"})", {"link", "expirationDateTime", "hasPassword"},
                          {"id", "roles"});
  check_nulls<SharingLink>(R"({"webUrl":"w"})", {"type", "scope", "preventsDownload"}, {"webUrl"});
  // Refusing null is not the same as being required: the expiry and the ranges may both be left
  // out, as the base shows, but not be null.
  check_nulls<UploadSession>(R"({"uploadUrl":"u"})", {},
                             {"uploadUrl", "expirationDateTime", "nextExpectedRanges"});
  check_nulls<InProgressBody>("{}", {}, {"nextExpectedRanges"});
  check_nulls<GraphApiError>("{}", {"code", "message", "innerError"}, {});
  check_nulls<GraphApiInnerError>("{}", {"request-id", "client-request-id", "date"}, {});
  // A page needs its `value` array, so the base carries an empty one. The site list and the search
  // types below read from `{}` instead.
  check_nulls<CollectionResponse<DriveItem>>(R"({"value":[]})", {"@odata.nextLink"},
                                             {"@odata.context", "value"});
  check_nulls<SitesCollectionResponse>("{}", {}, {"value"});
  check_nulls<SearchEnvelope>("{}", {}, {"value"});
  check_nulls<SearchResponseItem>("{}", {}, {"hitsContainers"});
  check_nulls<HitsContainer>("{}", {}, {"hits"});
  check_nulls<Hit>("{}", {"resource"}, {});
  check_nulls<Envelope>("{}", {}, {"value"});
  check_nulls<Resp>("{}", {}, {"hitsContainers"});
  check_nulls<Container>("{}", {}, {"total"});
}

// Lists and optionals of items take their rules from the item type. An empty array is a valid
// list, and an error inside an element starts with its index, as in `[1].size`.
TEST(GraphModel, DriveItemListsAndOptional) {
  auto list = read_json<std::vector<DriveItem>>(R"([{"id":"a"},{"id":"b"}])");
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].id, "b");
  EXPECT_TRUE(read_json<std::vector<DriveItem>>("[]")->empty());
  // A lone object is not taken as a list of one.
  check_faults<std::vector<DriveItem>>({
      {R"([{"id":"a"},{"size":"1"}])", "[1].size: invalid type"},
      {R"({"id":"a"})", "expected a sequence"},
  });
  // Null gives an empty optional. `nill` also starts with an n, but has to fail instead of passing
  // for null on its first letter.
  EXPECT_FALSE(read_json<std::optional<DriveItem>>("null")->has_value());
  EXPECT_EQ(read_json<std::optional<DriveItem>>(R"({"id":"x"})")->value().id, "x");
  EXPECT_FALSE(read_json<std::optional<DriveItem>>("nill"));
}

TEST(GraphModel, SiteUserVersionCases) {
  // `id` is the one key a site cannot do without, and `ID` does not stand in for it. The
  // date-times are not declared for Site, so they may repeat and change type without failing the
  // read.
  check_cases<Site>({
      {R"({"id":"s1","description":null})", true, R"("description":null)"},
      {R"({"id":"s1","description":"d"})", true, R"("description":"d")"},
      {R"({"id":"s1","createdDateTime":"x","lastModifiedDateTime":{"a":[1]},"createdDateTime":1})",
       true, R"({"id":"s1","name":"")"},
      {R"({"name":"n"})", false, "missing field `id`"},
      {R"({"id":"s1","name":null})", false, "invalid type: null, expected a string"},
      {R"({"id":"s1","id":"s2"})", false, "duplicate field `id`"},
      {R"({"ID":"s1"})", false, "missing field `id`"},
      {R"(["s1"])", false, "invalid type: sequence, expected struct Site"},
  });
  // Apart from `id`, a user's fields are optional, so a missing one is written as null and not as
  // an empty text. False is still a type error there, not an absence.
  check_cases<SharePointUser>({
      {R"({"id":"u1","mail":null,"displayName":"D"})", true,
       R"({"id":"u1","displayName":"D","mail":null,"userPrincipalName":null})"},
      {R"({"mail":"m"})", false, "missing field `id`"},
      {R"({"id":"u1","mail":false})", false, "expected a string"},
  });
  // A valid fragment shared by the version bodies, so that each failing case has only the fault it
  // is meant to show.
  constexpr std::string_view kBy = R"("lastModifiedBy":{"user":{"id":"u"}})";
  // A version with all it needs and nothing more. It serves as the reading case and as the sound
  // first element of the list below.
  std::string whole = std::string(R"({"id":"1.0",)") + std::string(kBy) +
                      R"(,"lastModifiedDateTime":"t","size":-1})";
  // Unlike the same fields in DriveItem, `lastModifiedBy` and `size` must be present here: leaving
  // one out is an error, not a default. The last body also lacks other keys, but the null is met
  // during the read and is reported before missing keys are looked for.
  check_cases<DriveItemVersion>({
      {whole, true,
       R"({"id":"1.0","lastModifiedBy":{"user":{"displayName":"","id":"u"}},)"
       R"("lastModifiedDateTime":"t","size":-1,"@microsoft.graph.downloadUrl":null})"},
      {R"({"id":"1.0","lastModifiedDateTime":"t","size":1})", false,
       "missing field `lastModifiedBy`"},
      {std::string(R"({"id":"1.0",)") + std::string(kBy) + R"(,"lastModifiedDateTime":"t"})", false,
       "missing field `size`"},
      {std::string(R"({"id":"1.0",)") + std::string(kBy) +
           R"(,"lastModifiedDateTime":"t","size":1.0})",
       false, "invalid type"},
      {std::string(R"({"id":"1.0",)") + std::string(kBy) +
           R"(,"lastModifiedDateTime":"t","size":1e3})",
       false, "invalid type"},
      {R"({"id":"1.0","lastModifiedBy":null})", false, "expected struct IdentitySet"},
  });
  // The first element is good, so the missing field can only come from the second: one bad version
  // fails the whole list.
  check_faults<std::vector<DriveItemVersion>>({
      {std::string("[") + whole + R"(,{"id":"2.0","lastModifiedDateTime":"t","size":1}])",
       "missing field `lastModifiedBy`"},
      {whole, "expected a sequence"},
  });
}

TEST(GraphModel, PermissionCases) {
  // `hasPassword` has three states: false is written back as false, while null and absent both
  // come out as null. Missing roles become an empty array, but null roles or a null among them are
  // refused, the latter with its position, `roles[1]`. A link may be null, yet once it is an
  // object it needs `webUrl`.
  check_cases<Permission>({
      {R"({"id":"p1","link":null,"roles":["read","write"],"hasPassword":null})", true,
       R"({"id":"p1","link":null,"roles":["read","write"],"expirationDateTime":null,)"
       R"("hasPassword":null})"},
      {R"({"id":"p1","hasPassword":false,"createdDateTime":"x"})", true, R"("hasPassword":false})"},
      {R"({"id":"p1","roles":null})", false, "expected a sequence"},
      {R"({"id":"p1","roles":["read",null]})", false, "roles[1]: invalid type: null"},
      {R"({"id":"p1","link":{"type":"view"}})", false, "link: missing field `webUrl`"},
      {R"({"id":"p1","hasPassword":"yes"})", false, "expected a boolean"},
      {R"({"link":{"webUrl":"w"}})", false, "missing field `id`"},
      {R"({"id":"p1","id":"p2"})", false, "duplicate field `id`"},
      {R"({"id":"p1","link":["w"]})", false, "invalid type: sequence, expected struct SharingLink"},
  });
  // Numbers do not pass for booleans: 1 is refused where true is expected.
  check_cases<SharingLink>({
      {R"({"webUrl":"w","preventsDownload":true})", true,
       R"({"webUrl":"w","type":null,"scope":null,"preventsDownload":true})"},
      {R"({"webUrl":"w","preventsDownload":1})", false, "expected a boolean"},
  });
}

TEST(GraphModel, UploadBodies) {
  auto session = read_json<UploadSession>(R"({"uploadUrl":"u"})");
  ASSERT_TRUE(session);
  // The equality covers the absent members too: the expiry is an empty text and the range list has
  // no entries.
  EXPECT_EQ(*session, (UploadSession{"u", "", {}}));
  check_faults<UploadSession>({
      {R"({"uploadUrl":"u","expirationDateTime":null})", "expected a string"},
      {R"({"expirationDateTime":"t"})", "missing field `uploadUrl`"},
      {R"({"uploadUrl":"u","nextExpectedRanges":null})", "expected a sequence"},
      {R"(["u"])", "expected struct UploadSession"},
  });
  EXPECT_EQ(*read_json<InProgressBody>("{}"), InProgressBody{});
  // The expiry is not a member of this type and is skipped. The range stays the text "26-";
  // reading does not split it into numbers.
  EXPECT_EQ(
      *read_json<InProgressBody>(R"({"nextExpectedRanges":["26-"],"expirationDateTime":"x"})"),
      (InProgressBody{{"26-"}}));
  check_faults<InProgressBody>({
      {R"({"nextExpectedRanges":[5]})", "expected a string"},
      {R"({"nextExpectedRanges":[],"nextExpectedRanges":[]})",
       "duplicate field `nextExpectedRanges`"},
      {"[[]]", "expected struct InProgressBody"},
  });
}

TEST(GraphModel, ErrorBodies) {
  // An empty `error` object is accepted and equals a default-built response, so code that uses
  // `code` or `message` has to cope with both being absent. The unknown key beside `error` leaves
  // nothing behind.
  auto empty = read_json<GraphApiErrorResponse>(R"({"error":{},"error_description":"x"})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, GraphApiErrorResponse{});

  // Mixes null, declared, differently cased and repeated unknown keys at two levels, to show which
  // land in fields and which in `extra`.
  auto mixed = read_json<GraphApiErrorResponse>(
      R"({"error":{"code":null,"message":"m","Code":"c","more":[1,2],"more":"last",)"
      R"("innerError":{"date":"d","Date":"D","request-id":null}}})");
  ASSERT_TRUE(mixed) << mixed.error().text();
  const GraphApiError& e = mixed->error;
  // The null leaves `code` empty, and the value of `Code` does not fill it.
  EXPECT_FALSE(e.code);
  EXPECT_EQ(e.message, "m");
  // Two entries from three unknown members: `more` occurs twice and its later value replaces the
  // array.
  ASSERT_EQ(e.extra.size(), 2u);
  EXPECT_EQ(e.extra.at("Code").tree(), "c");
  EXPECT_EQ(e.extra.at("more").tree(), "last");
  ASSERT_TRUE(e.inner_error);
  EXPECT_EQ(e.inner_error->date, "d");
  EXPECT_FALSE(e.inner_error->request_id);
  // The inner error gathers its own leftovers, apart from those of the error around it.
  EXPECT_EQ(e.inner_error->extra.at("Date").tree(), "D");

  auto null_inner = read_json<GraphApiErrorResponse>(R"({"error":{"innerError":null}})");
  ASSERT_TRUE(null_inner);
  EXPECT_FALSE(null_inner->error.inner_error);

  // The two bodies with 200 brackets fail for different reasons. At the top level the first
  // bracket already has the wrong type, so depth does not matter. Under the unknown key `deep` the
  // value has to be parsed to be kept in `extra`, and there it runs into the nesting limit. A
  // syntax error inside an unknown key is likewise reported with its path, `error.x`.
  check_faults<GraphApiErrorResponse>({
      {"{}", "missing field `error`"},
      {R"({"error":null})", "invalid type: null, expected struct GraphApiError"},
      {R"({"error":"x"})", "expected struct GraphApiError"},
      {R"({"error":[]})", "invalid type: sequence, expected struct GraphApiError"},
      {R"([{"code":"c"}])", "invalid type: sequence, expected struct GraphApiErrorResponse"},
      {R"({"error":{"code":5}})", "expected a string"},
      {R"({"error":{"message":"a","message":"a"}})", "duplicate field `message`"},
      {R"({"error":{},"error":{}})", "duplicate field `error`"},
      {R"({"error":{"innerError":[]}})", "expected struct GraphApiInnerError"},
      {R"({"error":{"x":[1,}]}})", "error.x"},
      {R"({"error":{}}})", "trailing characters"},
      {std::string(200, '[') + std::string(200, ']'), "expected struct GraphApiErrorResponse"},
      {R"({"error":{"deep":)" + std::string(200, '[') + std::string(200, ']') + "}}",
       "recursion limit exceeded"},
  });
}

TEST(GraphModel, CollectionsAndSearchViews) {
  auto page = read_json<CollectionResponse<DriveItem>>(R"({"value":[]})");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->context, "");
  EXPECT_FALSE(page->next_link);
  EXPECT_FALSE(read_json<CollectionResponse<DriveItem>>(R"({"value":[],"@odata.nextLink":null})")
                   ->next_link);
  // `value` is required, so a reply without it is not mistaken for an empty page. In
  // `[{},{"name":1},{}]` the empty items read, and the error names `value[1].name`.
  check_faults<CollectionResponse<DriveItem>>({
      {R"({"@odata.context":"c"})", "missing field `value`"},
      {R"({"value":null})", "expected a sequence"},
      {R"({"value":[],"@odata.context":null})", "expected a string"},
      {R"({"value":[],"value":[]})", "duplicate field `value`"},
      {R"({"value":[{},{"name":1},{}]})", "value[1].name"},
      {"[[]]", "invalid type: sequence, expected struct CollectionResponse"},
  });
  check_faults<CollectionResponse<DriveItemVersion>>({
      {R"({"value":[{"id":"1"}]})", "missing field `lastModifiedBy`"},
  });

  // For sites a missing `value` means no results, unlike in the page type above; null is still
  // refused.
  EXPECT_TRUE(read_json<SitesCollectionResponse>("{}")->value.empty());
  check_faults<SitesCollectionResponse>({
      {R"({"value":null})", "expected a sequence"},
      {R"({"value":[{"name":"n"}]})", "missing field `id`"},
  });

  // An entry without `hitsContainers` is kept as an entry with an empty list, so its presence says
  // nothing about hits.
  EXPECT_EQ(*read_json<SearchEnvelope>(R"({"value":[{}]})"),
            (SearchEnvelope{{SearchResponseItem{}}}));
  // The error path runs through each level down to the field, which is what makes a fault in a
  // nested reply traceable.
  check_faults<SearchEnvelope>({
      {R"({"value":[{"hitsContainers":null}]})", "expected a sequence"},
      {R"({"value":[{"hitsContainers":[{"hits":[{"resource":{"size":"1"}}]}]}]})",
       "value[0].hitsContainers[0].hits[0].resource.size"},
      {R"({"value":[{"hitsContainers":[{"hits":[{"resource":[]}]}]}]})", "struct DriveItem"},
  });

  // Takes the number as text, so that values no C++ integer can hold can be put in the body. The
  // hit holds a key foreign to DriveItem and is ignored by the totals view.
  auto totals = [](std::string_view total) {
    return R"({"value":[{"hitsContainers":[{"hits":[{"x":1}],"total":)" + std::string(total) +
           "}]}]}";
  };
  // The largest unsigned 64-bit value, 2^64 - 1, reads without loss.
  EXPECT_EQ(read_json<Envelope>(totals("18446744073709551615"))->value[0].hits_containers[0].total,
            UINT64_MAX);
  // A container without `total` counts as 0.
  EXPECT_EQ(read_json<Envelope>(R"({"value":[{"hitsContainers":[{}]}]})")
                ->value[0]
                .hits_containers[0]
                .total,
            0u);
  // -1 is an integer out of range and fails as an invalid value. 18446744073709551616, which is
  // 2^64, fits no 64-bit integer and fails as an invalid type, as do 3.5 and 1e2.
  check_faults<Envelope>({
      {totals("-1"), "invalid value: integer `-1`, expected u64"},
      {totals("3.5"), "invalid type: floating point `3.5`"},
      {totals("1e2"), "invalid type"},
      {totals("18446744073709551616"), "invalid type"},
      {totals("null"), "invalid type: null"},
      {R"({"value":[{"hitsContainers":[{"total":1,"total":1}]}]})", "duplicate field `total`"},
  });
}

// Realistic replies: each reads, and what is written back reads to the same value.
TEST(GraphModel, FixtureRoundTrips) {
  auto page = read_json<CollectionResponse<DriveItem>>(fixture("folder_page.json"));
  ASSERT_TRUE(page) << page.error().text();
  ASSERT_EQ(page->value.size(), 2u);
  EXPECT_THAT(page->context, HasSubstr("/children"));
  EXPECT_THAT(*page->next_link, HasSubstr("$skiptoken="));
  const DriveItem& folder = page->value[0];
  EXPECT_EQ(folder.folder->child_count, 12);
  EXPECT_EQ(folder.size, 5012384);
  EXPECT_EQ(folder.created_by.user.display_name, "Megan Bowen");
  EXPECT_EQ(folder.parent_reference.drive_type, "documentLibrary");
  const DriveItem& file = page->value[1];
  EXPECT_EQ(file.name, "業務委託契約書（ドラフト）.docx");
  EXPECT_EQ(file.file->hashes->quick_xor_hash, "2fFGc0vkWzkGr9p1yZ0KjZ5ZRMA=");
  EXPECT_THAT(*file.download_url, HasSubstr("tempauth=eyJ0eXAiOiJKV1Q\"x"));
  EXPECT_EQ(file.shared.scope, "organization");
  // Builds the array by hand, relying on write_json to append. The comma goes in once `items` is
  // longer than the opening bracket, that is, before each item but the first.
  std::string items = "[";
  for (const DriveItem& item : page->value) {
    if (items.size() > 1) items += ',';
    base::json::write_json(items, item);
  }
  items += ']';
  EXPECT_EQ(*read_json<std::vector<DriveItem>>(items), page->value);
  // The writer's output is JSON that an independent parser takes, keys in declaration order.
  auto tree = nlohmann::ordered_json::parse(items);
  // ordered_json keeps the keys as they stand in the text. The plain json type sorts them and
  // would put "@microsoft.graph.downloadUrl" first, whatever the writer did.
  EXPECT_EQ(tree[1].begin().key(), "id");
  // All 17 keys are there, because absent optionals are written as null instead of being left out.
  EXPECT_EQ(tree[1].size(), 17u);

  auto versions = read_json<CollectionResponse<DriveItemVersion>>(fixture("versions.json"));
  ASSERT_TRUE(versions) << versions.error().text();
  ASSERT_EQ(versions->value.size(), 2u);
  // No link marks the last page; an optional keeps that apart from an empty text.
  EXPECT_FALSE(versions->next_link);
  EXPECT_FALSE(versions->value[1].download_url);
  for (const DriveItemVersion& v : versions->value) {
    EXPECT_EQ(*read_json<DriveItemVersion>(written(v)), v);
  }

  auto sites = read_json<SitesCollectionResponse>(fixture("site_search.json"));
  ASSERT_TRUE(sites) << sites.error().text();
  ASSERT_EQ(sites->value.size(), 2u);
  EXPECT_EQ(sites->value[0].display_name, "Legal \"法務\" Team");
  EXPECT_FALSE(sites->value[1].description);
  for (const Site& s : sites->value) EXPECT_EQ(*read_json<Site>(written(s)), s);

  auto permission = read_json<Permission>(fixture("create_link.json"));
  ASSERT_TRUE(permission) << permission.error().text();
  // Compares the full text, so anything in the reply that these types do not declare must be gone
  // from it.
  EXPECT_EQ(written(*permission),
            R"({"id":"123ABC","link":{"webUrl":"https://contoso.sharepoint.com/:w:/s/Legal/)"
            R"(EaHgJ1p5o4FOjsGyJ8rSVBIBk3wCCIk0-V6WD3ReVo8VXA","type":"edit",)"
            R"("scope":"organization","preventsDownload":false},"roles":["write"],)"
            R"("expirationDateTime":"2026-04-01T00:00:00Z","hasPassword":true})");

  auto session = read_json<UploadSession>(fixture("upload_session.json"));
  ASSERT_TRUE(session) << session.error().text();
  // The fraction of a second survives because date-times are carried as text.
  EXPECT_EQ(session->expiration_date_time, "2026-03-07T10:30:00.123Z");
  EXPECT_EQ(session->next_expected_ranges, std::vector<std::string>{"0-"});
  auto chunk = read_json<InProgressBody>(fixture("chunk_202.json"));
  ASSERT_TRUE(chunk) << chunk.error().text();
  // Both an open range and a closed one are kept in the order given.
  EXPECT_EQ(chunk->next_expected_ranges,
            (std::vector<std::string>{"26214400-", "52428800-78643199"}));

  // One reply is read twice, through the hits types and through the totals types. Each skips what
  // the other takes, so both have to accept the same text.
  std::string query = fixture("search_query.json");
  auto hits = read_json<SearchEnvelope>(query);
  ASSERT_TRUE(hits) << hits.error().text();
  const auto& containers = hits->value.at(0).hits_containers;
  ASSERT_EQ(containers.size(), 2u);
  EXPECT_EQ(containers[0].hits[0].resource->name, "NDA.docx");
  EXPECT_EQ(containers[0].hits[0].resource->search_result->on_click_telemetry_url,
            "https://www.office.com/search/click?x=1");
  // A hit without an item stays in the list with an empty resource, so callers must check before
  // using it.
  EXPECT_FALSE(containers[0].hits[1].resource);
  EXPECT_FALSE(containers[1].hits[0].resource);
  EXPECT_FALSE(containers[1].hits[1].resource->file->hashes);
  auto totals = read_json<Envelope>(query);
  ASSERT_TRUE(totals) << totals.error().text();
  EXPECT_EQ(totals->value.at(0).hits_containers.at(0).total, 2u);
  // The second container has two hits but reports the largest total: the totals view passes on the
  // number in the reply and does not count hits.
  EXPECT_EQ(totals->value.at(0).hits_containers.at(1).total, UINT64_MAX);

  auto error = read_json<GraphApiErrorResponse>(fixture("error_body.json"));
  ASSERT_TRUE(error) << error.error().text();
  EXPECT_EQ(error->error.code, "itemNotFound");
  EXPECT_EQ(error->error.inner_error->request_id, "b2f5c9a1-1d3e-4c7a-9f10-8e6d5c4b3a21");
  // The spelling with capitals is kept beside the declared `request-id` and does not overwrite it.
  EXPECT_EQ(error->error.inner_error->extra.at("Request-Id").tree(), "case counts");
  EXPECT_EQ(error->error.extra.at("details").tree()[0]["target"], "id");
  // Values in `extra` keep their full structure, so nested arrays and fractions can still be
  // reached through tree().
  EXPECT_EQ(error->error.extra.at("innerError2").tree()["depth"]["deeper"][1], 2.5);
  EXPECT_EQ(error->error.extra.size(), 2u);
}

}  // namespace
}  // namespace sharepoint
