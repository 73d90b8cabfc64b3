#pragma once
// Small pieces of the JSON results: optional members and lists of records. Pulls in nlohmann:
// include only where JSON is written.

#include <optional>

#include <nlohmann/json.hpp>

namespace sorvenda::base {

// The value, or null when absent.
template <class T>
nlohmann::ordered_json json_or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Each item as `to_json` writes it, in order; an empty list is an empty array.
template <class Items, class ToJson>
nlohmann::ordered_json json_array(const Items& items, ToJson&& to_json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& item : items)
        out.push_back(to_json(item));
    return out;
}

}  // namespace sorvenda::base
