/*
 * Spreads the cancel flags over shards picked by the id's hash, each with its own mutex, so ids in
 * different shards do not wait for each other. A flag handed out shares its state with the stored
 * one, so `cancel` reaches a request that took its flag earlier. The guard keeps such a flag and,
 * on release, sets it for unfinished work before dropping the entry.
 */
#include "server/tavu_server/cancel_registry.hpp"

#include <functional>

#include "base/log.hpp"

namespace tavu_server {

CancelRegistry::Shard& CancelRegistry::shard(const std::string& id) {
  return shards_[std::hash<std::string>{}(id) % shards_.size()];
}

base::CancelFlag CancelRegistry::get_or_create(const std::string& id) {
  Shard& s = shard(id);
  std::lock_guard lock(s.mutex);
  // A new id gets an empty flag here, filled under the same lock, so two racing requests cannot
  // end up with different flags.
  auto& flag = s.flags[id];
  if (!flag) flag = base::CancelFlag::make();
  return flag;
}

void CancelRegistry::cancel(const std::string& id) {
  Shard& s = shard(id);
  std::lock_guard lock(s.mutex);
  // A cancel may arrive before its request: the set flag waits here for the later `get_or_create`.
  auto& flag = s.flags[id];
  if (!flag) flag = base::CancelFlag::make();
  flag.cancel();
}

void CancelRegistry::remove(const std::string& id) {
  Shard& s = shard(id);
  std::lock_guard lock(s.mutex);
  s.flags.erase(id);
}

void CancelRegistry::remove_if(const std::string& id, const base::CancelFlag& flag) {
  Shard& s = shard(id);
  std::lock_guard lock(s.mutex);
  auto it = s.flags.find(id);
  if (it != s.flags.end() && it->second == flag) s.flags.erase(it);
}

bool CancelRegistry::contains(const std::string& id) {
  Shard& s = shard(id);
  std::lock_guard lock(s.mutex);
  return s.flags.count(id) != 0;
}

CancelGuard::CancelGuard(std::string id, std::shared_ptr<CancelRegistry> registry,
                         base::CancelFlag flag, std::string abandon_message, std::string id_field)
    : id_(std::move(id)),
      registry_(std::move(registry)),
      flag_(std::move(flag)),
      abandon_message_(std::move(abandon_message)),
      id_field_(std::move(id_field)) {}

CancelGuard::~CancelGuard() { release(); }

void CancelGuard::release() {
  // The destructor comes here again after an explicit release; a second pass would repeat the
  // warning.
  if (released_) return;
  released_ = true;
  if (!completed_) {
    // Only this request's flag is set, so a fresh request with the same id is not cancelled by
    // the clean-up of an abandoned one.
    flag_.cancel();
    base::log::warn("tavu_server::routes::lint", abandon_message_, {{id_field_, id_}});
  }
  registry_->remove_if(id_, flag_);
}

}  // namespace tavu_server
