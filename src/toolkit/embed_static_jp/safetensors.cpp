/*
 * Turns the JSON header at the front of a safetensors buffer into views of the tensor data behind
 * it. parse_safetensors cuts the buffer into header and data, and read_entry collects each
 * tensor's fields through the JSON reader. Offsets are checked in a second pass, once the whole
 * header has parsed, and only then become views. The first error ends the work and is returned as
 * text.
 */
#include "toolkit/embed_static_jp/safetensors.hpp"

#include <cstring>

#include "base/json_reader.hpp"

namespace toolkit::embed_static_jp {

namespace {

namespace json = base::json;

// 100 MiB, or 104857600 bytes; a longer header is refused before the JSON reader sees it.
constexpr uint64_t kHeaderCap = 100u << 20;

struct Entry {
  TensorView view;
  uint64_t begin = 0;
  uint64_t end = 0;
};

base::expected<uint64_t, json::Error> read_u64(json::Reader& r, std::string_view what) {
  auto n = r.read_number(what);
  if (!n) return base::unexpected(n.error());
  if (n->kind != json::Number::Kind::kUnsigned)
    return base::unexpected(
        r.fix(json::data_error(std::string(what) + " must be a non-negative integer")));
  return n->u;
}

// Reads a JSON array whose elements must all pass read_u64; an empty array gives an empty list.
// The enter call before the bracket is eaten is paired with leave after the end of the sequence.
base::expected<std::vector<uint64_t>, json::Error> read_u64_list(json::Reader& r,
                                                                 std::string_view what) {
  std::vector<uint64_t> out;
  if (r.peek_ws() != '[') return base::unexpected(r.invalid_type(what));
  if (auto ok = r.enter(); !ok) return base::unexpected(ok.error());
  r.eat();
  for (bool first = true;;) {
    auto more = r.next_element(first);
    if (!more) return base::unexpected(more.error());
    if (!*more) break;
    auto v = read_u64(r, what);
    if (!v) return base::unexpected(v.error());
    out.push_back(*v);
  }
  if (auto ok = r.end_seq(); !ok) return base::unexpected(ok.error());
  r.leave();
  return out;
}

base::expected<void, json::Error> read_entry(json::Reader& r, Entry& e) {
  // The flags tell a missing field from one that holds an empty or zero value: a shape of [] is
  // present, though it leaves the vector empty.
  bool has_dtype = false, has_shape = false, has_offsets = false;
  auto ok = json::read_members(r, [&](const std::string& key) -> base::expected<void, json::Error> {
    if (key == "dtype") {
      has_dtype = true;
      return r.read_string(e.view.dtype, "a dtype string");
    }
    if (key == "shape") {
      auto s = read_u64_list(r, "a shape list");
      if (!s) return base::unexpected(s.error());
      e.view.shape = std::move(*s);
      has_shape = true;
      return {};
    }
    if (key == "data_offsets") {
      auto o = read_u64_list(r, "a data_offsets list");
      if (!o) return base::unexpected(o.error());
      if (o->size() != 2)
        return base::unexpected(r.fix(json::data_error("data_offsets must hold two numbers")));
      e.begin = (*o)[0];
      e.end = (*o)[1];
      has_offsets = true;
      return {};
    }
    // Unknown keys are skipped, so extra fields in an entry do no harm.
    return r.skip();
  });
  if (!ok) return ok;
  if (!has_dtype || !has_shape || !has_offsets)
    return base::unexpected(
        r.fix(json::data_error("tensor `" + e.view.name + "` lacks dtype, shape or data_offsets")));
  return {};
}

}  // namespace

base::expected<std::vector<TensorView>, std::string> parse_safetensors(std::string_view file) {
  if (file.size() < 8) return base::unexpected(std::string("file shorter than its header length"));
  uint64_t header_len = 0;
  // The length is little-endian, so the loop starts at the highest byte: the bytes 16, 1 and six
  // zeros give 1 * 256 + 16 = 272.
  for (int i = 7; i >= 0; --i) header_len = (header_len << 8) | static_cast<unsigned char>(file[i]);
  if (header_len > kHeaderCap || header_len > file.size() - 8)
    return base::unexpected("header length " + std::to_string(header_len) + " exceeds the file");
  const std::string_view header = file.substr(8, header_len);
  const std::string_view data = file.substr(8 + header_len);

  std::vector<Entry> entries;
  json::Reader r(header);
  if (r.peek_ws() != '{') return base::unexpected(r.invalid_type("a header object").text());
  auto ok = json::read_members(r, [&](const std::string& key) -> base::expected<void, json::Error> {
    if (key == "__metadata__") return r.skip();
    Entry e;
    e.view.name = key;
    if (r.peek_ws() != '{') return base::unexpected(r.invalid_type("a tensor object"));
    if (auto ok = read_entry(r, e); !ok) return ok;
    entries.push_back(std::move(e));
    return {};
  });
  if (ok) ok = r.end();
  if (!ok) return base::unexpected(ok.error().text());

  std::vector<TensorView> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    // Offsets count from the end of the header. With begin <= end <= data.size(), the substr below
    // covers exactly end - begin bytes.
    if (e.begin > e.end || e.end > data.size())
      return base::unexpected("tensor `" + e.view.name + "`: data_offsets [" +
                              std::to_string(e.begin) + ", " + std::to_string(e.end) +
                              "] outside the data of " + std::to_string(data.size()) + " bytes");
    // The product is held to at most UINT64_MAX / 16, which leaves room for a later multiplication
    // by the element size. Dividing the limit by d tests this before the product is formed, and d
    // = 0 is let through to avoid a division by zero. The count isn't compared with the byte
    // length here; load_embedding_matrix does that for the tensor it picks.
    uint64_t count = 1;
    for (uint64_t d : e.view.shape) {
      if (d != 0 && count > (UINT64_MAX >> 4) / d)
        return base::unexpected("tensor `" + e.view.name + "`: shape overflows");
      count *= d;
    }
    e.view.bytes = data.substr(e.begin, e.end - e.begin);
    out.push_back(std::move(e.view));
  }
  return out;
}

}  // namespace toolkit::embed_static_jp
