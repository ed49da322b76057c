/*
 * Holds what the document-similarity routes share: the engine with its error texts, the index
 * configuration and the Box tokens of jobs. Each of these three groups has its own mutex, so work
 * on one does not wait for another. Getters return copies or shared pointers, which stay valid
 * after the lock is gone and after a later replacement. create fills the object before anyone else
 * can see it and therefore takes no lock.
 */
#include "apps/doc_similarity/state.hpp"

#include "apps/doc_similarity/box_source/token.hpp"
#include "base/log.hpp"
#include "base/utf.hpp"

namespace doc_similarity {

std::shared_ptr<DocSimState> DocSimState::create(std::shared_ptr<const std::string> nonce,
                                                 EngineBuilder builder, IndexConfig config,
                                                 std::filesystem::path config_path,
                                                 const std::filesystem::path& catalog_path) {
  std::shared_ptr<DocSimState> s(new DocSimState());
  s->nonce_ = std::move(nonce);
  s->engine_builder_ = std::move(builder);
  s->config_ = std::move(config);
  s->config_path_ = std::move(config_path);
  auto catalog = box_source::BoxCatalog::open(catalog_path);
  // A catalog that fails to open does not fail creation: the error is logged and box_catalog_
  // stays as constructed, so users of it must expect it to be unset.
  if (catalog) {
    s->box_catalog_ = std::move(*catalog);
  } else {
    base::log::error("tavu_server::routes::doc_similarity",
                     "box catalog open failed — Box ソース機能を無効化します",
                     {{"error", catalog.error().message()},
                      {"path", base::utf::sanitize(catalog_path.string())}});
  }
  return s;
}

std::shared_ptr<DocSimEngine> DocSimState::engine() const {
  // The returned pointer shares ownership, so a caller can finish its work on this engine even if
  // set_engine replaces it meanwhile.
  std::shared_lock lock(engine_mutex_);
  return engine_;
}

void DocSimState::note_engine_failure(std::string text) {
  std::unique_lock lock(engine_mutex_);
  engine_failure_ = std::move(text);
}

std::optional<std::string> DocSimState::engine_failure() const {
  std::shared_lock lock(engine_mutex_);
  return engine_failure_;
}

std::string DocSimState::engine_error() const {
  std::shared_lock lock(engine_mutex_);
  return engine_error_;
}

void DocSimState::set_engine_error(std::string text) {
  std::unique_lock lock(engine_mutex_);
  engine_error_ = std::move(text);
}

void DocSimState::set_engine(std::shared_ptr<DocSimEngine> engine) {
  // Dropping the last reference runs the engine's destructor, which under the lock would hold up
  // every reader of the engine state.
  std::shared_ptr<DocSimEngine> previous;
  {
    std::unique_lock lock(engine_mutex_);
    previous = std::exchange(engine_, std::move(engine));
    // Any change of engine, even to null, clears the failure. The error text goes only when an
    // engine is installed, so it can still explain why there is none. Index damage is not touched
    // here.
    engine_failure_.reset();
    if (engine_ != nullptr) engine_error_.clear();
  }
  // `previous` goes here, outside the lock.
}

std::optional<std::string> DocSimState::index_damage() const {
  std::shared_lock lock(engine_mutex_);
  return index_damage_;
}

void DocSimState::note_index_damage(std::optional<std::string> text) {
  std::unique_lock lock(engine_mutex_);
  // Passing nullopt clears the note.
  index_damage_ = std::move(text);
}

IndexConfig DocSimState::config() const {
  std::lock_guard lock(config_mutex_);
  // Returns a whole copy made under the lock, so the caller never sees a mix of old and new
  // settings.
  return config_;
}

void DocSimState::replace_config(IndexConfig config) {
  std::lock_guard lock(config_mutex_);
  // Replaces only the value in memory; nothing is written to config_path_ here.
  config_ = std::move(config);
}

void DocSimState::add_box_tokens(const std::string& job_id,
                                 std::shared_ptr<box_source::BoxTokenProvider> provider) {
  std::lock_guard lock(box_tokens_mutex_);
  // A second provider for the same job id replaces the first.
  box_tokens_[job_id] = std::move(provider);
}

std::shared_ptr<box_source::BoxTokenProvider> DocSimState::box_tokens(
    const std::string& job_id) const {
  std::lock_guard lock(box_tokens_mutex_);
  auto it = box_tokens_.find(job_id);
  return it == box_tokens_.end() ? nullptr : it->second;
}

void DocSimState::prune_box_tokens() {
  // Declared before the lock because locals are destroyed in reverse order: the mutex is released
  // first, then the providers.
  std::vector<std::shared_ptr<box_source::BoxTokenProvider>> dropped;  // released unlocked
  std::lock_guard lock(box_tokens_mutex_);
  for (auto it = box_tokens_.begin(); it != box_tokens_.end();) {
    // jobs_ is asked while box_tokens_mutex_ is held, so code that runs inside jobs_ must not wait
    // for this mutex.
    const std::optional<IndexJob> job = jobs_->get(it->first);
    // An unknown job loses its provider at once. A job that is no longer running keeps it as long
    // as it has refreshed tokens, so that they can still be fetched through box_tokens.
    const bool keep =
        job && (job->state == IndexJobState::Running || it->second->refreshed_tokens().has_value());
    if (keep) {
      ++it;
    } else {
      dropped.push_back(std::move(it->second));
      // erase returns the next element, which is why only the other branch advances the iterator.
      it = box_tokens_.erase(it);
    }
  }
}

}  // namespace doc_similarity
