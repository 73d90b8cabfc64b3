#pragma once
// What a loop that runs every second said last of each thing it met, so that a cause that stays
// (a full disk) is one log line, and another only when its text changes. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace sorvenda::base {

class SaidOnce {
  public:
    // True when `text` is not what was said last of `key`, which it becomes.
    bool changed(std::int64_t key, std::string_view text);
    // Forgets every key but `kept`: what is gone, or went well, is said again when it comes back.
    void keep_only(const std::set<std::int64_t>& kept);

  private:
    std::mutex mutex_;
    std::map<std::int64_t, std::string> said_;  // guarded by mutex_
};

}  // namespace sorvenda::base
