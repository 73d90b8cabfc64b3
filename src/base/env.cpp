/*
 * Answers queries for named variables through a stored lookup function, so the same calls serve
 * the process environment and a fixed map.
 */
#include "base/env.h"

#include <cstdlib>

namespace sorvenda::base {

Environment Environment::process() {
    return Environment([](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr)
            return std::nullopt;
        // Copied, since later changes to the environment may invalidate the pointer from getenv.
        return std::string(value);
    });
}

// The map moves into the closure, so the Environment owns its values.
Environment Environment::from_map(std::map<std::string, std::string> values) {
    return Environment(
        [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
            const auto it = values.find(name);
            if (it == values.end())
                return std::nullopt;
            return it->second;
        });
}

std::optional<std::string> Environment::get(const std::string& name) const {
    auto value = lookup_(name);
    // Applied here rather than in the lookups, so both sources follow one rule.
    if (value && value->empty())
        return std::nullopt;
    return value;
}

std::optional<std::string> Environment::get_even_empty(const std::string& name) const {
    return lookup_(name);
}

}  // namespace sorvenda::base
