/*
 * Checks a user's minutes format, writes it to the store or deletes it, and turns each refusal
 * into a Japanese message for the user. A save runs in one direction: validation builds a cleaned
 * copy of the input, the stored formats are searched for the same name, and the cleaned copy, not
 * the input, is written. The first failed check ends the work, so an error names one problem and
 * nothing reaches the store before all checks have passed. No state is kept between calls except a
 * table of standard heading titles.
 */
#include "app/custom_format_edit.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "meeting_core/minutes/minutes_view.h"
#include "meeting_core/minutes/reply_reader.h"
#include "store/store_error.h"

namespace sorvenda::app {

namespace {

using Kind = CustomFormatError::Kind;
using minutes::HeadingKind;

std::unexpected<CustomFormatError> refusal(Kind kind) {
    return std::unexpected(CustomFormatError::of(kind));
}

std::unexpected<CustomFormatError> heading_refusal(Kind kind, std::string heading) {
    return std::unexpected(CustomFormatError::of_heading(kind, std::move(heading)));
}

}  // namespace

std::string CustomFormatError::message() const {
    // Throws std::bad_variant_access unless the payload is a string, so call it only for kinds
    // built with of_heading. It is a lambda so that the other kinds never touch the payload.
    const auto heading = [this] { return std::get<std::string>(payload_); };
    switch (kind_) {
        case Kind::NameMissing:
            return "書式の名前を入れてください";
        case Kind::NameTooLong:
            return fmt::format("書式の名前は {} 文字までです。短くしてください",
                               kMaxFormatNameChars);
        case Kind::DuplicateName:
            return "同じ名前の書式があります。別の名前にするか、その書式を直してください";
        case Kind::NoHeading:
            return "見出しを 1 つ以上入れてください";
        case Kind::TooManyHeadings:
            return fmt::format("見出しは {} 個までです。いらない見出しを外してください",
                               kMaxFormatHeadings);
        case Kind::NamedHeadingWithoutName:
            return "名前を付けた見出しの名前を入れてください";
        case Kind::HeadingNameTooLong:
            return fmt::format("見出し「{}」の名前は {} 文字までです。短くしてください", heading(),
                               kMaxHeadingNameChars);
        case Kind::DuplicateHeading:
            return fmt::format(
                "見出し「{}」が重なっています。別の名前にするか、片方を外してください", heading());
        case Kind::InstructionTooLong:
            return fmt::format("見出し「{}」の指示は {} 文字までです。短くしてください", heading(),
                               kMaxInstructionChars);
        case Kind::FormatGone:
            return "その書式が見つかりません。消されたかもしれません";
        case Kind::Store:
            return store::store_refusal_text(std::get<store::StoreError>(payload_));
    }
    return {};
}

std::expected<store::CustomFormatInput, CustomFormatError> validate_custom_format_input(
    const store::CustomFormatInput& input) {
    store::CustomFormatInput cleaned;
    cleaned.id = input.id;
    cleaned.name = minutes::to_single_line(input.name);
    if (cleaned.name.empty())
        return refusal(Kind::NameMissing);
    // Size() would count UTF-8 bytes, three for each kana, so eleven kana would give 33 and
    // already break the limit of 30.
    if (base::count_scalars(cleaned.name) > kMaxFormatNameChars)
        return refusal(Kind::NameTooLong);
    if (input.headings.empty())
        return refusal(Kind::NoHeading);
    if (input.headings.size() > kMaxFormatHeadings)
        return refusal(Kind::TooManyHeadings);

    // Built on the first call and then kept. The titles go through the same cleaning as the user's
    // names, so the search below compares like with like.
    static const std::array<std::string, 4> kStandardCleaned = {
        minutes::clean_heading_text("議題"), minutes::clean_heading_text("決まったこと"),
        minutes::clean_heading_text("ToDo"), minutes::clean_heading_text("次回")};
    // Comparison forms of the headings taken so far, one for each entry of cleaned.headings.
    std::vector<std::string> accepted_cleaned;
    for (const auto& heading : input.headings) {
        minutes::FormatHeading kept{heading.kind, {}, {}};
        std::string display;
        if (heading.kind == HeadingKind::named) {
            kept.name = minutes::to_single_line(heading.name);
            const std::string cleaned_name = minutes::clean_heading_text(kept.name);
            // Tests the cleaned form, so a name is also refused when it has text but cleaning
            // leaves nothing of it to compare.
            if (cleaned_name.empty())
                return refusal(Kind::NamedHeadingWithoutName);
            if (base::count_scalars(kept.name) > kMaxHeadingNameChars)
                return heading_refusal(Kind::HeadingNameTooLong, kept.name);
            // Refused even when the input doesn't use that standard heading: a single named
            // heading called 議題 already gives DuplicateHeading.
            if (std::find(kStandardCleaned.begin(), kStandardCleaned.end(), cleaned_name) !=
                kStandardCleaned.end())
                return heading_refusal(Kind::DuplicateHeading, kept.name);
            display = kept.name;
        } else {
            display = minutes::heading_title(kept);
        }
        std::string display_cleaned = minutes::clean_heading_text(display);
        // Catches two named headings that clean to the same text, and also a standard kind given
        // twice, since both get the same title.
        if (std::find(accepted_cleaned.begin(), accepted_cleaned.end(), display_cleaned) !=
            accepted_cleaned.end())
            return heading_refusal(Kind::DuplicateHeading, display);
        kept.instruction = minutes::to_single_line(heading.instruction);
        if (base::count_scalars(kept.instruction) > kMaxInstructionChars)
            return heading_refusal(Kind::InstructionTooLong, display);
        // Both lists grow only after the last check of this heading, which keeps them in step.
        accepted_cleaned.push_back(std::move(display_cleaned));
        cleaned.headings.push_back(std::move(kept));
    }
    return cleaned;
}

std::expected<minutes::CustomFormat, CustomFormatError> save_custom_format_input(
    const CoreState& core, const store::CustomFormatInput& input) {
    auto cleaned = validate_custom_format_input(input);
    if (!cleaned)
        return std::unexpected(std::move(cleaned.error()));
    auto formats = store::read_custom_formats(core.store);
    if (!formats)
        return std::unexpected(CustomFormatError::store(std::move(formats.error())));
    // A format may keep its own name: with id 5, a stored format 5 of that name is passed over,
    // but a format 7 of that name is a clash. Without an id, any format of that name is a clash.
    // Names are compared exactly, without the cleaning that headings get.
    const bool taken = std::any_of(formats->begin(), formats->end(), [&](const auto& format) {
        return format.name == cleaned->name && (!cleaned->id || format.id != *cleaned->id);
    });
    if (taken)
        return refusal(Kind::DuplicateName);
    auto written = store::write_custom_format(core.store, *cleaned);
    if (!written)
        return std::unexpected(CustomFormatError::store(std::move(written.error())));
    // Two layers of result: the outer one holds a store failure, the inner one is empty when there
    // was no row to replace.
    if (!*written)
        return refusal(Kind::FormatGone);
    return std::move(**written);
}

std::expected<void, CustomFormatError> delete_custom_format(const CoreState& core,
                                                            std::int64_t id) {
    auto deleted = store::delete_custom_format_row(core.store, id);
    if (!deleted)
        return std::unexpected(CustomFormatError::store(std::move(deleted.error())));
    if (!*deleted)
        return refusal(Kind::FormatGone);
    return {};
}

}  // namespace sorvenda::app
