// The static embedding model: a model-vocabulary tokenizer and one token-embedding matrix. A
// text's vector is the mean of its tokens' rows scaled to unit length; it depends on that text
// alone, whatever batch it comes in. Read-only after load and shared by any number of callers.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "toolkit/core/embedder.hpp"
#include "toolkit/embed_static_jp/tokenizer.hpp"

namespace toolkit::embed_static_jp {

struct EmbeddingMatrix {
  std::vector<float> values;  // row-major, rows x dim
  size_t rows = 0;
  size_t dim = 0;
};

// "0_StaticEmbedding/model.safetensors" under `dir` when that file exists, else
// "model.safetensors" when that exists.
std::optional<std::filesystem::path> find_model_file(const std::filesystem::path& dir);

// The 2-D F32 embedding tensor of a safetensors file.
base::expected<EmbeddingMatrix, core::Error> load_embedding_matrix(
    const std::filesystem::path& file);

class StaticEmbedder final : public core::Embedder {
 public:
  // `dir` holds tokenizer.json and the weights (see find_model_file).
  static base::expected<StaticEmbedder, core::Error> load(const std::filesystem::path& dir);

  size_t dim() const override { return matrix_->dim; }
  // Encodes and pools on the data-parallel pool; the awaiting thread waits for it.
  boost::asio::awaitable<base::expected<std::vector<core::Vector>, core::Error>> embed(
      std::span<const std::string> texts) const override;

  // The same work, synchronously.
  std::vector<core::Vector> embed_now(std::span<const std::string> texts) const;

 private:
  StaticEmbedder(std::shared_ptr<const Tokenizer> t, std::shared_ptr<const EmbeddingMatrix> m)
      : tokenizer_(std::move(t)), matrix_(std::move(m)) {}
  core::Vector pool(std::string_view text) const;

  std::shared_ptr<const Tokenizer> tokenizer_;
  std::shared_ptr<const EmbeddingMatrix> matrix_;
};

}  // namespace toolkit::embed_static_jp
