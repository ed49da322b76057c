#include "gguf_gen.hpp"

#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace gguf_gen {
namespace {

constexpr int64_t kEmbd = 64;
constexpr int64_t kFf = 128;
constexpr int64_t kLayers = 2;
constexpr uint32_t kHeads = 2;  // head size 32: one block of the quantised cache types

// llama.cpp's token kinds.
constexpr int32_t kUnknown = 2, kControl = 3, kByte = 6;

struct GgmlFree {
  void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};
struct GgufFree {
  void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};

}  // namespace

bool write_tiny_model(const std::filesystem::path& path, const TinyModel& options,
                      std::string& error) {
  std::vector<std::string> tokens = {"<unk>", "<s>", "</s>"};
  std::vector<int32_t> types = {kUnknown, kControl, kControl};
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    tokens.emplace_back(name);
    types.push_back(kByte);
  }
  for (const char* control :
       {"<|im_start|>", "<|im_end|>", "<|endoftext|>", "<start_of_turn>", "<end_of_turn>"}) {
    tokens.emplace_back(control);
    types.push_back(kControl);
  }
  const auto n_vocab = static_cast<int64_t>(tokens.size());
  std::vector<float> scores(tokens.size(), 0.0f);
  std::vector<const char*> token_ptrs;
  for (const auto& t : tokens) token_ptrs.push_back(t.c_str());

  std::unique_ptr<gguf_context, GgufFree> gguf(gguf_init_empty());
  gguf_context* g = gguf.get();
  gguf_set_val_str(g, "general.architecture", "llama");
  gguf_set_val_str(g, "general.name", "tiny-test");
  gguf_set_val_u32(g, "llama.context_length", options.context_length);
  gguf_set_val_u32(g, "llama.embedding_length", kEmbd);
  gguf_set_val_u32(g, "llama.block_count", kLayers);
  gguf_set_val_u32(g, "llama.feed_forward_length", kFf);
  gguf_set_val_u32(g, "llama.attention.head_count", kHeads);
  gguf_set_val_u32(g, "llama.attention.head_count_kv", kHeads);
  gguf_set_val_u32(g, "llama.rope.dimension_count", kEmbd / kHeads);
  gguf_set_val_f32(g, "llama.attention.layer_norm_rms_epsilon", 1e-5f);
  gguf_set_val_u32(g, "general.file_type", 0);
  gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", token_ptrs.data(), token_ptrs.size());
  gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
  gguf_set_val_u32(g, "tokenizer.ggml.unknown_token_id", 0);
  gguf_set_val_u32(g, "tokenizer.ggml.bos_token_id", 1);
  gguf_set_val_u32(g, "tokenizer.ggml.eos_token_id", 2);
  gguf_set_val_bool(g, "tokenizer.ggml.add_bos_token", true);
  gguf_set_val_bool(g, "tokenizer.ggml.add_eos_token", false);

  struct Shape {
    std::string name;
    int64_t ne0, ne1;  // ne1 = 0: a vector
    bool norm;
  };
  std::vector<Shape> shapes = {{"token_embd.weight", kEmbd, n_vocab, false},
                               {"output_norm.weight", kEmbd, 0, true},
                               {"output.weight", kEmbd, n_vocab, false}};
  for (int64_t l = 0; l < kLayers; ++l) {
    std::string p = "blk." + std::to_string(l) + ".";
    shapes.push_back({p + "attn_norm.weight", kEmbd, 0, true});
    shapes.push_back({p + "attn_q.weight", kEmbd, kEmbd, false});
    shapes.push_back({p + "attn_k.weight", kEmbd, kEmbd, false});
    shapes.push_back({p + "attn_v.weight", kEmbd, kEmbd, false});
    shapes.push_back({p + "attn_output.weight", kEmbd, kEmbd, false});
    shapes.push_back({p + "ffn_norm.weight", kEmbd, 0, true});
    shapes.push_back({p + "ffn_gate.weight", kEmbd, kFf, false});
    shapes.push_back({p + "ffn_down.weight", kFf, kEmbd, false});
    shapes.push_back({p + "ffn_up.weight", kEmbd, kFf, false});
  }
  size_t bytes = 0;
  for (const auto& s : shapes) {
    bytes += static_cast<size_t>(s.ne0 * std::max<int64_t>(s.ne1, 1)) * sizeof(float) + 256;
  }
  ggml_init_params params{bytes + shapes.size() * ggml_tensor_overhead(), nullptr, false};
  std::unique_ptr<ggml_context, GgmlFree> ctx(ggml_init(params));
  std::mt19937 random(options.seed);
  std::normal_distribution<float> weight(0.0f, 0.5f);
  for (const auto& s : shapes) {
    ggml_tensor* t = s.ne1 == 0 ? ggml_new_tensor_1d(ctx.get(), GGML_TYPE_F32, s.ne0)
                                : ggml_new_tensor_2d(ctx.get(), GGML_TYPE_F32, s.ne0, s.ne1);
    ggml_set_name(t, s.name.c_str());
    auto* data = static_cast<float*>(t->data);
    for (int64_t i = 0; i < ggml_nelements(t); ++i) data[i] = s.norm ? 1.0f : weight(random);
    gguf_add_tensor(g, t);
  }
  if (!gguf_write_to_file(g, path.c_str(), false)) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace gguf_gen
