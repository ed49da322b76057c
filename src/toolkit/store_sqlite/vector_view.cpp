#include "toolkit/store_sqlite/vector_view.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/runtime.hpp"
#include "toolkit/store_sqlite/row_facts.hpp"

namespace toolkit::store_sqlite {
namespace {

// Squared distance in sixteen independent sums, which the compiler keeps in vector registers.
float squared_distance(const float* a, const float* b, size_t dim) {
  constexpr size_t kLanes = 16;
  float lanes[kLanes] = {};
  size_t i = 0;
  for (; i + kLanes <= dim; i += kLanes) {
    for (size_t l = 0; l < kLanes; ++l) {
      const float d = a[i + l] - b[i + l];
      lanes[l] += d * d;
    }
  }
  float sum = 0;
  for (; i < dim; ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
  for (float lane : lanes) sum += lane;
  return sum;
}

}  // namespace

void VectorView::invalidate() {
  built_ = false;
  vectors_.clear();
  vectors_.shrink_to_fit();
  ids_.clear();
  ids_.shrink_to_fit();
  uuids_.clear();
  uuids_.shrink_to_fit();
  row_of_.clear();
}

bool VectorView::build(const sqlite::Connection& connection) {
  invalidate();
  const auto version = sqlite::data_version(connection);
  if (!version) return false;
  auto rows = sqlite::Statement::prepare(connection, "SELECT chunk_id, embedding FROM chunks_vec");
  if (!rows) return false;
  for (;;) {
    const auto row = rows->step();
    if (!row) {
      invalidate();
      return false;
    }
    if (!*row) break;
    sqlite3_stmt* const s = rows->handle();
    const auto id = rows->text(0);
    const auto bytes = static_cast<size_t>(sqlite3_column_bytes(s, 1));
    const void* blob = sqlite3_column_blob(s, 1);
    if (!id || bytes != dim_ * sizeof(float) || blob == nullptr) continue;
    row_of_[std::string(*id)] = ids_.size();
    ids_.emplace_back(*id);
    uuids_.push_back(canonical_uuid(*id));
    vectors_.resize(vectors_.size() + dim_);
    std::memcpy(vectors_.data() + vectors_.size() - dim_, blob, bytes);
  }
  vectors_.shrink_to_fit();
  version_ = *version;
  built_ = true;
  return true;
}

void VectorView::committed(const sqlite::Connection& connection) {
  // This connection's own commits leave its data_version as it was.
  if (const auto version = sqlite::data_version(connection); !version || *version != version_) {
    invalidate();
  }
}

void VectorView::put(const std::string& chunk_id, std::span<const float> vector) {
  if (!built_ || vector.size() != dim_) return invalidate();
  if (const auto it = row_of_.find(chunk_id); it != row_of_.end()) {
    std::copy(vector.begin(), vector.end(),
              vectors_.begin() + static_cast<std::ptrdiff_t>(it->second * dim_));
  } else {
    row_of_[chunk_id] = ids_.size();
    ids_.push_back(chunk_id);
    uuids_.push_back(canonical_uuid(chunk_id));
    vectors_.insert(vectors_.end(), vector.begin(), vector.end());
  }
}

void VectorView::remove(const std::string& chunk_id) {
  if (!built_) return;
  const auto it = row_of_.find(chunk_id);
  if (it != row_of_.end()) {
    // The last row moves into the hole.
    const size_t row = it->second, last = ids_.size() - 1;
    row_of_.erase(it);
    if (row != last) {
      std::copy_n(vectors_.begin() + static_cast<std::ptrdiff_t>(last * dim_), dim_,
                  vectors_.begin() + static_cast<std::ptrdiff_t>(row * dim_));
      ids_[row] = std::move(ids_[last]);
      uuids_[row] = uuids_[last];
      row_of_[ids_[row]] = row;
    }
    ids_.pop_back();
    uuids_.pop_back();
    vectors_.resize(last * dim_);
  }
}

std::optional<std::vector<VectorCandidate>> VectorView::nearest(
    const sqlite::Connection& connection, std::span<const float> query, uint64_t count) {
  std::vector<VectorCandidate> out;
  const auto all = static_cast<size_t>(std::min<uint64_t>(count, SIZE_MAX));
  const bool read = each_nearest(connection, query, count, all, [&out](const VectorCandidate& c) {
    out.push_back(c);
    return true;
  });
  if (!read) return std::nullopt;
  return out;
}

bool VectorView::each_nearest(const sqlite::Connection& connection, std::span<const float> query,
                              uint64_t count, size_t expected,
                              const std::function<bool(const VectorCandidate&)>& take) {
  if (built_) committed(connection);
  if (!built_ && !build(connection)) return false;
  if (query.size() != dim_) return false;
  struct Scored {
    float squared;
    uint32_t row;
  };
  std::vector<Scored> all(ids_.size());
  constexpr size_t kRowsPerPart = 4096;
  const size_t parts = (ids_.size() + kRowsPerPart - 1) / kRowsPerPart;
  base::parallel_for(parts, [&](size_t p) {
    const size_t end = std::min(ids_.size(), (p + 1) * kRowsPerPart);
    for (size_t r = p * kRowsPerPart; r < end; ++r) {
      const float squared = squared_distance(vectors_.data() + r * dim_, query.data(), dim_);
      // NaN components sort last, as the farthest.
      all[r] = {std::isnan(squared) ? INFINITY : squared, static_cast<uint32_t>(r)};
    }
  });
  // A total order (ids are unique), so settling it block by block gives the order of one sort.
  const auto nearer = [this](const Scored& a, const Scored& b) {
    return a.squared != b.squared ? a.squared < b.squared : ids_[a.row] < ids_[b.row];
  };
  const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, all.size()));
  size_t block = std::max<size_t>(256, expected);
  for (size_t done = 0; done < wanted; block *= 2) {
    const size_t end = std::min(wanted, done + block);
    const auto first = all.begin() + static_cast<std::ptrdiff_t>(done);
    const auto last = all.begin() + static_cast<std::ptrdiff_t>(end);
    if (end < all.size()) std::nth_element(first, last, all.end(), nearer);
    std::sort(first, last, nearer);
    for (auto it = first; it != last; ++it) {
      if (!take(
              VectorCandidate{&ids_[it->row], std::sqrt(it->squared), &uuids_[it->row], it->row})) {
        return true;
      }
    }
    done = end;
  }
  return true;
}

size_t VectorView::memory_bytes() const {
  size_t bytes = sizeof(*this) + vectors_.capacity() * sizeof(float);
  for (const std::string& id : ids_) bytes += sizeof(id) + id.capacity();
  bytes += uuids_.capacity() * sizeof(uuids_[0]);
  bytes += row_of_.size() * (sizeof(std::string) + 40 + sizeof(size_t) + 2 * sizeof(void*)) +
           row_of_.bucket_count() * sizeof(void*);
  return bytes;
}

}  // namespace toolkit::store_sqlite
