#include "toolkit/store_sqlite/keyword_view.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>

#include "base/runtime.hpp"
#include "toolkit/store_core/database_files.hpp"

namespace toolkit::store_sqlite {
namespace {

// The store's table tokenizer and FTS5's longest token.
const char* const kTokenizerArgs[] = {"remove_diacritics", "2"};
constexpr int kMaxTokenBytes = 32768;

// FTS5's bm25 constants.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

fts5_api* fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
    sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(statement);
  }
  sqlite3_finalize(statement);
  return api;
}

void put_varint(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

inline uint64_t get_varint(const uint8_t*& at) {
  uint64_t value = *at & 0x7f;
  for (int shift = 7; *at++ & 0x80; shift += 7) value |= uint64_t{*at & 0x7fu} << shift;
  return value;
}

// A varint that ends before `end`; false when it runs past it or past 64 bits.
bool get_varint_in(const uint8_t*& at, const uint8_t* end, uint64_t& value) {
  value = 0;
  for (int shift = 0; at < end && shift < 64; shift += 7) {
    const uint8_t byte = *at++;
    value |= uint64_t{byte & 0x7fu} << shift;
    if (!(byte & 0x80)) return true;
  }
  return false;
}

// A slot as the keywords file keeps it.
struct SlotRecord {
  int64_t rowid;
  uint32_t length;
  uint32_t alive;
};

// Walks postings, calling f(slot, tf) for each.
template <class F>
void for_each_posting(std::span<const uint8_t> postings, F f) {
  const uint8_t* at = postings.data();
  const uint8_t* const end = at + postings.size();
  uint32_t slot = 0;
  while (at < end) {
    const uint64_t head = get_varint(at);
    slot += static_cast<uint32_t>(head >> 1);
    const uint32_t tf = (head & 1) ? static_cast<uint32_t>(get_varint(at)) : 1;
    f(slot, tf);
  }
}

// The slots of dead rows left out and the postings numbered anew, as a build of the live rows
// alone numbers them: a view read back from the file has no dead rows to count around.
void drop_dead_slots(std::vector<SlotRecord>& slots, std::vector<uint64_t>& sizes,
                     std::vector<uint8_t>& postings) {
  std::vector<uint32_t> renumbered(slots.size());
  uint32_t live = 0;
  for (size_t s = 0; s < slots.size(); ++s) {
    renumbered[s] = live;
    live += slots[s].alive;
  }
  if (live == slots.size()) return;
  std::vector<uint8_t> out;
  out.reserve(postings.size());
  size_t at = 0;
  for (uint64_t& size : sizes) {
    const size_t begin = out.size();
    uint32_t last = 0;
    for_each_posting(std::span(postings).subspan(at, size), [&](uint32_t slot, uint32_t tf) {
      if (slots[slot].alive == 0) return;
      put_varint(out, uint64_t{renumbered[slot] - last} << 1 | (tf > 1 ? 1 : 0));
      if (tf > 1) put_varint(out, tf);
      last = renumbered[slot];
    });
    at += size;
    size = out.size() - begin;
  }
  postings = std::move(out);
  std::erase_if(slots, [](const SlotRecord& slot) { return slot.alive == 0; });
}

// The same for the postings of slots in [from, to), starting at the last mark before `from`.
template <class F>
void for_each_posting_in(std::span<const uint8_t> postings,
                         const std::vector<std::pair<uint32_t, uint32_t>>& marks, uint32_t from,
                         uint32_t to, F f) {
  size_t k = 0;
  if (from > 0 && !marks.empty()) {
    const auto it =
        std::lower_bound(marks.begin(), marks.end(), from,
                         [](const auto& mark, uint32_t slot) { return mark.first < slot; });
    k = it == marks.begin() ? 0 : static_cast<size_t>(it - marks.begin()) - 1;
  }
  const uint8_t* at = postings.data() + (marks.empty() ? 0 : marks[k].second);
  const uint8_t* const end = postings.data() + postings.size();
  uint32_t slot = marks.empty() ? 0 : marks[k].first;
  while (at < end) {
    const uint64_t head = get_varint(at);
    slot += static_cast<uint32_t>(head >> 1);
    const uint32_t tf = (head & 1) ? static_cast<uint32_t>(get_varint(at)) : 1;
    if (slot >= to) break;
    if (slot >= from) f(slot, tf);
  }
}

// Rows are accumulated in up to this many ranges at once, of this many rows at least.
constexpr size_t kParts = 8;
constexpr size_t kRowsPerPart = 1024;

// f(from, to) over the ranges of [0, slots).
template <class F>
void over_ranges(size_t slots, F f) {
  const size_t parts = std::clamp<size_t>(slots / kRowsPerPart, 1, kParts);
  if (parts == 1) return f(uint32_t{0}, static_cast<uint32_t>(slots));
  base::parallel_for(parts, [&](size_t p) {
    f(static_cast<uint32_t>(slots * p / parts), static_cast<uint32_t>(slots * (p + 1) / parts));
  });
}

}  // namespace

// FTS5's unicode61 tokenizer with the table's options, created on this connection.
struct KeywordView::Tokenizer {
  fts5_tokenizer api{};
  Fts5Tokenizer* instance = nullptr;
  sqlite3* db = nullptr;

  static std::unique_ptr<Tokenizer> create(sqlite3* db) {
    fts5_api* fts5 = fts5_of(db);
    if (fts5 == nullptr) return nullptr;
    auto t = std::make_unique<Tokenizer>();
    void* user = nullptr;
    if (fts5->xFindTokenizer(fts5, "unicode61", &user, &t->api) != SQLITE_OK) return nullptr;
    const char* args[] = {kTokenizerArgs[0], kTokenizerArgs[1]};
    if (t->api.xCreate(user, args, 2, &t->instance) != SQLITE_OK) return nullptr;
    t->db = db;
    return t;
  }
  ~Tokenizer() {
    if (instance != nullptr) api.xDelete(instance);
  }
  // f(token) for each token of `text`; false when the tokenizer failed.
  template <class F>
  bool each(std::string_view text, F f) {
    auto callback = [](void* context, int flags, const char* token, int bytes, int, int) {
      if (flags & FTS5_TOKEN_COLOCATED) return SQLITE_OK;
      (*static_cast<F*>(context))(std::string_view(token, std::min(bytes, kMaxTokenBytes)));
      return SQLITE_OK;
    };
    return api.xTokenize(instance, &f, FTS5_TOKENIZE_DOCUMENT, text.data(),
                         static_cast<int>(text.size()), callback) == SQLITE_OK;
  }
};

KeywordView::KeywordView() = default;
KeywordView::~KeywordView() = default;

void KeywordView::invalidate() {
  built_ = false;
  loaded_ = false;
  dirty_ = false;
  state_ = std::nullopt;
  term_ids_.clear();
  terms_.clear();
  file_.reset();
  slot_rowid_.clear();
  slot_length_.clear();
  slot_alive_.clear();
  slot_of_rowid_.clear();
  live_rows_ = live_tokens_ = dead_rows_ = 0;
  live_hits_.clear();
  live_hits_.shrink_to_fit();
  accumulator_.clear();
  accumulator_.shrink_to_fit();
  matches_.clear();
  matches_.shrink_to_fit();
  factors_.clear();
  factors_.shrink_to_fit();
}

bool KeywordView::stale(const sqlite::Connection& connection) const {
  // Rebuilt after another connection's commit, and to shed rows removed since the last build.
  if (!built_ || dead_rows_ > std::max<uint64_t>(1024, live_rows_)) return true;
  const auto version = sqlite::data_version(connection);
  return !version || *version != version_;
}

bool KeywordView::ready_tokenizer(const sqlite::Connection& connection) {
  if (tokenizer_ == nullptr || tokenizer_->db != connection.handle()) {
    tokenizer_ = Tokenizer::create(connection.handle());
  }
  return tokenizer_ != nullptr;
}

bool KeywordView::build(const sqlite::Connection& connection) {
  invalidate();
  const auto version = sqlite::data_version(connection);
  return version && ready_tokenizer(connection) && build_from(connection, *version);
}

bool KeywordView::build_from(const sqlite::Connection& source, int64_t version, bool file_only) {
  invalidate();
  if (tokenizer_ == nullptr) return false;
  // A write before any search tries the file once for what the database is now: only another
  // connection's commit can make a file describe it.
  if (file_only && file_missed_at_ == version) return false;
  // Read before the rows: a commit in between leaves the file older than its label, never the
  // other way round.
  const auto state = store_state(source);
  const auto setting = tokenizer_setting(source);
  const std::string database = source.file_name();
  const auto path = store_core::keywords_file(database);
  const bool kept = state && setting && !database.empty();
  if (kept && load(path, *state, *setting)) {
    state_ = state;
    version_ = version;
    built_ = true;
    loaded_ = true;
    return true;
  }
  invalidate();
  if (file_only) {
    file_missed_at_ = version;
    return false;
  }
  auto rows = sqlite::Statement::prepare(source, "SELECT rowid, tokens FROM chunks_fts");
  if (!rows) return false;
  // Rows are read a batch at a time and tokenized in parts of the batch at once, each part on a
  // tokenizer of its own.
  std::vector<std::unique_ptr<Tokenizer>> tokenizers;
  tokenizers.push_back(nullptr);
  for (size_t p = 1; p < kBuildParts; ++p) {
    tokenizers.push_back(Tokenizer::create(source.handle()));
    if (tokenizers.back() == nullptr) return false;
  }
  Batch batch;
  for (bool more = true; more;) {
    batch.rowids.clear();
    batch.ends.clear();
    batch.text.clear();
    while (batch.rowids.size() < kBatchRows) {
      const auto row = rows->step();
      if (!row) return invalidate(), false;
      if (!*row) {
        more = false;
        break;
      }
      const auto rowid = rows->integer(0);
      if (!rowid) continue;
      batch.rowids.push_back(*rowid);
      batch.text += rows->text(1).value_or(std::string_view());
      batch.ends.push_back(batch.text.size());
    }
    add_batch(batch, tokenizers);
  }
  for (Term& term : terms_) {
    term.postings.shrink_to_fit();
    term.marks.shrink_to_fit();
  }
  version_ = version;
  built_ = true;
  state_ = state;
  if (kept && worth_a_file()) save_later(path, *setting, false);
  return true;
}

std::optional<std::string> KeywordView::tokenizer_setting(const sqlite::Connection& connection) {
  auto statement = sqlite::Statement::prepare(
      connection, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = 'chunks_fts'");
  if (!statement) return std::nullopt;
  const auto row = statement->step();
  if (!row || !*row) return std::nullopt;
  const auto sql = statement->text(0);
  if (!sql) return std::nullopt;
  // SQLite's version too: its Unicode tables decide where unicode61 cuts.
  std::string setting = std::string("SQLite ") + sqlite3_libversion() + "\nunicode61";
  for (const char* arg : kTokenizerArgs) (setting += ' ') += arg;
  return (setting += '\n') += *sql;
}

void KeywordView::save_later(const std::filesystem::path& path, std::string_view tokenizer,
                             bool after_quiet) {
  dirty_ = false;
  // The copy: the slots, each term's text and postings length, and the postings one after another.
  struct Copy {
    std::vector<SlotRecord> slots;
    SectionBuilder texts;  // each term's text, in the order of their numbers
    std::vector<uint64_t> sizes;
    std::vector<uint8_t> postings;
  };
  auto copy = std::make_shared<Copy>();
  copy->slots.reserve(slot_rowid_.size());
  for (size_t s = 0; s < slot_rowid_.size(); ++s) {
    copy->slots.push_back({slot_rowid_[s], slot_length_[s], slot_alive_[s] ? 1u : 0u});
  }
  std::vector<const std::string*> text_of(terms_.size());
  for (const auto& [text, id] : term_ids_) text_of[id] = &text;
  for (const std::string* text : text_of) copy->texts.text(*text);
  size_t total = 0;
  for (const Term& term : terms_) {
    copy->sizes.push_back(term.postings.bytes().size());
    total += copy->sizes.back();
  }
  copy->postings.reserve(total);
  for (const Term& term : terms_) {
    const auto bytes = term.postings.bytes();
    copy->postings.insert(copy->postings.end(), bytes.begin(), bytes.end());
  }
  auto write = [setting = std::string(tokenizer), copy, state = *state_, path](const Pace& pace) {
    // The renumbering too waits for its turn.
    if (!pace()) return;
    drop_dead_slots(copy->slots, copy->sizes, copy->postings);
    SectionBuilder slots, terms;
    for (const SlotRecord& slot : copy->slots) slots.put(slot);
    SectionReader texts(copy->texts.bytes());
    for (const uint64_t size : copy->sizes) {
      std::string_view text;
      texts.text(text);
      terms.text(text);
      terms.put(size);
    }
    const std::vector<SectionOut> sections = {
        {SectionKind::Tokenizer, {as_bytes(setting.data(), setting.size())}},
        {SectionKind::Slots, in_pieces(slots.bytes())},
        {SectionKind::Terms, in_pieces(terms.bytes())},
        {SectionKind::Postings, in_pieces(copy->postings)},
    };
    write_view_file(path, state, 0, copy->slots.size(), sections, pace);
  };
  writer_.start(std::move(write), after_quiet);
}

bool KeywordView::load(const std::filesystem::path& path, const StoreState& state,
                       std::string_view tokenizer) {
  const auto file = open_view_file(path, state, 0);
  if (!file) return false;
  const auto setting = file->section(SectionKind::Tokenizer);
  const auto slots = file->section(SectionKind::Slots);
  const auto terms = file->section(SectionKind::Terms);
  const auto postings = file->section(SectionKind::Postings);
  const uint64_t rows = file->rows;
  if (!setting || !slots || !terms || !postings || rows >= UINT32_MAX ||
      slots->size() != rows * sizeof(SlotRecord) ||
      std::string_view(reinterpret_cast<const char*>(setting->data()), setting->size()) !=
          tokenizer) {
    return false;
  }
  live_hits_.clear();
  slot_rowid_.resize(rows);
  slot_length_.resize(rows);
  slot_alive_.resize(rows);
  slot_of_rowid_.reserve(rows, slot_key());
  SectionReader slot_in(*slots);
  for (uint32_t s = 0; s < rows; ++s) {
    SlotRecord slot{};
    if (!slot_in.get(slot) || slot.alive > 1) return false;
    slot_rowid_[s] = slot.rowid;
    slot_length_[s] = slot.length;
    slot_alive_[s] = slot.alive == 1;
    if (slot.alive == 0) {
      ++dead_rows_;
      continue;
    }
    if (slot_of_rowid_.find(slot.rowid, slot_key()) != kNoSlot) return false;
    slot_of_rowid_.insert(s, slot_key());
    ++live_rows_;
    live_tokens_ += slot.length;
  }
  // The terms in the order of their numbers, each with its share of the postings.
  std::vector<std::span<const uint8_t>> term_postings;
  SectionReader term_in(*terms);
  size_t at = 0;
  while (!term_in.done()) {
    std::string_view text;
    uint64_t size = 0;
    if (!term_in.text(text) || !term_in.get(size) || size > postings->size() - at) return false;
    const auto id = static_cast<uint32_t>(term_postings.size());
    if (id == kNoTerm || !term_ids_.try_emplace(std::string(text), id).second) return false;
    term_postings.push_back(postings->subspan(at, size));
    at += size;
  }
  if (at != postings->size()) return false;
  // Each term's postings read as post() wrote them, which gives its marks, count and last slot.
  terms_.resize(term_postings.size());
  const size_t parts = std::clamp<size_t>(terms_.size() / 4096, 1, kBuildParts);
  std::vector<uint8_t> sound(parts, 1);
  base::parallel_for(parts, [&](size_t p) {
    for (size_t id = terms_.size() * p / parts; id < terms_.size() * (p + 1) / parts; ++id) {
      const auto bytes = term_postings[id];
      Term& term = terms_[id];
      term.postings.map(bytes);
      const uint8_t* const begin = bytes.data();
      const uint8_t* const end = begin + bytes.size();
      uint64_t slot = 0;
      for (const uint8_t* cursor = begin; cursor < end;) {
        if (term.count % kMarkEvery == 0) {
          term.marks.emplace_back(term.last_slot, static_cast<uint32_t>(cursor - begin));
        }
        uint64_t head = 0, tf = 1;
        if (!get_varint_in(cursor, end, head) || (term.count > 0 && head >> 1 == 0) ||
            slot + (head >> 1) >= rows || ((head & 1) && !get_varint_in(cursor, end, tf)) ||
            ((head & 1) && (tf < 2 || tf > UINT32_MAX))) {
          sound[p] = 0;
          return;
        }
        slot += head >> 1;
        term.last_slot = static_cast<uint32_t>(slot);
        ++term.count;
      }
      term.marks.shrink_to_fit();
    }
  });
  if (!std::all_of(sound.begin(), sound.end(), [](uint8_t s) { return s == 1; })) return false;
  // The checks read the whole file; from here on only the postings searched for are read.
  file->file->release_pages();
  file_ = file->file;
  return true;
}

void KeywordView::write_file(const sqlite::Connection& connection) {
  if (!built_ || !dirty_ || !worth_a_file() || stale(connection)) return;
  auto database = closing_database(connection);
  const auto setting = tokenizer_setting(connection);
  if (!database || !setting) return;
  state_ = std::move(database->state);
  save_later(store_core::keywords_file(database->file), *setting, true);
}

void KeywordView::close(const sqlite::Connection& connection) {
  write_file(connection);
  writer_.finish();
}

void KeywordView::post(Term& term, uint32_t slot, uint64_t tf) {
  if (term.count % kMarkEvery == 0) {
    term.marks.emplace_back(term.last_slot, static_cast<uint32_t>(term.postings.bytes().size()));
  }
  std::vector<uint8_t>& postings = term.postings.own();
  put_varint(postings, uint64_t{slot - term.last_slot} << 1 | (tf > 1 ? 1 : 0));
  if (tf > 1) put_varint(postings, tf);
  term.last_slot = slot;
  ++term.count;
}

void KeywordView::add_slot(int64_t rowid, uint32_t length) {
  const auto slot = static_cast<uint32_t>(slot_rowid_.size());
  slot_rowid_.push_back(rowid);
  slot_length_.push_back(length);
  slot_alive_.push_back(true);
  live_hits_.clear();
  if (const uint32_t old = slot_of_rowid_.find(rowid, slot_key()); old != kNoSlot) {
    slot_of_rowid_.renumber(old, slot, slot_key());
  } else {
    slot_of_rowid_.insert(slot, slot_key());
  }
  ++live_rows_;
  live_tokens_ += length;
}

void KeywordView::add_batch(const Batch& batch,
                            const std::vector<std::unique_ptr<Tokenizer>>& tokenizers) {
  const size_t n = batch.rowids.size();
  if (n == 0) return;
  const size_t parts = std::min(tokenizers.size(), (n + 255) / 256);
  // Each part: its own numbers for the terms it meets, and per row the (term, frequency) pairs.
  struct Part {
    std::deque<std::string> terms;
    std::unordered_map<std::string_view, uint32_t> number;
    std::vector<std::pair<uint32_t, uint32_t>> entries;
    std::vector<size_t> row_ends;
    std::vector<uint32_t> lengths;
  };
  std::vector<Part> part(parts);
  const auto rows_of = [&](size_t p) { return std::pair(n * p / parts, n * (p + 1) / parts); };
  base::parallel_for(parts, [&](size_t p) {
    Part& out = part[p];
    Tokenizer& tokenizer = p == 0 ? *tokenizer_ : *tokenizers[p];
    std::vector<uint32_t> ids;
    const auto [from, to] = rows_of(p);
    for (size_t r = from; r < to; ++r) {
      const size_t begin = r == 0 ? 0 : batch.ends[r - 1];
      const std::string_view text(batch.text.data() + begin, batch.ends[r] - begin);
      ids.clear();
      uint32_t length = 0;
      tokenizer.each(text, [&](std::string_view token) {
        ++length;
        auto it = out.number.find(token);
        if (it == out.number.end()) {
          const std::string& kept = out.terms.emplace_back(token);
          it = out.number.emplace(kept, static_cast<uint32_t>(out.terms.size() - 1)).first;
        }
        ids.push_back(it->second);
      });
      std::sort(ids.begin(), ids.end());
      for (size_t i = 0; i < ids.size();) {
        size_t j = i;
        while (j < ids.size() && ids[j] == ids[i]) ++j;
        out.entries.emplace_back(ids[i], static_cast<uint32_t>(j - i));
        i = j;
      }
      out.row_ends.push_back(out.entries.size());
      out.lengths.push_back(length);
    }
  });
  // The view's own term numbers for the terms of each part.
  for (Part& p : part) {
    std::vector<uint32_t> global(p.terms.size());
    for (size_t t = 0; t < p.terms.size(); ++t) {
      auto [it, fresh] = term_ids_.try_emplace(p.terms[t], static_cast<uint32_t>(terms_.size()));
      if (fresh) terms_.emplace_back();
      global[t] = it->second;
    }
    for (auto& entry : p.entries) entry.first = global[entry.first];
  }
  const auto first_slot = static_cast<uint32_t>(slot_rowid_.size());
  for (size_t p = 0; p < parts; ++p) {
    const auto [from, to] = rows_of(p);
    for (size_t r = from; r < to; ++r) add_slot(batch.rowids[r], part[p].lengths[r - from]);
  }
  // The postings, slot by slot, each term's by one worker of the terms' residue classes.
  const size_t workers = tokenizers.size();
  base::parallel_for(workers, [&](size_t w) {
    uint32_t slot = first_slot;
    for (const Part& p : part) {
      size_t at = 0;
      for (const size_t end : p.row_ends) {
        for (; at < end; ++at) {
          const auto [id, tf] = p.entries[at];
          if (id % workers == w) post(terms_[id], slot, tf);
        }
        ++slot;
      }
    }
  });
}

void KeywordView::add_row(int64_t rowid, std::string_view tokens) {
  remove_row(rowid);
  static thread_local std::vector<uint32_t> ids;
  static thread_local std::string key;
  ids.clear();
  uint32_t length = 0;
  tokenizer_->each(tokens, [&](std::string_view token) {
    ++length;
    key.assign(token);
    auto [it, fresh] = term_ids_.try_emplace(key, static_cast<uint32_t>(terms_.size()));
    if (fresh) terms_.emplace_back();
    ids.push_back(it->second);
  });
  const auto slot = static_cast<uint32_t>(slot_rowid_.size());
  std::sort(ids.begin(), ids.end());
  for (size_t i = 0; i < ids.size();) {
    size_t j = i;
    while (j < ids.size() && ids[j] == ids[i]) ++j;
    post(terms_[ids[i]], slot, j - i);
    i = j;
  }
  add_slot(rowid, length);
}

void KeywordView::remove_row(int64_t rowid) {
  const uint32_t slot = slot_of_rowid_.find(rowid, slot_key());
  if (slot == kNoSlot) return;
  slot_of_rowid_.erase(slot, slot_key());
  slot_alive_[slot] = false;
  live_hits_.clear();
  --live_rows_;
  live_tokens_ -= slot_length_[slot];
  ++dead_rows_;
}

void KeywordView::apply(const sqlite::Connection& connection,
                        const std::vector<KeywordChange>& changes) {
  if (!built_) return;
  if (!changes.empty()) dirty_ = true;
  for (const KeywordChange& change : changes) {
    if (change.tokens) {
      add_row(change.rowid, *change.tokens);
    } else {
      remove_row(change.rowid);
    }
  }
  // This connection's own commits leave its data_version as it was.
  if (const auto version = sqlite::data_version(connection); !version || *version != version_) {
    invalidate();
  }
}

std::optional<std::vector<KeywordCandidate>> KeywordView::rank(const sqlite::Connection& connection,
                                                               const QueryPhrases& phrases,
                                                               size_t want) {
  auto ranked = rank_in_view(connection, phrases, want);
  // The mapped postings just read stay in the system's cache of the file, not in this process.
  if (file_ != nullptr) file_->release_pages();
  return ranked;
}

std::optional<std::vector<KeywordCandidate>> KeywordView::rank_in_view(
    const sqlite::Connection& connection, const QueryPhrases& phrases, size_t want) {
  if (stale(connection) && !build(connection)) return std::nullopt;

  // The term of each phrase; a phrase without a term matches nothing and adds nothing.
  constexpr uint32_t kNone = kNoTerm;
  std::vector<uint32_t> phrase_terms;
  bool several = false;
  std::string key;
  phrases.each([&](std::string_view phrase) {
    size_t count = 0;
    uint32_t id = kNone;
    tokenizer_->each(phrase, [&](std::string_view token) {
      if (++count == 1) key.assign(token);
    });
    if (count > 1) several = true;
    if (count == 1) {
      const auto it = term_ids_.find(key);
      id = it == term_ids_.end() ? kNone : it->second;
    }
    phrase_terms.push_back(id);
  });
  if (several) return std::nullopt;
  if (live_rows_ == 0) return std::vector<KeywordCandidate>{};

  // bm25 as FTS5 computes it, term for term the same operations in the same order.
  const auto rows = static_cast<int64_t>(live_rows_);
  const double avgdl = static_cast<double>(live_tokens_) / static_cast<double>(rows);
  const size_t slots = slot_rowid_.size();
  std::unordered_map<uint32_t, double> idf_of;
  for (const uint32_t id : phrase_terms) {
    if (id == kNone || idf_of.contains(id)) continue;
    int64_t hits = terms_[id].count;
    if (dead_rows_ != 0) {
      // A term's live rows are counted once until the rows change: the query chunks of one
      // request, and the requests that follow, share most of their terms.
      if (live_hits_.size() != terms_.size()) live_hits_.assign(terms_.size(), kUnknownHits);
      if (live_hits_[id] == kUnknownHits) {
        uint32_t live = 0;
        for_each_posting(terms_[id].postings.bytes(),
                         [&](uint32_t slot, uint32_t) { live += slot_alive_[slot] ? 1 : 0; });
        live_hits_[id] = live;
      }
      hits = live_hits_[id];
    }
    double idf = std::log((rows - hits + 0.5) / (hits + 0.5));
    if (idf <= 0.0) idf = 1e-6;
    idf_of.emplace(id, idf);
  }
  // Per row, a term's factor at frequencies 1 to 4 (most postings), with FTS5's operations.
  if (factors_.size() != slots || factors_avgdl_ != avgdl) {
    factors_.resize(slots);
    for (size_t s = 0; s < slots; ++s) {
      const auto d = static_cast<double>(slot_length_[s]);
      const double norm = kK1 * (1 - kB + kB * d / avgdl);
      for (size_t f = 0; f < kFactors; ++f) {
        const auto tf = static_cast<double>(f + 1);
        factors_[s][f] = (tf * (kK1 + 1.0)) / (tf + norm);
      }
    }
    factors_avgdl_ = avgdl;
  }
  const auto* const factors = factors_.data();
  const auto contribution = [&](double idf, uint32_t tf, size_t slot) {
    if (tf <= kFactors) return idf * factors[slot][tf - 1];
    const auto d = static_cast<double>(slot_length_[slot]);
    const auto f = static_cast<double>(tf);
    return idf * ((f * (kK1 + 1.0)) / (f + kK1 * (1 - kB + kB * d / avgdl)));
  };
  const auto better = [](const KeywordCandidate& a, const KeywordCandidate& b) {
    return a.bm25 != b.bm25 ? a.bm25 < b.bm25 : a.rowid < b.rowid;
  };
  const auto first = [&](std::vector<KeywordCandidate> found) {
    if (found.size() > want) {
      std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(want),
                       found.end(), better);
      found.resize(want);
    }
    std::sort(found.begin(), found.end(), better);
    return found;
  };

  // A term in more than half of the rows weighs 1e-6. When such terms hold most of the postings,
  // the others choose the rows that can make the cut, and only those rows are scored in full.
  uint64_t faint_postings = 0;
  double faint_bound = 0;
  for (const uint32_t id : phrase_terms) {
    if (id == kNone || idf_of.at(id) != 1e-6) continue;
    faint_postings += terms_[id].count;
    faint_bound += 1e-6 * (kK1 + 1.0);
  }
  accumulator_.assign(slots, 0.0);
  double* const score = accumulator_.data();
  const double read_cost = 40.0 * static_cast<double>(want + 32) * avgdl;
  if (static_cast<double>(faint_postings) > read_cost) {
    accumulate(phrase_terms, idf_of, score, true, contribution);
    if (auto found = rescore(connection, phrase_terms, idf_of, faint_bound, want, contribution)) {
      return first(std::move(*found));
    }
    accumulator_.assign(slots, 0.0);
  }
  accumulate(phrase_terms, idf_of, score, false, contribution);
  // Every matching row goes into the scratch list; only the cut is copied out.
  matches_.clear();
  for (size_t s = 0; s < slots; ++s) {
    if (score[s] != 0.0 && slot_alive_[s]) {
      matches_.push_back({slot_rowid_[s], -1.0 * score[s], static_cast<uint32_t>(s)});
    }
  }
  const auto cut = matches_.begin() + static_cast<std::ptrdiff_t>(std::min(want, matches_.size()));
  if (cut != matches_.end()) std::nth_element(matches_.begin(), cut, matches_.end(), better);
  std::vector<KeywordCandidate> found(matches_.begin(), cut);
  std::sort(found.begin(), found.end(), better);
  return found;
}

template <class Contribution>
void KeywordView::accumulate(const std::vector<uint32_t>& phrase_terms,
                             const std::unordered_map<uint32_t, double>& idf_of, double* score,
                             bool without_faint, const Contribution& contribution) const {
  // Each range of rows takes the phrases in their order: every row's sum is added up as FTS5 does.
  // The terms are looked up as they come, so that a long query's phrases are not listed again.
  over_ranges(slot_rowid_.size(), [&](uint32_t from, uint32_t to) {
    for (const uint32_t id : phrase_terms) {
      if (id == kNoTerm) continue;
      const double idf = idf_of.at(id);
      if (without_faint && idf == 1e-6) continue;
      const Term& term = terms_[id];
      const auto add = [&](uint32_t slot, uint32_t tf) {
        score[slot] += contribution(idf, tf, slot);
      };
      if (from == 0 && to == slot_rowid_.size()) {
        for_each_posting(term.postings.bytes(), add);
      } else {
        for_each_posting_in(term.postings.bytes(), term.marks, from, to, add);
      }
    }
  });
}

template <class Contribution>
std::optional<std::vector<KeywordCandidate>> KeywordView::rescore(
    const sqlite::Connection& connection, const std::vector<uint32_t>& phrase_terms,
    const std::unordered_map<uint32_t, double>& idf_of, double faint_bound, size_t want,
    const Contribution& contribution) {
  // The accumulator holds every row's sum without the faint terms, which add at most
  // faint_bound. A row below the want-th sum by more than that cannot reach the cut.
  const double* const partial = accumulator_.data();
  std::vector<double> sums;
  for (size_t s = 0; s < slot_rowid_.size(); ++s) {
    if (partial[s] != 0.0 && slot_alive_[s]) sums.push_back(partial[s]);
  }
  if (want == 0 || sums.size() < want) return std::nullopt;
  std::nth_element(sums.begin(), sums.begin() + static_cast<std::ptrdiff_t>(want - 1), sums.end(),
                   std::greater<>());
  const double cut = sums[want - 1];
  const double floor = cut - faint_bound - 1e-9 * cut;
  if (floor <= 0) return std::nullopt;  // rows of faint terms alone could make the cut
  std::vector<uint32_t> rows;
  for (size_t s = 0; s < slot_rowid_.size(); ++s) {
    if (partial[s] >= floor && partial[s] != 0.0 && slot_alive_[s]) {
      rows.push_back(static_cast<uint32_t>(s));
    }
  }
  if (rows.size() > 4 * want + 256) return std::nullopt;

  // Each such row's term frequencies from its stored text, then its sum in phrase order.
  std::unordered_map<uint32_t, uint32_t> tf;
  std::vector<KeywordCandidate> found;
  found.reserve(rows.size());
  std::string key;
  for (const uint32_t slot : rows) {
    auto text = sqlite::Statement::prepare_cached(connection,
                                                  "SELECT tokens FROM chunks_fts WHERE rowid = ?1");
    if (!text || !text->bind(1, slot_rowid_[slot])) return std::nullopt;
    const auto row = text->step();
    if (!row || !*row) return std::nullopt;
    tf.clear();
    for (const uint32_t id : phrase_terms) {
      if (id != kNoTerm) tf.emplace(id, 0);
    }
    uint32_t length = 0;
    tokenizer_->each(text->text(0).value_or(std::string_view()), [&](std::string_view token) {
      ++length;
      key.assign(token);
      const auto term = term_ids_.find(key);
      if (term == term_ids_.end()) return;
      if (const auto it = tf.find(term->second); it != tf.end()) ++it->second;
    });
    if (length != slot_length_[slot]) return std::nullopt;  // the view is not the table
    double sum = 0;
    for (const uint32_t id : phrase_terms) {
      if (id == kNoTerm) continue;
      const uint32_t f = tf.at(id);
      if (f != 0) sum += contribution(idf_of.at(id), f, slot);
    }
    found.push_back({slot_rowid_[slot], -1.0 * sum, slot});
  }
  return found;
}

size_t KeywordView::memory_bytes() const {
  size_t bytes = sizeof(*this);
  for (const auto& [key, id] : term_ids_) {
    bytes += sizeof(key) + key.capacity() + sizeof(id) + 2 * sizeof(void*);
  }
  bytes += term_ids_.bucket_count() * sizeof(void*);
  bytes += terms_.capacity() * sizeof(Term);
  for (const Term& t : terms_) {
    bytes += t.postings.own_bytes() + t.marks.capacity() * sizeof(t.marks[0]);
  }
  bytes += slot_rowid_.capacity() * sizeof(int64_t) + slot_length_.capacity() * sizeof(uint32_t) +
           slot_alive_.capacity() / 8;
  bytes += slot_of_rowid_.memory_bytes();
  bytes += accumulator_.capacity() * sizeof(double) + factors_.capacity() * sizeof(factors_[0]);
  bytes += matches_.capacity() * sizeof(KeywordCandidate);
  return bytes;
}

}  // namespace toolkit::store_sqlite
