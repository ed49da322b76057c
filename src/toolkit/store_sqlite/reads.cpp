/*
 * Reads the chunks table without changing it: the texts and chunks of sources, a sample of each
 * source's chunks, and the captions, heading paths and defined terms found in rows. A statement is
 * prepared, given its values and stepped to its end on the calling thread; the first step, column
 * or row that fails ends the read with an error, and what was gathered until then is dropped. The
 * listings of items go through in_batches, which copies rows out of the statement and has other
 * threads parse them while stepping goes on, yet gives the results in row order. Nothing is kept
 * between calls.
 */
#include <algorithm>
#include <future>
#include <iterator>

#include "base/runtime.hpp"
#include "base/uuid.hpp"
#include "toolkit/core/caption.hpp"
#include "toolkit/store_core/sampling.hpp"
#include "toolkit/store_sqlite/blocking_tasks.hpp"
#include "toolkit/store_sqlite/rows.hpp"

namespace toolkit::store_sqlite {
namespace {

using core::Error;
using store_core::CaptionItem;

// Ends at the table name so that callers can append their own WHERE or ORDER BY. The columns are
// read back by row_to_chunk, which is handed nothing but the statement, so a change of the list or
// its order has to be matched there.
constexpr const char* kChunkColumns =
    "SELECT id, source_id, ord, text, heading_path, page, bbox, summary FROM chunks";

// Prepares `sql` and binds the texts to ?1, ?2, … in order.
Outcome<sqlite::Statement> query(const sqlite::Connection& connection, const std::string& sql,
                                 std::span<const std::string> texts) {
  auto statement = sqlite::Statement::prepare(connection, sql);
  if (!statement) return base::unexpected(Error::store("prepare: " + statement.error()));
  // SQLite takes a parameter left unbound as NULL, and a comparison with NULL matches no row, so a
  // missing value would pass for an empty result instead of an error.
  if (statement->parameter_count() != static_cast<int>(texts.size())) {
    return base::unexpected(Error::store("query: parameter count differs from the values"));
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    if (auto bound = statement->bind(static_cast<int>(i) + 1, std::string_view(texts[i])); !bound) {
      return base::unexpected(Error::store("query: " + bound.error()));
    }
  }
  return std::move(*statement);
}

// The statement, filtered by notebook when a scope is given.
Outcome<sqlite::Statement> scoped_query(const sqlite::Connection& connection,
                                        const std::string& sql, const NotebookText& notebook_id,
                                        const std::string& tail = "") {
  // Without a scope the whole table is read. With one, the WHERE is put between `sql` and `tail`,
  // so `sql` must not have a WHERE of its own and an ORDER BY belongs in `tail`.
  if (!notebook_id) return query(connection, sql + tail, {});
  return query(connection, sql + " WHERE notebook_id = ?1" + tail,
               std::span<const std::string>(&*notebook_id, 1));
}

// Steps every row through `read`, which returns false to fail the row with its own text.
template <class Read>
Outcome<void> each_row(sqlite::Statement& statement, Read read) {
  // Three outcomes of a step are told apart: an error, no further row, which is the successful
  // end, and a row, which `read` takes from the statement's current columns before the next step
  // replaces them.
  while (true) {
    auto row = statement.step();
    if (!row) return base::unexpected(Error::store("row: " + row.error()));
    if (!*row) return {};
    if (auto r = read(); !r) return base::unexpected(Error::store("row: " + r.error()));
  }
}

// Rows read a batch at a time by read(row) and made into results in parallel ranges of the
// batch by make(rows, part), each part then joined onto the whole in row order: the rows' texts
// are held two batches at a time, not the whole table's at once. A batch is made while the next
// one is read.
template <class Row, class Out, class Read, class Make, class Join>
Outcome<Out> in_batches(sqlite::Statement& statement, Read read, Make make, Join join) {
  constexpr size_t kBatchRows = 4096;
  Out out;
  // `rows` is filled by the calling thread while `making_rows` belongs to the running task;
  // flush() swaps the two, so neither is touched from both sides at once.
  std::vector<Row> rows, making_rows;
  rows.reserve(kBatchRows);
  std::vector<Out> found;
  std::future<void> making;
  // The batch being made, joined on.
  const auto settle = [&] {
    // get() leaves the future invalid, so a batch is joined once however often settle() is called.
    // It also rethrows here whatever `make` threw on its thread.
    if (!making.valid()) return;
    making.get();
    for (Out& part : found) join(out, part);
  };
  const auto flush = [&] {
    // The earlier batch has to be finished and joined first: its task still reads `making_rows`
    // and writes `found`, and both are replaced below. This wait is also what limits the rows held
    // to two batches.
    settle();
    making_rows.swap(rows);
    rows.clear();
    // About 1024 rows a part, and at least one part: a full batch of 4096 gives 4, a last batch of
    // 2500 gives 2, and one of 900 rows or of none gives 1.
    const size_t parts = std::clamp<size_t>(making_rows.size() / 1024, 1, 64);
    found.assign(parts, Out{});
    making = std::async(std::launch::async, [&making_rows, &found, &make, parts] {
      base::parallel_for(parts, [&](size_t p) {
        // Neighbouring parts share their bound, so no row is left out or made twice: 2500 rows in
        // 2 parts are [0, 1250) and [1250, 2500). Each part writes to its own element of `found`,
        // so `make` needs no lock as long as it leaves other shared state alone.
        const size_t begin = making_rows.size() * p / parts;
        const size_t end = making_rows.size() * (p + 1) / parts;
        make(std::span<const Row>(making_rows).subspan(begin, end - begin), found[p]);
      });
    });
  };
  auto done = each_row(statement, [&]() -> sqlite::Result<void> {
    if (auto r = read(rows.emplace_back()); !r) return r;
    if (rows.size() == kBatchRows) flush();
    return {};
  });
  if (!done) {
    // The task refers to locals of this function, so it must have ended before they go; its
    // results are dropped.
    if (making.valid()) making.wait();
    return base::unexpected(std::move(done).error());
  }
  // The rows after the last full batch, possibly none, in which case `make` gets an empty span.
  // flush() joins the batch before this one and settle() then joins this one.
  flush();
  settle();
  return out;
}

template <class T>
void append_moved(std::vector<T>& into, std::vector<T>& part) {
  into.insert(into.end(), std::make_move_iterator(part.begin()),
              std::make_move_iterator(part.end()));
}

// (id text, second column text) pairs made into items by `make`, rows without an item skipped.
template <class Make>
Outcome<std::vector<CaptionItem>> list_items(const sqlite::Connection& connection,
                                             const std::string& sql,
                                             const NotebookText& notebook_id, Make make) {
  const sqlite::ScanCache scan(connection);
  auto statement = scoped_query(connection, sql, notebook_id);
  if (!statement) return base::unexpected(std::move(statement).error());
  using Pair = std::pair<std::string, std::string>;
  const auto read = [&](Pair& pair) -> sqlite::Result<void> {
    const auto first = statement->text(0);
    const auto second = statement->text(1);
    if (!first || !second) return base::unexpected(std::string("column: not a text value"));
    // Copied, because the pair is parsed on another thread after the statement has moved on to
    // later rows.
    pair = {std::string(*first), std::string(*second)};
    return {};
  };
  const auto items = [&](std::span<const Pair> pairs, std::vector<CaptionItem>& out) {
    for (const auto& [first, second] : pairs) {
      // An id that is not a UUID only loses its own row, whereas a column that is not text fails
      // the whole listing in `read`.
      if (const auto id = base::Uuid::parse(first)) make(*id, second, out);
    }
  };
  return in_batches<Pair, std::vector<CaptionItem>>(*statement, read, items,
                                                    append_moved<CaptionItem>);
}

// The items of one row: its caption from the first 200 characters, its joined heading path,
// its defined terms from the first 400 characters.
void add_caption(const base::Uuid& id, std::string_view preview, std::vector<CaptionItem>& items) {
  if (const auto caption = core::caption::extract_caption(preview)) {
    items.push_back({id, std::string(*caption)});
  }
}
void add_heading_path(const base::Uuid& id, std::string_view json,
                      std::vector<CaptionItem>& items) {
  // A heading path that cannot be parsed counts as an empty one: the row gives no item and no
  // error.
  const auto path = parse_heading_path(json);
  if (!path || path->empty()) return;
  items.push_back({id, store_core::join_heading_path(*path)});
}
void add_defined_terms(const base::Uuid& id, std::string_view preview,
                       std::vector<CaptionItem>& items) {
  for (std::string_view term : core::caption::extract_defined_terms(preview)) {
    items.push_back({id, std::string(term)});
  }
}

}  // namespace

// The texts of one source in reading order. A source without chunks gives an empty list, not an
// error.
Outcome<std::vector<std::string>> source_text_blocking(sqlite::Connection& connection,
                                                       const std::string& source_id) {
  auto statement =
      query(connection, "SELECT text FROM chunks WHERE source_id = ?1 ORDER BY ord ASC",
            std::span<const std::string>(&source_id, 1));
  if (!statement) return base::unexpected(std::move(statement).error());
  std::vector<std::string> texts;
  auto done = each_row(*statement, [&]() -> sqlite::Result<void> {
    const auto text = statement->text(0);
    if (!text) return base::unexpected(std::string("text: not a text value"));
    texts.emplace_back(*text);
    return {};
  });
  if (!done) return base::unexpected(std::move(done).error());
  return texts;
}

// Both bounds are included, and `low` above `high` matches nothing. The statement is bound here
// rather than by query(), which binds texts only.
Outcome<std::vector<store_core::OrdText>> chunk_range_blocking(sqlite::Connection& connection,
                                                               const std::string& source_id,
                                                               uint32_t low, uint32_t high) {
  auto statement = sqlite::Statement::prepare(
      connection,
      "SELECT ord, text FROM chunks WHERE source_id = ?1 AND ord BETWEEN ?2 AND ?3 ORDER BY ord "
      "ASC");
  if (!statement) return base::unexpected(Error::store("prepare: " + statement.error()));
  auto bound = statement->bind(1, std::string_view(source_id));
  // Each bind runs only if the one before succeeded, so the single check below reports the first
  // failure.
  if (bound) bound = statement->bind(2, int64_t{low});
  if (bound) bound = statement->bind(3, int64_t{high});
  if (!bound) return base::unexpected(Error::store("query: " + bound.error()));
  std::vector<store_core::OrdText> range;
  auto done = each_row(*statement, [&]() -> sqlite::Result<void> {
    const auto ord = statement->integer(0);
    const auto text = statement->text(1);
    // Guards the cast to uint32_t below, which would otherwise wrap silently for a value outside
    // the range.
    if (!ord || *ord < low || *ord > high) {
      return base::unexpected(std::string("ord: not an integer in range"));
    }
    if (!text) return base::unexpected(std::string("text: not a text value"));
    range.push_back({static_cast<uint32_t>(*ord), std::string(*text)});
    return {};
  });
  if (!done) return base::unexpected(std::move(done).error());
  return range;
}

Outcome<std::vector<CaptionItem>> list_captions_blocking(sqlite::Connection& connection,
                                                         const NotebookText& notebook_id) {
  // SQLite makes the cut, so a long text is never copied out whole for its caption.
  return list_items(connection, "SELECT id, substr(text, 1, 200) FROM chunks", notebook_id,
                    add_caption);
}

Outcome<std::vector<CaptionItem>> list_heading_paths_blocking(sqlite::Connection& connection,
                                                              const NotebookText& notebook_id) {
  return list_items(connection, "SELECT id, heading_path FROM chunks", notebook_id,
                    add_heading_path);
}

Outcome<std::vector<CaptionItem>> list_defined_terms_blocking(sqlite::Connection& connection,
                                                              const NotebookText& notebook_id) {
  return list_items(connection, "SELECT id, substr(text, 1, 400) FROM chunks", notebook_id,
                    add_defined_terms);
}

// The chunks come in whatever order SQLite finds them, not in that of `ids`. An id that is not in
// the table is passed over without an error, and a repeated one gives its chunk once.
Outcome<std::vector<core::Chunk>> get_chunks_blocking(sqlite::Connection& connection,
                                                      std::span<const std::string> ids) {
  std::string sql = std::string(kChunkColumns) + " WHERE id IN (";
  const auto placeholders = numbered_placeholders(0, ids.size());
  for (size_t i = 0; i < placeholders.size(); ++i) {
    if (i > 0) sql.push_back(',');
    sql += placeholders[i];
  }
  sql.push_back(')');
  auto statement = query(connection, sql, ids);
  if (!statement) return base::unexpected(std::move(statement).error());
  std::vector<core::Chunk> chunks;
  auto done = each_row(*statement, [&]() -> sqlite::Result<void> {
    auto chunk = row_to_chunk(*statement);
    if (!chunk) return base::unexpected(std::move(chunk).error());
    chunks.push_back(std::move(*chunk));
    return {};
  });
  if (!done) return base::unexpected(std::move(done).error());
  return chunks;
}

Outcome<std::vector<core::Chunk>> sample_per_source_topic_blocking(sqlite::Connection& connection,
                                                                   const NotebookText& notebook_id,
                                                                   uint64_t per_source,
                                                                   const std::string& topic) {
  auto statement =
      scoped_query(connection, kChunkColumns, notebook_id, " ORDER BY source_id ASC, ord ASC");
  if (!statement) return base::unexpected(std::move(statement).error());
  std::vector<core::Chunk> result;
  std::vector<core::Chunk> group;
  // Samples the source gathered in `group` and empties it for the next: by heading when there is
  // no topic, else by topic.
  const auto choose = [&] {
    auto chosen = topic.empty() ? store_core::sample_by_heading(group, per_source)
                                : store_core::sample_by_topic(group, per_source, topic);
    for (core::Chunk& c : chosen) result.push_back(std::move(c));
    group.clear();
  };
  auto done = each_row(*statement, [&]() -> sqlite::Result<void> {
    auto chunk = row_to_chunk(*statement);
    if (!chunk) return base::unexpected(std::move(chunk).error());
    // Sorting by source_id puts a source's rows next to each other, so a new source_id means the
    // group is complete. For rows of A, A, B the group of two is sampled when B arrives. Only one
    // source's chunks are held in full at a time.
    if (!group.empty() && group.back().source_id != chunk->source_id) choose();
    group.push_back(std::move(*chunk));
    return {};
  });
  if (!done) return base::unexpected(std::move(done).error());
  // No later row closes the last group, so it is sampled here.
  if (!group.empty()) choose();
  return result;
}

namespace {

struct ListedRow {
  int64_t rowid = 0;
  std::string id, source_id, term_preview, heading_path;
};

// The first `n` characters of `text` as SQLite's substr(text, 1, n) counts them: a lead byte and
// the continuation bytes after it, up to a NUL.
std::string_view sql_prefix(std::string_view text, size_t n) {
  size_t at = 0;
  // Stops at a NUL as SQLite does, even when `text` goes on after it.
  for (; n > 0 && at < text.size() && text[at] != '\0'; --n) {
    // The cast matters where char is signed, as a lead byte would then compare as negative. A
    // stray continuation byte counts as one character. With n = 1, the bytes C3 A9 61 give the
    // first two: C3 is a lead byte and A9 goes with it.
    if (static_cast<uint8_t>(text[at++]) < 0xc0) continue;
    while (at < text.size() && (static_cast<uint8_t>(text[at]) & 0xc0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// The items of `rows`, placed by rowid, appended to `out`.
void place_rows(std::span<const ListedRow> rows, store_core::PlacedItems& out) {
  // Scratch for one kind of item of one row; place() empties it each time, or a row's caption
  // would turn up again among its heading paths.
  std::vector<CaptionItem> items;
  const auto place = [&](int64_t rowid, const base::Uuid& source,
                         std::vector<store_core::PlacedItem>& into) {
    for (CaptionItem& item : items) into.push_back({rowid, source, std::move(item)});
    items.clear();
  };
  for (const ListedRow& row : rows) {
    const auto id = base::Uuid::parse(row.id);
    if (!id) continue;
    // A source_id that cannot be parsed becomes the default Uuid and the row's items are kept,
    // unlike a bad id, which skips the row.
    const base::Uuid source = base::Uuid::parse(row.source_id).value_or(base::Uuid{});
    add_caption(*id, sql_prefix(row.term_preview, 200), items);
    place(row.rowid, source, out.captions);
    add_heading_path(*id, row.heading_path, items);
    place(row.rowid, source, out.heading_paths);
    add_defined_terms(*id, row.term_preview, items);
    place(row.rowid, source, out.defined_terms);
  }
}

}  // namespace

Outcome<store_core::PlacedItems> list_placed_items_blocking(
    sqlite::Connection& connection, const NotebookText& notebook_id,
    const std::optional<std::vector<std::string>>& sources) {
  std::string sql = "SELECT rowid, id, source_id, substr(text, 1, 400), heading_path FROM chunks";
  std::vector<std::string> values;
  if (sources) {
    // An empty list means no source and so no items, while an absent one means no filter by
    // source.
    if (sources->empty()) return store_core::PlacedItems{};
    values = *sources;
    sql += " WHERE source_id IN (";
    const auto placeholders = numbered_placeholders(0, values.size());
    for (size_t i = 0; i < placeholders.size(); ++i) {
      if (i > 0) sql.push_back(',');
      sql += placeholders[i];
    }
    sql.push_back(')');
  }
  if (notebook_id) {
    // Pushed first, so that the count of values is the notebook's own parameter number: ?4 after
    // three sources, ?1 without any.
    values.push_back(*notebook_id);
    sql += (sources ? " AND notebook_id = ?" : " WHERE notebook_id = ?") +
           std::to_string(values.size());
  }
  // in_batches keeps the row order, so each of the three lists comes out ascending by rowid.
  sql += " ORDER BY rowid";
  const sqlite::ScanCache scan(connection);
  auto statement = query(connection, sql, values);
  if (!statement) return base::unexpected(std::move(statement).error());
  const auto read = [&](ListedRow& row) -> sqlite::Result<void> {
    const auto rowid = statement->integer(0);
    if (!rowid) return base::unexpected(std::string("rowid: not an integer"));
    const auto id = statement->text(1);
    // The caption's 200 characters are the first of these 400.
    const auto terms = statement->text(3);
    const auto heading = statement->text(4);
    // The same rows as the three listings fail.
    if (!id || !terms || !heading) {
      return base::unexpected(std::string("column: not a text value"));
    }
    row = {*rowid, std::string(*id), std::string(statement->text(2).value_or("")),
           std::string(*terms), std::string(*heading)};
    return {};
  };
  const auto join = [](store_core::PlacedItems& into, store_core::PlacedItems& part) {
    append_moved(into.captions, part.captions);
    append_moved(into.heading_paths, part.heading_paths);
    append_moved(into.defined_terms, part.defined_terms);
  };
  return in_batches<ListedRow, store_core::PlacedItems>(*statement, read, place_rows, join);
}

}  // namespace toolkit::store_sqlite
