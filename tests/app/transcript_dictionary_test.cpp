/*
 * Tests how dictionary entries correct the lines shown in a transcript view while the stored text
 * stays as it was. Each test writes entries to the store, builds the view again and joins the
 * tidied pieces of a line to compare them.
 */
#include <gtest/gtest.h>

#include "app/meeting_views_fixture.h"
#include "app/transcript_view.h"
#include "store/dictionary_entries.h"

namespace sorvenda::app {
namespace {

using testing::line;
using transcript::Speaker;

class TranscriptDictionaryTest : public testing::MeetingViewsTest {};

TEST_F(TranscriptDictionaryTest, TidiedTextsAreTheDictionaryCorrectedLines) {
    add_completed(1,
                  {line(0, 900, Speaker::own(), "ぎじろくを送ります"),
                   line(1000, 1900, Speaker::remote(), "はい")},
                  std::nullopt);
    ASSERT_TRUE(store::insert_dictionary_entry(core_->store, "議事録", {"ぎじろく"}, 0));
    auto view = build_transcript_view(*core_, 1);
    ASSERT_TRUE(view) << view.error().message();
    ASSERT_EQ(view->tidied.size(), 2u);
    std::string first;
    // A corrected line comes as several pieces, here the replaced word and the rest, so they are
    // joined before comparing.
    for (const auto& piece : view->tidied[0])
        first += piece.text;
    EXPECT_EQ(first, "議事録を送ります");
    EXPECT_EQ(view->lines[0].text, "ぎじろくを送ります");  // stored text stays
    // A line no entry matches is one piece without an original.
    EXPECT_EQ(view->tidied[1], (std::vector<TidiedPiece>{{"はい", std::nullopt}}));
}

// The matcher is kept between views; every change to the entries still shows at the next view,
// in the corrected pieces and in the count of lines that differ from what the minutes used.
TEST_F(TranscriptDictionaryTest, EveryChangeOfTheEntriesShowsInTheNextView) {
    // The agenda gives the meeting minutes to compare with; without minutes the count of changed
    // lines would stay 0.
    minutes::MinutesContent content;
    content.agenda = {"予定"};
    add_completed(1, {line(0, 900, Speaker::own(), "ぎじろくを送ります")}, content);
    const auto shown = [&](const std::string& text, std::int64_t edited) {
        auto view = build_transcript_view(*core_, 1);
        ASSERT_TRUE(view) << view.error().message();
        std::string joined;
        for (const auto& piece : view->tidied.at(0))
            joined += piece.text;
        EXPECT_EQ(joined, text);
        EXPECT_EQ(view->edited_count, edited);
    };
    shown("ぎじろくを送ります", 0);
    const auto id = store::insert_dictionary_entry(db(), "議事録", {"ぎじろく"}, 0);
    ASSERT_TRUE(id);
    // The stored line is untouched, yet it counts as changed: its corrected text now differs from
    // what the minutes were made from.
    shown("議事録を送ります", 1);
    ASSERT_TRUE(store::write_dictionary_enabled(db(), *id, false));
    shown("ぎじろくを送ります", 0);
    // The entry is enabled again before it is rewritten, as a disabled one corrects nothing and
    // the new form would not show.
    ASSERT_TRUE(store::write_dictionary_enabled(db(), *id, true));
    ASSERT_TRUE(store::write_dictionary_entry(db(), *id, "ギジロク", {"ぎじろく"}));
    shown("ギジロクを送ります", 1);
    sql(db(), "DELETE FROM dictionary_entries");
    shown("ぎじろくを送ります", 0);
}

}  // namespace
}  // namespace sorvenda::app
