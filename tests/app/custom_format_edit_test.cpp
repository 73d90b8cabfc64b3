/*
 * Exercises custom minutes formats from validation to storage. The first tests call the validator
 * directly, to fix the order of its checks, its text clean-up and the wording of its errors. The
 * fixture tests then save and delete through a running core, where the database adds two further
 * refusals: a name already taken, and a format that is gone. A save without an id creates a
 * format, while a save with one changes the existing row.
 */
#include "app/custom_format_edit.h"

#include <gtest/gtest.h>

#include "app/meeting_views_fixture.h"

namespace sorvenda::app::testing {
namespace {

using Kind = CustomFormatError::Kind;
using minutes::FormatHeading;
using minutes::HeadingKind;

// Repeats one character that takes three bytes in UTF-8, so a limit counted in bytes would show
// up: chars(30) is 90 bytes long and must still pass the limit of 30.
std::string chars(std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += "字";
    return out;
}

// Leaves the id empty, which makes the input a new format. Tests that change an existing one spell
// out the struct with its id.
store::CustomFormatInput input(std::string name, std::vector<FormatHeading> headings) {
    return {std::nullopt, std::move(name), std::move(headings)};
}

const FormatHeading kAgenda{HeadingKind::agenda, "", ""};

TEST(ValidateCustomFormat, ChecksInOrderAndCleansTexts) {
    struct Case {
        store::CustomFormatInput in;
        std::optional<CustomFormatError> error;
    } cases[] = {
        {input(" \u3000\n", {}), CustomFormatError::of(Kind::NameMissing)},
        {input(chars(31), {}), CustomFormatError::of(Kind::NameTooLong)},
        {input(chars(30), {}), CustomFormatError::of(Kind::NoHeading)},
        {input("a", std::vector<FormatHeading>(11, kAgenda)),
         CustomFormatError::of(Kind::TooManyHeadings)},
        {input("a", {{HeadingKind::named, " *：\u3000", ""}}),
         CustomFormatError::of(Kind::NamedHeadingWithoutName)},
        {input("a", {{HeadingKind::named, "", ""}}),
         CustomFormatError::of(Kind::NamedHeadingWithoutName)},
        {input("a", {{HeadingKind::named, chars(31), ""}}),
         CustomFormatError::of_heading(Kind::HeadingNameTooLong, chars(31))},
        {input("a", {{HeadingKind::named, "# ToDo:", ""}}),
         CustomFormatError::of_heading(Kind::DuplicateHeading, "# ToDo:")},
        {input("a", {kAgenda, {HeadingKind::agenda, "別名", ""}}),
         CustomFormatError::of_heading(Kind::DuplicateHeading, "議題")},
        {input("a", {{HeadingKind::named, "リスク", ""}, {HeadingKind::named, "リ スク", ""}}),
         CustomFormatError::of_heading(Kind::DuplicateHeading, "リ スク")},
        {input("a", {{HeadingKind::next, "", chars(81)}}),
         CustomFormatError::of_heading(Kind::InstructionTooLong, "次回")},
    };
    for (const auto& c : cases) {
        auto r = validate_custom_format_input(c.in);
        // An input that is wrongly accepted has no error to print, so the message shows the
        // expected one.
        ASSERT_FALSE(r) << c.error->message();
        EXPECT_EQ(r.error(), *c.error) << r.error().message();
    }

    // A name given to a heading that isn't of the named kind is dropped, and each run of white
    // space or line breaks shrinks to one space, with the ends trimmed.
    auto ok = validate_custom_format_input(input(
        " 週次\n\n 定例 ", std::vector<FormatHeading>(
                               1, {HeadingKind::decisions, "捨てる名前", " 一行目\r\n二行目 "})));
    ASSERT_TRUE(ok) << ok.error().message();
    EXPECT_EQ(ok->name, "週次 定例");
    EXPECT_EQ(ok->headings,
              (std::vector<FormatHeading>{{HeadingKind::decisions, "", "一行目 二行目"}}));
    // Sits exactly on the limits: one agenda and nine named headings make 10, and each named one
    // carries an 80-character instruction. The digit keeps the names distinct, so the duplicate
    // check stays out of the way.
    std::vector<FormatHeading> ten(1, kAgenda);
    for (int i = 0; i < 9; ++i)
        ten.push_back({HeadingKind::named, "見出し" + std::to_string(i), chars(80)});
    EXPECT_TRUE(validate_custom_format_input(input("a", ten)));
}

TEST(CustomFormatErrorText, FillsTheNameAndTheLimits) {
    EXPECT_EQ(CustomFormatError::of_heading(Kind::InstructionTooLong, "次回").message(),
              "見出し「次回」の指示は 80 文字までです。短くしてください");
    EXPECT_EQ(CustomFormatError::of_heading(Kind::HeadingNameTooLong, "長い").message(),
              "見出し「長い」の名前は 30 文字までです。短くしてください");
    EXPECT_EQ(CustomFormatError::of(Kind::TooManyHeadings).message(),
              "見出しは 10 個までです。いらない見出しを外してください");
    EXPECT_EQ(CustomFormatError::of(Kind::NameTooLong).message(),
              "書式の名前は 30 文字までです。短くしてください");
}

class CustomFormatSaveTest : public MeetingViewsTest {};

TEST_F(CustomFormatSaveTest, DuplicateNameIsCheckedLastAndAFormatKeepsItsOwnName) {
    auto first = save_custom_format_input(*core_, input("週次", {kAgenda}));
    ASSERT_TRUE(first) << first.error().message();
    // The name is already taken here, yet the missing heading is reported, because the duplicate
    // check comes after the validation.
    EXPECT_EQ(save_custom_format_input(*core_, input("週次", {})).error().kind(), Kind::NoHeading);
    EXPECT_EQ(save_custom_format_input(*core_, input("週次", {kAgenda})).error().message(),
              "同じ名前の書式があります。別の名前にするか、その書式を直してください");
    // Passing the stored id turns the save into an update. The row must not count as a duplicate
    // of itself, and the count of 1 below shows that nothing was inserted.
    auto changed = save_custom_format_input(
        *core_, {first->id, "週次", {kAgenda, {HeadingKind::named, "リスク", "短く"}}});
    ASSERT_TRUE(changed) << changed.error().message();
    EXPECT_EQ(changed->headings.size(), 2u);
    EXPECT_EQ(value("SELECT COUNT(*) FROM custom_formats"), "1");
    // Only one row exists, so the next id belongs to no format and the update is refused instead
    // of creating one.
    EXPECT_EQ(save_custom_format_input(*core_, {first->id + 1, "別", {kAgenda}}).error().message(),
              "その書式が見つかりません。消されたかもしれません");
}

TEST_F(CustomFormatSaveTest, DeletingAGoneFormatIsRefused) {
    auto saved = save_custom_format_input(*core_, input("週次", {kAgenda}));
    ASSERT_TRUE(saved) << saved.error().message();
    ASSERT_TRUE(delete_custom_format(*core_, saved->id));
    EXPECT_EQ(value("SELECT COUNT(*) FROM custom_formats"), "0");
    EXPECT_EQ(delete_custom_format(*core_, saved->id).error().kind(), Kind::FormatGone);
}

}  // namespace
}  // namespace sorvenda::app::testing
