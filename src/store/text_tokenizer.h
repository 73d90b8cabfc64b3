#pragma once
// The words of the lines' text index (store/text_index.h). A text folded as the search folds it
// (kana, width, case) stands as its overlapping pairs of letters and its last letter alone, so
// that a text of two letters is one word and a text of one letter the prefix of some. Each letter
// is written as four ASCII digits of base 36: the index's table uses a tokenizer every SQLite has,
// and no byte of a line (a NUL, a byte of no letter) ever reaches it.

#include <string>
#include <string_view>

struct sqlite3;

namespace sorvenda::store {

// The SQL function of one argument that answers a stored text's words, separated by spaces;
// registered on every connection the program opens.
inline constexpr std::string_view kLineTextWords = "line_text_words";

// The tokenizer that the index of earlier versions of the program declared: registered as one
// that finds nothing, so that such an index can be dropped.
inline constexpr std::string_view kEarlierLineTextTokenizer = "sorvenda_line_pairs";

// Registers both on `db`; answers SQLite's result code.
int register_line_text_functions(sqlite3* db);

// The word of folded code points at `at`, as a stored text's are made: the pair there, or the
// letter alone at the end, into `out`.
void line_text_word(std::u32string_view folded, std::size_t at, std::string& out);

// A stored text's words, separated by spaces, into `out`.
void line_text_words(std::string_view text, std::string& out);

}  // namespace sorvenda::store
