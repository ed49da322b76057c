// Cancellation flags of the requests in flight, by id (lintId and searchId share one space), and
// the drop guard that turns an abandoned request into a set flag.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/cancel.hpp"

namespace tavu_server {

class CancelRegistry {
 public:
  // The flag under `id`, created cleared when there is none; one step per id.
  base::CancelFlag get_or_create(const std::string& id);
  // Sets the flag under `id`, inserting a set flag when there is none.
  void cancel(const std::string& id);
  void remove(const std::string& id);
  // Removes the entry only while it still holds `flag`: a newer request's entry stays.
  void remove_if(const std::string& id, const base::CancelFlag& flag);
  bool contains(const std::string& id);

 private:
  struct Shard {
    std::mutex mutex;
    std::unordered_map<std::string, base::CancelFlag> flags;
  };
  Shard& shard(const std::string& id);
  std::array<Shard, 16> shards_;
};

// What a guard logs for an abandoned lint request, and the field that names it.
inline constexpr const char* kLintAbandonMessage =
    "lint cancelled and cleaned up (client likely disconnected)";
inline constexpr const char* kLintIdField = "lint_id";

// Made once the request's flag is taken. Destroyed before `complete()`, the request was abandoned:
// its flag is set and "lint cancelled and cleaned up (client likely disconnected)" is logged (or
// `abandon_message`). Either way the entry leaves the registry.
class CancelGuard {
 public:
  CancelGuard(std::string id, std::shared_ptr<CancelRegistry> registry, base::CancelFlag flag,
              std::string abandon_message = kLintAbandonMessage,
              std::string id_field = kLintIdField);
  ~CancelGuard();
  CancelGuard(const CancelGuard&) = delete;
  CancelGuard& operator=(const CancelGuard&) = delete;

  void complete() { completed_ = true; }
  // Runs the destruction steps now (the request was abandoned when not completed).
  void release();

 private:
  std::string id_;
  std::shared_ptr<CancelRegistry> registry_;
  base::CancelFlag flag_;
  std::string abandon_message_;
  std::string id_field_;
  bool completed_ = false;
  bool released_ = false;
};

}  // namespace tavu_server
