/*
 * Reads JSON bodies into the Box client's records and checks the outcome to the letter, down to
 * the wording and column of errors. Most tests are tables: check() runs each row through
 * outcome(), which reads the body from text, compares that result with the one taken from a parsed
 * tree, and returns either the rewritten record or the error. Longer sample bodies go through
 * round_trip(), which reads, writes and reads again. Other tests cover what tables cannot show:
 * differences between the two ways of reading, number kinds in free values, and the quoting of
 * strings inside error messages. The tests share only constant strings, so they can run in any
 * order.
 */
#include "cloud/box_client/box_model.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/debug_text.hpp"

namespace cloud::box_client {
namespace {

// The value road against the text road on one body: where the body parses and repeats no key,
// a model record reads equal on both, or fails with the same message without its position.
template <class T>
void check_parity(std::string_view body, const base::expected<T, base::json::Error>& text) {
  // The typed null pointer only selects the record description of T. This test comes before the
  // parse, so bodies for records without an extra slot, among them those nested a million levels
  // deep, take the text road alone.
  if (record_of(static_cast<const T*>(nullptr)).extra == nullptr) return;  // no array form
  auto tree = base::json::read_json<Value>(body, base::json::Forms::kDebug);
  // A body with a syntax error gives no tree to compare, so its message and position are checked
  // only by the table row.
  if (!tree) return;
  // The text road refuses a repeated member, while the tree has already kept the last value, so
  // the two results differ by design; ValueRoadDivergences pins that case. A repeated unlisted key
  // raises no such error and is still compared.
  if (!text && text.error().message.starts_with("duplicate field")) return;
  // The value road visits members in key order, the text road in body order. A row with two wrong
  // members can therefore report a different one on each road and fail here: with
  // {"type":5,"id":7} the tree complains of the 7. Give a table row a single error, unless both
  // roads meet the same one first.
  auto value = base::json::take_json<T>(tree->tree());
  if (text) {
    // ASSERT_TRUE leaves the function with a plain return, which is why this check is a void
    // function apart from outcome(), which returns a string. A failure here ends only this
    // comparison, and the caller carries on with its row.
    ASSERT_TRUE(value) << body << "\n" << value.error().text();
    EXPECT_EQ(*value, *text) << body;
  } else {
    ASSERT_FALSE(value) << body;
    EXPECT_EQ(value.error().text(), text.error().message) << body;
  }
}

// A read's outcome: the record written back compactly, or the error's text.
template <class T>
std::string outcome(std::string_view body) {
  auto r = read_body<T>(body);
  // The comparison sits here so that each table row tests both roads without asking for it. Its
  // failures are reported by its own assertions and do not change the returned string.
  check_parity<T>(body, r);
  if (!r) return "error: " + r.error().text();
  std::string out;
  write_record(out, *r);
  return out;
}

using Run = std::string (*)(std::string_view);

// The function pointer hides the record type, so one table can mix rows for different records.
// Body and want own their text, because many rows join theirs from nest(), item() or pieces shared
// within a test.
struct Case {
  Run run;
  std::string body;
  std::string want;  // the record as written back, or "error: " and the text
};

void check(const std::vector<Case>& cases) {
  // EXPECT_EQ lets the remaining rows run after a failure, and the body printed with it tells
  // which row failed. For the deepest rows that print is long: nest(1000000) alone is two million
  // characters.
  for (const Case& c : cases) EXPECT_EQ(c.run(c.body), c.want) << c.body;
}

// The innermost level is an empty array: nest(2) gives [[]]. An object around it adds one more
// level to the depth a reader counts.
std::string nest(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each of these constants is the address of one outcome() instance, all with the signature of Run.
// The first column of a row thus chooses the record type that the body is read as.
constexpr auto kWatermark = &outcome<WatermarkInfo>;
constexpr auto kMini = &outcome<BoxMiniItemEntry>;
constexpr auto kPage = &outcome<BoxFolderItemsPage>;
constexpr auto kError = &outcome<BoxApiErrorResponse>;
constexpr auto kItem = &outcome<BoxItemEntry>;
constexpr auto kUser = &outcome<BoxUser>;
constexpr auto kVersions = &outcome<BoxFileVersionsPage>;
constexpr auto kSearch = &outcome<BoxSearchItemsPage>;
constexpr auto kEntryDto = &outcome<RepresentationEntryDto>;
constexpr auto kInfoDto = &outcome<RepresentationInfoDto>;
constexpr auto kEnvelope = &outcome<RepresentationsEnvelope>;
constexpr auto kFileReps = &outcome<FileRepresentationsResponse>;
constexpr auto kEntry = &outcome<RepresentationEntry>;
constexpr auto kLink = &outcome<SharedLink>;
constexpr auto kPerms = &outcome<BoxPermissions>;
constexpr auto kScope = &outcome<ScopeRestriction>;

// The text is 64 bytes long and item() inserts it three times, so a change of one byte here moves
// the expected columns of the rows built on item() by three.
const std::string kUserJson = R"({"type":"user","id":"11","name":"佐藤","login":"s@example.jp"})";
const std::string kUserOut = R"({"id":"11","type":"user","name":"佐藤","login":"s@example.jp"})";

// The required members of a full item, to which a row adds its own.
std::string item(std::string_view more) {
  // Columns in errors count UTF-8 bytes, so the three characters before ".docx" count as nine. Up
  // to and including "active" the body has 338 bytes and the joining comma is byte 339. An added
  // "size":-1 then ends at 339 + 7 + 2 = 348, the column its row expects. Editing any text here
  // means recomputing those columns.
  std::string body =
      R"({"id":"5","type":"file","name":"契約書.docx","created_at":"c","modified_at":"m",)";
  body += R"("created_by":)" + kUserJson + R"(,"modified_by":)" + kUserJson + R"(,"owned_by":)" +
          kUserJson + R"(,"item_status":"active")";
  // The comma is added only when there is something to follow it. With an empty argument the
  // result is the smallest full item that reads without error, which later tests use as a base.
  if (!more.empty()) body.append(",").append(more);
  return body + "}";
}

// The column tells how far the reader had got. A wrong scalar is reported at its last byte: in
// {"is_watermarked": "yes"} the closing quote is byte 24. A missing member is reported at the
// closing brace, and a repeated one at the end of its second key, byte 39 in the row here. An
// array where an object belongs is refused before its bracket is consumed, hence column 0 for
// [true].
TEST(BoxModel, PositionsAndMessagesOfTheReadingRules) {
  // The last two rows bracket the depth limit. The outer object is a level itself, so nest(126)
  // makes 127 levels and passes, while nest(127) makes 128 and fails. The text before the arrays
  // takes 27 bytes, so the 127th bracket, the one refused, is byte 27 + 127 = 154.
  check({
      {kWatermark, "", "error: EOF while parsing a value at line 1 column 0"},
      {kWatermark, "   ", "error: EOF while parsing a value at line 1 column 3"},
      {kWatermark, "{}", "error: missing field `is_watermarked` at line 1 column 2"},
      {kWatermark, R"({"is_watermarked":true,"is_watermarked":false})",
       "error: duplicate field `is_watermarked` at line 1 column 39"},
      {kWatermark, R"({"is_watermarked": "yes"})",
       "error: invalid type: string \"yes\", expected a boolean at line 1 column 24"},
      {kWatermark, R"({"is_watermarked":null})",
       "error: invalid type: null, expected a boolean at line 1 column 22"},
      {kWatermark, "[true]",
       "error: invalid type: sequence, expected struct WatermarkInfo at line 1 column 0"},
      {kWatermark, R"({"is_watermarked":true} x)",
       "error: trailing characters at line 1 column 25"},
      {kWatermark, R"({"is_watermarked":true,})", "error: trailing comma at line 1 column 24"},
      {kWatermark, "{\n\"is_watermarked\": 1\n}",
       "error: invalid type: integer `1`, expected a boolean at line 2 column 19"},
      {kWatermark, "\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
      {kWatermark, "{\"is_watermarked\":true}\r\n\t ", R"({"is_watermarked":true})"},
      // Keys match exactly, escapes resolved; another letter case is an unlisted key.
      {kWatermark, R"({"Is_watermarked":true})",
       "error: missing field `is_watermarked` at line 1 column 23"},
      {kWatermark, R"({"is_w\u0061termarked":false,"ID":1})", R"({"is_watermarked":false,"ID":1})"},
      // Unlisted keys: null kept, objects in key order, a repeated key keeps its last value.
      {kWatermark, R"({"is_watermarked":true,"a":1,"a":2,"n":null,"o":{"b":1,"a":[1.0,-5]}})",
       R"({"is_watermarked":true,"a":2,"n":null,"o":{"a":[1.0,-5],"b":1}})"},
      {kWatermark, R"({"is_watermarked":true,"x":)" + nest(126) + "}",
       R"({"is_watermarked":true,"x":)" + nest(126) + "}"},
      {kWatermark, R"({"is_watermarked":true,"x":)" + nest(127) + "}",
       "error: recursion limit exceeded at line 1 column 154"},
  });
}

// Two messages are told apart by the kind of the number, not by its size alone. An integer outside
// the range is an invalid value, as -1 is for u64 or 65536 for u16. A number held as floating
// point is an invalid type even when it is whole, as 1.0 is. The literals -0 and
// 18446744073709551616, one above the u64 maximum, fall on the floating point side too.
TEST(BoxModel, UnsignedKindsAndFoundDescriptions) {
  // The literal goes into the body unquoted, so a row can test spellings that a number type would
  // lose, such as -0, 1.0 or 1e16. It starts after byte 346, so the column is 346 plus its length:
  // 366 for the twenty digits of 18446744073709551616.
  auto size = [](std::string_view v) { return item(R"("size":)" + std::string(v)); };
  const std::string at = " at line 1 column ";
  check({
      {kMini, R"({"id":"1","type":"file","name":"a","size":18446744073709551615})",
       R"({"id":"1","type":"file","etag":null,"sequence_id":null,"name":"a","sha1":null,)"
       R"("file_version":null,"size":18446744073709551615})"},
      {kItem, size("-1"), "error: invalid value: integer `-1`, expected u64" + at + "348"},
      {kItem, size("1.0"), "error: invalid type: floating point `1.0`, expected u64" + at + "349"},
      {kItem, size("-0"), "error: invalid type: floating point `-0.0`, expected u64" + at + "348"},
      {kItem, size("18446744073709551616"),
       "error: invalid type: floating point `1.8446744073709552e19`, expected u64" + at + "366"},
      {kItem, size("1e16"),
       "error: invalid type: floating point `1e16`, expected u64" + at + "350"},
      {kItem, size("1e-7"),
       "error: invalid type: floating point `1e-7`, expected u64" + at + "350"},
      {kItem, size(R"("5")"), "error: invalid type: string \"5\", expected u64" + at + "349"},
      {kPage, R"({"entries":[],"limit":4294967296})",
       "error: invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {kPage, R"({"entries":[],"limit":10.5})",
       "error: invalid type: floating point `10.5`, expected u32 at line 1 column 26"},
      {kError, R"({"type":"error","status":65536})",
       "error: invalid value: integer `65536`, expected u16 at line 1 column 30"},
      {kError, R"({"type":"error","status":409.5})",
       "error: invalid type: floating point `409.5`, expected u16 at line 1 column 30"},
      // Found strings in their debug form.
      {kWatermark, "{\"is_watermarked\":\"\\u0001\\t\\u0000\\\"\\\\\"}",
       R"(error: invalid type: string "\u{1}\t\0\"\\", expected a boolean at line 1 column 38)"},
  });
}

TEST(BoxModel, RecordFamilies) {
  // The object is left open so that rows can append members and close it themselves. It has 34
  // bytes; appending ,"sequence_id":3 adds 16, and the error for the 3 is expected at column 50.
  const std::string mini = R"({"id":"1","type":"file","name":"a")";
  // This is the written form of mini, also left open. Unset members such as etag appear as null,
  // but an unset size is left out, so a row that sets size must add it to its expected text.
  // Unlisted keys follow the listed members in byte order, which puts "Name" before "description".
  const std::string mini_out =
      R"({"id":"1","type":"file","etag":null,"sequence_id":null,"name":"a","sha1":null,)"
      R"("file_version":null)";
  // Errors in nested records carry the position of the inner record. The file_version without sha1
  // fails at its own closing brace, byte 82, not at the outer one, byte 83. Null and array
  // elements also differ: in {"entries":[null] the null is consumed first and reported at its end,
  // column 16, while the inner array of [[]] is refused unread, leaving column 12.
  check({
      // Compact items and folder pages.
      {kMini, mini + R"(,"etag":null,"size":12,"description":"d","Name":"b"})",
       mini_out + R"(,"size":12,"Name":"b","description":"d"})"},
      {kMini, R"({"type":"file","name":"a"})", "error: missing field `id` at line 1 column 26"},
      {kMini, R"({"id":"1","id":"1"})", "error: duplicate field `id` at line 1 column 14"},
      {kMini, R"({"id":"1","type":"file","name":null})",
       "error: invalid type: null, expected a string at line 1 column 35"},
      {kMini, mini + R"(,"sequence_id":3})",
       "error: invalid type: integer `3`, expected a string at line 1 column 50"},
      {kMini, mini + R"(,"file_version":{"id":"9","type":"file_version"}})",
       "error: missing field `sha1` at line 1 column 82"},
      {kPage, R"({"entries":[],"limit":100})",
       R"({"entries":[],"limit":100,"next_marker":null,"prev_marker":null})"},
      {kPage, R"({"entries":[],"limit":1,"next_marker":"","total_count":3})",
       R"({"entries":[],"limit":1,"next_marker":"","prev_marker":null,"total_count":3})"},
      {kPage, R"({"next_marker":null})", "error: missing field `entries` at line 1 column 20"},
      {kPage, R"({"entries":[null],"limit":1})",
       "error: invalid type: null, expected struct BoxMiniItemEntry at line 1 column 16"},
      {kPage, R"({"entries":[[]],"limit":1})",
       "error: invalid type: sequence, expected struct BoxMiniItemEntry at line 1 column 12"},
      {kPage, "null",
       "error: invalid type: null, expected struct BoxFolderItemsPage at line 1 column 4"},
      {kSearch, R"({"entries":[],"total_count":0,"limit":5,"offset":10})",
       R"({"entries":[],"total_count":0,"limit":5,"offset":10})"},
      {kSearch, R"({"entries":[],"total_count":0,"limit":5})",
       "error: missing field `offset` at line 1 column 40"},
      // Error bodies and scope restrictions.
      {kError, R"({"type":"error","status":409,"code":null,"message":"m","message":"n"})",
       "error: duplicate field `message` at line 1 column 64"},
      {kError, R"({"type":"error","code":5})",
       "error: invalid type: integer `5`, expected a string at line 1 column 24"},
      {kScope, R"({"scope":"s","object":{"id":"1","type":"file"},"x":1})",
       "error: missing field `name` at line 1 column 46"},
      {kScope, R"({"extra":{}})", "error: missing field `scope` at line 1 column 12"},
      {kScope, R"({"scope":"s","object":)" + mini + R"(,"in":1},"out":2})",
       R"({"scope":"s","object":)" + mini_out + R"(,"in":1},"out":2})"},
      // Shared links and permissions.
      {kLink,
       R"({"url":"u","effective_access":"open","effective_permission":"can_download",)"
       R"("is_password_enabled":false,"download_count":0,"preview_count":2,"access":"open",)"
       R"("permissions":{"can_download":null,"x":true}})",
       R"({"url":"u","effective_access":"open","effective_permission":"can_download",)"
       R"("is_password_enabled":false,"download_count":0,"preview_count":2,"download_url":null,)"
       R"("vanity_url":null,"vanity_name":null,"access":"open","unshared_at":null,)"
       R"("permissions":{"can_download":null,"can_preview":null,"can_edit":null,"x":true}})"},
      {kLink,
       R"({"url":"u","effective_access":"open","effective_permission":"p",)"
       R"("is_password_enabled":false,"download_count":0,"preview_count":2,"access":"open",)"
       R"("permissions":null})",
       "error: invalid type: null, expected struct SharedLinkPermissions at line 1 column 163"},
      {kPerms, R"({"can_delete":true,"can_download":true})",
       "error: missing field `can_invite_collaborator` at line 1 column 39"},
      // Representations, model form.
      {kEntry,
       R"({"content":{"url_template":"t"},"info":{"url":"i"},"properties":{"dimensions":"1x1",)"
       R"("paged":"false","thumb":"true"},"representation":"png","priority":1,)"
       R"("status":{"state":"viewable","code":"c"}})",
       R"({"content":{"url_template":"t"},"info":{"url":"i"},"properties":{"dimensions":"1x1",)"
       R"("paged":"false","thumb":"true"},"representation":"png","status":{"state":"viewable",)"
       R"("code":"c"},"priority":1})"},
      {kEntry, R"({"properties":{}})", "error: missing field `dimensions` at line 1 column 16"},
      {kEntry, R"({"properties":{"dimensions":"1","paged":false})",
       "error: invalid type: boolean `false`, expected a string at line 1 column 45"},
      {kEntry, R"({"info":{"url":"i"}})", "error: missing field `content` at line 1 column 20"},
      {kEntry, R"({"content":null})",
       "error: invalid type: null, expected struct RepresentationContent at line 1 column 15"},
      {kEntry, "[]",
       "error: invalid type: sequence, expected struct RepresentationEntry at line 1 column 0"},
      // Representations, transfer form: unknown keys dropped, the array form taken.
      {kEntryDto, R"(["x"])",
       "error: invalid length 1, expected struct RepresentationEntryDto with 4 elements at line 1 "
       "column 5"},
      {kEntryDto, R"(["png",null,{"url":"i"},["ok"]])",
       R"({"representation":"png","content":null,"info":{"url":"i"},"status":{"state":"ok"}})"},
      {kEntryDto, R"({"representation":"png","x":{"y":[1,"\ud800"]}})",
       R"({"representation":"png","content":null,"info":null,"status":null})"},
      {kEntryDto, R"({"representation":"png","x":)" + nest(200) + "}",
       R"({"representation":"png","content":null,"info":null,"status":null})"},
      // A million levels under a dropped key pass or fail by their syntax alone.
      {kEntryDto, R"({"representation":"png","x":)" + nest(1000000) + "}",
       R"({"representation":"png","content":null,"info":null,"status":null})"},
      {kEntryDto, R"({"representation":"png","x":)" + std::string(1000000, '[') + "}",
       "error: expected value at line 1 column 1000029"},
      {kEntryDto, R"({"x":1})", "error: missing field `representation` at line 1 column 7"},
      {kInfoDto, "[]",
       "error: invalid length 0, expected struct RepresentationInfoDto with 1 element at line 1 "
       "column 2"},
      {kInfoDto, "[null, 1]", "error: trailing characters at line 1 column 8"},
      {kInfoDto, R"(["u",])", "error: trailing comma at line 1 column 6"},
      {kEnvelope, "[]", R"({"entries":[]})"},
      {kEnvelope, "{}", R"({"entries":[]})"},
      {kEnvelope, R"({"entries":null})",
       "error: invalid type: null, expected a sequence at line 1 column 15"},
      {kFileReps, R"({"representations":null,"other":[]})", R"({"representations":null})"},
      {kFileReps, "[]",
       "error: invalid length 0, expected struct FileRepresentationsResponse with 1 element at "
       "line 1 column 2"},
      // Users and versions.
      {kUser, R"({"id":"1","type":"user"})",
       R"({"id":"1","type":"user","name":null,"login":null,"avatar_url":null})"},
      {kUser, R"({"id":"1"})", "error: missing field `type` at line 1 column 10"},
      {kVersions,
       R"({"entries":[{"id":"v","type":"file_version"}],"total_count":1,"limit":5000000000,"offset":0})",
       R"({"entries":[{"id":"v","type":"file_version","sha1":null,"name":null,"size":null,)"
       R"("created_at":null,"modified_at":null,"modified_by":null,"trashed_at":null,)"
       R"("trashed_by":null,"restored_at":null,"restored_by":null,"purged_at":null,)"
       R"("uploader_display_name":null,"version_number":null}],"total_count":1,)"
       R"("limit":5000000000,"offset":0,"order":null})"},
      {kVersions, R"({"entries":[{"id":"v","type":"file_version","version_number":3}]})",
       "error: invalid type: integer `3`, expected a string at line 1 column 62"},
  });
}

// Members are tracked as seen, not judged by their value: a first "sha1":null still makes the
// second one a duplicate. The repeated created_by is refused at the end of its key, byte 339 + 12
// = 351, before its null is looked at.
TEST(BoxModel, FullItemPresenceAndNesting) {
  check({
      {kItem, "{}", "error: missing field `id` at line 1 column 2"},
      {kItem, "[]",
       "error: invalid type: sequence, expected struct BoxItemEntry at line 1 column 0"},
      {kItem, item(R"("sha1":null,"sha1":"x")"),
       "error: duplicate field `sha1` at line 1 column 357"},
      {kItem, item(R"("created_by":null)"),
       "error: duplicate field `created_by` at line 1 column 351"},
      {kItem, item(R"("tags":["a",null])"),
       "error: invalid type: null, expected a string at line 1 column 355"},
      {kItem, item(R"("metadata":[])"),
       "error: invalid type: sequence, expected a map at line 1 column 350"},
      {kItem, item(R"("parent":[])"),
       "error: invalid type: sequence, expected struct BoxMiniItemEntry at line 1 column 348"},
      {kItem,
       item(R"("lock":{"id":"l","type":"lock","created_by":{"id":"1","type":"user","name":"n"}})"),
       "error: missing field `login` at line 1 column 418"},
      {kItem, item(R"("expiring_embed_link":{"access_token":"t","expires_in":-3})"),
       "error: invalid value: integer `-3`, expected u64 at line 1 column 396"},
  });
  // Null and absent read alike for optional members; required members refuse null.
  auto a = read_body<BoxItemEntry>(item(R"("trashed_at":null,"tags":null,"parent":null)"));
  auto b = read_body<BoxItemEntry>(item(""));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // An empty array is kept as a present, empty list, whereas null leaves the member unset. Inside
  // metadata the keys are free, so a repeated "k" is no error and the later 3 replaces the object
  // read before it.
  auto c = read_body<BoxItemEntry>(item(R"("tags":[],"metadata":{"k":{"b":1,"a":2},"k":3})"));
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->tags && c->metadata);
  EXPECT_TRUE(c->tags->empty());
  EXPECT_EQ(c->metadata->at("k").tree(), nlohmann::json(3));
}

// Realistic Box bodies, written by hand from the records' keys.
const std::string kFileItem = R"({
  "type": "file", "id": "1234567890", "sequence_id": "3", "etag": "3", "name": "業務委託契約書.docx",
  "sha1": "85136c79cbf9fe36bb9d05d0639c70c265c18d37", "description": "",
  "file_version": {"type": "file_version", "id": "987", "sha1": "85136c79cbf9fe36bb9d05d0639c70c265c18d37"},
  "size": 629644, "path_collection": {"total_count": 1, "entries": [
    {"type": "folder", "id": "0", "sequence_id": null, "etag": null, "name": "All Files"}]},
  "created_at": "2024-04-01T09:00:00+09:00", "modified_at": "2024-04-02T10:30:00+09:00",
  "trashed_at": null, "purged_at": null,
  "content_created_at": "2024-04-01T09:00:00+09:00", "content_modified_at": "2024-04-02T10:30:00+09:00",
  "created_by": {"type": "user", "id": "11", "name": "佐藤 花子", "login": "hanako@example.jp"},
  "modified_by": {"type": "user", "id": "11", "name": "佐藤 花子", "login": "hanako@example.jp"},
  "owned_by": {"type": "user", "id": "12", "name": "法務部", "login": "legal@example.jp"},
  "shared_link": {"url": "https://app.box.example/s/abc", "download_url": null, "vanity_url": null,
    "vanity_name": null, "effective_access": "company", "effective_permission": "can_preview",
    "is_password_enabled": false, "unshared_at": null, "download_count": 0, "preview_count": 4,
    "access": "company", "permissions": {"can_download": false, "can_preview": true, "can_edit": false}},
  "parent": {"type": "folder", "id": "0", "sequence_id": null, "etag": null, "name": "All Files"},
  "item_status": "active", "version_number": "2", "comment_count": 1,
  "permissions": {"can_delete": true, "can_download": true, "can_invite_collaborator": true,
    "can_rename": true, "can_set_share_access": true, "can_share": true, "can_annotate": true,
    "can_comment": true, "can_preview": true, "can_upload": true, "can_view_annotations_all": true,
    "can_view_annotations_self": true},
  "tags": ["契約", "NDA"],
  "lock": {"type": "lock", "id": "55", "created_by": {"type": "user", "id": "11", "name": "佐藤 花子",
    "login": "hanako@example.jp"}, "created_at": "2024-04-02T10:00:00+09:00",
    "expired_at": "2024-04-09T10:00:00+09:00", "is_download_prevented": false, "app_type": "office_wopi"},
  "extension": "docx", "is_package": false,
  "expiring_embed_link": {"access_token": "T", "expires_in": 3600, "token_type": "bearer",
    "restricted_to": [{"scope": "base_preview", "object": {"type": "file", "id": "1234567890",
      "name": "業務委託契約書.docx", "etag": "3"}}], "url": "https://app.box.example/preview"},
  "watermark_info": {"is_watermarked": false},
  "is_accessible_via_shared_link": true, "allowed_invitee_roles": ["editor", "viewer"],
  "is_externally_owned": false, "has_collaborations": true,
  "metadata": {"enterprise_1": {"contract": {"$type": "contract-1", "party": "甲社", "value": 1.5e20}}},
  "expires_at": null,
  "representations": {"entries": [{"content": {"url_template": "https://dl.box.example/{+asset_path}"},
    "info": {"url": "https://api.box.example/2.0/internal_files/1/versions/2/representations/pdf"},
    "properties": {"dimensions": "2048x2048", "paged": "true", "thumb": "false"},
    "representation": "pdf", "status": {"state": "success"}}]},
  "classification": {"name": "Confidential", "definition": "社外秘", "color": "#FF0000"},
  "uploader_display_name": "佐藤 花子", "disposition_at": null,
  "shared_link_permission_options": ["can_preview"], "is_associated_with_app_item": false,
  "content_hash": {"b": -7, "a": 0.1}
})";

// The second entry has a size of 0. The round trip shows that zero is kept apart from an unset
// size: if the writer left it out, the second read would give a different record.
const std::string kFolderListing = R"({"total_count": 2, "entries": [
  {"type": "folder", "id": "100", "sequence_id": "1", "etag": "1", "name": "第1章",
   "path_collection": {"total_count": 1, "entries": [{"id": "0", "name": "All Files"}]}},
  {"type": "file", "id": "101", "etag": "4", "name": "覚書.pdf", "sha1": "ab",
   "file_version": {"type": "file_version", "id": "7", "sha1": "ab"}, "size": 0,
   "modified_at": "2024-05-01T00:00:00Z", "description": "note"}],
  "offset": 0, "limit": 100, "next_marker": null, "order": [{"by": "type", "direction": "ASC"}]})";

const std::string kConflict = R"({"type": "error", "status": 409, "code": "item_name_in_use",
  "help_url": "https://developer.box.example/guides/errors",
  "message": "Item with the same name already exists", "request_id": "abc",
  "context_info": {"conflicts": {"type": "file", "id": "12345", "name": "契約書.docx",
    "file_version": {"type": "file_version", "id": "9", "sha1": "cd"}}}})";

// The first entry fills the version's members, many with null, and the second has only the two
// required ones. Writing adds nulls to the second, so the text grows, but null and absent read
// alike and the records stay equal.
const std::string kVersionPage = R"({"total_count": 2, "entries": [
  {"type": "file_version", "id": "9", "sha1": "cd", "name": "契約書.docx", "size": 100,
   "created_at": "2024-01-01T00:00:00Z", "modified_at": "2024-01-02T00:00:00Z",
   "modified_by": {"type": "user", "id": "11", "name": "佐藤", "login": "s@example.jp"},
   "trashed_at": null, "trashed_by": null, "restored_at": null, "restored_by": null,
   "purged_at": null, "uploader_display_name": "佐藤", "version_number": "1"},
  {"type": "file_version", "id": "10"}],
  "limit": 1000, "offset": 0, "order": {"by": "created_at", "direction": "DESC"}})";

const std::string kSearchPage = R"({"total_count": 1, "limit": 30, "offset": 0, "entries": [
  {"type": "file", "id": "5", "name": "秘密保持契約.docx", "size": 3}], "type": "search_results_items"})";

// This body is read in the transfer form, which drops unlisted keys, so the first writing is
// shorter than the body. The entry's members also stand in another order than the writer uses.
const std::string kRepresentations = R"({"representations": {"entries": [
  {"representation": "extracted_text", "properties": {}, "info": {"url": "https://api.box.example/i"},
   "content": {"url_template": "https://dl.box.example/{+asset_path}"}, "status": {"state": "pending"}}]},
  "etag": "3", "id": "5", "type": "file"})";

const std::string kMe =
    R"({"type": "user", "id": "11", "name": "佐藤 花子", "login": "hanako@example.jp",
  "avatar_url": null, "language": "ja", "timezone": "Asia/Tokyo", "space_used": 12345})";

// Reading, writing and reading again gives an equal record; writing twice gives equal bytes.
template <class T>
void round_trip(const std::string& body) {
  // The body is not compared with the written text, because member order, spacing and added nulls
  // may differ. The comparison starts with the first record, and the text written from it becomes
  // the reference.
  auto first = read_body<T>(body);
  ASSERT_TRUE(first) << first.error().text();
  std::string out;
  write_record(out, *first);
  auto second = read_body<T>(out);
  ASSERT_TRUE(second) << second.error().text() << "\n" << out;
  EXPECT_EQ(*second, *first);
  std::string again;
  write_record(again, *second);
  // Equal bytes on the second writing show that the written form is stable: reading it back and
  // writing it again changes neither order nor number spelling.
  EXPECT_EQ(again, out);
}

TEST(BoxModel, RealisticBodiesRoundTrip) {
  round_trip<BoxItemEntry>(kFileItem);
  round_trip<BoxFolderItemsPage>(kFolderListing);
  round_trip<BoxApiErrorResponse>(kConflict);
  round_trip<BoxFileVersionsPage>(kVersionPage);
  round_trip<BoxSearchItemsPage>(kSearchPage);
  round_trip<FileRepresentationsResponse>(kRepresentations);
  round_trip<BoxUser>(kMe);
  // round_trip() does not go through outcome(), so the comparison of both roads has to be called
  // for the large item explicitly.
  check_parity<BoxItemEntry>(kFileItem, read_body<BoxItemEntry>(kFileItem));

  // The round trip compares records only with each other, so some values are checked here against
  // the body itself. The local name hides the item() helper for the rest of this test.
  auto item = read_body<BoxItemEntry>(kFileItem);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->lock->created_by.name, "佐藤 花子");
  EXPECT_EQ(item->expiring_embed_link->restricted_to.at(0).object.etag, "3");
  // The one unlisted key of kFileItem is content_hash. Adding another unlisted key to that body,
  // or making this one a listed member, changes the count.
  EXPECT_EQ(item->extra.size(), 1u);
  auto conflict = read_body<BoxApiErrorResponse>(kConflict);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->status, 409);
  // Keys without a member of their own are kept whole as free values, so nested data such as the
  // conflicting file's id is reached through the tree.
  EXPECT_EQ(conflict->extra.at("context_info").tree()["conflicts"]["id"], "12345");
  auto reps = read_body<FileRepresentationsResponse>(kRepresentations);
  ASSERT_TRUE(reps);
  EXPECT_EQ(reps->representations->entries.at(0).status->state, "pending");
}

TEST(BoxModel, WritersNullAndOmitRules) {
  std::string out;
  BoxMiniItemEntry mini;
  mini.id = "1";
  mini.type = "file";
  mini.name = "a\"\\\t\x01 契約";
  // A size set to zero is written; only an unset one is left out.
  mini.size = 0;
  mini.extra.emplace("description", Value(nlohmann::json("d")));
  write_record(out, mini);
  EXPECT_EQ(out,
            R"({"id":"1","type":"file","etag":null,"sequence_id":null,"name":"a\"\\\t\u0001 契約",)"
            R"("sha1":null,"file_version":null,"size":0,"description":"d"})");

  out.clear();
  // Only the required members are set. The unset ones are written as null, size included, although
  // the compact item leaves an unset size out: the rule belongs to the record, not to the member's
  // name.
  BoxFileVersionFull version;
  version.id = "9";
  version.type = "file_version";
  write_record(out, version);
  EXPECT_EQ(out, R"({"id":"9","type":"file_version","sha1":null,"name":null,"size":null,)"
                 R"("created_at":null,"modified_at":null,"modified_by":null,"trashed_at":null,)"
                 R"("trashed_by":null,"restored_at":null,"restored_by":null,"purged_at":null,)"
                 R"("uploader_display_name":null,"version_number":null})");

  // Free values: doubles stay doubles, object members in key order.
  out.clear();
  // The five unlisted keys come back sorted after the listed member: big, d, n, o, tiny. The 1.0
  // must not shrink to 1, since reading it back would then give an integer.
  auto w = read_body<WatermarkInfo>(
      R"({"is_watermarked":true,"d":1.0,"n":-5,"big":1e300,"tiny":1e-7,"o":{"b":1,"a":2}})");
  ASSERT_TRUE(w);
  write_record(out, *w);
  EXPECT_EQ(out,
            R"({"is_watermarked":true,"big":1e300,"d":1.0,"n":-5,"o":{"a":2,"b":1},"tiny":1e-7})");

  // The error body a client builds itself when an answer does not read.
  BoxApiErrorResponse fallback{"error", 503, "", "", {}};
  out.clear();
  // Empty strings are written as "" and not as null, and an empty extra adds nothing after
  // message.
  write_record(out, fallback);
  EXPECT_EQ(out, R"({"type":"error","status":503,"code":"","message":""})");
}

// On valid JSON without repeated keys the free values are nlohmann's trees, number kinds included.
TEST(BoxModel, FreeValuesMatchNlohmann) {
  // The short bodies are wrapped in std::string because the elements of a braced list in a
  // range-for must share one type. They hold integers just outside the 64-bit ranges,
  // 18446744073709551616 and -9223372036854775809, and a surrogate pair that must join into one
  // character.
  for (const std::string& body :
       {kFileItem, kFolderListing, kConflict, kVersionPage, kMe,
        std::string(R"({"is_watermarked":true,"x":[-0,0,-1,1.0,1e400]})"),
        std::string(R"({"is_watermarked":true,"x":18446744073709551616})"),
        std::string(R"({"is_watermarked":true,"x":-9223372036854775809})"),
        std::string(R"({"is_watermarked":true,"x":"\ud83d\ude00\u00e9"})")}) {
    auto r = base::json::read_json<base::json::Value>(body);
    bool ok = static_cast<bool>(r);
    // The last argument turns exceptions off, so a refused body gives a discarded value instead of
    // ending the test by a throw.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!ok) {
      // Only what nlohmann takes beyond a double's range may differ.
      EXPECT_NE(body.find("1e400"), std::string::npos) << body;
      continue;
    }
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(r->tree(), parsed) << body;
    // nlohmann's equality treats 1 and 1.0 as equal, so comparing the trees does not prove that
    // the number kinds match. The dumped texts do differ, as 1 against 1.0.
    EXPECT_EQ(r->tree().dump(), parsed.dump()) << body;
  }
}

// The value road of uploads: what it reads differently from the text road, by construction.
TEST(BoxModel, ValueRoadDivergences) {
  // The pointer argument is never read; its type alone tells the template which record to build,
  // so callers pass a typed null. Both returns must yield std::string, since the return type is
  // deduced.
  auto take = []<class T>(std::string_view body, T*) {
    auto tree = base::json::read_json<Value>(body, base::json::Forms::kDebug);
    // The lambda returns a value, so ASSERT_TRUE cannot be used in it. The tree is used right
    // after this line, so a row's body must be one that parses.
    EXPECT_TRUE(tree) << body;
    auto r = base::json::take_json<T>(tree->tree());
    if (!r) return "error: " + r.error().text();
    std::string out;
    write_record(out, *r);
    return out;
  };
  // This closes the written form of a compact item in which sha1, file_version and size are unset.
  const std::string mini_tail = R"(,"sha1":null,"file_version":null})";
  // The results are computed while the array is built, before the first comparison. For
  // {"etag":5,"size":-1} the order of reports shows: etag sorts before size, so the 5 is named and
  // the -1 is not, and the missing id would come only after the members present had been read.
  struct Row {
    std::string got;
    std::string want;
  } rows[] = {
      // A repeated key reads its last value.
      {take(R"({"is_watermarked":true,"is_watermarked":false})", (WatermarkInfo*)nullptr),
       R"({"is_watermarked":false})"},
      {take(R"({"id":"1","type":"t","name":"n","etag":"e","etag":null})",
            (BoxMiniItemEntry*)nullptr),
       R"({"id":"1","type":"t","etag":null,"sequence_id":null,"name":"n")" + mini_tail},
      // Errors follow ascending key order; a wrong kind comes before a missing member.
      {take(R"({"type":5,"id":7})", (BoxMiniItemEntry*)nullptr),
       "error: invalid type: integer `7`, expected a string"},
      {take(R"({"etag":5,"size":-1})", (BoxMiniItemEntry*)nullptr),
       "error: invalid type: integer `5`, expected a string"},
      {take(R"({"name":null})", (BoxMiniItemEntry*)nullptr),
       "error: invalid type: null, expected a string"},
      {take(R"({"id":"1","type":"t","name":"n","file_version":{"id":"9","type":"file_version"}})",
            (BoxMiniItemEntry*)nullptr),
       "error: missing field `sha1`"},
      // Number kinds as the tree holds them.
      {take(R"({"id":"1","type":"t","name":"n","size":1.0})", (BoxMiniItemEntry*)nullptr),
       "error: invalid type: floating point `1.0`, expected u64"},
      {take(R"({"id":"1","type":"t","name":"n","size":-1})", (BoxMiniItemEntry*)nullptr),
       "error: invalid value: integer `-1`, expected u64"},
      {take(R"({"id":"1","type":"t","name":"n","size":18446744073709551616})",
            (BoxMiniItemEntry*)nullptr),
       "error: invalid type: floating point `1.8446744073709552e19`, expected u64"},
      // Unknown members move whole into extra, one named extra included.
      {take(R"({"id":"1","type":"t","name":"n","extra":{"b":null,"a":[{}]},"z":null})",
            (BoxMiniItemEntry*)nullptr),
       R"({"id":"1","type":"t","etag":null,"sequence_id":null,"name":"n","sha1":null,)"
       R"("file_version":null,"extra":{"a":[{}],"b":null},"z":null})"},
  };
  for (const Row& r : rows) EXPECT_EQ(r.got, r.want);

  // The entry refuses anything but an object.
  EXPECT_EQ(BoxItemEntry::from_json_value(nlohmann::json(5)).error().text(),
            "invalid type: integer `5`, expected struct BoxItemEntry");
  EXPECT_EQ(BoxItemEntry::from_json_value(nlohmann::json::array()).error().text(),
            "invalid type: sequence, expected struct BoxItemEntry");
  // With no members at all, the first required one in the record's own order is named.
  EXPECT_EQ(BoxItemEntry::from_json_value(nlohmann::json::object()).error().text(),
            "missing field `id`");
  nlohmann::json created_by_empty = nlohmann::json::parse(item(""));
  // The item keeps its own id "5", so the missing `id` reported below comes from the emptied
  // created_by. The message carries no path and reads the same as the one for an empty item.
  created_by_empty["created_by"] = nlohmann::json::object();
  EXPECT_EQ(BoxItemEntry::from_json_value(created_by_empty).error().text(), "missing field `id`");
  auto uploaded = base::json::read_json<Value>(kFileItem);
  ASSERT_TRUE(uploaded);
  // The tree is handed over by move, so uploaded must not be read after this line. The expected
  // record is read afresh from the text instead.
  auto via_value = BoxItemEntry::from_json_value(std::move(uploaded->tree()));
  ASSERT_TRUE(via_value);
  EXPECT_EQ(*via_value, *read_body<BoxItemEntry>(kFileItem));
}

TEST(BoxModel, DebugFormOfFoundTexts) {
  struct Row {
    std::string text;
    std::string want;
  } rows[] = {
      {"\x01\x7f\n", R"("\u{1}\u{7f}\n")"},
      {"\u0085|\u200b|\u3000|\u2028", R"("\u{85}|\u{200b}|\u{3000}|\u{2028}")"},
      {"e\u0301 a b", R"("e\u{301} a b")"},
      {"契約書\u3000第一条", R"("契約書\u{3000}第一条")"},
      {"\U0001F600", "\"\U0001F600\""},
  };
  for (const Row& r : rows) {
    // This mode escapes invisible characters, combining marks and spaces other than the ASCII one,
    // so U+3000 is escaped and the plain spaces in "a b" stay. Japanese letters and the emoji pass
    // through unchanged.
    EXPECT_EQ(base::debug_quoted(r.text, base::DebugEscapes::kUnprintableAndMarks), r.want);
  }
  // The graph form keeps combining marks; the plain form escapes control characters only.
  EXPECT_EQ(base::debug_quoted("e\u0301\u200b", base::DebugEscapes::kUnprintable),
            "\"e\u0301\\u{200b}\"");
  // Without a second argument U+200B stays as it is, though the mode tested just above escapes it;
  // only U+0001 is escaped here.
  EXPECT_EQ(base::debug_quoted("\u200b\x01"), "\"\u200b\\u{1}\"");
}

}  // namespace
}  // namespace cloud::box_client
