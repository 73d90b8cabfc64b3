#pragma once
// The tokenizer of the lines' text index (store/text_index.h), registered with SQLite's FTS5 on
// every connection the program opens. A stored text is folded as the search folds it (kana,
// width, case) and stands as its overlapping pairs of letters, and its last letter alone, so that
// a text of two letters is one token and a text of one letter the prefix of some. A query's
// quoted string is taken as one token as it is: the index builds its queries of those tokens.

#include <string>
#include <string_view>

struct sqlite3;

namespace sorvenda::store {

// The name the index's table declares as its tokenizer.
inline constexpr std::string_view kLineTextTokenizer = "sorvenda_line_pairs";

// Registers the tokenizer on `db`; answers SQLite's result code.
int register_line_text_tokenizer(sqlite3* db);

// The token of folded code points at `at`, as a stored text's are made: the UTF-8 bytes of the
// pair there, or of the letter alone at the end, into `out`.
void line_text_token(std::u32string_view folded, std::size_t at, std::string& out);

}  // namespace sorvenda::store
