#pragma once
// The environment reader. A variable that is set but empty counts as unset; `get_even_empty` is
// for the one test hook that counts an empty value as set.
// Copyable and thread-safe to read; tests build one from a map instead of the process environment.

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace sorvenda::base {

class Environment {
  public:
    using Lookup = std::function<std::optional<std::string>(const std::string& name)>;

    static Environment process();
    static Environment from_map(std::map<std::string, std::string> values);
    explicit Environment(Lookup lookup) : lookup_(std::move(lookup)) {}

    std::optional<std::string> get(const std::string& name) const;
    std::optional<std::string> get_even_empty(const std::string& name) const;

  private:
    Lookup lookup_;
};

}  // namespace sorvenda::base
