#pragma once
// One entry of the user dictionary: a correct text and the misrecognised forms it replaces.

#include <cstdint>
#include <string>
#include <vector>

namespace sorvenda::dictionary {

struct DictionaryEntry {
    std::int64_t id = 0;
    std::string correct;
    std::vector<std::string> variants;  // the wrong forms, in the order stored
    bool enabled = true;
    std::int64_t created_at = 0;  // Unix seconds

    friend bool operator==(const DictionaryEntry&, const DictionaryEntry&) = default;
};

}  // namespace sorvenda::dictionary
