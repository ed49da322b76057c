// What the searches read of each chunk row besides the scores: its source and notebook, the
// traits of its text, and which keyword rows are mapped to it. With it a search ranks and filters
// its candidates without reading their rows (the light searches). Built on first use from the
// tables, or read from the facts file when it describes the database as it is; kept in step by the
// writes of this connection after they commit, and rebuilt when another connection changed the
// file. A build writes the file afresh on a thread of its own, and the writes of this connection
// write it again at close. The facts sit in one flat table; the searches reach them
// through hints kept per row of the views, checked on every use, instead of hashing each
// candidate's id. Used under the store's mutex only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "toolkit/core/chunk.hpp"
#include "toolkit/store_core/chunk_store.hpp"
#include "toolkit/store_core/uuid_hash.hpp"
#include "toolkit/store_sqlite/number_index.hpp"
#include "toolkit/store_sqlite/sqlite.hpp"
#include "toolkit/store_sqlite/view_file.hpp"

namespace toolkit::store_sqlite {

// The UUID of an id text that is that UUID's own text form, as the store writes ids; nullopt for
// any other text, which the searches' text joins would not match as they match the UUID.
std::optional<base::Uuid> canonical_uuid(std::optional<std::string_view> text);

class RowFacts {
 public:
  static constexpr int64_t kNoRowid = INT64_MIN;
  struct Fact {
    int64_t rowid = kNoRowid;  // of the chunks row
    base::Uuid source_id;
    uint32_t notebook = 0;  // index into notebooks_; 0 is "no notebook id"
    bool low_content = false;
    bool has_terms = false;  // a caption or defined terms, in terms_
    bool whole = false;      // read its row: traits too long to keep, or a value that fails to read
  };

  // Builds on first use and after another connection's write; false when the tables cannot be
  // read or hold ids that the searches' own joins would not match as UUIDs do.
  bool ready(const sqlite::Connection& connection);
  // Whether ready() builds; a build that reads through `source`, another connection to the same
  // file, for `version`, the data_version of the store's own connection.
  bool stale(const sqlite::Connection& connection) const;
  // With `file_only`, from the views file alone: false when it does not describe the database.
  bool build_from(const sqlite::Connection& source, int64_t version, bool file_only = false);
  // The fact of a chunk row; nullptr when no row has that id.
  const Fact* chunk(const base::Uuid& id) const;
  // The same for the chunk of row `row` of the vector view, whose id is `id`.
  const Fact* chunk_at_vector_row(uint32_t row, const base::Uuid& id);
  // A keyword row's chunk: `mapped` false when the row has no map entry; `fact` nullptr also
  // when no chunk row has the mapped id. `slot` is the row's slot in the keyword view.
  struct Keyed {
    bool mapped = false;
    const base::Uuid* id = nullptr;
    const Fact* fact = nullptr;
  };
  Keyed keyword_row(uint32_t slot, int64_t fts_rowid);
  bool in_notebook(const Fact& fact, const std::optional<std::string>& notebook_id) const;
  store_core::TextTraits traits(const base::Uuid& id, const Fact& fact) const;

  // Writes of a transaction that committed; ignored until built. Then committed(), which drops
  // everything when another connection changed the file in between.
  void put(const std::string& notebook_id, const core::Chunk& chunk, int64_t rowid);
  void remove(const base::Uuid& id);
  void map(int64_t fts_rowid, const base::Uuid& id);
  void unmap(int64_t fts_rowid);
  void committed(const sqlite::Connection& connection);
  void invalidate();
  size_t memory_bytes() const;
  // At the store's close: the facts file written again when this connection's writes changed the
  // facts and no other connection changed the database since.
  void close(const sqlite::Connection& connection);
  // The same without waiting for the file, once a run of writes has ended.
  void write_file(const sqlite::Connection& connection);
  // Whether the last build read the facts file.
  bool loaded() const { return loaded_; }

 private:
  struct Terms {
    std::optional<std::string> caption;
    std::vector<std::string> defined_terms;
  };
  bool build(const sqlite::Connection& connection);
  uint32_t notebook_index(std::string_view text);
  // What a row's text tells: worked out apart from the facts, for many rows at once.
  struct TextFacts {
    bool low_content = false;
    bool whole = false;  // its caption and terms are too long to keep
    Terms terms;
  };
  // `heading_path_json` is parsed only for a text that reads as low content by itself.
  static TextFacts text_facts(std::string_view text, std::string_view heading_path_json);
  static TextFacts text_facts(std::string_view text, std::span<const std::string> heading_path);
  static TextFacts text_facts(std::string_view text, bool low_content);
  // The fact of a row that reads without fault.
  void set(const base::Uuid& id, int64_t rowid, const base::Uuid& source_id,
           std::string_view notebook_id, TextFacts facts);

  struct Entry {
    base::Uuid id;
    Fact fact;
  };
  using EntryIndex = NumberIndex<base::Uuid, store_core::UuidHash, store_core::UuidEq>;
  static constexpr uint32_t kNone = EntryIndex::kNone;  // no entry
  auto entry_id() const {
    return [this](uint32_t at) -> const base::Uuid& { return entries_[at].id; };
  }
  // A map entry: the chunk of a keyword row.
  struct MapEntry {
    int64_t fts_rowid = 0;
    base::Uuid id;
  };
  auto map_rowid() const {
    return [this](uint32_t at) { return map_[at].fts_rowid; };
  }
  // The map entry of `fts_rowid`, or kNone.
  uint32_t find_mapped(int64_t fts_rowid) const { return map_of_.find(fts_rowid, map_rowid()); }
  // Sets or removes (`id` nullptr) the map entry of `fts_rowid`.
  void set_mapped(int64_t fts_rowid, const base::Uuid* id);
  static constexpr uint32_t kUnmapped = kNone - 1;  // a keyword row without a map entry
  // A keyword row's answer as it was while `epoch_` was `epoch`.
  struct KeywordHint {
    int64_t fts_rowid = 0;
    uint32_t epoch = 0;  // never an epoch: epoch_ starts at 1 and skips 0 when it wraps
    uint32_t entry = kNone;
  };
  // A change of the facts or of the map: every keyword hint is stale from here on.
  void bump_epoch();
  // The entry of `id`, or kNone.
  uint32_t find(const base::Uuid& id) const;
  Fact& fact_of(const base::Uuid& id);
  void erase(const base::Uuid& id);
  // From the facts file; false when it does not describe `state` in every respect.
  bool load(const std::filesystem::path& path, const StoreState& state);
  bool worth_a_file() const { return entries_.size() >= kFileMinRows; }
  // The facts file written from a copy of them, on a thread of its own.
  void save_later(const std::filesystem::path& path, bool after_quiet);

  bool built_ = false;
  int64_t version_ = 0;
  // The data version at which a file-only build last found no file that describes the database.
  std::optional<int64_t> file_missed_at_;
  // Bumped by every change of the facts or of the map; a keyword hint of another epoch is stale.
  uint32_t epoch_ = 1;
  std::vector<Entry> entries_;
  EntryIndex entry_of_;
  store_core::UuidMap<Terms> terms_;
  std::vector<MapEntry> map_;
  NumberIndex<int64_t, RowidHash> map_of_;
  std::vector<uint32_t> vector_hints_;      // per vector view row: an entry, checked by its id
  std::vector<KeywordHint> keyword_hints_;  // per keyword view slot
  std::vector<std::string> notebooks_;
  std::unordered_map<std::string, uint32_t> notebook_of_;
  std::optional<StoreState> state_;  // of the database the facts were built from
  bool dirty_ = false;               // changed by writes since the file was written
  bool loaded_ = false;
  FileWriter writer_;
};

}  // namespace toolkit::store_sqlite
