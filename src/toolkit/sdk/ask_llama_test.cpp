#include <gtest/gtest.h>

#include <fstream>

#include "gguf_gen.hpp"
#include "toolkit/llm_llamacpp/llama_llm.hpp"
#include "toolkit/sdk/test_support.hpp"

namespace toolkit::sdk {
namespace {

using namespace testing;

constexpr size_t kDim = 8;

TEST(AskLlamaTest, AnswersThroughTheTinyModel) {
  const fs::path dir = scratch_dir("llama");
  std::string error;
  ASSERT_TRUE(gguf_gen::write_tiny_model(dir / "tiny.gguf", {}, error)) << error;
  llm_llamacpp::LlamaConfig config;
  config.model_path = dir / "tiny.gguf";
  config.n_ctx = 1024;
  config.n_batch = 64;
  config.n_threads = 1;
  config.n_threads_batch = 1;
  config.kv_type = "f16";
  config.family = llm_llamacpp::ChatFamily::Qwen;
  auto llm = llm_llamacpp::LlamaLlm::load(config);
  ASSERT_TRUE(llm) << llm.error().message();

  auto sdk = *SdkBuilder().with_dummy_embedder(kDim).with_memory_store().with_llm(*llm).build();
  const fs::path file = dir / "contract.txt";
  std::ofstream(file) << "The seller shall deliver the goods within thirty days of the order.\n\n"
                         "The buyer shall pay the price within sixty days of the delivery.\n";
  ASSERT_TRUE(run(sdk->ingest_file(file)));
  AskOptions o;
  o.classify_intent = false;
  o.max_tokens = 6;
  auto pieces = std::make_shared<std::string>();
  core::TokenCallback on_token = [pieces](std::string p) { *pieces += p; };
  auto result = run(sdk->ask("When must the goods be delivered?", o, std::move(on_token)));
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_FALSE(result->empty());
  EXPECT_FALSE(pieces->empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace toolkit::sdk
