/*
 * Builds a file name in stages, each relying on the one before. The date, the time and a cleaned
 * title are prepared first and put into the user's template. The assembled text is then sanitised
 * as a whole, trimmed, and cut twice, by UTF-16 length and by bytes. The document word and
 * extension are added last, after the cuts, so they are never shortened.
 */
#include "meeting_core/export/file_name.h"

#include <utility>

#include <fmt/format.h>

#include "base/unicode.h"

namespace sorvenda::exports {
namespace {

constexpr std::size_t kTitleMaxChars = 80;
constexpr std::size_t kNameUtf16Limit = 230;
constexpr std::string_view kFallbackName = "会議";

// The characters a file name may not hold, each with the look-alike that stands in for it.
constexpr std::pair<char32_t, char32_t> kLookAlikes[] = {
    {U'"', U'\u201D'}, {U'*', U'\uFF0A'}, {U'/', U'\uFF0F'},  {U':', U'\uFF1A'}, {U'<', U'\uFF1C'},
    {U'>', U'\uFF1E'}, {U'?', U'\uFF1F'}, {U'\\', U'\uFF3C'}, {U'|', U'\uFF5C'},
};

char32_t look_alike(char32_t c) {
    for (const auto& [from, to] : kLookAlikes) {
        if (c == from)
            return to;
    }
    // Control characters turn into spaces here, which lets the later white space steps collapse or
    // trim them.
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
        return U' ';
    return c;
}

// Runs of white space become one space; both ends lose theirs.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool pending_space = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = base::decode_utf8_at(text, pos);
        if (base::is_unicode_whitespace(c)) {
            // A space is only noted here and written before the next visible character. Leading
            // white space is not noted while `out` is empty, and trailing white space is never
            // written: "  a \t b " becomes "a b".
            pending_space = !out.empty();
            continue;
        }
        if (pending_space)
            out += ' ';
        pending_space = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

// Sanitising comes first so that control characters count as white space when runs are collapsed.
// Trailing dots and spaces go last because the cut can expose new ones. A title of dots alone
// becomes the fallback.
std::string title_text(std::string_view title) {
    std::string text(
        base::cut_to_chars(collapse_white_space(sanitise_file_name(title)), kTitleMaxChars));
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    return text.empty() ? std::string(kFallbackName) : text;
}

std::string date_text(DateFormat format, const base::CivilDate& date) {
    switch (format) {
        case DateFormat::Compact:
            return fmt::format("{:04}{:02}{:02}", date.year, date.month, date.day);
        case DateFormat::Japanese:
            return fmt::format("{}年{}月{}日", date.year, date.month, date.day);
        case DateFormat::Hyphen:
            break;
    }
    return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string time_text(TimeFormat format, int hour, int minute) {
    if (format == TimeFormat::Japanese)
        return fmt::format("{:02}時{:02}分", hour, minute);
    return fmt::format("{:02}{:02}", hour, minute);
}

// At most `max_bytes`, never inside a character.
std::string_view cut_to_bytes(std::string_view text, std::size_t max_bytes) {
    std::size_t pos = 0;
    std::size_t kept = 0;
    while (pos < text.size()) {
        base::decode_utf8_at(text, pos);
        // `pos` is now the end of the character just read, so `kept` stays at the last end that
        // fits. With a limit of 4 and two three-byte characters, 3 bytes are kept.
        if (pos > max_bytes)
            break;
        kept = pos;
    }
    return text.substr(0, kept);
}

}  // namespace

std::string sanitise_file_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = base::decode_utf8_at(text, pos);
        const char32_t mapped = look_alike(c);
        if (mapped == c)
            out.append(text.substr(start, pos - start));
        else
            base::append_utf8(out, mapped);
    }
    return out;
}

std::string shorten_file_name(std::string_view text) {
    std::size_t pos = 0;
    std::size_t kept = 0;
    std::size_t units = 0;
    while (pos < text.size()) {
        const char32_t c = base::decode_utf8_at(text, pos);
        // Code points from U+10000 take a surrogate pair in UTF-16. The limit itself is excluded:
        // a character that brings the count to 230 is dropped, so at most 229 units remain.
        units += c >= 0x10000 ? 2 : 1;
        if (units >= kNameUtf16Limit)
            break;
        kept = pos;
    }
    return std::string(text.substr(0, kept));
}

std::string export_file_name(const FileNameSettings& settings, const base::LocalDateTime& start,
                             std::string_view title, ExportKind kind, ExportFormat format) {
    static constexpr std::string_view kDateField = "{日付}";
    static constexpr std::string_view kTimeField = "{時刻}";
    static constexpr std::string_view kTitleField = "{会議の名前}";
    const std::string date = date_text(settings.date_format, start.date);
    const std::string time = time_text(settings.time_format, start.hour, start.minute);
    const std::string name_of_title = title_text(title);

    std::string assembled;
    const std::string_view form = settings.form;
    std::size_t pos = 0;
    // One pass over the template only: inserted text is not scanned again, so a title containing
    // {日付} keeps it literally. Braces that match no field are copied as they stand.
    while (pos < form.size()) {
        const std::string_view rest = form.substr(pos);
        if (rest.starts_with(kDateField)) {
            assembled += date;
            pos += kDateField.size();
        } else if (rest.starts_with(kTimeField)) {
            assembled += time;
            pos += kTimeField.size();
        } else if (rest.starts_with(kTitleField)) {
            assembled += name_of_title;
            pos += kTitleField.size();
        } else {
            const std::size_t from = pos;
            base::decode_utf8_at(form, pos);
            assembled.append(form.substr(from, pos - from));
        }
    }

    // The template's own characters have not been sanitised yet, so the whole text is. Trimming
    // first keeps outer white space from using up the limit.
    const std::string sanitised = sanitise_file_name(assembled);
    const std::string shortened = shorten_file_name(base::trim_unicode(sanitised));
    std::string_view name = base::trim_unicode_end(shortened);
    // The UTF-16 cut does not bound the bytes, as 229 kana take 687. The budget is 255 - 20 - 9 -
    // 8 = 218 bytes, or 72 such characters. Each cut can leave white space at the end, hence the
    // repeated trim.
    name = base::trim_unicode_end(cut_to_bytes(name, kNameBudgetBytes));
    return fmt::format("{} {}.{}", name.empty() ? kFallbackName : name, export_kind_word(kind),
                       export_extension(format));
}

}  // namespace sorvenda::exports
