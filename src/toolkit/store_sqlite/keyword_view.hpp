// An in-memory view of the keyword index: for every row of chunks_fts its token count and, per
// term, the rows that hold it with the term's frequency, all cut by FTS5's own tokenizer. It ranks
// an OR of one-term phrases by FTS5's bm25 with the same arithmetic in the same order, so the
// values are FTS5's to the bit, by term-at-a-time accumulation instead of FTS5's walk over every
// phrase at every row. Built on first use from the table's content, or read from the keywords file
// when it describes the database as it is and was cut by the same tokenizer; kept in step by the
// writes of this connection after they commit, and rebuilt when another connection changed the
// file. A build writes the file afresh on a thread of its own, and the writes of this connection
// write it again at close. Used under the store's mutex only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/uuid.hpp"
#include "toolkit/store_core/tokenizer.hpp"
#include "toolkit/store_sqlite/number_index.hpp"
#include "toolkit/store_sqlite/sqlite.hpp"
#include "toolkit/store_sqlite/view_file.hpp"

namespace toolkit::store_sqlite {

// One change of chunks_fts made by a write: the row's new tokens text, or none when removed.
struct KeywordChange {
  int64_t rowid = 0;
  std::optional<std::string> tokens;
  std::optional<base::Uuid> mapped;  // the chunk of a map entry the write added
};

// A matching row and its bm25 value (FTS5's sign: better rows more negative).
struct KeywordCandidate {
  int64_t rowid = 0;
  double bm25 = 0;
  uint32_t slot = 0;  // the view's own number of the row, until the view changes
};

// A query's phrases: its tokens, each without its double quotes. They are read from the query
// afresh at each pass, so that a long query's phrases are never listed.
class QueryPhrases {
 public:
  QueryPhrases(std::shared_ptr<const store_core::TextTokenizer> tokenizer, std::string query)
      : tokenizer_(std::move(tokenizer)), query_(std::move(query)) {}
  // f(phrase) for each phrase, in order.
  template <class F>
  void each(F&& f) const {
    std::string phrase;
    tokenizer_->each(query_, [&](std::string_view token) {
      if (token.find('"') == std::string_view::npos) return f(token);
      phrase.clear();
      for (char c : token) {
        if (c != '"') phrase.push_back(c);
      }
      f(std::string_view(phrase));
    });
  }
  bool empty() const {
    bool none = true;
    tokenizer_->each(query_, [&](std::string_view) { none = false; });
    return none;
  }

 private:
  std::shared_ptr<const store_core::TextTokenizer> tokenizer_;
  std::string query_;
};

class KeywordView {
 public:
  KeywordView();
  ~KeywordView();
  KeywordView(const KeywordView&) = delete;
  KeywordView& operator=(const KeywordView&) = delete;

  // The first `want` rows matching one of `phrases` (the texts of the quoted phrases), best first
  // and equal values by ascending rowid. nullopt when the view cannot answer exactly (a phrase of
  // several terms, or the view could not be read): the caller then asks FTS5.
  std::optional<std::vector<KeywordCandidate>> rank(const sqlite::Connection& connection,
                                                    const QueryPhrases& phrases, size_t want);
  // Changes that have been committed on `connection`; ignored until the view is built.
  void apply(const sqlite::Connection& connection, const std::vector<KeywordChange>& changes);
  // Forget everything; the next rank() rebuilds.
  void invalidate();
  // Whether the next rank() rebuilds.
  bool stale(const sqlite::Connection& connection) const;
  // A build that reads its rows through `source`, another connection to the same file, for
  // `version`, the data_version of `connection`, on which ready_tokenizer() was called first.
  bool ready_tokenizer(const sqlite::Connection& connection);
  // With `file_only`, from the views file alone: false when it does not describe the database.
  bool build_from(const sqlite::Connection& source, int64_t version, bool file_only = false);
  // Bytes held, for the benchmarks.
  size_t memory_bytes() const;
  // At the store's close: the keywords file written again when this connection's writes changed
  // the view and no other connection changed the database since.
  void close(const sqlite::Connection& connection);
  // The same without waiting for the file, once a run of writes has ended.
  void write_file(const sqlite::Connection& connection);
  // Whether the last build read the keywords file.
  bool loaded() const { return loaded_; }

 private:
  struct Tokenizer;
  // A term's postings: in place in the keywords file's mapping when loaded from it, so that only
  // the pages of the terms searched for are resident; copied out when a write adds to them.
  class Postings {
   public:
    std::span<const uint8_t> bytes() const { return mapped_.empty() ? own_ : mapped_; }
    void map(std::span<const uint8_t> bytes) { mapped_ = bytes; }
    std::vector<uint8_t>& own() {
      if (!mapped_.empty()) {
        own_.assign(mapped_.begin(), mapped_.end());
        mapped_ = {};
      }
      return own_;
    }
    void shrink_to_fit() { own_.shrink_to_fit(); }
    size_t own_bytes() const { return own_.capacity(); }

   private:
    std::span<const uint8_t> mapped_;
    std::vector<uint8_t> own_;
  };
  struct Term {
    Postings postings;  // per row: varint(slot delta << 1 | tf > 1) [varint(tf)]
    // Every kMarkEvery-th posting: the slot before it (the base of its delta) and its offset.
    std::vector<std::pair<uint32_t, uint32_t>> marks;
    uint32_t last_slot = 0;
    uint32_t count = 0;  // postings, dead rows included
  };
  static constexpr uint32_t kMarkEvery = 128;
  static constexpr uint32_t kNoTerm = UINT32_MAX;
  bool build(const sqlite::Connection& connection);
  std::optional<std::vector<KeywordCandidate>> rank_in_view(const sqlite::Connection& connection,
                                                            const QueryPhrases& phrases,
                                                            size_t want);
  // The exact values of the rows that can be among the first `want`, when the accumulator holds
  // the sums without the terms of idf 1e-6; nullopt when too many rows are that close.
  // Adds each phrase's contribution to the rows' sums in `score`, in phrase order, leaving out the
  // terms of idf 1e-6 when asked; large views in ranges of rows at once.
  template <class Contribution>
  void accumulate(const std::vector<uint32_t>& phrase_terms,
                  const std::unordered_map<uint32_t, double>& idf_of, double* score,
                  bool without_faint, const Contribution& contribution) const;
  template <class Contribution>
  std::optional<std::vector<KeywordCandidate>> rescore(
      const sqlite::Connection& connection, const std::vector<uint32_t>& phrase_terms,
      const std::unordered_map<uint32_t, double>& idf_of, double faint_bound, size_t want,
      const Contribution& contribution);
  // Rows read for the build, their texts one after another.
  struct Batch {
    std::vector<int64_t> rowids;
    std::vector<size_t> ends;  // of each row's text
    std::string text;
  };
  static constexpr size_t kBatchRows = 2048;
  static constexpr size_t kBuildParts = 8;
  // The rows of a build's batch, as add_row() one after another would add them.
  void add_batch(const Batch& batch, const std::vector<std::unique_ptr<Tokenizer>>& tokenizers);
  void add_row(int64_t rowid, std::string_view tokens);
  static void post(Term& term, uint32_t slot, uint64_t tf);
  void add_slot(int64_t rowid, uint32_t length);
  void remove_row(int64_t rowid);
  // What the tokens depend on: the tokenizer the view cuts with and the table's own setting.
  static std::optional<std::string> tokenizer_setting(const sqlite::Connection& connection);
  // From the keywords file; false when it does not describe `state` in every respect.
  bool load(const std::filesystem::path& path, const StoreState& state, std::string_view tokenizer);
  bool worth_a_file() const { return slot_rowid_.size() >= kFileMinRows; }
  // The keywords file written from a copy of the view, on a thread of its own.
  void save_later(const std::filesystem::path& path, std::string_view tokenizer, bool after_quiet);

  std::unique_ptr<Tokenizer> tokenizer_;
  std::shared_ptr<const MappedFile> file_;  // that the postings of a load are in
  bool built_ = false;
  int64_t version_ = 0;
  // The data version at which a file-only build last found no file that describes the database.
  std::optional<int64_t> file_missed_at_;
  std::unordered_map<std::string, uint32_t> term_ids_;
  std::vector<Term> terms_;
  // Per slot (rows in the order they entered the view): rowid, token count, alive.
  std::vector<int64_t> slot_rowid_;
  std::vector<uint32_t> slot_length_;
  std::vector<bool> slot_alive_;
  NumberIndex<int64_t, RowidHash> slot_of_rowid_;  // the live slot of each rowid
  static constexpr uint32_t kNoSlot = decltype(slot_of_rowid_)::kNone;
  auto slot_key() const {
    return [this](uint32_t slot) { return slot_rowid_[slot]; };
  }
  uint64_t live_rows_ = 0;
  uint64_t live_tokens_ = 0;
  uint64_t dead_rows_ = 0;
  // While rows are dead: each term's count of live rows, once worked out, until the rows change.
  static constexpr uint32_t kUnknownHits = UINT32_MAX;
  std::vector<uint32_t> live_hits_;
  // Scratch of rank(), kept to spare the allocations, and the per-row factors for an avgdl.
  static constexpr uint32_t kFactors = 4;
  std::vector<double> accumulator_;
  std::vector<KeywordCandidate> matches_;
  std::vector<std::array<double, kFactors>> factors_;
  double factors_avgdl_ = 0;
  std::optional<StoreState> state_;  // of the database the view was built from
  bool dirty_ = false;               // changed by writes since the file was written
  bool loaded_ = false;
  FileWriter writer_;
};

}  // namespace toolkit::store_sqlite
