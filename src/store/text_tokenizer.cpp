/*
 * Turns text into the words of a letter-pair index: each position of the folded text gives the
 * four base-36 digits of its letter, followed by those of the next letter if there is one.
 * line_text_words writes the words of a whole text and line_text_word the one at a single
 * position, and both must spell a pair alike for a search to match. Registration gives a
 * connection the first of these as an SQL function, then a tokenizer that yields no tokens.
 */
#include "store/text_tokenizer.h"

#include <sqlite3.h>

#include <new>

#include "meeting_core/search/search.h"

namespace sorvenda::store {
namespace {

constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// 1,679,616 values, above the highest code point, 1,114,111, so four digits hold any letter.
constexpr char32_t kLetters = 36 * 36 * 36 * 36;

// Most significant first, so that a pair's word begins with its first letter's.
void append_letter(std::string& out, char32_t c) {
    if (c >= kLetters)
        c = kLetters - 1;  // no code point is so high; any value shares one word
    char digits[4];
    // Filled from the last digit back, with leading zeros: U+3042 is 12354 and gives "09j6".
    for (int k = 3; k >= 0; --k) {
        digits[k] = kDigits[c % 36];
        c /= 36;
    }
    out.append(digits, 4);
}

void words_function(sqlite3_context* context, int, sqlite3_value** args) {
    // The text is fetched before its byte count, as the fetch may convert it to UTF-8 and change
    // its length.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
    if (text == nullptr) {
        sqlite3_result_text(context, "", 0, SQLITE_STATIC);
        return;
    }
    try {
        thread_local std::string words;
        line_text_words(
            std::string_view(text, static_cast<std::size_t>(sqlite3_value_bytes(args[0]))), words);
        // SQLite must copy the result, since the next call on this thread overwrites the buffer.
        sqlite3_result_text(context, words.data(), static_cast<int>(words.size()),
                            SQLITE_TRANSIENT);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(context);
    }
}

// The earlier tokenizer's stand-in: it finds no token in any text.
int create(void*, const char**, int, Fts5Tokenizer** out) {
    static int shared;
    *out = reinterpret_cast<Fts5Tokenizer*>(&shared);
    return SQLITE_OK;
}
void destroy(Fts5Tokenizer*) {}
int tokenize(Fts5Tokenizer*, void*, int, const char*, int,
             int (*)(void*, int, const char*, int, int, int)) {
    return SQLITE_OK;
}

fts5_api* fts5_of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // FTS5 writes its API's address through this pointer during the step; without that, `api`
    // stays null.
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

}  // namespace

// `at` must lie within `folded`. The last letter has a word of four digits, a prefix of each pair
// beginning with it.
void line_text_word(std::u32string_view folded, std::size_t at, std::string& out) {
    out.clear();
    append_letter(out, folded[at]);
    if (at + 1 < folded.size())
        append_letter(out, folded[at + 1]);
}

void line_text_words(std::string_view text, std::string& out) {
    thread_local std::u32string folded;
    search::normalise_for_search_into(text, folded);
    out.clear();
    // Enough for n letters, which take 9n - 5 bytes: folded "ab" becomes "002p002q 002q", 13
    // bytes.
    out.reserve(folded.size() * 9);
    for (std::size_t at = 0; at < folded.size(); ++at) {
        if (at > 0)
            out += ' ';
        append_letter(out, folded[at]);
        if (at + 1 < folded.size())
            append_letter(out, folded[at + 1]);
    }
}

int register_line_text_functions(sqlite3* db) {
    const std::string name(kLineTextWords);
    // Direct only: the file's own schema never names it, so that any SQLite reads the file.
    if (const int rc = sqlite3_create_function_v2(
            db, name.c_str(), 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY, nullptr,
            words_function, nullptr, nullptr, nullptr);
        rc != SQLITE_OK)
        return rc;
    fts5_api* api = fts5_of(db);
    if (api == nullptr)
        return SQLITE_ERROR;
    static fts5_tokenizer methods{create, destroy, tokenize};
    const std::string earlier(kEarlierLineTextTokenizer);
    return api->xCreateTokenizer(api, earlier.c_str(), nullptr, &methods, nullptr);
}

}  // namespace sorvenda::store
