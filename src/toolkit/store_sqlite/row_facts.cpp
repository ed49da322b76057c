/*
 * Keeps a small fact per chunk row in memory so that a search can filter and rank without reading
 * rows. ready() is the entry: it drops facts that another connection's commit made old, then
 * build_from() fills the tables, either through load() from the facts file or by scanning the
 * chunks and the keyword map. Later put(), remove(), map() and unmap() patch the built facts, and
 * write_file() or close() saves them once they are dirty. Entries are addressed by their position
 * in a flat vector and an erase moves the last one, so a remembered position has to be checked by
 * id or by epoch before use.
 */
#include "toolkit/store_sqlite/row_facts.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "base/runtime.hpp"
#include "base/utf.hpp"
#include "toolkit/chunker/chunker.hpp"
#include "toolkit/core/caption.hpp"
#include "toolkit/store_core/database_files.hpp"
#include "toolkit/store_sqlite/rows.hpp"

namespace toolkit::store_sqlite {
namespace {

// Captions and defined terms longer than this together are not kept: their rows are read.
constexpr size_t kMaxTermBytes = 512;

// Rows as the facts file keeps them.
enum : uint32_t { kLowContent = 1, kHasTerms = 2, kWhole = 4 };
// Two 16-byte UUIDs, 8 bytes of rowid and two 4-byte numbers make 48 bytes without padding, so an
// array of these can be written and read as raw bytes.
struct FactRecord {
  base::Uuid id;
  base::Uuid source_id;
  int64_t rowid;
  uint32_t notebook;
  uint32_t flags;
};
struct MapRecord {
  int64_t fts_rowid;
  base::Uuid id;
};
// load() measures whole sections by these sizes: the facts section must be exactly rows * 48
// bytes, the map section a multiple of 24.
static_assert(sizeof(FactRecord) == 48 && sizeof(MapRecord) == 24);

}  // namespace

// Parsing alone is not enough: the parsed UUID is printed again and must give the same text, so
// another spelling of a valid UUID is refused. build_from() gives up the whole build on such an
// id.
std::optional<base::Uuid> canonical_uuid(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto id = base::Uuid::parse(*text);
  if (!id || id->text() != *text) return std::nullopt;
  return *id;
}

// Drops all facts and returns to the unbuilt state, in which put(), remove(), map() and unmap() do
// nothing. file_missed_at_ survives on purpose of the check in build_from(), which calls this
// first and then compares it. The epoch moves on instead of starting over.
void RowFacts::invalidate() {
  built_ = false;
  loaded_ = false;
  dirty_ = false;
  state_ = std::nullopt;
  bump_epoch();
  entries_ = {};
  entry_of_ = {};
  terms_ = {};
  map_ = {};
  map_of_.clear();
  vector_hints_ = {};
  keyword_hints_ = {};
  notebooks_.clear();
  notebook_of_.clear();
}

// After epoch 4294967295 the increment gives 0, which is the epoch of a default-made KeywordHint.
// The counter therefore goes on at 1, with the old hints cleared.
void RowFacts::bump_epoch() {
  if (++epoch_ != 0) return;
  // Wrapped: hints of the first epochs could pass for new ones.
  keyword_hints_.clear();
  epoch_ = 1;
}

uint32_t RowFacts::find(const base::Uuid& id) const { return entry_of_.find(id, entry_id()); }

// Finds or creates the entry of an id. The epoch is bumped even for an existing entry, because the
// caller assigns through the reference, and a keyword hint may have recorded that this id had no
// entry. The reference holds only until entries_ next grows or shrinks.
RowFacts::Fact& RowFacts::fact_of(const base::Uuid& id) {
  bump_epoch();
  uint32_t at = find(id);
  if (at == kNone) {
    at = static_cast<uint32_t>(entries_.size());
    entries_.push_back(Entry{id, Fact{}});
    // The index is given positions and reads the ids through entry_id(), so the entry must be in
    // entries_ before its position is inserted.
    entry_of_.insert(at, entry_id());
  }
  return entries_[at].fact;
}

// With five entries, erasing position 1 moves entry 4 there. A keyword hint that says 4 would then
// point past the end, which is why the epoch is bumped; vector hints are compared with the size
// and the id instead.
void RowFacts::erase(const base::Uuid& id) {
  bump_epoch();
  const uint32_t at = find(id);
  if (at == kNone) return;
  // The last entry moves into the hole; hints to either place no longer match their ids.
  entry_of_.erase_moving_last(entries_, at, entry_id());
}

// Leaves the epoch alone: map() and unmap() bump it themselves, and a build starts from empty
// hints. A rowid seen twice keeps the later id, and removing an unknown rowid does nothing.
void RowFacts::set_mapped(int64_t fts_rowid, const base::Uuid* id) {
  const uint32_t at = find_mapped(fts_rowid);
  if (id != nullptr) {
    if (at != kNone) {
      map_[at].id = *id;
    } else {
      map_.push_back(MapEntry{fts_rowid, *id});
      map_of_.insert(static_cast<uint32_t>(map_.size() - 1), map_rowid());
    }
    return;
  }
  if (at != kNone) map_of_.erase_moving_last(map_, at, map_rowid());
}

// Numbers notebook ids in the order they first appear: "a", "b", "a" give 1, 2, 1. Slot 0 is
// filled before the first real id so that 0 stays free for "none". An empty text returns before
// that, so notebooks_ can be empty while facts hold 0. Numbers are not reused until invalidate().
uint32_t RowFacts::notebook_index(std::string_view text) {
  if (text.empty()) return 0;
  if (notebooks_.empty()) notebooks_.emplace_back();
  const auto [it, fresh] =
      notebook_of_.try_emplace(std::string(text), static_cast<uint32_t>(notebooks_.size()));
  if (fresh) notebooks_.emplace_back(text);
  return it->second;
}

RowFacts::TextFacts RowFacts::text_facts(std::string_view text,
                                         std::string_view heading_path_json) {
  // A heading path can only make a low text content, so most rows need not read theirs.
  bool low = is_low_content_text(text);
  if (low && heading_path_json != "[]") {
    // A path that does not parse leaves the verdict on the text alone in place.
    if (const auto path = parse_heading_path(heading_path_json)) {
      low = is_low_content_text(text, *path);
    }
  }
  return text_facts(text, low);
}

RowFacts::TextFacts RowFacts::text_facts(std::string_view text,
                                         std::span<const std::string> heading_path) {
  return text_facts(text, is_low_content_text(text, heading_path));
}

RowFacts::TextFacts RowFacts::text_facts(std::string_view text, bool low_content) {
  TextFacts out{low_content, false, {}};
  if (const auto caption = core::caption::extract_caption(text))
    out.terms.caption.emplace(*caption);
  size_t bytes = out.terms.caption ? out.terms.caption->size() : 0;
  for (std::string_view term : core::caption::extract_defined_terms(text)) {
    out.terms.defined_terms.emplace_back(term);
    bytes += term.size();
  }
  // The limit is on the sum and is inclusive: a caption of 300 bytes with terms of 212 is kept,
  // one byte more sets `whole` and drops them all. The low-content verdict is kept either way.
  if (bytes > kMaxTermBytes) {
    out.whole = true;
    out.terms = {};
  }
  return out;
}

void RowFacts::set(const base::Uuid& id, int64_t rowid, const base::Uuid& source_id,
                   std::string_view notebook_id, TextFacts facts) {
  Fact fact{rowid, source_id, notebook_index(notebook_id), facts.low_content};
  // Old terms go first: emplace would leave an existing entry untouched, and a row whose new text
  // has no terms would otherwise keep the old ones in memory.
  terms_.erase(id);
  if (facts.whole) {
    fact.whole = true;
  } else if (facts.terms.caption || !facts.terms.defined_terms.empty()) {
    fact.has_terms = true;
    terms_.emplace(id, std::move(facts.terms));
  }
  fact_of(id) = fact;
}

bool RowFacts::build(const sqlite::Connection& connection) {
  invalidate();
  // Read before the rows, so that a commit by another connection during the build leaves version_
  // behind, and the next committed() drops the facts.
  const auto version = sqlite::data_version(connection);
  return version && build_from(connection, *version);
}

// A version that cannot be read counts as stale, as does a table that is not built.
bool RowFacts::stale(const sqlite::Connection& connection) const {
  if (!built_) return true;
  const auto version = sqlite::data_version(connection);
  return !version || *version != version_;
}

// Tries the facts file, then the tables. `version` comes from the caller because `connection` may
// be a different one from the store's own, and data_version values only compare within one
// connection. Each way out with false leaves the facts unbuilt and empty.
bool RowFacts::build_from(const sqlite::Connection& connection, int64_t version, bool file_only) {
  invalidate();
  // A write before any search tries the file once for what the database is now: only another
  // connection's commit can make a file describe it.
  if (file_only && file_missed_at_ == version) return false;
  // Read before the rows: a commit in between leaves the file older than its label, never the
  // other way round.
  const auto state = store_state(connection);
  const std::string database = connection.file_name();
  const auto path = store_core::facts_file(database);
  // A database without a file name, or one whose state cannot be read, neither loads a facts file
  // nor writes one.
  const bool kept = state && !database.empty();
  if (kept && load(path, *state)) {
    state_ = state;
    version_ = version;
    built_ = true;
    loaded_ = true;
    return true;
  }
  // load() fills the members as it reads and may fail halfway, so its leftovers must go before the
  // tables are read.
  invalidate();
  if (file_only) {
    file_missed_at_ = version;
    return false;
  }
  auto rows = sqlite::Statement::prepare(
      connection, "SELECT id, source_id, ord, text, heading_path, notebook_id, rowid FROM chunks");
  if (!rows) return false;
  // Rows a batch at a time: the facts of their texts worked out in ranges of rows at once.
  struct Row {
    base::Uuid id;
    int64_t rowid = kNoRowid;
    std::optional<base::Uuid> source_id;  // none when the row does not read
    std::string notebook_id;
    std::string text;
    std::string heading_path;  // as stored
    TextFacts facts;
  };
  // Bounds how many texts are held at once. Only this thread steps the statement; the workers
  // below see the copies in the batch.
  constexpr size_t kBatchRows = 2048;
  std::vector<Row> batch;
  for (bool more = true; more;) {
    batch.clear();
    while (batch.size() < kBatchRows) {
      const auto row = rows->step();
      if (!row) return invalidate(), false;
      if (!*row) {
        more = false;
        break;
      }
      const auto id = canonical_uuid(rows->text(0));
      // An id that is not canonical fails the whole build, while other unreadable values only mark
      // their own row.
      if (!id) return invalidate(), false;
      const auto source = rows->text(1);
      const auto source_id = source ? base::Uuid::parse(*source) : base::unexpected(std::string());
      const auto ord = rows->integer(2);
      const auto text = rows->text(3);
      // ord is not kept as a fact, but read_chunk() refuses a row whose ord is outside
      // 0..4294967295. Such a row is marked here so that it gets read rather than answered from
      // facts.
      const bool readable = source_id && ord && *ord >= 0 &&
                            *ord <= std::numeric_limits<uint32_t>::max() && text &&
                            rows->text(4).has_value();
      Row& r = batch.emplace_back();
      r.id = *id;
      r.rowid = rows->integer(6).value_or(kNoRowid);
      if (!readable) continue;
      r.source_id = *source_id;
      r.notebook_id = rows->text(5).value_or(std::string_view());
      r.text = *text;
      r.heading_path = *rows->text(4);
    }
    // About 128 rows a part: a full batch of 2048 gives 16 parts, 1000 rows give 7, and fewer than
    // 256, or none, give 1.
    const size_t parts = std::clamp<size_t>(batch.size() / 128, 1, 16);
    base::parallel_for(parts, [&](size_t p) {
      // Neighbouring parts share their bound, so each row is handled once: with 1000 rows in 7
      // parts, part 0 takes 0 to 141 and part 1 takes 142 to 284. A worker writes only the facts
      // of its own rows.
      for (size_t i = batch.size() * p / parts; i < batch.size() * (p + 1) / parts; ++i) {
        if (batch[i].source_id) batch[i].facts = text_facts(batch[i].text, batch[i].heading_path);
      }
    });
    // Back on one thread, because set() and fact_of() change the shared entries, terms and
    // notebook numbers.
    for (Row& r : batch) {
      if (!r.source_id) {
        terms_.erase(r.id);
        fact_of(r.id) = Fact{r.rowid, base::Uuid(), 0, false, false, true};
        continue;
      }
      set(r.id, r.rowid, *r.source_id, r.notebook_id, std::move(r.facts));
    }
  }
  auto map =
      sqlite::Statement::prepare(connection, "SELECT fts_rowid, chunk_id FROM chunks_fts_map");
  if (!map) return invalidate(), false;
  for (;;) {
    const auto row = map->step();
    if (!row) return invalidate(), false;
    if (!*row) break;
    const auto rowid = map->integer(0);
    const auto id = canonical_uuid(map->text(1));
    if (!rowid || !id) return invalidate(), false;
    // The mapped id need not have a chunk row; keyword_row() then answers mapped, but without a
    // fact.
    set_mapped(*rowid, &*id);
  }
  version_ = version;
  built_ = true;
  state_ = state;
  // save_later() dereferences state_, so it must be set by now; `kept` ensures that it holds a
  // value.
  if (kept && worth_a_file()) save_later(path, false);
  return true;
}

// Serializes everything before it returns. The writer's closure owns the section bytes and copies
// of the state and path and touches no member, so the facts may change while the file is being
// written. state_ must hold a value. dirty_ is cleared first, and a later write sets it again.
void RowFacts::save_later(const std::filesystem::path& path, bool after_quiet) {
  dirty_ = false;
  auto facts = std::make_shared<SectionBuilder>();
  for (const Entry& e : entries_) {
    const Fact& f = e.fact;
    facts->put(FactRecord{e.id, f.source_id, f.rowid, f.notebook,
                          (f.low_content ? kLowContent : 0u) | (f.has_terms ? kHasTerms : 0u) |
                              (f.whole ? kWhole : 0u)});
  }
  auto terms = std::make_shared<SectionBuilder>();
  for (const auto& [id, t] : terms_) {
    // One record is the id, 0 or 1 for a caption, the caption if there is one, the number of terms
    // and then the terms. load() reads the same order.
    terms->put(id);
    terms->put(uint32_t{t.caption ? 1u : 0u});
    if (t.caption) terms->text(*t.caption);
    terms->put(static_cast<uint32_t>(t.defined_terms.size()));
    for (const std::string& term : t.defined_terms) terms->text(term);
  }
  auto map = std::make_shared<SectionBuilder>();
  for (const MapEntry& m : map_) map->put(MapRecord{m.fts_rowid, m.id});
  auto notebooks = std::make_shared<SectionBuilder>();
  // Written in index order, since the notebook numbers in the fact records are positions in this
  // list. It is empty when no row has named a notebook.
  for (const std::string& notebook : notebooks_) notebooks->text(notebook);
  auto write = [facts, terms, map, notebooks, rows = entries_.size(), state = *state_,
                path](const Pace& pace) {
    const std::vector<SectionOut> sections = {
        {SectionKind::Facts, in_pieces(facts->bytes())},
        {SectionKind::FactTerms, in_pieces(terms->bytes())},
        {SectionKind::FactMap, in_pieces(map->bytes())},
        {SectionKind::Notebooks, in_pieces(notebooks->bytes())},
    };
    write_view_file(path, state, 0, rows, sections, pace);
  };
  writer_.start(std::move(write), after_quiet);
}

// Expects empty members, and leaves them half filled when it returns false; build_from() calls
// invalidate() on both sides of it.
bool RowFacts::load(const std::filesystem::path& path, const StoreState& state) {
  const auto file = open_view_file(path, state, 0);
  if (!file) return false;
  const auto facts = file->section(SectionKind::Facts);
  const auto terms = file->section(SectionKind::FactTerms);
  const auto map = file->section(SectionKind::FactMap);
  const auto notebooks = file->section(SectionKind::Notebooks);
  const uint64_t rows = file->rows;
  // Positions must stay below kUnmapped and kNone, which the hints use as answers of their own.
  if (!facts || !terms || !map || !notebooks || rows >= kUnmapped ||
      facts->size() != rows * sizeof(FactRecord) || map->size() % sizeof(MapRecord) != 0) {
    return false;
  }
  // The first notebook is "no notebook id", the others each once.
  for (SectionReader in(*notebooks); !in.done();) {
    std::string_view text;
    if (!in.text(text) || text.empty() != notebooks_.empty()) return false;
    if (!text.empty() &&
        !notebook_of_.try_emplace(std::string(text), static_cast<uint32_t>(notebooks_.size()))
             .second) {
      return false;
    }
    notebooks_.emplace_back(text);
  }
  entries_.reserve(rows);
  entry_of_.reserve(rows, entry_id());
  SectionReader fact_in(*facts);
  for (uint32_t at = 0; at < rows; ++at) {
    FactRecord r{};
    // The three flags add up to 7, so a larger value has an unknown bit. Looking up the id before
    // the entry is added rejects duplicates.
    if (!fact_in.get(r) || r.flags > (kLowContent | kHasTerms | kWhole) ||
        (r.notebook != 0 && r.notebook >= notebooks_.size()) || find(r.id) != kNone) {
      return false;
    }
    entries_.push_back(
        Entry{r.id, Fact{r.rowid, r.source_id, r.notebook, (r.flags & kLowContent) != 0,
                         (r.flags & kHasTerms) != 0, (r.flags & kWhole) != 0}});
    entry_of_.insert(at, entry_id());
  }
  for (SectionReader in(*terms); !in.done();) {
    base::Uuid id;
    uint32_t has_caption = 0, count = 0;
    std::string_view text;
    if (!in.get(id) || !in.get(has_caption) || has_caption > 1 || find(id) == kNone) {
      return false;
    }
    Terms t;
    if (has_caption == 1) {
      if (!in.text(text)) return false;
      t.caption.emplace(text);
    }
    // Each term takes its length at least.
    if (!in.get(count) || count > in.left() / sizeof(uint32_t)) return false;
    t.defined_terms.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      if (!in.text(text)) return false;
      t.defined_terms.emplace_back(text);
    }
    if (!terms_.try_emplace(id, std::move(t)).second) return false;
  }
  map_.reserve(map->size() / sizeof(MapRecord));
  map_of_.reserve(map_.capacity(), map_rowid());
  for (SectionReader in(*map); !in.done();) {
    MapRecord r{};
    if (!in.get(r) || find_mapped(r.fts_rowid) != kNone) return false;
    map_.push_back(MapEntry{r.fts_rowid, r.id});
    map_of_.insert(static_cast<uint32_t>(map_.size() - 1), map_rowid());
  }
  return true;
}

void RowFacts::write_file(const sqlite::Connection& connection) {
  // Facts that another connection's commit has outdated must not be saved under the current state.
  if (!built_ || !dirty_ || !worth_a_file() || stale(connection)) return;
  auto database = closing_database(connection);
  if (!database) return;
  // The earlier state_ describes the database before this connection's writes. It has to be
  // replaced before save_later() copies it into the file's label.
  state_ = std::move(database->state);
  save_later(store_core::facts_file(database->file), true);
}

void RowFacts::close(const sqlite::Connection& connection) {
  write_file(connection);
  writer_.finish();
}

bool RowFacts::ready(const sqlite::Connection& connection) {
  // committed() may drop the facts, so built_ is tested again afterwards.
  if (built_) committed(connection);
  return built_ || build(connection);
}

const RowFacts::Fact* RowFacts::chunk(const base::Uuid& id) const {
  const uint32_t at = find(id);
  return at == kNone ? nullptr : &entries_[at].fact;
}

// The hint is a position that counts only while the entry there still has this id; otherwise the
// id is looked up and the hint replaced. An id without an entry stores kNone, which fails the size
// test, so it is looked up on each call.
const RowFacts::Fact* RowFacts::chunk_at_vector_row(uint32_t row, const base::Uuid& id) {
  if (row < vector_hints_.size()) {
    const uint32_t hint = vector_hints_[row];
    if (hint < entries_.size() && store_core::UuidEq()(entries_[hint].id, id)) {
      return &entries_[hint].fact;
    }
  }
  const uint32_t at = find(id);
  if (row >= vector_hints_.size()) vector_hints_.resize(size_t{row} + 1, kNone);
  vector_hints_[row] = at;
  return at == kNone ? nullptr : &entries_[at].fact;
}

// Hints here also remember failures: kUnmapped for a row without a map entry, kNone for a mapped
// id without a chunk row. Neither has an id to compare, so validity rests on the epoch, and the
// rowid is compared in case the slot now holds another row.
RowFacts::Keyed RowFacts::keyword_row(uint32_t slot, int64_t fts_rowid) {
  uint32_t at = kUnmapped;
  if (slot < keyword_hints_.size() && keyword_hints_[slot].epoch == epoch_ &&
      keyword_hints_[slot].fts_rowid == fts_rowid) {
    at = keyword_hints_[slot].entry;
  } else {
    if (const uint32_t m = find_mapped(fts_rowid); m != kNone) at = find(map_[m].id);
    if (slot >= keyword_hints_.size()) keyword_hints_.resize(size_t{slot} + 1);
    keyword_hints_[slot] = KeywordHint{fts_rowid, epoch_, at};
  }
  if (at == kUnmapped) return Keyed{};
  if (at == kNone) return Keyed{true, nullptr, nullptr};
  return Keyed{true, &entries_[at].id, &entries_[at].fact};
}

bool RowFacts::in_notebook(const Fact& fact, const std::optional<std::string>& notebook_id) const {
  if (!notebook_id) return true;
  // The test for 0 must come first, as notebooks_ may be empty. It also means that a request for
  // the empty id matches no row.
  return fact.notebook != 0 && notebooks_[fact.notebook] == *notebook_id;
}

store_core::TextTraits RowFacts::traits(const base::Uuid& id, const Fact& fact) const {
  store_core::TextTraits traits{fact.low_content, std::nullopt, {}};
  // set() does not give `whole` and has_terms together, so a row whose terms were too long gets
  // none here; its caller has to read the row.
  if (!fact.has_terms) return traits;
  if (const auto it = terms_.find(id); it != terms_.end()) {
    traits.caption = it->second.caption;
    traits.defined_terms = it->second.defined_terms;
  }
  return traits;
}

void RowFacts::put(const std::string& notebook_id, const core::Chunk& chunk, int64_t rowid) {
  if (!built_) return;
  dirty_ = true;
  // No traits are worked out from text that is not valid UTF-8; `whole` sends the search to the
  // row itself.
  if (!base::utf::valid(chunk.text)) {
    terms_.erase(chunk.id);
    fact_of(chunk.id) = Fact{rowid, chunk.source_id, 0, false, false, true};
    return;
  }
  set(chunk.id, rowid, chunk.source_id, notebook_id, text_facts(chunk.text, chunk.heading_path));
}

// Leaves the keyword map alone. Until unmap() is called, the row's keyword entries answer as
// mapped without a fact.
void RowFacts::remove(const base::Uuid& id) {
  if (!built_) return;
  dirty_ = true;
  erase(id);
  terms_.erase(id);
}

void RowFacts::map(int64_t fts_rowid, const base::Uuid& id) {
  if (!built_) return;
  dirty_ = true;
  bump_epoch();
  set_mapped(fts_rowid, &id);
}

void RowFacts::unmap(int64_t fts_rowid) {
  if (!built_) return;
  dirty_ = true;
  bump_epoch();
  set_mapped(fts_rowid, nullptr);
}

void RowFacts::committed(const sqlite::Connection& connection) {
  // This connection's own commits leave its data_version as it was.
  if (const auto version = sqlite::data_version(connection); !version || *version != version_) {
    invalidate();
  }
}

// An estimate: a short string stored inside its object is counted both in sizeof and in
// capacity().
size_t RowFacts::memory_bytes() const {
  // A hash node holds its value, the next pointer and the cached hash; a bucket one pointer.
  constexpr size_t kNode = 2 * sizeof(void*);
  size_t bytes = sizeof(*this);
  bytes += entries_.capacity() * sizeof(Entry) + entry_of_.memory_bytes();
  bytes +=
      vector_hints_.capacity() * sizeof(uint32_t) + keyword_hints_.capacity() * sizeof(KeywordHint);
  bytes += map_.capacity() * sizeof(MapEntry) + map_of_.memory_bytes();
  bytes += terms_.bucket_count() * sizeof(void*);
  for (const auto& [id, terms] : terms_) {
    bytes += sizeof(id) + sizeof(terms) + kNode;
    if (terms.caption) bytes += terms.caption->capacity();
    for (const std::string& term : terms.defined_terms) bytes += sizeof(term) + term.capacity();
  }
  for (const std::string& notebook : notebooks_) {
    // Each notebook id is held twice, in notebooks_ and as a key of notebook_of_, next to its
    // number.
    bytes += 2 * (sizeof(notebook) + notebook.capacity()) + kNode + sizeof(uint32_t);
  }
  return bytes;
}

}  // namespace toolkit::store_sqlite
