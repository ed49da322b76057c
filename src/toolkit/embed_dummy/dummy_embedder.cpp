/*
 * Hashes a text once and reads each element of its vector from a rotation of that hash.
 */
#include "toolkit/embed_dummy/dummy_embedder.hpp"

#include <bit>
#include <cstdint>

namespace toolkit::embed_dummy {

namespace {

uint64_t fnv1a(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ULL;
  // Unsigned bytes keep values from 0x80 up from being sign-extended into the hash.
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace

core::Vector DummyEmbedder::vector_of(std::string_view text) const {
  const uint64_t h = fnv1a(text);
  core::Vector v(dim_);
  for (size_t j = 0; j < dim_; ++j) {
    // Seven shares no factor with 64, so the rotations differ for 64 elements and then repeat.
    const uint64_t r = std::rotl(h, static_cast<int>((7 * j) % 64));
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(r));
    // The low 32 bits, read as signed, are scaled by 2^-31.
    v[j] = static_cast<float>(low) * 0x1p-31f;
  }
  return v;
}

boost::asio::awaitable<base::expected<std::vector<core::Vector>, core::Error>> DummyEmbedder::embed(
    std::span<const std::string> texts) const {
  std::vector<core::Vector> out;
  out.reserve(texts.size());
  for (const auto& t : texts) out.push_back(vector_of(t));
  co_return out;
}

}  // namespace toolkit::embed_dummy
