#pragma once
// Handles ("resource ids") that the page holds for native objects, such as an offered update.

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace fw {

using ResourceId = std::uint32_t;

class ResourceTable {
 public:
  template <class T>
  ResourceId add(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    ResourceId id = next_++;
    values_.emplace(id, Entry{std::move(value), typeid(T).hash_code()});
    return id;
  }

  // The object behind the id, or null when the id is unknown or of another type.
  template <class T>
  std::shared_ptr<T> get(ResourceId id) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(id);
    if (it == values_.end() || it->second.type != typeid(T).hash_code()) return nullptr;
    return std::static_pointer_cast<T>(it->second.value);
  }

  bool close(ResourceId id) {
    std::lock_guard lock(mutex_);
    return values_.erase(id) > 0;
  }

 private:
  struct Entry {
    std::shared_ptr<void> value;
    std::size_t type;
  };
  mutable std::mutex mutex_;
  ResourceId next_ = 1;
  std::unordered_map<ResourceId, Entry> values_;
};

}  // namespace fw
