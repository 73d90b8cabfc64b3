#include "app/meeting_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store/dictionary_entries.h"
#include "store/meeting_search.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"
#include "store/store_fixture.h"
#include "store/transcript_lines.h"

namespace sorvenda::app {
namespace {

using namespace store;

using transcript::Speaker;
using Strings = std::vector<std::string>;

class MeetingSearchTest : public store::testing::StoreTest {
  protected:
    void add_meeting(std::int64_t id, const std::string& status, const std::string& title,
                     const Strings& lines = {}) {
        const auto m = std::to_string(id);
        sql("INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES (" + m +
            ", '" + title + "', " + m + ", 60, '" + status + "')");
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const auto p = std::to_string(i);
            sql("INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
                "text) VALUES (" +
                m + ", " + p + ", " + p + "000, " + p + "500, 'own', '" + lines[i] + "')");
        }
    }
    void add_minutes(std::int64_t id, minutes::MinutesContent content) {
        BuiltMinutes built;
        built.content = std::move(content);
        auto r = store_.transaction([&](Transaction& tx) { return write_minutes(tx, id, built); });
        ASSERT_TRUE(r) << r.error().message();
    }
    std::string search(std::string_view query, const StartSearchThread& start_thread = {},
                       std::size_t threads = line_search_threads(),
                       const LineTextsReaders* readers = nullptr) {
        auto meetings = read_meetings(store_);
        EXPECT_TRUE(meetings);
        auto found = run_meeting_search(store_, *meetings, query, readers ? *readers : reader_,
                                        start_thread, threads);
        if (!found)
            return "error: " + found.error().message();
        std::string out;
        for (auto& json : nlohmann::ordered_json::parse(meeting_hits_json(*found))) {
            json["meeting"] = json["meeting"]["id"];
            out += json.dump() + "\n";
        }
        return out;
    }
    // The search through the lines' text index, on the calling thread alone (every run is chosen
    // before any meeting's lines are read), `before` called with each read's candidates.
    using BeforeCandidates = std::function<void(std::span<const CandidateLines> meetings)>;
    std::string indexed_search(std::string_view query, const BeforeCandidates& before) {
        const LineTextsReaders indexed = [&]() -> LineTextsReader {
            LineTextsReader reader = stored_lines_reader(std::make_shared<LineTextReader>(store_));
            reader.search_candidates = [&, asked = reader.search_candidates](
                                           std::span<const CandidateLines> meetings,
                                           const search::LineSearch& search) {
                before(meetings);
                return asked(meetings, search);
            };
            return reader;
        };
        return search(query, {}, 0, &indexed);
    }

    // Written by the search's threads.
    std::mutex lines_read_mutex_;
    std::set<std::int64_t> lines_read_;
    std::set<std::int64_t> failing_lines_;
    LineTextsReaders reader_ = [this]() -> LineTextsReader {
        auto reader = std::make_shared<LineTextReader>(store_);
        return {[this, reader](std::int64_t id,
                               search::LineTexts& out) -> std::expected<void, StoreError> {
                    {
                        std::lock_guard lock(lines_read_mutex_);
                        lines_read_.insert(id);
                    }
                    if (failing_lines_.contains(id))
                        return std::unexpected(StoreError::sqlite(
                            DbError{1, "no such table: x" + std::to_string(id)}));
                    return reader->read(id, out);
                },
                [reader](const std::function<void()>& reads) { reader->in_one_read(reads); },
                // One meeting at a time, so that a failure is its meeting's; every line read.
                {},
                {},
                {}};
    };
};

// The answer is written as text; what it says of each hit.
TEST(MeetingHitsJson, WritesEveryKindOfHit) {
    MeetingRecord meeting;
    meeting.id = 7;
    meeting.title = "定例 \"週次\"";
    meeting.started_at = 1700000000;
    meeting.duration_seconds = 60;
    meeting.status = MeetingStatus::Completed;
    const search::HitPiece matched{"ノカ", true};
    const search::HitPiece around{"a\\b\n…", false};
    const std::vector<MeetingHits> found = {
        {meeting,
         std::vector<search::HitPiece>{around, matched},
         {{search::LineSource{2, 1500}, {matched}},
          {search::SpeakerSource{Speaker::group(4)}, {}},
          {search::MinutesSource{"ToDo"}, {around}}}},
        {meeting, std::nullopt, {}},
    };
    const std::string record =
        R"({"id":7,"title":"定例 \"週次\"","started_at":1700000000,"duration_seconds":60,)"
        R"("status":"completed","form":"online","scheduled":null})";
    EXPECT_EQ(meeting_hits_json({}), "[]");
    EXPECT_EQ(meeting_hits_json(found),
              R"([{"meeting":)" + record +
                  R"(,"title":[{"text":"a\\b\n…","matched":false},{"text":"ノカ","matched":true}],)"
                  R"("hits":[{"source":{"kind":"line","position":2,"start_ms":1500},)"
                  R"("pieces":[{"text":"ノカ","matched":true}]},)"
                  R"({"source":{"kind":"speaker","speaker":"group:4"},"pieces":[]},)"
                  R"({"source":{"kind":"minutes","heading":"ToDo"},)"
                  R"("pieces":[{"text":"a\\b\n…","matched":false}]}]},)"
                  R"({"meeting":)" +
                  record + R"(,"title":null,"hits":[]}])");
}

// An answer long enough to be written in parts reads as the meetings' answers one after another.
TEST(MeetingHitsJson, ALongAnswerIsTheMeetingsInOrder) {
    std::vector<MeetingHits> found;
    std::string want = "[";
    for (std::int64_t id = 1; id <= 9'000; ++id) {
        MeetingRecord meeting;
        meeting.id = id;
        meeting.title = "定例 " + std::to_string(id);
        meeting.status = MeetingStatus::Completed;
        std::vector<search::SearchHit> hits;
        for (std::int64_t h = 0; h < id % 4; ++h)
            hits.push_back({search::LineSource{static_cast<std::size_t>(h), 10},
                            {{"予算", true}, {std::to_string(id), false}}});
        found.push_back({meeting, std::nullopt, std::move(hits)});
        const std::string one = meeting_hits_json(std::span(found).last(1));
        want += (id > 1 ? "," : "") + one.substr(1, one.size() - 2);
    }
    want += "]";
    EXPECT_EQ(meeting_hits_json(found), want);
}

TEST_F(MeetingSearchTest, ABlankQueryListsEveryMeetingWithoutReading) {
    add_meeting(1, "completed", "a");
    add_meeting(2, "recorded", "b");
    sql("DROP TABLE dictionary_entries;");
    EXPECT_EQ(search(" \u3000 "),
              "{\"meeting\":2,\"title\":null,\"hits\":[]}\n"
              "{\"meeting\":1,\"title\":null,\"hits\":[]}\n");
    EXPECT_TRUE(lines_read_.empty());
}

TEST_F(MeetingSearchTest, OnlyCompletedAndFailedMeetingsAreSearchedBeyondTheirTitle) {
    std::int64_t id = 15;
    for (const char* status : {"recorded", "scheduled", "queued", "processing", "recording"})
        add_meeting(id++, status, "ヨサンの会議", {"よさん"});
    add_meeting(1, "failed", "x", {"前置き", "ﾖｻﾝの話"});
    const std::string got = search("よさん");
    EXPECT_NE(got.find(R"({"meeting":19,"title":[{"text":"ヨサン","matched":true},)"
                       R"({"text":"の会議","matched":false}],"hits":[]})"),
              std::string::npos)
        << got;
    EXPECT_NE(got.find(R"({"meeting":1,"title":null,"hits":[{"source":{"kind":"line","position":1,)"
                       R"("start_ms":1000},"pieces":[{"text":"ﾖｻﾝ","matched":true},)"
                       R"({"text":"の話","matched":false}]}]})"),
              std::string::npos)
        << got;
    EXPECT_EQ(lines_read_, std::set<std::int64_t>{1});
}

TEST_F(MeetingSearchTest, HitsComeFromMinutesThenNamesThenLinesUpToThree) {
    add_meeting(1, "completed", "m", {"予算1", "予算2", "予算3", "予算4", "予算5"});
    add_meeting(2, "completed", "m", {"x", "予算A", "予算B"});
    minutes::MinutesContent content;
    content.agenda = {"予算の確認", "別件"};
    content.tasks = {{"予算表を送る", minutes::TaskOwner::of_speaker(Speaker::group(1)), "金曜"}};
    add_minutes(2, content);
    ASSERT_TRUE(write_speaker_name(store_, 2, Speaker::group(1), std::string("予算係")).value());

    const std::string got = search("予算");
    const auto first = got.substr(0, got.find('\n'));
    // Meeting 2: the agenda item, the ToDo item as one text with its owner's given name, the
    // named voice group; its lines are never read.
    EXPECT_NE(first.find(R"("source":{"kind":"minutes","heading":"議題"})"), std::string::npos);
    EXPECT_NE(first.find(R"("source":{"kind":"minutes","heading":"ToDo"},"pieces":[{"text":"予算",)"
                         R"("matched":true},{"text":"表を送る（","matched":false},{"text":"予算",)"
                         R"("matched":true},{"text":"係・金曜）","matched":false}]})"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find(R"("source":{"kind":"speaker","speaker":"group:1"})"), std::string::npos);
    EXPECT_EQ(lines_read_, std::set<std::int64_t>{1});
    // Meeting 1: the first three of its five lines.
    const auto second = got.substr(got.find('\n') + 1);
    EXPECT_NE(second.find(R"("position":2)"), std::string::npos);
    EXPECT_EQ(second.find(R"("position":3)"), std::string::npos);
}

// Minutes and names are found as search folds them: kana of either kind and width, voiced marks
// of half-width kana, full-width and upper-case letters.
TEST_F(MeetingSearchTest, MinutesAndNamesAreFoundFolded) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ﾖｼﾀﾞさん", "よしだ"},          {"ｶﾞｲﾄﾞ", "ガイド"},
        {"ＡＢＣの確認", "abc"},         {"Ünïcode 対応", "ünï"},
        {"かいぎ\u3000室", "カイギ 室"}, {"ゝゞの字", "ヽヾ"}};
    std::int64_t id = 1;
    for (const auto& [text, query] : cases) {
        SCOPED_TRACE(text);
        add_meeting(id, "completed", "m", {"x"});
        minutes::MinutesContent content;
        content.agenda = {text};
        add_minutes(id, content);
        ASSERT_TRUE(write_speaker_name(store_, id, Speaker::group(1), text).value());
        const std::string got = search(query);
        EXPECT_NE(got.find(R"({"meeting":)" + std::to_string(id) +
                           R"(,"title":null,"hits":[)"
                           R"({"source":{"kind":"minutes","heading":"議題"})"),
                  std::string::npos)
            << got;
        EXPECT_NE(got.find(R"({"source":{"kind":"speaker","speaker":"group:1"})"),
                  std::string::npos)
            << got;
        sql("DELETE FROM meetings WHERE id = " + std::to_string(id));
        ++id;
    }
}

// What the search keeps of minutes and names between searches follows every change of them and
// of a meeting's status, and a body that stops parsing fails the search as before.
TEST_F(MeetingSearchTest, KeptTextsFollowEveryChangeOfTheStore) {
    add_meeting(1, "completed", "m", {"x"});
    add_meeting(2, "processing", "m");
    minutes::MinutesContent content;
    content.agenda = {"予算の確認"};
    add_minutes(2, content);
    const auto has = [](const std::string& got, std::string_view part) {
        return got.find(part) != std::string::npos;
    };
    EXPECT_EQ(search("予算"), "");
    ASSERT_TRUE(write_speaker_name(store_, 1, Speaker::own(), std::string("予算係")).value());
    EXPECT_TRUE(has(search("予算"), R"("speaker":"own")")) << search("予算");
    sql("UPDATE speaker_names SET name = 'z'");
    EXPECT_EQ(search("予算"), "");
    sql("UPDATE meetings SET status = 'completed' WHERE id = 2");
    EXPECT_TRUE(has(search("予算"), R"("heading":"議題")")) << search("予算");
    EXPECT_TRUE(has(search("確認"), R"("heading":"議題")")) << search("確認");
    sql("UPDATE minutes SET body = '{' WHERE meeting_id = 2");
    EXPECT_TRUE(search("予算").starts_with("error: ")) << search("予算");
    EXPECT_TRUE(search("予算").starts_with("error: ")) << search("予算");
}

TEST_F(MeetingSearchTest, DefaultLabelsDoNotMatchAndLinesAreSearchedCorrected) {
    add_meeting(1, "completed", "m", {"ぎじろくを共有"});
    ASSERT_TRUE(insert_dictionary_entry(store_, "議事録", {"ぎじろく"}, 0));
    EXPECT_EQ(search("自分"), "");
    EXPECT_EQ(search("ぎじろく"), "");
    EXPECT_EQ(search("議事録"),
              R"({"meeting":1,"title":null,"hits":[{"source":{"kind":"line","position":0,)"
              R"("start_ms":0},"pieces":[{"text":"議事録","matched":true},)"
              R"({"text":"を共有","matched":false}]}]})"
              "\n");
}

// A dictionary entry whose variant holds half-width kana still leaves the lines to the text
// index, and the answers are those of reading every line: also where the variant takes the
// voicing mark from the letter before it, which then makes the query beside the correct text.
TEST_F(MeetingSearchTest, HalfWidthVariantsLeaveTheLinesToTheIndex) {
    add_meeting(1, "completed", "m", {"ｿﾙﾍﾞﾀﾞの予算", "資ｶﾞｲの件", "別件"});
    add_meeting(2, "completed", "m", {"ソルベダの話", "予算は来週"});
    struct Case {
        const char* correct;
        const char* variant;
        const char* query;
        bool hits;
    };
    const Case cases[] = {
        {"ソルベダ", "ｿﾙﾍﾞﾀﾞ", "予算", true},
        {"ソルベダ", "ｿﾙﾍﾞﾀﾞ", "ソルベダの", true},
        {"ソルベダ", "ｿﾙﾍﾞﾀﾞ", "ベダ予", false},
        {"X", "ﾞｲの", "資カ", true},
        {"X", "ﾞｲの", "カX", true},
    };
    for (const Case& c : cases) {
        sql("DELETE FROM dictionary_entries");
        ASSERT_TRUE(insert_dictionary_entry(store_, c.correct, {c.variant}, 0));
        std::size_t asked = 0;
        const LineTextsReaders indexed = [&]() -> LineTextsReader {
            LineTextsReader reader = stored_lines_reader(std::make_shared<LineTextReader>(store_));
            reader.lines_that_may_hold =
                [&, ask = reader.lines_that_may_hold](std::span<const std::u32string_view> texts) {
                    auto found = ask(texts);
                    if (found && *found)
                        ++asked;
                    return found;
                };
            return reader;
        };
        auto meetings = read_meetings(store_);
        ASSERT_TRUE(meetings);
        auto found = run_meeting_search(store_, *meetings, c.query, indexed, {}, 0);
        ASSERT_TRUE(found) << found.error().message();
        std::string got;
        for (auto& json : nlohmann::ordered_json::parse(meeting_hits_json(*found))) {
            json["meeting"] = json["meeting"]["id"];
            got += json.dump() + "\n";
        }
        EXPECT_EQ(asked, 1u) << c.variant << " " << c.query;
        EXPECT_EQ(got, search(c.query)) << c.variant << " " << c.query;
        EXPECT_EQ(got.find(R"("kind":"line")") != std::string::npos, c.hits)
            << c.variant << " " << c.query << "\n"
            << got;
    }
}

// More meetings than wait for the search's threads: the answers keep the list's order, and a
// failing read in a late meeting still fails the whole search.
TEST_F(MeetingSearchTest, ManyMeetingsKeepTheirOrderAndAFailureStillFails) {
    std::string expected;
    for (std::int64_t id = 40; id >= 1; --id) {
        Strings lines(30, "別の話");
        if (id % 3 != 0)
            lines[static_cast<std::size_t>(id % 30)] = "予算の件";
        add_meeting(id, "completed", "m", lines);
    }
    const std::string got = search("予算");
    std::size_t at = 0;
    for (std::int64_t id = 40; id >= 1; --id) {
        if (id % 3 == 0)
            continue;
        const std::string row = "{\"meeting\":" + std::to_string(id) +
                                R"(,"title":null,"hits":[{"source":{"kind":"line","position":)" +
                                std::to_string(id % 30);
        ASSERT_EQ(got.find(row, at), at) << got;
        at = got.find('\n', at) + 1;
    }
    EXPECT_EQ(at, got.size());
    failing_lines_ = {2};
    EXPECT_EQ(search("予算"), "error: 会議の保存先を扱えません: no such table: x2");
    // Of two failing reads, the one of the meeting earlier in the list.
    failing_lines_ = {2, 31};
    EXPECT_EQ(search("予算"), "error: 会議の保存先を扱えません: no such table: x31");
}

TEST_F(MeetingSearchTest, AStoreFailureInAnyMeetingFailsTheSearch) {
    add_meeting(1, "completed", "予算", {"予算"});
    add_meeting(2, "completed", "m", {"z"});
    failing_lines_ = {1};
    EXPECT_EQ(search("予算"), "error: 会議の保存先を扱えません: no such table: x1");
    failing_lines_.clear();
    // A minutes row whose body is no text fails as reading that meeting's minutes fails, unless an
    // earlier meeting of the list failed first.
    add_minutes(1, {});
    add_minutes(2, {});
    sql("UPDATE minutes SET body = 5 WHERE meeting_id = 1;");
    const auto unread = read_minutes(store_, 1);
    ASSERT_FALSE(unread);
    EXPECT_EQ(search("予算"), "error: " + unread.error().message());
    failing_lines_ = {2};
    EXPECT_EQ(search("予算"), "error: 会議の保存先を扱えません: no such table: x2");
    failing_lines_.clear();
    sql("DROP TABLE speaker_names;");
    EXPECT_TRUE(search("予算").starts_with("error: 会議の保存先を扱えません: ")) << search("予算");
}

// A thread that cannot start (the first, the second or the third) leaves the search to those that
// did, or to the calling thread alone; no meeting is lost, and a started thread is never left
// joinable.
TEST_F(MeetingSearchTest, AThreadThatCannotStartLeavesTheWorkToTheOthers) {
    // Four runs of meetings, enough for three threads.
    for (std::int64_t id = 1; id <= 100; ++id)
        add_meeting(id, "completed", "m", {"別の話", id % 2 == 0 ? "予算の件" : "別件"});
    const std::string want = search("予算");
    ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), 50) << want;
    for (std::size_t refused_from = 0; refused_from < 3; ++refused_from) {
        std::size_t starts = 0;
        const StartSearchThread start = [&](std::function<void()> body) {
            if (starts++ >= refused_from)
                throw std::system_error(
                    std::make_error_code(std::errc::resource_unavailable_try_again));
            return std::thread(std::move(body));
        };
        lines_read_.clear();
        // Three threads asked for whatever this machine's cores, so that each refusal is met.
        EXPECT_EQ(search("予算", start, 3), want) << refused_from;
        EXPECT_EQ(starts, std::min<std::size_t>(refused_from + 1, 3)) << refused_from;
        EXPECT_EQ(lines_read_.size(), 100u) << refused_from;
    }
}

// A thread of the search's own is started only for a run of meetings that the calling thread
// would otherwise search after the later ones: none for a list of one run, one fewer than the
// runs at most. The answer is the calling thread's alone.
TEST_F(MeetingSearchTest, ThreadsAreStartedOnlyForTheRunsBeforeTheLast) {
    constexpr std::size_t kRun = store::MeetingTextsSearch::kRunMeetings;
    const struct {
        std::size_t meetings;
        std::size_t started;
    } cases[] = {{1, 0}, {kRun, 0}, {kRun + 1, 1}, {2 * kRun + 1, 2}, {5 * kRun, 3}};
    std::size_t added = 0;
    for (const auto& c : cases) {
        for (; added < c.meetings; ++added) {
            const auto id = static_cast<std::int64_t>(added) + 1;
            add_meeting(id, "completed", "m", {"別の話", id % 3 == 0 ? "予算の件" : "別件"});
        }
        const std::string alone = search("予算", {}, 0);
        std::atomic<std::size_t> starts = 0;
        const StartSearchThread start = [&](std::function<void()> body) {
            ++starts;
            return std::thread(std::move(body));
        };
        EXPECT_EQ(search("予算", start, 3), alone) << c.meetings;
        EXPECT_EQ(starts, c.started) << c.meetings;
    }
}

// Lines written by another connection after the text index answered are searched as written, in
// the meetings the index named and in those it named no line of, whatever their runs' turn.
TEST_F(MeetingSearchTest, LinesWrittenAfterTheIndexAnsweredAreSearchedAsWritten) {
    for (std::int64_t id = 1; id <= 100; ++id)
        add_meeting(id, "completed", "m", {"別の話", id == 90 ? "予算の件" : "別件"});
    auto other = open_connection(db_path().string());
    ASSERT_TRUE(other);
    bool written = false;
    const std::string got = indexed_search("予算", [&](std::span<const CandidateLines>) {
        if (!std::exchange(written, true)) {
            EXPECT_TRUE(other->execute_batch(
                "UPDATE transcript_lines SET text = '予算は来週' WHERE meeting_id = 1;"
                "UPDATE transcript_lines SET text = '別件' WHERE meeting_id = 90;"
                "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
                "speaker, text) VALUES (90, 5, 9000, 9500, 'own', '予算は決まり');"));
        }
    });
    ASSERT_TRUE(written);
    EXPECT_EQ(got, search("予算"));
    EXPECT_NE(got.find(R"({"meeting":1,)"), std::string::npos) << got;
    EXPECT_NE(got.find(R"("position":2,"start_ms":9000)"), std::string::npos) << got;
}

// The candidates of a run are read about a statement's lines a read, not all in one read: while
// another program's lines are taken up, they are most of the run's lines, and one read of them
// held the file's read lock for all.
TEST_F(MeetingSearchTest, ARunsCandidatesAreReadInShortReads) {
    constexpr int kMeetings = 6;
    constexpr int kLines = 300;
    std::string batch = "BEGIN;";
    for (int id = 1; id <= kMeetings; ++id) {
        batch += fmt::format(
            "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
            "VALUES ({0}, 'm', {0}, 60, 'completed');",
            id);
        for (int p = 0; p < kLines; ++p)
            batch += fmt::format(
                "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
                "text) VALUES ({}, {}, {}, {}, 'own', '{}');",
                id, p, p * 1'000, p * 1'000 + 500, p % 97 == 5 ? "予算の件" : "別件");
    }
    sql(batch + "COMMIT;");
    std::vector<std::size_t> read;  // the candidates of each read
    std::vector<std::size_t> meetings_read;
    const std::string got = indexed_search("予算", [&](std::span<const CandidateLines> meetings) {
        std::size_t candidates = 0;
        for (const CandidateLines& meeting : meetings)
            candidates += meeting.candidates.size();
        read.push_back(candidates);
        meetings_read.push_back(meetings.size());
    });
    EXPECT_EQ(got, search("予算"));
    // Every line is pending, so every line is a candidate.
    EXPECT_EQ(std::accumulate(read.begin(), read.end(), std::size_t{0}),
              std::size_t{kMeetings * kLines});
    for (std::size_t r = 0; r < read.size(); ++r)
        EXPECT_TRUE(read[r] <= 1'024 || meetings_read[r] == 1) << read[r];
}

}  // namespace
}  // namespace sorvenda::app
