// Turns texts into fixed-length vectors of floats. Implementations are immutable after
// construction and shared between tasks; any number of calls may run at once. The texts are
// borrowed until the returned awaitable completes.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "toolkit/core/error.hpp"

namespace toolkit::core {

using Vector = std::vector<float>;

class Embedder {
 public:
  virtual ~Embedder() = default;
  // The length of every vector this embedder produces.
  virtual size_t dim() const = 0;
  // One vector per text, in the order of the texts, or an error and no vectors.
  virtual boost::asio::awaitable<base::expected<std::vector<Vector>, Error>> embed(
      std::span<const std::string> texts) const = 0;
};

}  // namespace toolkit::core
