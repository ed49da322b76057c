#include "lint/mecab_tokenizer/mecab_tokenizer.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <string>

#include "base/utf.hpp"

namespace mecab_tokenizer {
namespace {

inline bool ascii_space(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

constexpr uint64_t kOnes = 0x0101010101010101ULL;
constexpr uint64_t kHigh = 0x8080808080808080ULL;

inline uint64_t load8(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  return x;
}

// Eight bytes at a time: a word none of whose bytes is below 0x21 holds no whitespace.
bool has_ascii_space(std::string_view s) {
  const char* p = s.data();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    const uint64_t x = load8(p + i);
    if (((x - kOnes * 0x21) & ~x & kHigh) == 0) continue;
    for (size_t k = i; k < i + 8; ++k) {
      if (ascii_space(p[k])) return true;
    }
  }
  for (; i < s.size(); ++i) {
    if (ascii_space(p[i])) return true;
  }
  return false;
}

// Code points of `s` as base::utf::count_code_points counts them; `valid` says that `s` is
// well-formed.
size_t chars(std::string_view s, bool valid) {
  return valid ? base::utf::count_valid_code_points(s) : base::utf::count_code_points(s);
}

constexpr size_t kFeatureCount = 9;
constexpr size_t kKeptMapBytes = size_t{1} << 20;

}  // namespace

// Whitespace is never part of a character, so every whitespace byte goes and every other byte
// stays.
bool normalize_into(std::string_view input, NormalizedByteMap& m) {
  if (!has_ascii_space(input)) return false;
  m.text.clear();
  m.kept_before.clear();
  m.text.reserve(input.size());
  size_t from = 0;  // the first byte not yet copied
  for (size_t j = 0; j < input.size(); ++j) {
    if (!ascii_space(input[j])) continue;
    m.text.append(input.substr(from, j - from));
    m.kept_before.push_back(static_cast<uint32_t>(m.text.size()));
    from = j + 1;
  }
  m.text.append(input.substr(from));
  return true;
}

std::optional<NormalizedByteMap> normalize_ascii_whitespace(std::string_view input) {
  NormalizedByteMap m;
  if (!normalize_into(input, m)) return std::nullopt;
  return m;
}

size_t NormalizedByteMap::start(size_t i) const {
  if (i >= text.size()) return end(i);
  return i + static_cast<size_t>(std::upper_bound(kept_before.begin(), kept_before.end(), i) -
                                 kept_before.begin());
}

size_t NormalizedByteMap::end(size_t i) const {
  if (i == 0) return 0;
  return i + static_cast<size_t>(std::upper_bound(kept_before.begin(), kept_before.end(), i - 1) -
                                 kept_before.begin());
}

MecabTokenizer::Made MecabTokenizer::create(NativeDictionary dictionary) {
  return build(std::make_shared<const NativeDictionary>(std::move(dictionary)));
}

MecabTokenizer::Made MecabTokenizer::from_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return base::unexpected(NativeError::nul());
  std::filesystem::path p(path);
  if (p.filename() == "system.dic.zst") p.replace_filename("sovantrel-ipadic.dic");
  auto dictionary = NativeDictionary::load_file(p);
  if (!dictionary) return base::unexpected(std::move(dictionary).error());
  return create(std::move(*dictionary));
}

MecabTokenizer::Made MecabTokenizer::share() const { return build(dictionary_); }

MecabTokenizer::Made MecabTokenizer::build(std::shared_ptr<const NativeDictionary> dictionary) {
  analyser::Worker* worker = analyser::worker_new(dictionary->handle());
  if (worker == nullptr) return base::unexpected(last_error_message());
  return std::unique_ptr<MecabTokenizer>(new MecabTokenizer(std::move(dictionary), worker));
}

MecabTokenizer::~MecabTokenizer() {
  for (const Word& w : words_) {
    if (w.features) w.features.release(w.feature_credit);
    if (w.surface) w.surface.release(w.surface_credit);
  }
  analyser::worker_free(worker_);
}

// A copy of `kept` for a token, from references taken 256 at a time: one atomic step where
// each copy would take one.
template <class S>
S MecabTokenizer::hand_out(const S& kept, uint16_t& credit) {
  constexpr uint16_t kBatch = 256;
  if (credit == 0) {
    kept.reserve(kBatch);
    credit = kBatch;
  }
  --credit;
  return kept.claim();
}

MecabTokenizer::Word& MecabTokenizer::word(uint32_t id, uint64_t index,
                                           const std::string_view* surface) {
  if (2 * (word_count_ + 1) > words_.size()) {
    std::vector<Word> words(std::max<size_t>(1024, 2 * words_.size()));
    for (Word& w : words_) {
      if (w.id == kFree) continue;
      size_t j = (w.id * 2654435761u) & (words.size() - 1);
      while (words[j].id != kFree) j = (j + 1) & (words.size() - 1);
      words[j] = std::move(w);
    }
    words_ = std::move(words);
  }
  const size_t mask = words_.size() - 1;
  size_t i = (id * 2654435761u) & mask;
  while (words_[i].id != id && words_[i].id != kFree) i = (i + 1) & mask;
  Word& w = words_[i];
  if (w.id == id) return w;

  std::string_view text(analyser::worker_token_feature(worker_, index),
                        analyser::worker_token_feature_len(worker_, index));
  if (!base::utf::valid(text)) text = {};
  std::vector<std::string> fields;
  fields.reserve(kFeatureCount);
  for (size_t from = 0; fields.size() < kFeatureCount;) {
    const size_t comma = text.find(',', from);
    fields.emplace_back(
        text.substr(from, comma == std::string_view::npos ? text.npos : comma - from));
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  fields.resize(kFeatureCount, "*");
  // Only a lexicon word keeps its surface; an unknown word's differs from token to token.
  const bool keep_surface = surface && (id & 0x80000000u) == 0;
  w.id = id;
  ++word_count_;
  w.features = Features::make_marked(id, std::move(fields));
  if (keep_surface) w.surface = Surface::make(*surface);
  return w;
}

namespace {

// Where a long input is cut into pieces that are analysed one after the other: after a 句点 「。」
// that follows a hiragana. No dictionary word holds such a 。 (the one word with a 。 inside,
// モー娘。, ends it after a kanji), no unknown word runs into it (its category, the default one,
// offers no unknown word where a dictionary word starts, and hiragana is a category of its own),
// and no word but 「。」 itself starts with it. So every path of the whole input's lattice goes
// through that one 。 token, and the best path is the best path of the text up to it followed by
// the best one from it on. The next piece therefore starts at the 。 and its first token, that
// same 。, is dropped; both ends are checked, and a piece that does not meet them is analysed as
// part of the whole.
constexpr std::string_view kFullStop = "。";
constexpr size_t kPieceBytes = size_t{64} << 10;

bool hiragana_before(std::string_view s, size_t at) {
  if (at < 3) return false;
  const auto b0 = static_cast<unsigned char>(s[at - 3]);
  const auto b1 = static_cast<unsigned char>(s[at - 2]);
  const auto b2 = static_cast<unsigned char>(s[at - 1]);
  // U+3041..U+309F: E3 81 81..E3 81 BF and E3 82 80..E3 82 9F.
  return b0 == 0xE3 && ((b1 == 0x81 && b2 >= 0x81) || (b1 == 0x82 && b2 <= 0x9F));
}

// The end of the piece that starts at `from`: just after the first cutting 。 at least
// kPieceBytes on, or the end of the input.
size_t piece_end(std::string_view s, size_t from) {
  if (s.size() - from <= kPieceBytes) return s.size();
  for (size_t at = s.find(kFullStop, from + kPieceBytes); at != s.npos;
       at = s.find(kFullStop, at + 1)) {
    if (hiragana_before(s, at) && at + kFullStop.size() < s.size()) return at + kFullStop.size();
  }
  return s.size();
}

}  // namespace

// Analyses `piece`, the bytes [from, from + piece.size()) of the analysed text, and appends its
// tokens from the `skip`-th on; false when the analyser fails. The analyser hands its tokens over
// as it settles them, so a long piece's are held here only, once.
bool MecabTokenizer::analyse_piece(std::string_view text, const NormalizedByteMap* norm,
                                   std::string_view piece, size_t from, uint64_t skip,
                                   tokenizer::Tokens& out) {
  Reading r{this, text, norm, norm ? norm->text.size() : text.size(), from, skip, out};
  if (norm) {
    r.before_start = r.before_end = static_cast<size_t>(
        std::lower_bound(norm->kept_before.begin(), norm->kept_before.end(), from) -
        norm->kept_before.begin());
  }
  piece_tokens_ = 0;
  auto each = [](void* reading) {
    auto& rd = *static_cast<Reading*>(reading);
    rd.tokenizer->take_tokens(rd);
  };
  return analyser::worker_tokenize_each(worker_, piece.data(), piece.size(), each, &r) == 0;
}

// The tokens the worker holds now, the next ones of the piece being read.
void MecabTokenizer::take_tokens(Reading& r) {
  const uint64_t n = analyser::worker_token_count(worker_);
  if (n == 0) return;
  if (piece_tokens_ == 0) {
    first_ = {analyser::worker_token_start(worker_, 0), analyser::worker_token_end(worker_, 0),
              analyser::worker_token_id(worker_, 0)};
  }
  last_ = {analyser::worker_token_start(worker_, n - 1), analyser::worker_token_end(worker_, n - 1),
           analyser::worker_token_id(worker_, n - 1)};
  const uint64_t first = piece_tokens_;
  piece_tokens_ += n;
  const uint64_t skip = std::min(n, r.skip > first ? r.skip - first : 0);
  tokenizer::Tokens& out = r.out;
  // The list is sized for the whole line by its tokens per byte so far, with an eighth more but
  // never more than the characters left (no token is shorter than one), and grown again only when
  // the rest holds more tokens per byte than that; a line analysed in one go gets its exact size.
  const size_t need = out.size() + (n - skip);
  if (need > out.capacity()) {
    const size_t line = r.line, done = r.from + last_.end;
    size_t want = need;
    if (done < line) {
      const std::string_view rest = r.norm ? std::string_view(r.norm->text) : r.text;
      const size_t most = chars(rest.substr(done), valid_line_);
      const auto guess = static_cast<size_t>(static_cast<double>(need) / static_cast<double>(done) *
                                             1.125 * static_cast<double>(line - done)) +
                         1;
      want += std::min(most, std::max(guess, out.capacity() / 8));
    }
    out.reserve(want);
  }
  const std::string_view text = r.text;
  const NormalizedByteMap* norm = r.norm;
  // Removed bytes at or before the current token's start, and before its end.
  const std::span<const uint32_t> removed =
      norm ? std::span<const uint32_t>(norm->kept_before) : std::span<const uint32_t>();
  size_t& before_start = r.before_start;
  size_t& before_end = r.before_end;
  const size_t from = r.from;
  constexpr uint64_t kAhead = 4;  // the word table is mostly out of the cache after analysis
  // The spans are read a block at a time.
  constexpr uint64_t kBlock = 4096;
  starts_.resize(kBlock);
  ends_.resize(kBlock);
  ids_.resize(kBlock);
  uint64_t block = skip, block_end = skip;
  for (uint64_t u = skip; u < n; ++u) {
    if (u == block_end) {
      block = u;
      block_end = std::min(n, u + kBlock);
      analyser::worker_token_spans_from(worker_, block, block_end - block, starts_.data(),
                                        ends_.data(), ids_.data());
    }
    const uint64_t k = u - block;
    if (u + kAhead < block_end && !words_.empty()) {
      __builtin_prefetch(&words_[(ids_[k + kAhead] * 2654435761u) & (words_.size() - 1)]);
    }
    const size_t begin = from + starts_[k], end = from + ends_[k];
    size_t w = begin, v = end;
    if (norm) {
      // NormalizedByteMap::start and end, walking the removed bytes along with the tokens.
      while (before_start < removed.size() && removed[before_start] <= begin) ++before_start;
      while (before_end < removed.size() && removed[before_end] < end) ++before_end;
      w = begin + before_start;
      v = std::max(w, end + before_end);
    }
    const std::string_view slice = text.substr(w, v - w);
    const uint32_t id = ids_[k];
    const bool unknown = (id & 0x80000000u) != 0;
    // The token spans removed whitespace when it is longer than what was analysed.
    const bool spaced = v - w != end - begin;
    Word& entry = word(id, u, spaced ? nullptr : &slice);
    if (!spaced) {
      // A word first met across removed whitespace has no surface kept yet.
      if (!unknown && !entry.surface) entry.surface = tokenizer::Text::make(slice);
      out.push_back(
          {unknown ? unknown_surface(slice) : hand_out(entry.surface, entry.surface_credit),
           hand_out(entry.features, entry.feature_credit), static_cast<uint32_t>(w),
           static_cast<uint32_t>(v)});
      continue;
    }
    // The analyser joined characters across removed whitespace: one token per run.
    for (size_t a = 0; a < slice.size();) {
      if (ascii_space(slice[a])) {
        ++a;
        continue;
      }
      size_t b = a;
      while (b < slice.size() && !ascii_space(slice[b])) ++b;
      out.push_back({tokenizer::Text::make(slice.substr(a, b - a)),
                     hand_out(entry.features, entry.feature_credit), static_cast<uint32_t>(w + a),
                     static_cast<uint32_t>(w + b)});
      a = b;
    }
  }
}

// A short unknown word met again, on this line or an earlier one, shares the text it got first
// (random kana, and many short lines of them, are mostly unknown words of one or two
// characters). The table's keys are its texts; it is emptied when it grows past its bound.
tokenizer::Text MecabTokenizer::unknown_surface(std::string_view slice) {
  constexpr size_t kShortBytes = 16, kMostShared = 4096;
  if (slice.size() > kShortBytes) return tokenizer::Text::make(slice);
  if (auto it = unknown_surfaces_.find(slice); it != unknown_surfaces_.end()) return it->second;
  if (unknown_surfaces_.size() >= kMostShared) unknown_surfaces_.clear();
  tokenizer::Text text = tokenizer::Text::make(slice);
  unknown_surfaces_.emplace(std::string_view(*text), text);
  return text;
}

tokenizer::TokenizeResult MecabTokenizer::tokenize(std::string_view text) {
  if (text.size() > tokenizer::kMaxLineBytes) {
    return base::unexpected(tokenizer::TokenizerError::tokenize(
        "line longer than " + std::to_string(tokenizer::kMaxLineBytes) + " bytes"));
  }
  // The map's buffers serve line after line; those of a very long line go when it is done.
  struct TrimAfter {
    NormalizedByteMap& m;
    analyser::Worker* worker;
    size_t bytes;
    ~TrimAfter() {
      if (m.text.capacity() + sizeof(uint32_t) * m.kept_before.capacity() > kKeptMapBytes) {
        m = {};
      }
      if (bytes > kKeptMapBytes) analyser::worker_release(worker);
    }
  } trim{norm_, worker_, text.size()};
  const NormalizedByteMap* map = normalize_into(text, norm_) ? &norm_ : nullptr;
  const std::string_view analysed = map ? std::string_view(map->text) : text;
  valid_line_ = base::utf::valid(text);
  auto failed = [] {
    return base::unexpected(tokenizer::TokenizerError::tokenize(last_error_message().message()));
  };
  // The pieces of a line fill one list in turn, not lists of their own that are then joined.
  tokenizer::Tokens out;
  // Piece by piece, looking at the caller's flag between them.
  for (size_t from = 0, skip = 0;;) {
    const size_t to = piece_end(analysed, from);
    if (!analyse_piece(text, map, analysed.substr(from, to - from), from, skip, out))
      return failed();
    const bool ends_cut = to < analysed.size();
    const bool opens_cut = skip == 0 || (piece_tokens_ > 0 && first_.start == 0 &&
                                         first_.end == kFullStop.size() && first_.id == cut_id_);
    const bool closes_cut = !ends_cut || (piece_tokens_ > 0 && last_.end == to - from &&
                                          last_.start == to - from - kFullStop.size());
    if (!opens_cut || !closes_cut) {
      // Not the lattice the cut was made for: the whole input in one piece.
      out.clear();
      if (!analyse_piece(text, map, analysed, 0, 0, out)) return failed();
      return out;
    }
    if (!ends_cut) break;
    if (cancelled()) return base::unexpected(tokenizer::TokenizerError::cancelled());
    cut_id_ = last_.id;
    from = to - kFullStop.size();
    skip = 1;
  }
  return out;
}

}  // namespace mecab_tokenizer
