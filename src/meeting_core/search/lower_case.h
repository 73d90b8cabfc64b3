#pragma once
// Unicode lower case, where it is one code point.

namespace sorvenda::search {

// The lower-case mapping of c when it is a single code point; c itself otherwise.
char32_t to_lower_single(char32_t c);

}  // namespace sorvenda::search
