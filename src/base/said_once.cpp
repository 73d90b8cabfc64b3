/*
 * Keeps the last text of each key under one mutex, until keep_only drops the key.
 */
#include "base/said_once.h"

namespace sorvenda::base {

bool SaidOnce::changed(std::int64_t key, std::string_view text) {
    std::scoped_lock lock(mutex_);
    // A key already there keeps its old text, so the comparison below still sees it.
    auto [at, added] = said_.try_emplace(key, text);
    if (added)
        return true;
    if (at->second == text)
        return false;
    at->second = std::string(text);
    return true;
}

void SaidOnce::keep_only(const std::set<std::int64_t>& kept) {
    std::scoped_lock lock(mutex_);
    std::erase_if(said_, [&](const auto& entry) { return !kept.contains(entry.first); });
}

}  // namespace sorvenda::base
