// Reads the header of a safetensors file held in memory: the tensor names in the order the header
// lists them, each with its element type, shape and the bytes it covers. Every offset and size is
// checked against the file, so any bytes give a table or an error text, never a bad read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace toolkit::embed_static_jp {

struct TensorView {
  std::string name;
  std::string dtype;
  std::vector<uint64_t> shape;
  std::string_view bytes;  // inside the file given to parse_safetensors
};

// The tensors of `file`, in header order ("__metadata__" skipped). The views borrow `file`.
base::expected<std::vector<TensorView>, std::string> parse_safetensors(std::string_view file);

}  // namespace toolkit::embed_static_jp
