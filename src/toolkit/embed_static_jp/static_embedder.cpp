/*
 * Loads a tokenizer and a matrix of token rows from a folder, and turns texts into unit-length
 * vectors. load reads the tokenizer first, then finds and copies the weights, and reports the
 * first step that fails. embed hands embed_now to a blocking task, embed_now spreads the texts
 * over parallel workers, and each worker runs pool on one text. Workers share the tokenizer and
 * matrix as const data and write to separate results.
 */
#include "toolkit/embed_static_jp/static_embedder.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include "base/blocking.hpp"
#include "base/runtime.hpp"
#include "platform/platform.hpp"
#include "toolkit/embed_static_jp/safetensors.hpp"

namespace toolkit::embed_static_jp {

namespace fs = std::filesystem;

namespace {

constexpr size_t kTokenizerCap = 256u << 20;

std::string shape_text(const std::vector<uint64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) {
    if (i) s += ", ";
    s += std::to_string(shape[i]);
  }
  return s + "]";
}

// The error_code overload doesn't throw on a file system error, so a missing or unreadable path
// just counts as no file.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<fs::path> find_model_file(const fs::path& dir) {
  for (const char* rel : {"0_StaticEmbedding/model.safetensors", "model.safetensors"}) {
    fs::path p = dir / rel;
    if (is_file(p)) return p;
  }
  return std::nullopt;
}

// The tensor views point into the mapping, which lasts until this function returns. The values are
// therefore copied into the matrix, which doesn't depend on the file afterwards.
base::expected<EmbeddingMatrix, core::Error> load_embedding_matrix(const fs::path& file) {
  auto mapped = platform::MappedFile::open(file);
  if (!mapped) return base::unexpected(core::Error::io(mapped.error()));
  auto tensors = parse_safetensors(mapped->bytes());
  if (!tensors) return base::unexpected(core::Error::embed("safetensors: " + tensors.error()));
  if (tensors->empty()) return base::unexpected(core::Error::embed("no tensors in safetensors"));

  // The first tensor in the header is the fallback when no known name is found. The names form the
  // outer loop, so the order of the names decides, not the order in the header.
  const TensorView* chosen = &tensors->front();
  bool named = false;
  for (const char* name :
       {"embedding.weight", "embeddings.weight", "0_StaticEmbedding.embedding.weight", "weight"}) {
    for (const auto& t : *tensors) {
      if (t.name == name) {
        chosen = &t;
        named = true;
        break;
      }
    }
    if (named) break;
  }
  const TensorView& t = *chosen;
  // This check must come before shape[0] and shape[1] are read.
  if (t.shape.size() != 2)
    return base::unexpected(core::Error::embed("expected 2D tensor, got " + shape_text(t.shape)));
  // The shape's product was bounded by the reader, so rows x cols x 4 cannot overflow.
  const uint64_t rows = t.shape[0], cols = t.shape[1];
  const uint64_t expected = rows * cols * 4;
  // The length is tested before the dtype, so a file of 2-byte floats reports a length mismatch:
  // 40 values give 80 bytes against 160.
  if (t.bytes.size() != expected)
    return base::unexpected(
        core::Error::embed("byte length mismatch: " + std::to_string(t.bytes.size()) + " vs " +
                           std::to_string(expected)));
  if (t.dtype != "F32")
    return base::unexpected(core::Error::embed("expected F32 tensor, got " + t.dtype));
  EmbeddingMatrix m;
  m.rows = rows;
  m.dim = cols;
  m.values.resize(rows * cols);
  // Little-endian floats; this build runs on little-endian machines only.
  static_assert(std::endian::native == std::endian::little);
  // An empty matrix has no storage to copy into, and memcpy must not be given a null pointer even
  // for zero bytes.
  if (!m.values.empty()) std::memcpy(m.values.data(), t.bytes.data(), t.bytes.size());
  return m;
}

base::expected<StaticEmbedder, core::Error> StaticEmbedder::load(const fs::path& dir) {
  auto text = platform::read_file(dir / "tokenizer.json", kTokenizerCap);
  if (!text) return base::unexpected(core::Error::embed("tokenizer.json: " + text.error()));
  auto tok = Tokenizer::from_json(*text);
  if (!tok) return base::unexpected(core::Error::embed("tokenizer.json: " + tok.error()));
  auto file = find_model_file(dir);
  if (!file) return base::unexpected(core::Error::embed("model.safetensors not found"));
  auto matrix = load_embedding_matrix(*file);
  if (!matrix) return base::unexpected(matrix.error());
  return StaticEmbedder(std::make_shared<const Tokenizer>(std::move(*tok)),
                        std::make_shared<const EmbeddingMatrix>(std::move(*matrix)));
}

// The rows are summed as the tokenizer hands on the ids, so that a text's ids are never listed.
core::Vector StaticEmbedder::pool(std::string_view text) const {
  const size_t dim = matrix_->dim;
  core::Vector v(dim, 0.0f);
  float* out = v.data();
  float count = 0;
  tokenizer_->each_id(text, [&](uint32_t id) {
    // An id without a row adds nothing to the sum or to the count, so the mean is taken over the
    // remaining ids.
    if (id >= matrix_->rows) return;
    const float* row = matrix_->values.data() + size_t{id} * dim;
    size_t j = 0;
    // Blocks of eight: all loads before the stores, so the compiler may use vector code
    // without proving that `out` and `row` do not overlap.
    for (; j + 8 <= dim; j += 8) {
      float sum[8];
      for (size_t k = 0; k < 8; ++k) sum[k] = out[j + k] + row[j + k];
      for (size_t k = 0; k < 8; ++k) out[j + k] = sum[k];
    }
    for (; j < dim; ++j) out[j] += row[j];
    count += 1;
  });
  // With rows {1, 2} and {5, 6} the sum is {6, 8} and the mean {3, 4}; its norm is 5, so the
  // result is {0.6, 0.8}. If no id had a row, the count stays 0 and both divisions are skipped,
  // which leaves a zero vector.
  if (count > 0)
    for (float& x : v) x /= count;
  float sum = 0;
  for (float x : v) sum += x * x;
  if (sum > 0) {
    const float norm = std::sqrt(sum);
    for (float& x : v) x /= norm;
  }
  return v;
}

std::vector<core::Vector> StaticEmbedder::embed_now(std::span<const std::string> texts) const {
  std::vector<core::Vector> out(texts.size());
  // The results are sized beforehand and each index writes its own slot, so the workers need no
  // lock and the output keeps the order of the texts.
  base::parallel_for(texts.size(), [&](size_t i) { out[i] = pool(texts[i]); });
  return out;
}

boost::asio::awaitable<base::expected<std::vector<core::Vector>, core::Error>>
StaticEmbedder::embed(std::span<const std::string> texts) const {
  if (texts.empty()) co_return std::vector<core::Vector>{};
  // The task captures this and a span, neither of which owns anything. The embedder and the
  // caller's strings must stay alive and unchanged until the await finishes.
  auto work = [this, texts] { return embed_now(texts); };
  auto task = base::run_blocking(std::move(work), base::log::current_span());
  auto outcome = co_await std::move(task);
  if (!outcome)
    co_return base::unexpected(core::Error::embed("encode: " + outcome.error().message));
  co_return std::move(*outcome);
}

}  // namespace toolkit::embed_static_jp
