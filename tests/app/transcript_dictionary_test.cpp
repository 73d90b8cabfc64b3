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
    for (const auto& piece : view->tidied[0])
        first += piece.text;
    EXPECT_EQ(first, "議事録を送ります");
    EXPECT_EQ(view->lines[0].text, "ぎじろくを送ります");  // stored text stays
    EXPECT_EQ(view->tidied[1], (std::vector<TidiedPiece>{{"はい", std::nullopt}}));
}

}  // namespace
}  // namespace sorvenda::app
