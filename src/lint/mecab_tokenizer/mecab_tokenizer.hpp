// The Japanese tokenizer of the lint framework: the analyser's best path over the shared
// dictionary, with ASCII whitespace taken out before analysis and mapped back afterwards, and
// nine IPADIC features per token. A long line is analysed in pieces cut where the best path is
// known to pass (see mecab_tokenizer.cpp), with the same tokens as in one piece; the caller's
// cancellation flag is looked at between pieces.
//
// Thread-safety: one tokenizer serves one caller at a time (it owns a worker, span buffers and
// caches). Tokenizers made by `share` read the same dictionary and may run on different threads
// at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lint/mecab_tokenizer/native.hpp"
#include "lint/tokenizer/tokenizer.hpp"

namespace mecab_tokenizer {

// The input with ASCII whitespace (tab, LF, FF, CR, space) removed, and where the removed bytes
// stood: for each, in input order, how many bytes of `text` come before it. Offsets of `text`
// (0 to its length) map back to the input with `start` for span starts (skipping whitespace
// forward) and `end` for span ends (stopping after the previous kept byte).
struct NormalizedByteMap {
  std::string text;
  std::vector<uint32_t> kept_before;

  size_t start(size_t i) const;
  size_t end(size_t i) const;
};
// None when the input holds no ASCII whitespace. For inputs of at most kMaxLineBytes.
std::optional<NormalizedByteMap> normalize_ascii_whitespace(std::string_view input);
// The same into `m`, whose buffers keep their capacity; false (and `m` untouched) for none.
bool normalize_into(std::string_view input, NormalizedByteMap& m);

class MecabTokenizer final : public tokenizer::Tokenizer {
 public:
  using Made = base::expected<std::unique_ptr<MecabTokenizer>, NativeError>;

  static Made create(NativeDictionary dictionary);
  // Loads a dictionary file (mapped, never copied) and makes the first tokenizer over it.
  static Made from_path(std::string_view path);
  // Another tokenizer over the same dictionary, with a worker and caches of its own.
  Made share() const;

  ~MecabTokenizer() override;
  MecabTokenizer(const MecabTokenizer&) = delete;
  MecabTokenizer& operator=(const MecabTokenizer&) = delete;

  std::string_view type_name() const override { return "mecab_tokenizer::MecabTokenizer"; }
  tokenizer::TokenizeResult tokenize(std::string_view text) override;

 private:
  using Features = tokenizer::FeatureList;
  using Surface = tokenizer::Text;

  MecabTokenizer(std::shared_ptr<const NativeDictionary> dictionary, analyser::Worker* worker)
      : dictionary_(std::move(dictionary)), worker_(worker) {}

  static Made build(std::shared_ptr<const NativeDictionary> dictionary);
  static constexpr uint32_t kFree = 0xFFFFFFFF;
  // What the tokenizer keeps per word id: the features, and the surface of a lexicon word, each
  // with references taken ahead for the tokens (see Shared::reserve).
  struct Word {
    uint32_t id = kFree;
    uint16_t feature_credit = 0;
    uint16_t surface_credit = 0;
    Features features;
    Surface surface;
  };
  template <class S>
  static S hand_out(const S& kept, uint16_t& credit);
  // The entry of `id`, made on first use from the token at `index` of the worker's result;
  // valid until the next call.
  // `surface` is the token's text, or none when it spans removed whitespace.
  Word& word(uint32_t id, uint64_t index, const std::string_view* surface);
  tokenizer::Text unknown_surface(std::string_view slice);
  // A piece being read: where its tokens go and how far the reading has come.
  struct Reading {
    MecabTokenizer* tokenizer;
    std::string_view text;  // the line
    const NormalizedByteMap* norm;
    size_t line;  // bytes of the analysed line
    size_t from;  // the piece's first byte in the analysed line
    uint64_t skip;
    tokenizer::Tokens& out;
    size_t before_start = 0, before_end = 0;  // removed bytes before the current token
  };
  void take_tokens(Reading& r);
  // Appends to `out`; a token's index is its place there.
  bool analyse_piece(std::string_view text, const NormalizedByteMap* norm, std::string_view piece,
                     size_t from, uint64_t skip, tokenizer::Tokens& out);

  std::shared_ptr<const NativeDictionary> dictionary_;
  analyser::Worker* worker_;
  std::vector<uint64_t> starts_;
  std::vector<uint64_t> ends_;
  std::vector<uint32_t> ids_;
  // The first and the last token of the piece last analysed, and its token count.
  struct Span {
    uint64_t start = 0, end = 0;
    uint32_t id = 0;
  };
  Span first_, last_;
  uint64_t piece_tokens_ = 0;
  NormalizedByteMap norm_;
  // The texts of short unknown words met lately, keyed by themselves (at most 4096).
  std::unordered_map<std::string_view, tokenizer::Text> unknown_surfaces_;
  uint32_t cut_id_ = 0;  // the id of the 。 that ended the previous piece
  // An open-addressing table of words by id; a free entry has id kFree.
  std::vector<Word> words_;
  size_t word_count_ = 0;
  bool valid_line_ = true;  // the line being tokenised is well-formed UTF-8
};

}  // namespace mecab_tokenizer
