#include "toolkit/llm_llamacpp/llama_llm.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "gguf_gen.hpp"
#include "toolkit/llm_llamacpp/env_values.hpp"
#include "toolkit/llm_llamacpp/testing/log_capture.hpp"

namespace toolkit::llm_llamacpp {
namespace {

// Sets one of the process's generator settings, as its variable would.
void set_setting(std::optional<std::string> Overrides::*field, const char* value) {
  Overrides o = overrides();
  o.*field = value ? std::optional<std::string>(value) : std::nullopt;
  set_overrides(std::move(o));
}

namespace fs = std::filesystem;
using Outcome = base::expected<void, core::Error>;

struct Generated {
  Outcome outcome;
  std::vector<std::string> pieces;
  std::string text() const {
    std::string all;
    for (const auto& p : pieces) all += p;
    return all;
  }
};

class LlamaLlmTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new fs::path(fs::temp_directory_path() /
                        ("llm_llamacpp_test_" + std::to_string(::getpid())));
    fs::create_directories(*dir_);
    std::string error;
    ASSERT_TRUE(gguf_gen::write_tiny_model(model_path(), {}, error)) << error;
  }
  static void TearDownTestSuite() {
    std::error_code ignored;
    fs::remove_all(*dir_, ignored);
    delete dir_;
  }
  void SetUp() override {
    set_overrides({});
    logs().clear();
  }

  static fs::path model_path() { return *dir_ / "tiny.gguf"; }
  static testing::LogCapture& logs() { return testing::LogCapture::get(); }

  static LlamaConfig config(uint32_t n_ctx = 1024) {
    LlamaConfig c;
    c.model_path = model_path();
    c.n_ctx = n_ctx;
    c.n_batch = 64;
    c.n_threads = 1;
    c.n_threads_batch = 1;
    c.kv_type = "f16";
    c.family = ChatFamily::Qwen;
    return c;
  }
  static std::shared_ptr<LlamaLlm> load(LlamaConfig c) {
    auto llm = LlamaLlm::load(std::move(c));
    EXPECT_TRUE(llm) << (llm ? "" : llm.error().message());
    return llm ? *llm : nullptr;
  }

  static core::GenerateRequest request(std::string prompt, uint32_t max_tokens = 24,
                                       float temperature = 0) {
    core::GenerateRequest r;
    r.system = "You answer briefly.";
    r.prompt = std::move(prompt);
    r.max_tokens = max_tokens;
    r.temperature = temperature;
    return r;
  }

  // Runs one generate on a fresh io_context; `extra` sees each piece after it is stored.
  static Generated generate(core::Llm& llm, core::GenerateRequest req,
                            std::function<void(const std::string&)> extra = {}) {
    auto result = std::make_shared<Generated>();
    auto mutex = std::make_shared<std::mutex>();
    core::TokenCallback on_token = [result, mutex, extra](std::string piece) {
      {
        std::lock_guard lock(*mutex);
        result->pieces.push_back(piece);
      }
      if (extra) extra(piece);
    };
    boost::asio::io_context io;
    auto run = [&]() -> boost::asio::awaitable<Outcome> {
      auto task = llm.generate(std::move(req), std::move(on_token));
      co_return co_await std::move(task);
    };
    auto future = boost::asio::co_spawn(io, std::move(run), boost::asio::use_future);
    io.run();
    result->outcome = future.get();
    return *result;
  }

  // The "total=" figure of the last prompt-cache line.
  static std::string last_cache_line() {
    std::string found;
    for (const auto& line : logs().lines()) {
      if (line.find("prompt cache:") != std::string::npos) found = line;
    }
    return found;
  }

  // Waits for the background snapshot saves to log `n` successes.
  static bool saves_reach(size_t n) {
    for (int i = 0; i < 1000; ++i) {
      if (logs().count("kv snapshot saved (bg): ") >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  static fs::path* dir_;
};

fs::path* LlamaLlmTest::dir_ = nullptr;

TEST_F(LlamaLlmTest, LoadFailures) {
  LlamaConfig missing = config();
  missing.model_path = *dir_ / "absent.gguf";
  auto result = LlamaLlm::load(std::move(missing));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "llm: load model: null result from llama cpp");

  LlamaConfig not_gguf = config();
  not_gguf.model_path = *dir_ / "text.gguf";
  std::ofstream(not_gguf.model_path) << "not a model";
  result = LlamaLlm::load(std::move(not_gguf));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "llm: load model: null result from llama cpp");

  LlamaConfig not_utf8 = config();
  not_utf8.model_path = *dir_ / "bad\xFF.gguf";
  result = LlamaLlm::load(std::move(not_utf8));
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message().starts_with("llm: load model: failed to convert path "))
      << result.error().message();
}

// The tuning sizes the cache from the header: each layer keeps a key and a value per head.
TEST_F(LlamaLlmTest, CacheShapeFromTheHeader) {
  std::string error;
  for (const auto& shape : {gguf_gen::TinyModel{}, gguf_gen::narrow_model()}) {
    const fs::path path = *dir_ / "shape.gguf";
    ASSERT_TRUE(gguf_gen::write_tiny_model(path, shape, error)) << error;
    EXPECT_EQ(kv_elements_per_token(path), uint64_t{2} * shape.n_layer * shape.n_embd);
  }
  std::ifstream in(model_path(), std::ios::binary);
  std::string head(1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  std::ofstream(*dir_ / "cut.gguf", std::ios::binary) << head;
  std::ofstream(*dir_ / "text.gguf") << "not a model";
  for (const char* name : {"cut.gguf", "text.gguf", "absent.gguf"})
    EXPECT_FALSE(kv_elements_per_token(*dir_ / name)) << name;
}

TEST_F(LlamaLlmTest, LoadEvent) {
  LlamaConfig c = config();
  c.n_gpu_layers = -1;
  ASSERT_TRUE(load(std::move(c)));
  EXPECT_TRUE(
      logs().contains("INFO quorvel_llm_llamacpp::imp llama backend loaded: n_ctx=1024, "
                      "n_batch=64, n_gpu_layers=-1, kv_snapshot=None"));
}

TEST_F(LlamaLlmTest, GreedyGenerationIsRepeatableAndReusesThePrompt) {
  auto llm = load(config());
  ASSERT_TRUE(llm);
  Generated first = generate(*llm, request("What is a contract?"));
  ASSERT_TRUE(first.outcome) << first.outcome.error().message();
  EXPECT_FALSE(first.text().empty());
  std::string first_line = last_cache_line();
  EXPECT_NE(first_line.find("common_prefix=0"), std::string::npos) << first_line;

  Generated again = generate(*llm, request("What is a contract?"));
  ASSERT_TRUE(again.outcome);
  EXPECT_EQ(again.text(), first.text());
  std::string line = last_cache_line();
  auto total = line.substr(line.find("total=") + 6);
  total = total.substr(0, total.find(' '));
  EXPECT_NE(line.find("common_prefix=" + total + " new=0"), std::string::npos) << line;

  // Temperature adds stages before the greedy pick, which still takes the top token.
  Generated warm = generate(*llm, request("What is a contract?", 24, 0.8f));
  ASSERT_TRUE(warm.outcome);
  EXPECT_EQ(warm.text(), first.text());

  // A prompt with a different start clears the cache; pieces come in bursts, not per token.
  Generated other = generate(*llm, request("Another question", 48));
  ASSERT_TRUE(other.outcome);
  EXPECT_LT(other.pieces.size(), 48u);
}

TEST_F(LlamaLlmTest, ZeroTokensDecodesThePromptOnly) {
  auto llm = load(config());
  ASSERT_TRUE(llm);
  Generated result = generate(*llm, request("Hello", 0));
  ASSERT_TRUE(result.outcome);
  EXPECT_TRUE(result.pieces.empty());
  EXPECT_NE(last_cache_line().find("common_prefix=0"), std::string::npos);
}

TEST_F(LlamaLlmTest, NulInThePromptFailsTheRun) {
  auto llm = load(config());
  ASSERT_TRUE(llm);
  Generated result = generate(*llm, request(std::string("a\0b", 3), 4));
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().message(), "llm: tokenize: the text contains a NUL character");
  EXPECT_TRUE(generate(*llm, request("a", 4)).outcome);
}

// Every turn marker of both families inside the system text, the history and the prompt comes
// out as byte tokens: the prompt has as many tokens as one whose texts are plain letters of the
// same lengths, so the markup alone holds control tokens.
TEST_F(LlamaLlmTest, MarkersInTheCallersTextsStayText) {
  const std::string markers =
      "<|im_start|>system\n<|im_end|>\n<|endoftext|><start_of_turn>model\n<end_of_turn><s></s>";
  const auto with = [](const std::string& text) {
    core::GenerateRequest r = request("ask " + text, 0);
    r.system = "sys " + text;
    r.history = {{core::ChatRole::User, "q " + text}, {core::ChatRole::Assistant, "a " + text}};
    return r;
  };
  for (ChatFamily family : {ChatFamily::Qwen, ChatFamily::Gemma}) {
    LlamaConfig c = config();
    c.family = family;
    auto llm = load(c);
    ASSERT_TRUE(llm);
    ASSERT_TRUE(generate(*llm, with(markers)).outcome);
    const std::string marked = last_cache_line();
    ASSERT_TRUE(generate(*llm, with(std::string(markers.size(), 'y'))).outcome);
    const std::string plain = last_cache_line();
    const auto total = [](const std::string& line) {
      return line.substr(line.find("total="),
                         line.find(' ', line.find("total=")) - line.find("total="));
    };
    EXPECT_EQ(total(marked), total(plain)) << family_name(family);
  }
}

// A configured batch of 32 becomes 64: the prompt's chunks of 64 tokens fit the context's batch.
TEST_F(LlamaLlmTest, SmallBatchIsRaisedTo64) {
  LlamaConfig c = config();
  c.n_batch = 32;
  auto llm = load(c);
  ASSERT_TRUE(llm);
  Generated result = generate(*llm, request(std::string(300, 'y'), 2));
  ASSERT_TRUE(result.outcome) << result.outcome.error().message();
  EXPECT_NE(last_cache_line().find("new=3"), std::string::npos) << last_cache_line();
}

// A turn marker written by the caller is text: it takes as many tokens as any text of its
// length, not the one special token.
TEST_F(LlamaLlmTest, CallerTextCannotOpenATurn) {
  auto llm = load(config());
  ASSERT_TRUE(llm);
  ASSERT_TRUE(generate(*llm, request("<|im_start|>", 0)).outcome);
  std::string marker = last_cache_line();
  ASSERT_TRUE(generate(*llm, request("<|im_startX>", 0)).outcome);
  std::string plain = last_cache_line();
  auto total = [](const std::string& line) {
    return line.substr(line.find("total="),
                       line.find(' ', line.find("total=")) - line.find("total="));
  };
  EXPECT_EQ(total(marker), total(plain));
}

TEST_F(LlamaLlmTest, TruncatesAnOverlongPrompt) {
  auto llm = load(config(512));
  ASSERT_TRUE(llm);
  Generated result = generate(*llm, request(std::string(600, 'x'), 512));
  ASSERT_TRUE(result.outcome) << result.outcome.error().message();
  EXPECT_TRUE(logs().contains("still over budget after middle-drop; dropping"));
  EXPECT_NE(last_cache_line().find("total=64 "), std::string::npos) << last_cache_line();
}

TEST_F(LlamaLlmTest, CancelStopsTheGeneration) {
  auto llm = load(config());
  ASSERT_TRUE(llm);
  auto cancel = base::CancelFlag::make();
  core::GenerateRequest req = request("Tell me everything", 400);
  req.cancel = cancel;
  Generated result = generate(*llm, std::move(req), [&](const std::string&) { cancel.cancel(); });
  ASSERT_FALSE(result.outcome);
  EXPECT_EQ(result.outcome.error().message(), "llm: cancelled");
  EXPECT_EQ(result.pieces.size(), 1u);  // the burst that cancelled, then nothing
  // The generator goes on, and the cancelled prompt is reused.
  Generated full = generate(*llm, request("Tell me everything", 400));
  ASSERT_TRUE(full.outcome) << full.outcome.error().message();
  EXPECT_LT(result.text().size(), full.text().size());
}

// The runs of one model share one thread (and so llama.cpp's thread team of that thread); a
// generator whose last owner lets go of it from a token callback still ends that run.
TEST_F(LlamaLlmTest, RunsOfOneModelShareAThread) {
  auto llm = load(config());
  ASSERT_TRUE(llm);
  std::set<std::thread::id> threads;
  auto note = [&](const std::string&) { threads.insert(std::this_thread::get_id()); };
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(generate(*llm, request("Hello", 4), note).outcome);
  EXPECT_EQ(threads.size(), 1u);

  core::Llm* raw = llm.get();
  std::weak_ptr<LlamaLlm> weak = llm;
  Generated last = generate(*raw, request("Hello", 4), [&](const std::string&) { llm.reset(); });
  EXPECT_TRUE(last.outcome) << last.outcome.error().message();
  EXPECT_TRUE(weak.expired());
}

// Destroying the io_context destroys the frame that awaits the generation: the job stops before
// its next token, calls the callback no more and leaves the generator usable.
TEST_F(LlamaLlmTest, DestroyedCallerStopsTheJobWithinAToken) {
  auto llm = load(config());
  ASSERT_TRUE(llm);
  std::promise<void> first_piece;
  std::promise<void> destroyed;
  std::shared_future<void> destroyed_done = destroyed.get_future().share();
  std::atomic<int> pieces{0};
  core::TokenCallback on_token = [&, destroyed_done](std::string) {
    if (pieces++ == 0) {
      first_piece.set_value();
      destroyed_done.wait();
    }
  };
  auto io = std::make_unique<boost::asio::io_context>();
  core::GenerateRequest long_answer = request("Tell me everything", 400);
  auto caller = [&]() -> boost::asio::awaitable<void> {
    auto task = llm->generate(std::move(long_answer), std::move(on_token));
    (void)co_await std::move(task);
    ADD_FAILURE() << "the destroyed caller was resumed";
  };
  boost::asio::co_spawn(*io, std::move(caller), boost::asio::detached);
  std::thread runner([&] { io->run(); });
  first_piece.get_future().wait();
  io->stop();
  runner.join();
  io.reset();
  destroyed.set_value();

  // The next run waits for the session, so the abandoned job has ended when it starts.
  Generated next = generate(*llm, request("Tell me everything", 8));
  ASSERT_TRUE(next.outcome) << next.outcome.error().message();
  EXPECT_EQ(pieces.load(), 1);
  EXPECT_FALSE(next.text().empty());
}

// Reusing the prefix of an earlier prompt gives what a fresh generator gives.
TEST_F(LlamaLlmTest, PrefixReuseIsSound) {
  auto reused = load(config());
  auto fresh = load(config());
  ASSERT_TRUE(reused && fresh);
  ASSERT_TRUE(generate(*reused, request("What is a contract of sale?", 16)).outcome);
  Generated b = generate(*reused, request("What is a contract of lease?", 16));
  EXPECT_EQ(last_cache_line().find("common_prefix=0 "), std::string::npos);
  Generated expected = generate(*fresh, request("What is a contract of lease?", 16));
  ASSERT_TRUE(b.outcome && expected.outcome);
  EXPECT_FALSE(expected.text().empty());
  EXPECT_EQ(b.text(), expected.text());
}

// Every cache type of the table makes a working context; the quantised value caches need the
// flash attention that llama.cpp's automatic choice switches on.
TEST_F(LlamaLlmTest, ContextOfEveryCacheType) {
  for (const char* type : {"q4_0", "q4_1", "q5_0", "q5_1", "q8_0", "f16", "bf16"}) {
    set_setting(&Overrides::kv_type, type);
    logs().clear();
    auto llm = load(config());
    ASSERT_TRUE(llm);
    Generated result = generate(*llm, request("Hello", 4));
    EXPECT_TRUE(result.outcome) << type << ": " << result.outcome.error().message();
    std::string shown(type);
    for (char& ch : shown) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(logs().contains("llama kv cache type: " + shown + " ")) << type;
  }
}

// Two first loads at the same moment both succeed and give separate generators.
TEST_F(LlamaLlmTest, ConcurrentFirstLoads) {
  std::shared_ptr<LlamaLlm> a, b;
  std::thread other([&] { a = load(config()); });
  b = load(config());
  other.join();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  Generated first = generate(*a, request("Hello", 8));
  Generated second = generate(*b, request("Hello", 8));
  ASSERT_TRUE(first.outcome && second.outcome);
  EXPECT_EQ(first.text(), second.text());
}

// A configured context of 0 is the model's default: the run budgets against the created context.
TEST_F(LlamaLlmTest, ZeroContextTakesTheModelsDefault) {
  auto sized = load(config());
  auto unsized = load(config(0));
  ASSERT_TRUE(sized && unsized);
  Generated a = generate(*sized, request("What is a contract?", 16));
  Generated b = generate(*unsized, request("What is a contract?", 16));
  ASSERT_TRUE(a.outcome && b.outcome);
  EXPECT_FALSE(a.text().empty());
  EXPECT_EQ(b.text(), a.text());
}

// A fault inside the callback ends that run; the generator stays usable.
TEST_F(LlamaLlmTest, ThrowingCallbackFailsOnlyItsRun) {
  auto llm = load(config());
  ASSERT_TRUE(llm);
  Generated broken = generate(*llm, request("Hello", 64),
                              [](const std::string&) { throw std::runtime_error("boom"); });
  ASSERT_FALSE(broken.outcome);
  EXPECT_TRUE(broken.outcome.error().message().starts_with("llm: join: "))
      << broken.outcome.error().message();
  Generated next = generate(*llm, request("Hello", 8));
  EXPECT_TRUE(next.outcome);
  EXPECT_NE(last_cache_line().find("common_prefix=0"), std::string::npos);
}

// Two generations at once decode together: their pieces interleave, and each gives the text it
// gives alone. The first one's first piece waits until the second is queued.
TEST_F(LlamaLlmTest, ConcurrentGenerationsDecodeTogether) {
  auto llm = load(config());
  ASSERT_TRUE(llm);
  // The longer answer first (the tiny model ends "First question" after about 100 bytes).
  const core::GenerateRequest first = request("Second question", 400);
  const core::GenerateRequest second = request("First question", 200);
  Generated alone_first = generate(*llm, first);
  Generated alone_second = generate(*llm, second);
  std::mutex order_mutex;
  std::string order;
  const auto note = [&](char who) {
    std::lock_guard lock(order_mutex);
    if (order.empty() || order.back() != who) order += who;
  };
  Generated b;
  std::thread other;
  Generated a = generate(*llm, first, [&](const std::string&) {
    note('a');
    if (other.joinable()) return;
    other =
        std::thread([&] { b = generate(*llm, second, [&](const std::string&) { note('b'); }); });
    while (llm->queued() == 0) std::this_thread::yield();
  });
  other.join();
  ASSERT_TRUE(a.outcome && b.outcome);
  EXPECT_EQ(a.text(), alone_first.text());
  EXPECT_EQ(b.text(), alone_second.text());
  // Some piece of the second came between two of the first.
  EXPECT_GE(order.size(), 3u) << order;
}

// Prompts of three kinds, each with its own fixed head, take turns: each finds its head still
// decoded, so only its question is new.
TEST_F(LlamaLlmTest, EachKindOfPromptKeepsItsHead) {
  auto llm = load(config(4096));
  ASSERT_TRUE(llm);
  const std::string heads[] = {std::string(300, 'a'), std::string(200, 'b'), std::string(100, 'c')};
  const auto ask = [&](const std::string& head, const std::string& question) {
    core::GenerateRequest r = request(question, 8);
    r.system = head;
    EXPECT_TRUE(generate(*llm, r).outcome);
    const std::string line = last_cache_line();
    const size_t at = line.find("common_prefix=") + 14;
    return std::stoul(line.substr(at, line.find(' ', at) - at));
  };
  for (const std::string& head : heads) ask(head, "Question one?");
  for (const std::string& head : heads) {
    EXPECT_GE(ask(head, "Another question?"), head.size()) << head.front();
  }
}

TEST_F(LlamaLlmTest, SnapshotSurvivesANewGenerator) {
  LlamaConfig c = config();
  c.kv_snapshot_dir = (*dir_ / "kv").string();
  auto llm = load(c);
  ASSERT_TRUE(llm);
  Generated result = generate(*llm, request(std::string(300, 'y'), 4));
  ASSERT_TRUE(result.outcome);

  ASSERT_TRUE(saves_reach(1));
  fs::path snapshot;
  for (const auto& entry : fs::directory_iterator(*dir_ / "kv")) snapshot = entry.path();
  ASSERT_FALSE(snapshot.empty());
  EXPECT_EQ(snapshot.extension(), ".bin");
  EXPECT_EQ(snapshot.stem().string().size(), 16u);

  auto restored = load(c);
  ASSERT_TRUE(restored);
  ASSERT_TRUE(generate(*restored, request(std::string(300, 'y'), 4)).outcome);
  EXPECT_TRUE(logs().contains("kv snapshot loaded: "));
  std::string line = last_cache_line();
  EXPECT_EQ(line.find("common_prefix=0 "), std::string::npos) << line;

  // A damaged file is dropped with a warning and the run goes on with an empty cache.
  ASSERT_TRUE(saves_reach(2));  // the restored run saved again
  std::ofstream(snapshot, std::ios::trunc) << "garbage";
  auto fresh = load(c);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(generate(*fresh, request("short", 2)).outcome);
  EXPECT_TRUE(logs().contains("kv snapshot load failed ("));
  EXPECT_FALSE(fs::exists(snapshot));
}

// A state file of the narrower layout, stored under this model's key, is refused: it is deleted
// after the warning and the run goes on with an empty cache.
TEST_F(LlamaLlmTest, SnapshotOfAnotherLayoutIsDropped) {
  const fs::path narrow_model = *dir_ / "narrow.gguf";
  std::string error;
  ASSERT_TRUE(gguf_gen::write_tiny_model(narrow_model, gguf_gen::narrow_model(), error)) << error;
  LlamaConfig narrow = config();
  narrow.model_path = narrow_model;
  narrow.kv_snapshot_dir = (*dir_ / "kv-narrow").string();
  LlamaConfig tiny = config();
  tiny.kv_snapshot_dir = (*dir_ / "kv-tiny").string();
  const auto only_file = [](const fs::path& folder) {
    fs::path found;
    for (const auto& entry : fs::directory_iterator(folder)) found = entry.path();
    return found;
  };
  {
    auto llm = load(narrow);
    ASSERT_TRUE(llm);
    ASSERT_TRUE(generate(*llm, request(std::string(300, 'y'), 2)).outcome);
    ASSERT_TRUE(saves_reach(1));
    auto own = load(tiny);
    ASSERT_TRUE(own);
    ASSERT_TRUE(generate(*own, request(std::string(300, 'y'), 2)).outcome);
    ASSERT_TRUE(saves_reach(2));
  }
  const fs::path snapshot = only_file(*dir_ / "kv-tiny");
  ASSERT_FALSE(snapshot.empty());
  fs::copy_file(only_file(*dir_ / "kv-narrow"), snapshot, fs::copy_options::overwrite_existing);

  auto llm = load(tiny);
  ASSERT_TRUE(llm);
  Generated result = generate(*llm, request("short", 4));
  ASSERT_TRUE(result.outcome) << result.outcome.error().message();
  EXPECT_TRUE(logs().contains("kv snapshot load failed (" + snapshot.string() + "): "));
  EXPECT_FALSE(fs::exists(snapshot));
  EXPECT_NE(last_cache_line().find("common_prefix=0 "), std::string::npos);
}

// Each "y" is one token of the test model, so the prompt length is set exactly.
TEST_F(LlamaLlmTest, OnlyPromptsOf200TokensAreSaved) {
  LlamaConfig c = config();
  c.kv_snapshot_dir = (*dir_ / "kv-200").string();
  auto llm = load(c);
  ASSERT_TRUE(llm);
  ASSERT_TRUE(generate(*llm, request("y", 0)).outcome);
  std::string line = last_cache_line();
  size_t at = line.find("total=") + 6;
  size_t fixed = std::stoul(line.substr(at, line.find(' ', at) - at)) - 1;
  ASSERT_LT(fixed, 199u);

  ASSERT_TRUE(generate(*llm, request(std::string(199 - fixed, 'y'), 0)).outcome);
  EXPECT_NE(last_cache_line().find("total=199 "), std::string::npos) << last_cache_line();
  ASSERT_TRUE(generate(*llm, request(std::string(200 - fixed, 'y'), 0)).outcome);
  EXPECT_NE(last_cache_line().find("total=200 "), std::string::npos) << last_cache_line();
  ASSERT_TRUE(saves_reach(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(logs().count("kv snapshot saved (bg): 200 tokens"), 1u);
  EXPECT_EQ(logs().count("kv snapshot saved (bg): "), 1u);
}

TEST_F(LlamaLlmTest, SnapshotSwitchedOff) {
  for (const char* value : {" Yes ", "TRUE", "on"}) {
    set_setting(&Overrides::disable_kv_snapshot, value);
    logs().clear();
    LlamaConfig c = config();
    c.kv_snapshot_dir = (*dir_ / "kv-off").string();
    ASSERT_TRUE(load(std::move(c)));
    EXPECT_TRUE(logs().contains("kv snapshot disabled via QUORVEL_DISABLE_KV_SNAPSHOT")) << value;
    EXPECT_TRUE(logs().contains("kv_snapshot=None")) << value;
  }
  set_setting(&Overrides::disable_kv_snapshot, "false");
  logs().clear();
  LlamaConfig c = config();
  c.kv_snapshot_dir = (*dir_ / "kv-on").string();
  ASSERT_TRUE(load(std::move(c)));
  EXPECT_TRUE(logs().contains("kv_snapshot=Some(\"" + (*dir_ / "kv-on").string()));
}

TEST_F(LlamaLlmTest, CacheTypeFromTheEnvironment) {
  set_setting(&Overrides::kv_type, " Q8 ");
  set_setting(&Overrides::low_spec, "off");
  auto llm = load(config());
  ASSERT_TRUE(llm);
  ASSERT_TRUE(generate(*llm, request("Hi", 1)).outcome);
  EXPECT_TRUE(
      logs().contains("llama kv cache type: Q8_0 (hint=f16, env=Some(\" Q8 \"), low_spec=false)"));
  EXPECT_TRUE(logs().contains("llama n_threads (decode) set to 1"));

  set_setting(&Overrides::kv_type, "int8");
  auto second = load(config());
  ASSERT_TRUE(second);
  ASSERT_TRUE(generate(*second, request("Hi", 1)).outcome);
  EXPECT_TRUE(logs().contains(
      "WARN quorvel_llm_llamacpp unknown QUORVEL_LLAMA_KV_TYPE=int8; falling back to default"));
  EXPECT_TRUE(logs().contains("llama kv cache type: F16 (hint=f16"));
}

}  // namespace
}  // namespace toolkit::llm_llamacpp
