/*
 * Holds live runs in a map keyed by process id, every access under one mutex; departing entries
 * are released after the lock is dropped.
 */
#include "sidecar/running.h"

namespace pellix {

void Running::insert(std::uint32_t id, Entry entry) {
  // Declared before the lock, so the replaced entry is destroyed after the lock is released;
  // try_emplace leaves `entry` unmoved when the key exists.
  std::optional<Entry> replaced;
  std::lock_guard<std::mutex> lock(mutex_);
  auto [it, inserted] = entries_.try_emplace(id, std::move(entry));
  if (!inserted) {
    replaced = std::move(it->second);
    it->second = std::move(entry);
  }
}

std::optional<Running::Entry> Running::remove(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(id);
  if (it == entries_.end()) return std::nullopt;
  Entry entry = std::move(it->second);
  entries_.erase(it);
  return entry;
}

bool Running::contains(std::uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.count(id) != 0;
}

std::size_t Running::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entries_.size();
}

}  // namespace pellix
