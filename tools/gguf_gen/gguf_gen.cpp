/*
 * Writes a small llama-architecture GGUF model with random weights. write_tiny_model builds the
 * vocabulary, stores it with the hyperparameters as metadata, lists the tensor shapes, then fills
 * each tensor in a ggml context and writes everything to one file. Token ids are positions in the
 * vocabulary, so the special ids in the metadata and the zeroed output rows both depend on the
 * order in which tokens are added.
 */
#include "gguf_gen.hpp"

#include <ggml.h>
#include <gguf.h>

#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace gguf_gen {
namespace {

// llama.cpp's token kinds.
constexpr int32_t kUnknown = 2, kControl = 3, kByte = 6;

// Deleters that let unique_ptr free the C library's contexts on every return path.
struct GgmlFree {
  void operator()(ggml_context* ctx) const { ggml_free(ctx); }
};
struct GgufFree {
  void operator()(gguf_context* ctx) const { gguf_free(ctx); }
};

}  // namespace

TinyModel narrow_model() {
  TinyModel m;
  m.n_embd = 32;
  m.n_head = 1;
  return m;
}

TinyModel bench_model() {
  TinyModel m;
  m.n_embd = 1024;
  // 1024 / 16 gives 64 dimensions per head; n_embd has to stay divisible by n_head.
  m.n_head = 16;
  m.n_layer = 8;
  m.n_ff = 2816;
  m.f16 = true;
  m.weight_std = 0.02f;
  m.ascii_output_only = true;
  return m;
}

bool write_tiny_model(const std::filesystem::path& path, const TinyModel& options,
                      std::string& error) {
  std::vector<std::string> tokens = {"<unk>", "<s>", "</s>"};
  std::vector<int32_t> types = {kUnknown, kControl, kControl};
  // Byte b gets id b + 3, so "<0x41>" is token 68. The name takes six characters and a terminator,
  // which fits the buffer of eight.
  for (int b = 0; b < 256; ++b) {
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    tokens.emplace_back(name);
    types.push_back(kByte);
  }
  // These follow the bytes as ids 259 to 263, for a vocabulary of 264.
  for (const char* control :
       {"<|im_start|>", "<|im_end|>", "<|endoftext|>", "<start_of_turn>", "<end_of_turn>"}) {
    tokens.emplace_back(control);
    types.push_back(kControl);
  }
  const auto n_vocab = static_cast<int64_t>(tokens.size());
  const int64_t kEmbd = options.n_embd, kFf = options.n_ff, kLayers = options.n_layer;
  const uint32_t kHeads = options.n_head;
  std::vector<float> scores(tokens.size(), 0.0f);
  // The pointers refer to the strings in `tokens`, which must not change from here on.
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
  gguf_set_val_u32(g, "general.file_type", options.f16 ? 1 : 0);
  gguf_set_val_str(g, "tokenizer.ggml.model", "llama");
  gguf_set_arr_str(g, "tokenizer.ggml.tokens", token_ptrs.data(), token_ptrs.size());
  gguf_set_arr_data(g, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, scores.data(), scores.size());
  gguf_set_arr_data(g, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, types.data(), types.size());
  // These ids are the positions of <unk>, <s> and </s> in the list above.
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
    // The only feed-forward matrix that leads from n_ff back to n_embd, hence the swapped sizes.
    shapes.push_back({p + "ffn_down.weight", kFf, kEmbd, false});
    shapes.push_back({p + "ffn_up.weight", kEmbd, kFf, false});
  }
  size_t bytes = 0;
  for (const auto& s : shapes) {
    // An upper bound: F16 tensors need half of this, and the 256 bytes leave room for alignment.
    // max counts a vector, whose ne1 is 0, as one row.
    bytes += static_cast<size_t>(s.ne0 * std::max<int64_t>(s.ne1, 1)) * sizeof(float) + 256;
  }
  // Rows of `output.weight` that stay zero: their tokens never win against a positive logit.
  const auto silent = [&](int64_t token) {
    if (!options.ascii_output_only) return false;
    // Token 68 gives byte 65 and keeps its weights. Ids 0 to 2 turn negative and the control
    // tokens start at 256, so both fall outside the printable range and are silenced.
    const int64_t byte = token - 3;  // the byte tokens follow <unk>, <s>, </s>
    return byte < 0x20 || byte > 0x7E;
  };
  ggml_init_params params{bytes + shapes.size() * ggml_tensor_overhead(), nullptr, false};
  std::unique_ptr<ggml_context, GgmlFree> ctx(ggml_init(params));
  // Seeded from the options, so a run with the same options and standard library repeats the same
  // weights.
  std::mt19937 random(options.seed);
  std::normal_distribution<float> weight(0.0f, options.weight_std);
  for (const auto& s : shapes) {
    // Vectors, here the norm weights, stay F32 even in an F16 model.
    const bool half = options.f16 && s.ne1 != 0;
    const ggml_type type = half ? GGML_TYPE_F16 : GGML_TYPE_F32;
    ggml_tensor* t = s.ne1 == 0 ? ggml_new_tensor_1d(ctx.get(), type, s.ne0)
                                : ggml_new_tensor_2d(ctx.get(), type, s.ne0, s.ne1);
    ggml_set_name(t, s.name.c_str());
    const bool output = s.name == "output.weight";
    for (int64_t i = 0; i < ggml_nelements(t); ++i) {
      // A weight is drawn even for a row that is then zeroed, so ascii_output_only does not shift
      // the random values of later tensors.
      float value = s.norm ? 1.0f : weight(random);
      // Each row has ne0 values and belongs to one token: with ne0 = 1024, element 69632 lies in
      // row 68.
      if (output && silent(i / s.ne0)) value = 0.0f;
      if (half) {
        static_cast<ggml_fp16_t*>(t->data)[i] = ggml_fp32_to_fp16(value);
      } else {
        static_cast<float*>(t->data)[i] = value;
      }
    }
    gguf_add_tensor(g, t);
  }
  // false asks for the tensor data as well as the metadata, so `ctx`, which owns that data, must
  // still be alive here.
  if (!gguf_write_to_file(g, path.c_str(), false)) {
    error = "cannot write " + path.string();
    return false;
  }
  return true;
}

}  // namespace gguf_gen
