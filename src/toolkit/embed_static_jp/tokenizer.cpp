/*
 * Builds a tokenizer from tokenizer.json and streams the token ids of a text to a callback.
 * from_json parses the sections into one Pipeline, which the encoding methods only read. Encoding
 * cuts out the added tokens, normalizes the text between them, cuts again, and passes the rest
 * through the pre-tokenizer to the model. each_id applies truncation on top of that stream, and
 * encode merely collects it into a list.
 */
#include "toolkit/embed_static_jp/tokenizer.hpp"

#include <nlohmann/json.hpp>

#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/embed_static_jp/pipeline.hpp"

namespace toolkit::embed_static_jp {

namespace pipeline {

std::string unsupported(std::string_view section, std::string_view type) {
  return "unsupported " + std::string(section) + " type `" + std::string(type) + "`";
}

}  // namespace pipeline

namespace {

using json = nlohmann::json;
using pipeline::AddedToken;
using pipeline::Built;

// A slice of the text given to split_added, which must outlive it. Without an id it is plain text
// still to be encoded; with one it is a finished token.
struct Section {
  std::string_view text;
  std::optional<uint32_t> id;  // an added token
};

bool is_word_char(char32_t cp) {
  return cp == '_' || base::unicode::is_alphabetic(cp) || base::unicode::is_numeric(cp);
}

// Cuts `text` at the added tokens (leftmost, then longest), with their white-space rules.
std::vector<Section> split_added(std::string_view text,
                                 const std::vector<const AddedToken*>& tokens) {
  std::vector<Section> out;
  if (tokens.empty()) {
    out.push_back({text, std::nullopt});
    return out;
  }
  size_t last = 0;
  // There is no step in the loop header: a miss moves on by one character, a hit jumps to the end
  // of the token.
  for (size_t at = 0; at < text.size();) {
    const AddedToken* hit = nullptr;
    for (const AddedToken* t : tokens) {
      // An empty token would match everywhere without moving forward, so it is ignored. compare
      // clips at the end of the text, so a token longer than the rest doesn't match.
      if (t->content.empty() || text.compare(at, t->content.size(), t->content) != 0) continue;
      if (t->single_word) {
        // Scratch positions, because the UTF-8 helpers move the position they are given and at
        // must stay put for the other tokens.
        size_t before = at, after = at + t->content.size();
        if (at > 0 && is_word_char(base::utf::previous(text, at, before))) continue;
        if (after < text.size() && is_word_char(base::utf::next(text, after))) continue;
      }
      // The strict comparison lets the token listed first win among those of equal length.
      if (!hit || t->content.size() > hit->content.size()) hit = t;
    }
    if (!hit) {
      base::utf::next(text, at);
      continue;
    }
    size_t begin = at, end = at + hit->content.size();
    // Takes the white space before the token into it, but reaches back no further than the
    // previous cut. For "a  <m>" with last = 0 and at = 3, the text before trims to one byte, so
    // begin is 1 and the token's section is "  <m>".
    if (hit->lstrip)
      begin = last + (base::unicode::trim_end_white_space(text.substr(last, at - last)).size());
    if (hit->rstrip) {
      const std::string_view rest = text.substr(end);
      end += rest.size() - base::unicode::trim_start_white_space(rest).size();
    }
    if (begin > last) out.push_back({text.substr(last, begin - last), std::nullopt});
    out.push_back({text.substr(begin, end - begin), hit->id});
    last = at = end;
  }
  if (last < text.size()) out.push_back({text.substr(last), std::nullopt});
  return out;
}

Built<std::vector<AddedToken>> read_added(const json& j) {
  std::vector<AddedToken> out;
  if (j.is_null()) return out;
  if (!j.is_array()) return base::unexpected(std::string("added_tokens must be a list"));
  for (const auto& e : j) {
    // The checks run before the conversions below, and an id that doesn't fit 32 bits is refused
    // rather than cut short.
    if (!e.is_object() || !e.contains("id") || !e["id"].is_number_unsigned() ||
        e["id"].get<uint64_t>() > UINT32_MAX || !e.contains("content") || !e["content"].is_string())
      return base::unexpected(std::string("added_tokens: bad entry"));
    AddedToken t;
    t.id = static_cast<uint32_t>(e["id"].get<uint64_t>());
    t.content = e["content"].get<std::string>();
    t.single_word = e.value("single_word", false);
    t.lstrip = e.value("lstrip", false);
    t.rstrip = e.value("rstrip", false);
    // Without an explicit setting, special tokens are matched in the raw text and the others in
    // the normalized text.
    t.normalized = e.value("normalized", !e.value("special", false));
    out.push_back(std::move(t));
  }
  return out;
}

Built<std::optional<pipeline::Truncation>> read_truncation(const json& j) {
  if (j.is_null()) return std::optional<pipeline::Truncation>();
  if (!j.is_object() || !j.contains("max_length") || !j["max_length"].is_number_unsigned())
    return base::unexpected(std::string("truncation: bad max_length"));
  pipeline::Truncation t;
  t.max_length = j["max_length"].get<size_t>();
  // Any direction other than "Left" cuts at the right end.
  t.from_left = j.value("direction", std::string("Right")) == "Left";
  return std::optional<pipeline::Truncation>(t);
}

// An absent section is passed on as JSON null, so each builder decides whether it may be missing.
// The first error is returned and the partly filled pipeline is dropped.
Built<std::unique_ptr<pipeline::Pipeline>> build(const json& root) {
  if (!root.is_object()) return base::unexpected(std::string("not a JSON object"));
  auto p = std::make_unique<pipeline::Pipeline>();
  auto n = pipeline::build_normalizer(root.value("normalizer", json()));
  if (!n) return base::unexpected(n.error());
  p->normalizer = std::move(*n);
  auto pre = pipeline::build_pre_tokenizer(root.value("pre_tokenizer", json()));
  if (!pre) return base::unexpected(pre.error());
  p->pre_tokenizer = std::move(*pre);
  auto m = pipeline::build_model(root.value("model", json()));
  if (!m) return base::unexpected(m.error());
  p->model = std::move(*m);
  auto added = read_added(root.value("added_tokens", json()));
  if (!added) return base::unexpected(added.error());
  p->added = std::move(*added);
  auto t = read_truncation(root.value("truncation", json()));
  if (!t) return base::unexpected(t.error());
  p->truncation = *t;
  return p;
}

}  // namespace

// The special members are defined here, where pipeline.hpp is included, because destroying the
// unique_ptr needs the complete Pipeline type.
Tokenizer::Tokenizer(std::unique_ptr<pipeline::Pipeline> p) : p_(std::move(p)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

// Malformed JSON, and flags of the wrong type read through value, raise json exceptions; these are
// caught here and returned as error text like the builders' own errors.
base::expected<Tokenizer, std::string> Tokenizer::from_json(std::string_view json_text) {
  try {
    auto root = json::parse(json_text);
    auto p = build(root);
    if (!p) return base::unexpected(p.error());
    return Tokenizer(std::move(*p));
  } catch (const json::exception& e) {
    return base::unexpected(std::string(e.what()));
  }
}

std::vector<uint32_t> Tokenizer::encode(std::string_view text) const {
  std::vector<uint32_t> ids;
  each_id(text, [&ids](uint32_t id) { ids.push_back(id); });
  return ids;
}

void Tokenizer::each_id(std::string_view text, const std::function<void(uint32_t)>& take) const {
  if (!p_->truncation) return each_untruncated(text, take);
  const size_t keep = p_->truncation->max_length;
  // Besides giving no ids, this keeps the modulo in the ring below from dividing by zero.
  if (keep == 0) return;
  if (!p_->truncation->from_left) {
    size_t count = 0;
    // The callback can't stop the stream, so the rest of the text is still encoded and its ids are
    // dropped.
    each_untruncated(text, [&](uint32_t id) {
      if (count++ < keep) take(id);
    });
    return;
  }
  // The last `keep` ids, in a ring.
  std::vector<uint32_t> last;
  size_t count = 0;
  each_untruncated(text, [&](uint32_t id) {
    if (last.size() < keep) {
      last.push_back(id);
    } else {
      last[count % keep] = id;
    }
    ++count;
  });
  // Once the ring is full, count % keep is the slot of the oldest id. With keep = 3 and ids 1 to 5
  // the ring holds 4, 5, 3 and count is 5, so reading starts at slot 2 and gives 3, 4, 5.
  const size_t first = last.size() < keep ? 0 : count % keep;
  for (size_t k = 0; k < last.size(); ++k) take(last[(first + k) % last.size()]);
}

void Tokenizer::each_untruncated(std::string_view text,
                                 const std::function<void(uint32_t)>& take) const {
  // Raw tokens are looked for in the original text, so the normalizer can't alter them. The
  // normalized ones are looked for afterwards, in the output for each stretch between raw tokens.
  std::vector<const AddedToken*> raw, normalized;
  for (const auto& t : p_->added) (t.normalized ? normalized : raw).push_back(&t);
  const auto encode_piece = [&](std::string_view piece) {
    if (!piece.empty()) p_->model->encode(piece, take);
  };
  for (const Section& sec : split_added(text, raw)) {
    if (sec.id) {
      take(*sec.id);
      continue;
    }
    // The pointer comparison finds the section that starts the whole text. In "<s>ab", with "<s>"
    // a raw token, "ab" starts later, so the pre-tokenizer is told that it isn't the beginning.
    const bool first = sec.text.data() == text.data();
    // Declared outside the inner loop because norm and the sections cut from it are views into
    // this string.
    std::string normal;
    if (p_->normalizer) normal = p_->normalizer->apply(sec.text);
    const std::string_view norm = p_->normalizer ? std::string_view(normal) : sec.text;
    for (const Section& sub : split_added(norm, normalized)) {
      if (sub.id) {
        take(*sub.id);
        continue;
      }
      if (sub.text.empty()) continue;
      if (p_->pre_tokenizer)
        p_->pre_tokenizer->split(sub.text, first && sub.text.data() == norm.data(), encode_piece);
      else
        encode_piece(sub.text);
    }
  }
}

}  // namespace toolkit::embed_static_jp
