// The table of live tool runs, keyed by the child's process id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/process.h"

namespace pellix {

class Running {
 public:
  struct Entry {
    std::shared_ptr<Process> process;
    PipeWriter stdin_pipe;  // closes when the entry goes
  };

  // An entry already under `id` is replaced and released.
  void insert(std::uint32_t id, Entry entry);
  // Takes the entry out; it is released by the caller, outside the lock.
  std::optional<Entry> remove(std::uint32_t id);
  bool contains(std::uint32_t id) const;
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::uint32_t, Entry> entries_;
};

}  // namespace pellix
