/*
 * Builds a ZIP archive in memory with libzip and encodes bytes as padded base64. encoded_json
 * chains the two: the JSON becomes the single entry of an archive, and the archive's bytes become
 * text.
 */
#include "legal/kirto_multi/testing/archive.hpp"

#include <zip.h>

#include <stdexcept>

namespace kirto_multi::testing {

std::vector<unsigned char> zip_archive(const std::vector<ArchiveEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error("zip buffer");
  // zip_close gives up the archive's hold on the source, so this extra reference keeps the
  // finished bytes readable afterwards.
  zip_source_keep(buffer);
  zip_t* za = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (za == nullptr) throw std::runtime_error("zip open");
  for (const auto& e : entries) {
    // The last argument 0 leaves the bytes owned by `entries`. libzip reads them only at
    // zip_close, so they must stay alive until then.
    zip_source_t* s = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    if (zip_file_add(za, e.name.c_str(), s, ZIP_FL_ENC_UTF_8) < 0) {
      throw std::runtime_error("zip add");
    }
  }
  if (zip_close(za) != 0) throw std::runtime_error("zip close");
  zip_stat_t st;
  std::vector<unsigned char> out;
  if (zip_source_open(buffer) != 0 || zip_source_stat(buffer, &st) != 0) {
    throw std::runtime_error("zip read");
  }
  out.resize(st.size);
  zip_source_read(buffer, out.data(), out.size());
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return out;
}

std::string base64(const std::vector<unsigned char>& bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    // Three bytes fill 24 bits, cut into four 6-bit indexes. A lone byte 0x4D gives indexes 19 and
    // 16, then two pads: "TQ==".
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (n > 1) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (n > 2) v |= bytes[i + 2];
    out.push_back(kAlphabet[v >> 18 & 63]);
    out.push_back(kAlphabet[v >> 12 & 63]);
    out.push_back(n > 1 ? kAlphabet[v >> 6 & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[v & 63] : '=');
  }
  return out;
}

std::string encoded_json(std::string_view json) {
  return base64(zip_archive({{"data.json", std::string(json)}}));
}

}  // namespace kirto_multi::testing
