/*
 * Checks the parts of logging that can be tested without installing a pipeline: filter parsing and
 * matching, the traceparent reader, line format, shortening and timestamps. Each test calls the
 * function directly and compares exact results, mostly from tables of cases. No process-wide state
 * is set, so the tests can run in any order.
 */
#include "base/log.hpp"

#include <gtest/gtest.h>

namespace base::log {
namespace {

TEST(LogFilter, DefaultDirectivesSilenceLintTargets) {
  // zarvi_lint_core needs its own directive: zarvi_lint covers itself and names continuing with
  // "::", so without it the core target would fall back to info.
  const auto f = Filter::parse("info,zarvi_lint=off,zarvi_lint_core=off,prh_lint=off");
  ASSERT_TRUE(f);
  struct Case {
    Level level;
    const char* target;
    bool enabled;
  } cases[] = {
      {Level::Info, "tavu_server", true},
      {Level::Debug, "tavu_server", false},
      {Level::Warn, "tavu_server::auth", true},
      {Level::Error, "zarvi_lint", false},
      {Level::Warn, "zarvi_lint::store", false},
      {Level::Info, "zarvi_lint_core", false},
      {Level::Error, "prh_lint", false},
      {Level::Info, "zarvi_linter", true},  // a different module, not a child
  };
  for (const auto& c : cases) EXPECT_EQ(f->enabled(c.level, c.target), c.enabled) << c.target;
}

TEST(LogFilter, LongestTargetWinsAndBadListsFail) {
  const auto f = Filter::parse("warn, tavu_server=debug ,tavu_server::auth=error");
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->enabled(Level::Debug, "tavu_server::routes"));
  // The longest match decides alone: error refuses this warning although both shorter directives
  // would let it through.
  EXPECT_FALSE(f->enabled(Level::Warn, "tavu_server::auth"));
  EXPECT_FALSE(f->enabled(Level::Info, "other"));
  // In turn: no directive at all, an empty target after a valid item, an unknown level, and a
  // space inside a target.
  for (const char* bad : {"", "info,=warn", "tavu_server=loud", "a b=info"}) {
    EXPECT_FALSE(Filter::parse(bad)) << bad;
  }
}

TEST(LogTraceParent, ParsesW3cHeader) {
  auto p = parse_traceparent("00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01", "k=v");
  ASSERT_TRUE(p);
  // Index 0 comes from the first hex pair of the trace id and index 7 from the last pair of the
  // span id, which fixes the byte order.
  EXPECT_EQ(p->trace_id[0], 0x0a);
  EXPECT_EQ(p->span_id[7], 0x31);
  EXPECT_EQ(p->flags, 1);
  EXPECT_EQ(p->trace_state, "k=v");
  // The refused headers are an empty one, a zero trace id, a zero span id, version ff and
  // uppercase hex.
  for (const char* bad : {"", "00-00000000000000000000000000000000-b7ad6b7169203331-01",
                          "00-0af7651916cd43dd8448eb211c80319c-0000000000000000-01",
                          "ff-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01",
                          "00-0AF7651916CD43DD8448EB211C80319C-b7ad6b7169203331-01"}) {
    EXPECT_FALSE(parse_traceparent(bad, "")) << bad;
  }
}

TEST(LogFormat, WritesSpanChainMessageAndFields) {
  SpanData outer;
  outer.name = "http.request";
  outer.fields = {{"otel.name", "POST /lint/check"}};
  Fields fields{{"error", "boom"}};
  // A default time_point is the Unix epoch, which gives a fixed timestamp to compare.
  const Record r{Level::Warn, "t", "failed", fields, &outer, Clock::time_point{}};
  EXPECT_EQ(format_line(r),
            "1970-01-01T00:00:00.000000Z  WARN http.request{otel.name=POST /lint/check}: failed "
            "error=boom");
}

// Values past 200 characters (not bytes) keep their first 200 whole characters and say how long
// they were.
TEST(LogFormat, LongValuesAreCutToTwoHundredCharactersWithTheirLength) {
  auto times = [](std::string_view piece, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // 200 copies of a three-byte character make 600 bytes yet stay whole. In the last case each
  // piece is two characters, so 100 pieces fill the limit and 500,000 count as 1,000,000.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {times("a", 200), times("a", 200)},
      {times("a", 201), times("a", 200) + "\u2026 (201 characters)"},
      {times("\u3042", 200), times("\u3042", 200)},
      {times("\u3042", 201), times("\u3042", 200) + "\u2026 (201 characters)"},
      {times("a\U0001F600", 500'000), times("a\U0001F600", 100) + "\u2026 (1000000 characters)"},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    // The return value must be true exactly when the text changes.
    EXPECT_EQ(shorten_for_log(text), c.in != c.out) << c.in.size();
    EXPECT_EQ(text, c.out) << c.in.size();
  }
}

// The dates cover leap days, including the one in 2000, the last microsecond of a day, a year's
// end, and 2100, which has no leap day.
TEST(LogFormat, TimesAreUtcCalendarDatesToTheMicrosecond) {
  const struct {
    int64_t micros;
    const char* text;
  } cases[] = {
      {951'782'400'000'000, "2000-02-29T00:00:00.000000Z"},
      {1'709'251'199'999'999, "2024-02-29T23:59:59.999999Z"},
      {1'735'689'599'000'001, "2024-12-31T23:59:59.000001Z"},
      {4'107'542'400'000'000, "2100-03-01T00:00:00.000000Z"},
  };
  for (const auto& c : cases) {
    const Clock::time_point t{std::chrono::microseconds(c.micros)};
    EXPECT_EQ(rfc3339(t), c.text) << c.micros;
  }
}

}  // namespace
}  // namespace base::log
