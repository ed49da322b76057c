/*
 * Checks the cache type choice, the low-spec test, the setting parsers and the snapshot file name,
 * all without loading a model. Many cases sit at or next to a limit, or differ from a plain value
 * only by case or white space. The snapshot test changes one input at a time against a base name,
 * so a failure points at the input concerned.
 */
#include "toolkit/llm_llamacpp/kv_cache_type.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "toolkit/llm_llamacpp/env_values.hpp"
#include "toolkit/llm_llamacpp/snapshot_key.hpp"

namespace toolkit::llm_llamacpp {
namespace {

constexpr uint64_t kGibibyte = uint64_t{1} << 30;

TEST(KvCacheType, Choice) {
  struct Case {
    std::optional<std::string> env;
    bool low;
    const char* hint;
    KvCacheType type;
    std::optional<std::string> unknown;
  };
  // An unknown override is reported, yet the type still comes from the later sources: "int8" gives
  // F16 from the hint without low spec, and Q4_0 with it.
  const Case cases[] = {
      {" Q8 ", true, "f16", KvCacheType::Q8_0, {}},
      {"FP16", false, "q4_0", KvCacheType::F16, {}},
      {" Int8", false, "f16", KvCacheType::F16, "int8"},
      {"int8", true, "f16", KvCacheType::Q4_0, "int8"},
      {{}, true, "q8_0", KvCacheType::Q4_0, {}},
      {{}, false, "Q5_1", KvCacheType::Q5_1, {}},
      {{}, false, " q4_0", KvCacheType::Q8_0, {}},  // the hint is not trimmed
      {{}, false, "", KvCacheType::Q8_0, {}},
  };
  for (const Case& c : cases) {
    KvChoice choice = choose_kv_type(c.env, c.low, c.hint);
    EXPECT_EQ(choice.type, c.type) << c.env.value_or("-") << " " << c.hint;
    EXPECT_EQ(choice.unknown_override, c.unknown) << c.env.value_or("-");
  }
  EXPECT_EQ(kv_type_name(KvCacheType::BF16), "BF16");
  EXPECT_EQ(kv_type_name(KvCacheType::Q4_1), "Q4_1");
}

TEST(KvCacheType, LowSpec) {
  EXPECT_TRUE(low_spec(std::nullopt, true, 8 * kGibibyte));  // 8.0 GiB is still low spec
  EXPECT_FALSE(low_spec(std::nullopt, true, 8 * kGibibyte + 1));
  EXPECT_FALSE(low_spec(std::nullopt, false, 4 * kGibibyte));
  // A readable switch wins both ways: "off" beats a machine that would qualify, and " YES " beats
  // one that fails both the CPU and the memory condition.
  EXPECT_FALSE(low_spec(std::string("off"), true, 8 * kGibibyte));
  EXPECT_TRUE(low_spec(std::string(" YES "), false, 64 * kGibibyte));
  // Not a switch, so the machine decides.
  EXPECT_TRUE(low_spec(std::string("maybe"), true, 8 * kGibibyte));
}

TEST(EnvValues, Numbers) {
  EXPECT_EQ(parse_u32("+4096"), 4096u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  // 4294967296 is one above the range, and the twenty-digit text overflows 64 bits as well, so a
  // parser that wraps around is caught.
  for (const char* bad : {"", "+", "-1", " 1", "1 ", "4294967296", "1e3", "99999999999999999999"}) {
    EXPECT_FALSE(parse_u32(bad)) << bad;
  }
  EXPECT_EQ(parse_i32("-2147483648"), INT32_MIN);
  EXPECT_EQ(parse_i32("+7"), 7);
  for (const char* bad : {"-", "2147483648", "--1", " 1"}) EXPECT_FALSE(parse_i32(bad)) << bad;
  EXPECT_EQ(parse_thread_count(" 6 "), 6);
  EXPECT_FALSE(parse_thread_count("0"));
  EXPECT_FALSE(parse_thread_count("-3"));
}

TEST(EnvValues, Switches) {
  for (const char* on : {"1", "on", " Yes ", "TRUE\n"}) EXPECT_EQ(parse_switch(on), true) << on;
  for (const char* off : {"0", "OFF", "no", "false"}) EXPECT_EQ(parse_switch(off), false) << off;
  for (const char* neither : {"", "y", "enabled"}) EXPECT_FALSE(parse_switch(neither)) << neither;
}

TEST(SnapshotKey, ChangesWithTheModelAndTheSettings) {
  LlamaConfig config;
  config.model_path = "/models/m.gguf";
  config.n_ctx = 4096;
  config.n_batch = 512;
  config.n_gpu_layers = -1;
  config.family = ChatFamily::Qwen;
  platform::FileStamp stamp{.mtime_ns = 1'700'000'000'000'000'000u, .size = 1000};
  std::string name = snapshot_file_name(config, stamp);
  EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{16}\\.bin"))) << name;
  // Equal inputs must repeat the name, or a later load would not find the earlier snapshot.
  EXPECT_EQ(snapshot_file_name(config, stamp), name);

  LlamaConfig other_ctx = config;
  other_ctx.n_ctx = 2048;
  LlamaConfig other_family = config;
  other_family.family = ChatFamily::Gemma;
  LlamaConfig other_kv = config;
  other_kv.kv_type = "f16";  // the cache type does not take part
  // One nanosecond is enough for a new name, so a rewritten model file doesn't pick up the state
  // saved for the old one.
  platform::FileStamp touched{.mtime_ns = stamp.mtime_ns + 1, .size = 1000};
  EXPECT_NE(snapshot_file_name(other_ctx, stamp), name);
  EXPECT_NE(snapshot_file_name(other_family, stamp), name);
  EXPECT_NE(snapshot_file_name(config, touched), name);
  EXPECT_NE(snapshot_file_name(config, std::nullopt), name);
  EXPECT_EQ(snapshot_file_name(other_kv, stamp), name);
}

}  // namespace
}  // namespace toolkit::llm_llamacpp
