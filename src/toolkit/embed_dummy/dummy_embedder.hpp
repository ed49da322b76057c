// The model-free embedder: each text's vector comes from a 64-bit FNV-1a hash of its bytes, so
// equal texts get equal vectors. Vectors are not normalised; elements lie in [-1, 1].
// Immutable and thread-safe.
#pragma once

#include "toolkit/core/embedder.hpp"

namespace toolkit::embed_dummy {

class DummyEmbedder final : public core::Embedder {
 public:
  explicit DummyEmbedder(size_t dim) : dim_(dim) {}
  size_t dim() const override { return dim_; }
  boost::asio::awaitable<base::expected<std::vector<core::Vector>, core::Error>> embed(
      std::span<const std::string> texts) const override;

  // The vector of one text.
  core::Vector vector_of(std::string_view text) const;

 private:
  size_t dim_;
};

}  // namespace toolkit::embed_dummy
