#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utf.hpp"
#include "toolkit/chunker/chunker.hpp"
#include "toolkit/chunker/clause.hpp"
#include "toolkit/rag/query_variants.hpp"
#include "toolkit/rag/specificity.hpp"
#include "toolkit/sdk/caption_filter.hpp"
#include "toolkit/sdk/sdk_impl.hpp"
#include "toolkit/sdk/tie_order.hpp"

namespace toolkit::sdk {

// Texts embedded before the searches that use them, with their vectors.
struct EmbeddedTexts {
  std::vector<std::string> texts;
  std::vector<store_core::Embedding> vectors;
};

namespace asio = boost::asio;
using core::Error;
using rag::RankedList;
using store_core::ChunkStore;
using store_core::NotebookScope;
using store_core::Origin;

namespace {

constexpr std::string_view kTarget = "quorvel_sdk";

template <class T>
using Outcome = base::expected<T, Error>;
using Hits = std::vector<ScoredChunk>;
using Lister = store_core::StoreResult<std::vector<CaptionItem>> (ChunkStore::*)(NotebookScope);

uint64_t saturating_times5(uint64_t n) {
  return n > std::numeric_limits<uint64_t>::max() / 5 ? std::numeric_limits<uint64_t>::max()
                                                      : n * 5;
}

// The slot's list, read from the store on first use; a list another search stored first wins.
// A store that keeps places fills the three lists at once, with places. A list read before a
// change came into the caches serves this search only.
asio::awaitable<Outcome<SharedItems>> cached_items(Sdk::Impl& s, CacheSlot<SharedItems>& slot,
                                                   Lister lister) {
  if (auto cached = slot.get()) co_return *cached;
  const auto fresh = s.unchanged();
  auto placed = co_await s.store->list_placed_items(s.notebook_id, std::nullopt);
  if (placed && *placed) {
    SharedItems lists[] = {
        s.caption_cache.put_if_empty(make_placed_list(std::move((*placed)->captions)), fresh),
        s.heading_path_cache.put_if_empty(make_placed_list(std::move((*placed)->heading_paths)),
                                          fresh),
        s.defined_term_cache.put_if_empty(make_placed_list(std::move((*placed)->defined_terms)),
                                          fresh)};
    co_return &slot == &s.caption_cache ? lists[0]
    : &slot == &s.heading_path_cache    ? lists[1]
                                        : lists[2];
  }
  auto listed = co_await ((*s.store).*lister)(s.notebook_id);
  if (!listed) co_return base::unexpected(listed.error());
  co_return slot.put_if_empty(make_item_list(std::move(*listed)), fresh);
}

asio::awaitable<Outcome<SharedItems>> captions(Sdk::Impl& s) {
  auto op = cached_items(s, s.caption_cache, &ChunkStore::list_captions);
  co_return co_await std::move(op);
}

// The rarity map of `list`, built once per caption list.
std::shared_ptr<const rag::CaptionRarity> caption_rarity(Sdk::Impl& s, const SharedItems& list) {
  if (auto cached = s.caption_rarity_cache.get(); cached && cached->list == list) {
    return cached->rarity;
  }
  auto rarity = std::make_shared<const rag::CaptionRarity>(rag::caption_rarity(list->items));
  // A search that read the list before a refresh keeps its map to itself.
  if (s.caption_cache.get() == list) s.caption_rarity_cache.put(RarityOf{list, rarity});
  return rarity;
}

// Chunks that the expansion adds without either search having found them.
using ContextIds = store_core::UuidSet;

// Raises the hits that resemble the best of `items`. A candidate that no search found is added
// only as context of a found hit of its own source, scored no higher than the best of those; it
// is read whole, and non-empty `traits` get none for it.
asio::awaitable<Outcome<void>> expand_hits(Sdk::Impl& s, const std::string& q, Hits& hits,
                                           rag::HitTraits& traits, const ItemList& items,
                                           size_t limit, float factor,
                                           const rag::CaptionRarity& rarity, ContextIds& context) {
  const auto additions =
      rag::caption_additions(q, items.items, limit, factor, rarity, &items.bigrams);
  if (additions.empty()) co_return Outcome<void>{};
  // At most `limit` additions: each finds its hit by a pass over the hits. Those of chunks no
  // hit holds gather in `missing`, in order of first appearance.
  std::vector<std::pair<base::Uuid, float>> missing;
  for (const auto& [id, add] : additions) {
    const auto hit = std::find_if(hits.begin(), hits.end(),
                                  [&id = id](const ScoredChunk& h) { return h.chunk.id == id; });
    if (hit != hits.end()) {
      hit->score += add;
      continue;
    }
    const auto known = std::find_if(missing.begin(), missing.end(),
                                    [&id = id](const auto& m) { return m.first == id; });
    if (known != missing.end()) {
      known->second += add;
    } else {
      missing.emplace_back(id, 0.0f + add);
    }
  }
  if (missing.empty()) co_return Outcome<void>{};
  // The best score of a found hit per source: the ceiling of that source's context.
  store_core::UuidMap<float> ceiling;
  for (const ScoredChunk& h : hits) {
    if (context.contains(h.chunk.id)) continue;
    auto [it, fresh] = ceiling.try_emplace(h.chunk.source_id, h.score);
    if (!fresh) it->second = std::max(it->second, h.score);
  }
  std::vector<base::Uuid> ids;
  ids.reserve(missing.size());
  for (const auto& m : missing) ids.push_back(m.first);
  std::sort(ids.begin(), ids.end());
  auto fetched = co_await s.store->get_chunks(ids);
  if (!fetched) co_return base::unexpected(fetched.error());
  for (core::Chunk& c : *fetched) {
    const auto anchor = ceiling.find(c.source_id);
    if (anchor == ceiling.end()) continue;
    const auto it = std::find_if(missing.begin(), missing.end(),
                                 [&c](const auto& m) { return m.first == c.id; });
    const float score = std::min(it == missing.end() ? 0.0f : it->second, anchor->second);
    context.insert(c.id);
    hits.push_back(ScoredChunk{std::move(c), std::nullopt, score, Origin::Fused});
  }
  if (!traits.empty()) traits.resize(hits.size());
  co_return Outcome<void>{};
}

asio::awaitable<Outcome<void>> expand(Sdk::Impl& s, const std::string& q, Hits& hits,
                                      ContextIds& context, rag::HitTraits& traits) {
  auto listed = co_await captions(s);
  if (!listed) co_return base::unexpected(listed.error());
  const SharedItems caption_list = *listed;
  const auto rarity = caption_rarity(s, caption_list);
  rag::boost_caption_terms(q, hits, 1.0f, *rarity, &traits);
  const rag::CaptionRarity none;
  if (!caption_list->items.empty()) {
    auto by_caption = expand_hits(s, q, hits, traits, *caption_list, 8, 1.5f, *rarity, context);
    if (auto ok = co_await std::move(by_caption); !ok) co_return ok;
    auto terms_op = cached_items(s, s.defined_term_cache, &ChunkStore::list_defined_terms);
    auto terms = co_await std::move(terms_op);
    if (!terms) co_return base::unexpected(terms.error());
    if (!(*terms)->items.empty()) {
      auto by_term = expand_hits(s, q, hits, traits, **terms, 4, 0.8f, none, context);
      if (auto ok = co_await std::move(by_term); !ok) co_return ok;
    }
  } else {
    auto paths_op = cached_items(s, s.heading_path_cache, &ChunkStore::list_heading_paths);
    auto paths = co_await std::move(paths_op);
    if (!paths) co_return base::unexpected(paths.error());
    if (!(*paths)->items.empty()) {
      auto by_path = expand_hits(s, q, hits, traits, **paths, 8, 0.6f, none, context);
      if (auto ok = co_await std::move(by_path); !ok) co_return ok;
    }
  }
  rag::sort_by_score(hits, &traits);
  co_return Outcome<void>{};
}

// After the boosts: a context chunk that rose above every found hit of its source goes back to
// just below the first of them, with that hit's score. Non-empty `traits` move with their hits.
void keep_context_below_found(Hits& hits, rag::HitTraits& traits, const ContextIds& context) {
  if (context.empty()) return;
  std::vector<size_t> order;
  order.reserve(hits.size());
  std::unordered_set<base::Uuid> found_sources;
  std::unordered_map<base::Uuid, std::vector<size_t>> waiting;
  for (size_t i = 0; i < hits.size(); ++i) {
    const base::Uuid source = hits[i].chunk.source_id;
    if (context.contains(hits[i].chunk.id)) {
      if (found_sources.contains(source)) {
        order.push_back(i);
      } else {
        waiting[source].push_back(i);
      }
      continue;
    }
    order.push_back(i);
    if (!found_sources.insert(source).second) continue;
    auto it = waiting.find(source);
    if (it == waiting.end()) continue;
    const float ceiling = hits[i].score;
    for (size_t c : it->second) {
      hits[c].score = std::min(hits[c].score, ceiling);
      order.push_back(c);
    }
    waiting.erase(it);
  }
  Hits ordered;
  ordered.reserve(order.size());
  for (size_t i : order) ordered.push_back(std::move(hits[i]));
  hits = std::move(ordered);
  if (traits.empty()) return;
  rag::HitTraits moved;
  moved.reserve(order.size());
  for (size_t i : order) moved.push_back(std::move(traits[i]));
  traits = std::move(moved);
}

// The share of chunks whose heading path is long and not plain ASCII; none when a store call
// failed, and then nothing is cached.
asio::awaitable<std::optional<float>> heading_share(Sdk::Impl& s) {
  if (auto cached = s.heading_share_cache.get()) co_return *cached;
  const auto fresh = s.unchanged();
  auto count = co_await s.store->count_chunks(s.notebook_id);
  if (!count) co_return std::nullopt;
  float share = 0;
  if (const auto cached = s.heading_path_cache.get(); cached && (*cached)->placed) {
    // Kept in step with the store by every refresh: the same list read again.
    share = heading_share_of((*cached)->items, *count);
  } else if (*count > 0) {
    auto paths = co_await s.store->list_heading_paths(s.notebook_id);
    if (!paths) co_return std::nullopt;
    share = heading_share_of(*paths, *count);
  }
  s.heading_share_cache.put(share, fresh);
  co_return share;
}

asio::awaitable<std::optional<uint64_t>> source_count(Sdk::Impl& s) {
  if (auto cached = s.source_count_cache.get()) co_return *cached;
  const auto fresh = s.unchanged();
  auto count = co_await s.store->count_sources(s.notebook_id);
  if (!count) co_return std::nullopt;
  s.source_count_cache.put(*count, fresh);
  co_return *count;
}

asio::awaitable<void> rerank(Sdk::Impl& s, const std::string& q, Hits& hits, size_t top_n,
                             float alpha) {
  const size_t m = std::min(top_n, hits.size());
  if (m < 2) co_return;
  std::vector<std::string> passages;
  passages.reserve(m);
  for (size_t i = 0; i < m; ++i) passages.push_back(hits[i].chunk.text);
  auto scores = co_await s.reranker->score_passages(q, passages);
  if (!scores) {
    base::log::warn(kTarget, fmt::format("ce rerank score_passages failed: {}; falling back to "
                                         "passthrough",
                                         scores.error().message()));
    co_return;
  }
  if (scores->size() != m) co_return;
  float d = 0.000001f;
  for (size_t i = 0; i < m; ++i) d = std::max(d, std::abs(hits[i].score));
  for (size_t i = 0; i < m; ++i) {
    const float fused = std::clamp(hits[i].score / d, 0.0f, 1.0f);
    hits[i].score = alpha * (*scores)[i] + (1 - alpha) * fused;
  }
  std::stable_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(m),
                   [](const ScoredChunk& a, const ScoredChunk& b) { return a.score > b.score; });
}

int64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// One side's hits, read in part where the store can; `traits` gets theirs, lined up with them.
template <class Light, class Whole>
asio::awaitable<Outcome<Hits>> side_hits(Light light_op, Whole whole_op, rag::HitTraits& traits) {
  traits.clear();
  auto light = co_await light_op();
  if (!light) co_return base::unexpected(light.error());
  if (!*light) {
    auto whole = co_await whole_op();
    if (!whole) co_return base::unexpected(whole.error());
    co_return std::move(*whole);
  }
  traits = std::move((*light)->traits);
  co_return std::move((*light)->hits);
}

// Past this many hits a tie is not widened: the vector table answers no more without the view.
constexpr uint64_t kWidestTie = 4096;

// One side's `k` hits, ties in the order of order_ties. One hit more is asked for, so that a tie
// across the k-th place shows, and eight times as many while the tie reaches the last hit asked
// for (equal keyword scores of chunks of one length can run to hundreds).
template <class Light, class Whole>
asio::awaitable<Outcome<Hits>> ordered_side_hits(Sdk::Impl& s, Light light_op, Whole whole_op,
                                                 uint64_t k, rag::HitTraits& traits) {
  uint64_t ask = k > 0 && k < kWidestTie ? k + 1 : k;
  Hits hits;
  for (;;) {
    auto side = side_hits([&] { return light_op(ask); }, [&] { return whole_op(ask); }, traits);
    auto got = co_await std::move(side);
    if (!got) co_return got;
    hits = std::move(*got);
    if (hits.size() <= k || hits.size() < ask || ask >= kWidestTie ||
        hits.back().score != hits[static_cast<size_t>(k) - 1].score) {
      break;
    }
    ask = std::min(ask * 8, kWidestTie);
  }
  auto ordering = order_ties(s, hits, traits, static_cast<size_t>(k));
  if (auto ordered = co_await std::move(ordering); !ordered) {
    co_return base::unexpected(ordered.error());
  }
  if (hits.size() > k) hits.resize(static_cast<size_t>(k));
  if (traits.size() > hits.size()) traits.resize(hits.size());
  co_return hits;
}

// Reads the rows of the hits that have traits; a hit whose row has gone meanwhile is dropped.
// Then every hit is whole, and `traits` empty.
asio::awaitable<Outcome<void>> read_rows(Sdk::Impl& s, Hits& hits, rag::HitTraits& traits) {
  if (traits.empty()) co_return Outcome<void>{};
  std::vector<bool> light(hits.size());
  std::vector<base::Uuid> ids;
  for (size_t i = 0; i < hits.size() && i < traits.size(); ++i) {
    if (!traits[i]) continue;
    light[i] = true;
    ids.push_back(hits[i].chunk.id);
  }
  traits.clear();
  if (ids.empty()) co_return Outcome<void>{};
  auto fetched = co_await s.store->chunks_by_id(ids);
  if (!fetched) co_return base::unexpected(fetched.error());
  Hits kept;
  kept.reserve(hits.size());
  size_t next = 0;
  for (size_t i = 0; i < hits.size(); ++i) {
    if (light[i]) {
      std::optional<core::Chunk>* row = next < fetched->size() ? &(*fetched)[next] : nullptr;
      ++next;
      if (row == nullptr || !*row) continue;
      hits[i].chunk = std::move(**row);
    }
    kept.push_back(std::move(hits[i]));
  }
  hits = std::move(kept);
  co_return Outcome<void>{};
}

// The query as a search reads it.
std::string search_text(const std::string& query) { return base::unicode::nfkc(query); }

// The variants of `q` (a search_text) whose vectors and keywords a search looks up: those of
// the rewrite when the rewriter made one, else the query alone.
std::vector<std::string> query_variants(const std::string& q,
                                        const std::optional<core::RewrittenQuery>& rewritten) {
  return rag::build_query_variants(rewritten ? *rewritten : core::RewrittenQuery{q, {}});
}

// The vector of `text` that `embedded` holds, if any.
const store_core::Embedding* embedded_vector(const EmbeddedTexts* embedded,
                                             const std::string& text) {
  if (embedded == nullptr) return nullptr;
  const auto known = std::find(embedded->texts.begin(), embedded->texts.end(), text);
  if (known == embedded->texts.end()) return nullptr;
  return &embedded->vectors[static_cast<size_t>(known - embedded->texts.begin())];
}

// The vector of `text` embedded alone, as every search embeds it. The caller awaits it at once:
// `text` is read where it lies.
asio::awaitable<Outcome<store_core::Embedding>> embed_alone(Sdk::Impl& s, const std::string& text) {
  auto vectors = co_await s.embedder->embed(std::span<const std::string>(&text, 1));
  if (!vectors) co_return base::unexpected(vectors.error());
  if (vectors->empty()) co_return base::unexpected(Error::embed("batch size mismatch"));
  co_return std::move(vectors->front());
}

// Steps 4 to 7: the variants of the query and the two ranked lists of each; `n` becomes the
// rewrite count asked for. `traits` gets the HitTraits of each list.
asio::awaitable<Outcome<std::vector<RankedList>>> ranked_lists(
    Sdk::Impl& s, const std::string& q, const RetrievalOptions& o, uint64_t& n,
    std::vector<rag::HitTraits>& traits, std::optional<Outcome<core::RewrittenQuery>> early,
    const EmbeddedTexts* embedded) {
  float w = std::clamp(o.vector_weight, 0.0f, 1.0f);
  if (o.adaptive_weight) w = rag::adaptive_alpha(w, q);
  const float vector_weight = rag::vector_share(w);
  const float keyword_weight = rag::keyword_share(w);
  const uint64_t k = saturating_times5(o.limit);

  n = rewrite_count(q, o);
  if (o.skip_rewrite_if_specific && o.max_variants > 0 && n == 0 && rag::is_specific_query(q)) {
    base::log::debug(kTarget,
                     fmt::format("skipping rewriter: query is specific (rule-based) — `{}`", q));
  }
  std::optional<core::RewrittenQuery> rewritten;
  if (n > 0 && s.rewriter) {
    Outcome<core::RewrittenQuery> got;
    if (early) {
      got = std::move(*early);
    } else {
      got = co_await s.rewriter->rewrite(q, n, o.cancel);
    }
    if (got) {
      rewritten = std::move(*got);
    } else {
      base::log::warn(kTarget, fmt::format("query rewrite failed: {}; falling back to passthrough",
                                           got.error().message()));
    }
  }
  std::vector<std::string> variants = query_variants(q, rewritten);

  if (o.caption_threshold > 0 && variants.size() >= 2) {
    auto listed = co_await captions(s);
    if (listed && !(*listed)->items.empty()) {
      const FilterCount c = filter_variants_by_captions(variants, **listed, o.caption_threshold);
      base::log::debug(kTarget, fmt::format("variant caption filter: kept {}/{} (threshold={})",
                                            c.kept, c.before, o.caption_threshold));
    }
  }

  std::vector<RankedList> lists;
  lists.reserve(2 * variants.size());
  traits.clear();
  traits.reserve(2 * variants.size());
  for (size_t i = 0; i < variants.size(); ++i) {
    const float f = i == 0 ? 1.0f : o.variant_factor;
    Outcome<store_core::Embedding> own;
    const store_core::Embedding* known = embedded_vector(embedded, variants[i]);
    if (known == nullptr) {
      auto embedding = embed_alone(s, variants[i]);
      own = co_await std::move(embedding);
      if (!own) co_return base::unexpected(own.error());
      known = &*own;
    }
    const store_core::Embedding& vector = *known;
    const std::string& text = variants[i];
    rag::HitTraits vector_traits;
    auto vector_op = ordered_side_hits(
        s, [&](uint64_t n) { return s.store->search_vector_light(s.notebook_id, vector, n); },
        [&](uint64_t n) { return s.store->search_vector(s.notebook_id, vector, n); }, k,
        vector_traits);
    auto by_vector = co_await std::move(vector_op);
    if (!by_vector) co_return base::unexpected(by_vector.error());
    rag::HitTraits keyword_traits;
    auto keyword_op = ordered_side_hits(
        s, [&](uint64_t n) { return s.store->search_keyword_light(s.notebook_id, text, n); },
        [&](uint64_t n) { return s.store->search_keyword(s.notebook_id, text, n); }, k,
        keyword_traits);
    auto by_keyword = co_await std::move(keyword_op);
    if (!by_keyword) co_return base::unexpected(by_keyword.error());
    lists.push_back(RankedList{std::move(*by_vector), vector_weight * f});
    traits.push_back(std::move(vector_traits));
    lists.push_back(RankedList{std::move(*by_keyword), keyword_weight * f});
    traits.push_back(std::move(keyword_traits));
  }
  co_return lists;
}

// The chunks of the clauses the query names: those whose heading path names the clause (for a
// 項, those holding the paragraph's line when any does), those under the clause's parent that
// hold a line the clause's label opens, and keyword hits of the label where a line it opens.
asio::awaitable<Outcome<Hits>> clause_chunks(Sdk::Impl& s, const std::string& q, uint64_t limit) {
  // A question or a search names a clause; a passage of several lines (a piece of a document
  // given to similar-docs) quotes its headings instead.
  constexpr size_t kLongestQuestion = 200;
  if (limit == 0 || q.find('\n') != std::string::npos || q.size() > 3 * kLongestQuestion ||
      base::utf::count_code_points(q) > kLongestQuestion) {
    co_return Hits{};
  }
  const std::vector<chunker::ClauseRef> refs = chunker::clause_refs(q);
  if (refs.empty()) co_return Hits{};
  constexpr size_t kMostCandidates = 64;
  auto paths_op = cached_items(s, s.heading_path_cache, &ChunkStore::list_heading_paths);
  auto paths = co_await std::move(paths_op);
  if (!paths) co_return base::unexpected(paths.error());
  // Per chunk the ref it may hold, and whether its heading names that clause itself.
  std::vector<std::pair<base::Uuid, std::pair<size_t, bool>>> candidates;
  for (const CaptionItem& item : (*paths)->items) {
    if (candidates.size() >= kMostCandidates) break;
    for (size_t from = 0; from <= item.text.size();) {
      size_t to = item.text.find('/', from);
      if (to == std::string::npos) to = item.text.size();
      const auto label =
          chunker::leading_clause_label(std::string_view(item.text).substr(from, to - from));
      from = to + 1;
      if (!label) continue;
      for (size_t r = 0; r < refs.size(); ++r) {
        const bool exact = label->key == refs[r].key;
        if (exact || label->key == chunker::parent_clause_key(refs[r].key)) {
          candidates.emplace_back(item.chunk_id, std::make_pair(r, exact));
        }
      }
    }
  }
  Hits found;
  auto add = [&found](core::Chunk&& c) {
    if (is_low_content_text(c.text, c.heading_path)) return;
    for (const ScoredChunk& h : found) {
      if (h.chunk.id == c.id) return;
    }
    found.push_back(ScoredChunk{std::move(c), std::nullopt, 0.0f, Origin::Keyword});
  };
  if (!candidates.empty()) {
    std::vector<base::Uuid> ids;
    for (const auto& c : candidates) ids.push_back(c.first);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto fetched = co_await s.store->get_chunks(ids);
    if (!fetched) co_return base::unexpected(fetched.error());
    std::sort(fetched->begin(), fetched->end(), [](const core::Chunk& a, const core::Chunk& b) {
      return a.source_id != b.source_id ? a.source_id < b.source_id : a.ord < b.ord;
    });
    for (size_t r = 0; r < refs.size(); ++r) {
      const chunker::ClauseRef& ref = refs[r];
      auto wanted = [&](const core::Chunk& c, bool exact) {
        return std::any_of(candidates.begin(), candidates.end(), [&](const auto& k) {
          return k.first == c.id && k.second.first == r && k.second.second == exact;
        });
      };
      // A 項 picks, of each source, the article's chunks that hold its line, when any does.
      store_core::UuidSet with_paragraph;
      if (ref.paragraph && *ref.paragraph > 1) {
        for (const core::Chunk& c : *fetched) {
          if (wanted(c, true) && chunker::has_paragraph_line(c.text, *ref.paragraph)) {
            with_paragraph.insert(c.source_id);
          }
        }
      }
      for (core::Chunk& c : *fetched) {
        const bool exact = wanted(c, true);
        const bool keep = exact ? !with_paragraph.contains(c.source_id) ||
                                      chunker::has_paragraph_line(c.text, *ref.paragraph)
                                : wanted(c, false) && chunker::has_line_led_by(c.text, ref.key);
        if (keep) add(core::Chunk(c));
      }
    }
  }
  for (const chunker::ClauseRef& ref : refs) {
    auto keyword =
        co_await s.store->search_keyword(s.notebook_id, ref.key, saturating_times5(limit));
    if (!keyword) co_return base::unexpected(keyword.error());
    for (ScoredChunk& h : *keyword) {
      if (chunker::has_line_led_by(h.chunk.text, ref.key)) add(std::move(h.chunk));
    }
  }
  co_return found;
}

// The clause chunks go first, each source's in their own order, the sources in the order of
// their best hit; a clause chunk that is a hit moves there. They take the best score, so that
// later sorting keeps them in front.
void put_clauses_first(Hits& hits, rag::HitTraits& traits, Hits clauses) {
  if (clauses.empty()) return;
  const float top = hits.empty() ? 1.0f : std::max(hits.front().score, 0.0f);
  std::vector<base::Uuid> sources;
  for (const ScoredChunk& h : hits) {
    if (std::find(sources.begin(), sources.end(), h.chunk.source_id) == sources.end()) {
      sources.push_back(h.chunk.source_id);
    }
  }
  for (const ScoredChunk& c : clauses) {
    if (std::find(sources.begin(), sources.end(), c.chunk.source_id) == sources.end()) {
      sources.push_back(c.chunk.source_id);
    }
  }
  std::stable_sort(clauses.begin(), clauses.end(),
                   [&sources](const ScoredChunk& a, const ScoredChunk& b) {
                     return std::find(sources.begin(), sources.end(), a.chunk.source_id) <
                            std::find(sources.begin(), sources.end(), b.chunk.source_id);
                   });
  const bool lined = !traits.empty();
  Hits ordered;
  rag::HitTraits ordered_traits;
  store_core::UuidSet placed;
  for (ScoredChunk& c : clauses) {
    const auto hit = std::find_if(hits.begin(), hits.end(),
                                  [&c](const ScoredChunk& h) { return h.chunk.id == c.chunk.id; });
    if (hit != hits.end()) c.semantic = hit->semantic;
    c.score = top;
    placed.insert(c.chunk.id);
    ordered.push_back(std::move(c));
    if (lined) ordered_traits.emplace_back();
  }
  for (size_t i = 0; i < hits.size(); ++i) {
    if (placed.contains(hits[i].chunk.id)) continue;
    ordered.push_back(std::move(hits[i]));
    if (lined) ordered_traits.push_back(i < traits.size() ? std::move(traits[i]) : std::nullopt);
  }
  hits = std::move(ordered);
  if (lined) traits = std::move(ordered_traits);
}

// Steps 10 to 13: boosts, rerank and the per-source cap. The rows of hits read in part are read
// before a step that needs their headings or text.
asio::awaitable<Outcome<void>> boost_and_cap(Sdk::Impl& s, const std::string& q,
                                             const RetrievalOptions& o, uint64_t n, Hits& hits,
                                             const ContextIds& context, rag::HitTraits& traits,
                                             Hits clauses) {
  bool heading = o.heading_boost;
  if (!heading && o.heading_boost_auto) {
    const std::optional<float> share = co_await heading_share(s);
    heading = share && *share >= 0.8f;
  }
  const bool rerank_runs =
      o.rerank_top_n > 0 && !(o.skip_rerank_if_rewritten && n > 0) && s.reranker;
  if (heading || o.term_coverage_boost || rerank_runs) {
    auto read = read_rows(s, hits, traits);
    if (auto ok = co_await std::move(read); !ok) co_return ok;
  }
  if (heading) rag::boost_heading_match(q, hits, 1.0f);
  if (o.term_coverage_boost) rag::boost_term_coverage(q, hits, 0.5f);
  if ((o.title_boost || o.recency_boost) && s.source_info) {
    rag::boost_title_recency(q, hits, *s.source_info, now_ms(), o.title_boost, o.recency_boost);
  }

  if (o.rerank_top_n > 0) {
    if (o.skip_rerank_if_rewritten && n > 0) {
      base::log::debug(kTarget, fmt::format("skipping CE rerank: rewriter active (variants={}) — "
                                            "see recall-evals Run 16",
                                            n));
    } else if (s.reranker) {
      auto op = rerank(s, q, hits, static_cast<size_t>(o.rerank_top_n), o.rerank_alpha);
      co_await std::move(op);
    }
  }
  keep_context_below_found(hits, traits, context);
  put_clauses_first(hits, traits, std::move(clauses));

  if (o.max_per_source > 0) {
    rag::cap_per_source(hits, static_cast<size_t>(o.max_per_source), &traits);
  } else if (o.diversify_auto) {
    const std::optional<uint64_t> sources = co_await source_count(s);
    if (sources && *sources >= 3) rag::cap_per_source(hits, 1, &traits);
  }
  co_return Outcome<void>{};
}

}  // namespace

float heading_share_of(std::span<const CaptionItem> paths, uint64_t chunks) {
  if (chunks == 0) return 0;
  const auto has_non_ascii = [](std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return (c & 0x80) != 0; });
  };
  const auto substantial = std::count_if(paths.begin(), paths.end(), [&](const CaptionItem& p) {
    return base::utf::count_code_points(p.text) >= 8 && has_non_ascii(p.text);
  });
  return static_cast<float>(static_cast<double>(substantial) / static_cast<double>(chunks));
}

uint64_t rewrite_count(const std::string& q, const RetrievalOptions& o) {
  if (o.skip_rewrite_if_specific && o.max_variants > 0 && rag::is_specific_query(q)) return 0;
  return o.max_variants;
}

Sdk::Result<std::vector<ScoredChunk>> Sdk::search(const std::string& query,
                                                  const RetrievalOptions& options) {
  auto op = search_with(query, options, std::nullopt);
  co_return co_await std::move(op);
}

Sdk::Result<std::vector<std::vector<ScoredChunk>>> Sdk::search_each(
    const std::vector<std::string>& queries, const RetrievalOptions& options) {
  const std::shared_ptr<Sdk> self = shared_from_this();
  Impl& s = *impl_;
  // Each variant embedded once, here, and measured against the store's vectors in one pass that
  // the searches then read. A rewriter's variants are known only once it has answered: those
  // searches embed their own.
  EmbeddedTexts embedded;
  if (!s.rewriter) {
    for (const std::string& query : queries) {
      std::vector<std::string> variants = query_variants(search_text(query), std::nullopt);
      for (std::string& text : variants) {
        auto embedding = embed_alone(s, text);
        auto vector = co_await std::move(embedding);
        if (!vector) co_return base::unexpected(vector.error());
        embedded.texts.push_back(std::move(text));
        embedded.vectors.push_back(std::move(*vector));
      }
    }
    // A failure costs only the one pass: the searches scan for themselves.
    auto prepare = s.store->prepare_vector_queries(embedded.vectors);
    (void)co_await std::move(prepare);
  }
  std::vector<std::vector<ScoredChunk>> out;
  out.reserve(queries.size());
  for (const std::string& query : queries) {
    auto op = search_with(query, options, std::nullopt, &embedded);
    auto hits = co_await std::move(op);
    if (!hits) co_return base::unexpected(hits.error());
    out.push_back(std::move(*hits));
  }
  co_return out;
}

Sdk::Result<std::vector<ScoredChunk>> Sdk::search_with(
    const std::string& query, const RetrievalOptions& options,
    std::optional<Outcome<core::RewrittenQuery>> rewritten, const EmbeddedTexts* embedded) {
  const std::shared_ptr<Sdk> self = shared_from_this();
  Impl& s = *impl_;
  if (s.changes_pending()) {
    auto refreshing = refresh_caches({});
    co_await std::move(refreshing);
  }
  const RetrievalOptions o = options;
  const std::string q = search_text(query);
  uint64_t n = 0;
  const uint64_t generation = s.low_content_cache.generation();
  std::vector<rag::HitTraits> list_traits;
  auto gathered = ranked_lists(s, q, o, n, list_traits, std::move(rewritten), embedded);
  auto lists = co_await std::move(gathered);
  if (!lists) co_return base::unexpected(lists.error());
  const size_t fusion_size = static_cast<size_t>(std::max(saturating_times5(o.limit), o.limit));
  // The traits of the fused hits, lined up with them until their rows are read.
  rag::HitTraits traits;
  // All of them, so that a tie across the cut is ordered before it.
  Hits hits = rag::fuse_ranked_lists(std::move(*lists), SIZE_MAX, &s.low_content_cache, generation,
                                     list_traits, &traits);
  auto ordering = order_ties(s, hits, traits, fusion_size);
  if (auto ok = co_await std::move(ordering); !ok) co_return base::unexpected(ok.error());
  if (hits.size() > fusion_size) hits.resize(fusion_size);
  if (traits.size() > hits.size()) traits.resize(hits.size());
  ContextIds context;
  if (o.expand) {
    auto expanded = expand(s, q, hits, context, traits);
    if (auto ok = co_await std::move(expanded); !ok) co_return base::unexpected(ok.error());
  }
  auto clauses_op = clause_chunks(s, q, o.limit);
  auto clauses = co_await std::move(clauses_op);
  if (!clauses) co_return base::unexpected(clauses.error());
  auto refined = boost_and_cap(s, q, o, n, hits, context, traits, std::move(*clauses));
  if (auto ok = co_await std::move(refined); !ok) co_return base::unexpected(ok.error());
  if (hits.size() > o.limit) hits.resize(static_cast<size_t>(o.limit));
  if (traits.size() > hits.size()) traits.resize(hits.size());
  // The rows of the hits returned, for those read in part.
  auto read = read_rows(s, hits, traits);
  if (auto ok = co_await std::move(read); !ok) co_return base::unexpected(ok.error());
  co_return hits;
}

}  // namespace toolkit::sdk
