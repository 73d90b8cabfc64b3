#include "store/text_tokenizer.h"

#include <sqlite3.h>

#include <new>

#include "base/unicode.h"
#include "meeting_core/search/search.h"

namespace sorvenda::store {

void line_text_token(std::u32string_view folded, std::size_t at, std::string& out) {
    out.clear();
    base::append_utf8(out, folded[at]);
    if (at + 1 < folded.size())
        base::append_utf8(out, folded[at + 1]);
}

namespace {

// Nothing to configure: one instance serves every table.
struct Tokenizer {};

int create(void*, const char**, int, Fts5Tokenizer** out) {
    static Tokenizer shared;
    *out = reinterpret_cast<Fts5Tokenizer*>(&shared);
    return SQLITE_OK;
}

void destroy(Fts5Tokenizer*) {}

using TokenCallback = int (*)(void*, int, const char*, int, int, int);

int tokenize(Fts5Tokenizer*, void* context, int flags, const char* text, int bytes,
             TokenCallback token) {
    if (text == nullptr || bytes <= 0)
        return SQLITE_OK;
    if ((flags & FTS5_TOKENIZE_QUERY) != 0)
        return token(context, 0, text, bytes, 0, bytes);
    try {
        thread_local std::u32string folded;
        thread_local std::string scratch;
        search::normalise_for_search_into(std::string_view(text, static_cast<std::size_t>(bytes)),
                                          folded);
        // Offsets are not kept (detail=none): each token names the whole text.
        for (std::size_t at = 0; at < folded.size(); ++at) {
            line_text_token(folded, at, scratch);
            if (const int rc =
                    token(context, 0, scratch.data(), static_cast<int>(scratch.size()), 0, bytes);
                rc != SQLITE_OK)
                return rc;
        }
        return SQLITE_OK;
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
}

fts5_api* fts5_of(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return nullptr;
    }
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return api;
}

}  // namespace

int register_line_text_tokenizer(sqlite3* db) {
    fts5_api* api = fts5_of(db);
    if (api == nullptr)
        return SQLITE_ERROR;
    static fts5_tokenizer methods{create, destroy, tokenize};
    const std::string name(kLineTextTokenizer);
    return api->xCreateTokenizer(api, name.c_str(), nullptr, &methods, nullptr);
}

}  // namespace sorvenda::store
