// Token preprocessing: the preprocessing rules merge the runs of tokens they match into single
// tokens, then every token's part of speech becomes the short tag that the converter's paths
// give it.
//
// Thread-safety: a Preprocessor's context changes on every run (one thread at a time); the
// converter is read-only once filled.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lint/youjiyougo_parser/parser.hpp"

namespace youjiyougo_parser {

// A tree of feature values (part of speech, then its subdivisions) whose nodes may carry a tag.
class PosConverter {
 public:
  PosConverter();
  PosConverter(PosConverter&&) noexcept;
  PosConverter& operator=(PosConverter&&) noexcept;
  ~PosConverter();

  // Tags the node at `path`, creating the nodes on the way; a later tag of a path replaces the
  // earlier one.
  void insert(const std::vector<std::string>& path, std::string tag);
  // The token with feature 0 replaced by the tag of the deepest node its leading features reach;
  // unchanged when that node has no tag or the token has too few features.
  Token convert(const Token& token) const;
  // The tag that `convert` puts in place of feature 0 of a token with these features, if any.
  const std::string* tag_for(const std::vector<std::string>& features) const;
  const std::string* tag_for(const tokenizer::FeatureValues& features) const;
  bool empty() const;
  // The features its paths read.
  FieldMask fields_read() const { return fields_; }

 private:
  struct Node;
  template <class List>
  const std::string* tag_in(const List& features) const;
  std::unique_ptr<Node> root_;
  FieldMask fields_ = 0;
};

struct Preprocessor {
  ParseContext context;
  std::vector<Id> rules;  // tried in this order; the later of two merges at one start wins
  PosConverter converter;
  // The features merges run together (merge_node); the matching that reads the merged tokens
  // may narrow it to what it tests.
  FieldMask joined = kAllFields;
  // What the runs learn about the rules and keep for the next ones; made by the first run.
  struct Memory;
  std::shared_ptr<Memory> memory = {};
};

// Every match of `rule`, left to right and not overlapping; an empty match moves the scan on by
// one token.
base::expected<std::vector<NodeRef>, ParseError> all_matches(ParseContext& ctx, Tokens tokens,
                                                             Id rule);

// The tokens of `node`'s span, from its first to its last index, folded into one with
// merge_pair, with the node's attributes applied and then, given a converter, converted as
// `convert` would; none when the node lists no token. Of the base form, reading and
// pronunciation (features 6 to 8) only those in `joined` are run together; the others keep the
// first token's value. Of the attributes only those of the surface and of features in `joined`
// are applied.
std::optional<Token> merge_node(const MatchNode& node, Tokens tokens,
                                const PosConverter* converter = nullptr,
                                FieldMask joined = kAllFields);
// `acc` extended by `next`: surfaces, base forms, readings and pronunciations run together,
// the byte end taken from `next`, everything else kept from `acc`.
Token merge_pair(const Token& acc, const Token& next);

// A line's tokens after preprocessing, read in place instead of copied: the line's own tokens,
// converted as they are read, and in the stead of each merged run its one merged token, made as
// it is read from the run and the texts the merge gave it. Holds those texts and refers to the
// line's tokens and to the preprocessor, which must outlive its reads. Reads go through a small
// cache of made tokens, so a read stays valid only until the next one.
class PreprocessedLine final : public TokenSource {
 public:
  PreprocessedLine();

  size_t size() const { return size_; }
  Tokens tokens() const { return Tokens(*this, size_); }
  const Token& at(size_t index) const override;
  std::vector<Token> to_vector() const;
  // Forgets the line, giving the storage of its merges back past `keep` bytes.
  void release(size_t keep);

 private:
  friend struct PreprocessRun;
  // One merged token: its position here, the start of its run in the line's tokens and its texts
  // in `shapes_`. The run ends where the line's tokens between it and the next merge begin (a
  // closing merge at the line's end follows the last one). Its numbers are those of the run's
  // first token, but for the byte end, which is the last one's, so only the texts are kept.
  struct Merge {
    uint32_t at;
    uint32_t start;
    uint32_t shape;
  };
  // The merges are kept in pieces that never move: a long line's list grows without a copy.
  static constexpr size_t kMergePiece = 4096;
  struct Shape {
    tokenizer::Text surface;
    tokenizer::FeatureList features;
  };
  static constexpr size_t kCacheSlots = 4096;
  // A merged run with a longer surface that is just its tokens' keeps none (it seldom comes
  // again); a read makes it. One past the second bound keeps its own, since each read would
  // copy it whole.
  static constexpr size_t kMostHeldSurfaceBytes = 64;
  static constexpr size_t kMostJoinedSurfaceBytes = 1024;

  void reset(Tokens line, Preprocessor& preprocessor);
  // Empties the read cache and the line's size.
  void forget_reads();
  // Gives back the table of texts, which the made line no longer uses.
  void fit();
  // The place of `token`'s texts in `shapes_`, added when new.
  uint32_t shape_of(const Token& token);
  // The place of texts kept out of the table: a long run's, whose surface is made when read.
  uint32_t add_shape(const Token& token);
  const Merge& merge(size_t n) const { return merge_pieces_[n / kMergePiece][n % kMergePiece]; }
  void add_merge(Merge m);
  // Where the run of merge n ends in the line's tokens; n is not the closing one.
  uint32_t merge_end(size_t n) const {
    const Merge& next = merge(n + 1);
    return next.start - (next.at - merge(n).at - 1);
  }
  tokenizer::Text joined_surface(uint32_t start, uint32_t end) const;
  size_t shape_slot(uint32_t surface, uint32_t features) const;
  void clear_shapes();

  Tokens line_;
  Preprocessor* preprocessor_ = nullptr;
  std::vector<std::unique_ptr<Merge[]>> merge_pieces_;
  size_t merges_ = 0;               // by position, the closing one included once the line is made
  mutable size_t last_merges_ = 0;  // merges at or before the last position read
  std::vector<Shape> shapes_;       // the distinct texts of the merged tokens
  // `shapes_` by their texts' handles, open addressing: a slot holds a place plus one, 0 when
  // free; at most half of them are taken.
  std::vector<uint32_t> shape_slots_;
  size_t size_ = 0;
  // By position modulo kCacheSlots: the position held and where its token is.
  mutable std::vector<uint64_t> cached_at_;
  mutable std::vector<const Token*> cached_;
  mutable std::vector<Token> converted_;  // the converted copies the cache points into
};

// The line's tokens with the rules' matches merged and every token converted. `tokens` is not
// changed.
base::expected<std::vector<Token>, ParseError> preprocess(Preprocessor& preprocessor,
                                                          Tokens tokens);
// The same as a view over `tokens`, which must outlive its reads, into `out`, whose storage is
// reused.
base::expected<void, ParseError> preprocess_into(Preprocessor& preprocessor, Tokens tokens,
                                                 PreprocessedLine& out);
// Empties the preprocessing's memo and scratch, giving their storage back past `keep` bytes.
void release(Preprocessor& preprocessor, size_t keep);

}  // namespace youjiyougo_parser
