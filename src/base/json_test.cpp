/*
 * Exercises read_json on small record types and on free values, checking both what is stored and
 * the wording and position of errors. Each record type supplies a record_of overload whose static
 * member table drives the read. Watermark also collects unknown members, while Pair and ObjectPair
 * differ in whether a JSON array may stand for the record.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

namespace base::json {
namespace {

struct Watermark {
  bool is_watermarked = false;
  std::optional<Value> payload;
  Extra extra;
};

// The pointer parameter is unnamed and unread: its type alone selects this overload. The record is
// returned by reference, so it has static storage.
const Record<Watermark>& record_of(const Watermark*) {
  static constexpr Member<Watermark> kMembers[] = {
      member<&Watermark::is_watermarked>("is_watermarked", Presence::kRequired),
      member<&Watermark::payload>("payload", Presence::kOptional),
  };
  static constexpr Record<Watermark> r{"WatermarkInfo", kMembers, &Watermark::extra};
  return r;
}

// Depth 2 gives `[[]]`. Inside a Watermark body the enclosing object adds one level, so 126 arrays
// make 127 nested containers, which still read, and 127 arrays make 128, which fail.
std::string nested_arrays(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// Error columns count bytes from the start of the body: the missing field is reported at the
// closing brace (column 23), the duplicate at the end of the second key (column 39). A repeated
// unknown key is no error and its last value stays, and a null payload reads as absent.
TEST(JsonRecord, KeepsUnknownMembersAsFreeValues) {
  struct Case {
    std::string body;
    std::string extra;    // the extra map as one object, "" when the read fails
    std::string payload;  // the free member, "" when absent
    std::string error;
  } cases[] = {
      {R"({"is_watermarked":false,"x":[1]})", R"({"x":[1]})", "", ""},
      {R"({"is_watermarked":true,"a":1,"a":2})", R"({"a":2})", "", ""},
      // Objects inside keep their keys unique and in byte order; numbers keep their class.
      {R"({"z":{"b":1,"B":-2,"a":1.5,"a":-0,"é":null},"is_watermarked":true})",
       R"({"z":{"B":-2,"a":-0.0,"b":1,"é":null}})", "", ""},
      {R"({"is_watermarked":true,"payload":{"k":[true,"t",18446744073709551615]}})", "{}",
       R"({"k":[true,"t",18446744073709551615]})", ""},
      {R"({"is_watermarked":true,"payload":null,"extra":1})", R"({"extra":1})", "", ""},
      {R"({"Is_watermarked":true})", "", "", "missing field `is_watermarked` at line 1 column 23"},
      {R"({"is_watermarked":true,"is_watermarked":false})", "", "",
       "duplicate field `is_watermarked` at line 1 column 39"},
      {R"([true])", "", "",
       "invalid type: sequence, expected struct WatermarkInfo at line 1 column 0"},
      {R"({"is_watermarked":true,"x":"\ud800"})", "", "",
       "x: unexpected end of hex escape at line 1 column 35"},
      {R"({"is_watermarked":true,"x":)" + nested_arrays(126) + "}",
       R"({"x":)" + nested_arrays(126) + "}", "", ""},
      {R"({"is_watermarked":true,"x":)" + nested_arrays(127) + "}", "", "",
       "recursion limit exceeded"},
  };
  for (const Case& c : cases) {
    auto r = read_json<Watermark>(c.body);
    // An empty `extra` marks a case that must fail; a successful read with no unknown members
    // expects "{}" instead.
    if (c.extra.empty()) {
      ASSERT_FALSE(r) << c.body;
      // The message alone where the path and place would make the case unreadable.
      EXPECT_EQ(c.error.find(" at line") != std::string::npos ? r.error().text()
                                                              : r.error().error.message,
                c.error)
          << c.body;
      continue;
    }
    ASSERT_TRUE(r) << c.body << ": " << r.error().text();
    nlohmann::json extra = nlohmann::json::object();
    for (const auto& [key, value] : r->extra) extra[key] = value.tree();
    // The expected text is parsed and dumped again, so both sides have the same key order and
    // number format. The payload below is compared with its literal text directly.
    EXPECT_EQ(extra.dump(), nlohmann::json::parse(c.extra).dump()) << c.body;
    EXPECT_EQ(r->payload ? r->payload->tree().dump() : "", c.payload) << c.body;
  }
}

struct Pair {
  std::string a;
  std::string b;
};
struct ObjectPair {
  std::string a;
  std::string b;
};

constexpr Member<Pair> kPair[] = {
    member<&Pair::a>("a", Presence::kRequired),
    member<&Pair::b>("b", Presence::kDefaulted),
};
const Record<Pair>& record_of(const Pair*) {
  static constexpr Record<Pair> r{"Pair", kPair};
  return r;
}
// Same members as Pair, but the last argument is true, which makes the reader refuse a JSON array.
const Record<ObjectPair>& record_of(const ObjectPair*) {
  static constexpr Member<ObjectPair> kMembers[] = {
      member<&ObjectPair::a>("a", Presence::kRequired),
      member<&ObjectPair::b>("b", Presence::kDefaulted),
  };
  static constexpr Record<ObjectPair> r{"ObjectPair", kMembers, nullptr, true};
  return r;
}

TEST(JsonRecord, ObjectOnlyRecordsRefuseTheArrayForm) {
  // An array fills members in table order, so "y" lands in `b`; an object matches by name,
  // whatever its order.
  EXPECT_EQ(read_json<Pair>(R"(["x","y"])")->b, "y");
  auto refused = read_json<ObjectPair>(R"(["x","y"])");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(),
            "invalid type: sequence, expected struct ObjectPair at line 1 column 0");
  EXPECT_EQ(read_json<ObjectPair>(R"({"b":"y","a":"x"})")->a, "x");
}

TEST(JsonRecord, FreeValueTreesCompareAndCopyByValue) {
  auto a = read_json<Value>(R"({"b":[1,2],"a":"x"})");
  auto b = read_json<Value>(R"({"a":"x","b":[1,2]})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  Value copy = *a;
  // Writes through the copy's tree to prove that it shares no storage with `a`, whose dump is
  // checked afterwards.
  copy.tree()["c"] = 3;
  EXPECT_FALSE(copy == *a);
  EXPECT_EQ(a->tree().dump(), R"({"a":"x","b":[1,2]})");
  EXPECT_TRUE(read_json<Value>("null")->tree().is_null());
  EXPECT_TRUE(read_json<Value>("-1")->tree().is_number_integer());
  // is_number_integer() also holds for unsigned numbers, so this check is the one that shows a
  // non-negative number is stored as unsigned.
  EXPECT_TRUE(read_json<Value>("1")->tree().is_number_unsigned());
}

}  // namespace
}  // namespace base::json
