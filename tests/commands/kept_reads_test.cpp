// Seeded random writes through the command table and, in plain SQL, by another connection on the
// same file (lines deleted among them, so that positions have gaps), each followed by the reads
// that show it; every read must equal, byte for byte, the same read of a core opened fresh on the
// same database file, which has nothing kept. A failure names its seed; SORVENDA_KEPT_SEED runs one
// seed alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "commands/core_fixture_calls.h"
#include "meeting_core/dictionary/matcher.h"
#include "meeting_core/minutes/content.h"
#include "meeting_core/transcript/line.h"
#include "store/complete_meeting.h"
#include "store/dictionary_changes.h"
#include "store/dictionary_entries.h"
#include "store/minutes_rows.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace sorvenda::commands {
namespace {

using transcript::Speaker;

// Words in the forms a user may type them in: as written, in hiragana, in half-width katakana.
struct Word {
    std::string_view written;
    std::string_view hiragana;
    std::string_view half_width;
};
constexpr Word kWords[] = {
    {"ガイド", "がいど", "ｶﾞｲﾄﾞ"}, {"ノカ", "のか", "ﾉｶ"},       {"リリース", "りりーす", "ﾘﾘｰｽ"},
    {"テスト", "てすと", "ﾃｽﾄ"},   {"ガイト", "がいと", "ｶﾞｲﾄ"}, {"議事録", "議事録", "議事録"},
    {"予算", "予算", "予算"},      {"確認", "確認", "確認"},
};
constexpr int kWordCount = sizeof kWords / sizeof kWords[0];
constexpr int kLines = 6;

// The places the entry changes, by the matcher over every stored line, as the count answered
// before any index named the lines.
std::uint64_t places_over_every_line(const store::MeetingStore& db, std::int64_t id) {
    auto entries = store::read_dictionary_entries(db);
    auto texts = db.locked([](store::Connection& conn) {
        return store::from_db(conn.query<std::string>("SELECT text FROM transcript_lines",
                                                      [](store::Row& row) { return row.text(0); }));
    });
    EXPECT_TRUE(entries && texts);
    if (!entries || !texts)
        return 0;
    const dictionary::DictionaryMatcher matcher(*entries);
    std::uint64_t total = 0;
    for (const auto& text : *texts)
        total += dictionary::count_dictionary_hits(text, matcher, id);
    return total;
}

class KeptReadsTest : public testing::CommandCoreTest {
  protected:
    std::mt19937& rng() { return rng_; }
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    const Word& word() { return kWords[pick(kWordCount)]; }
    std::string phrase() {
        std::string out;
        for (int n = 1 + pick(3); n > 0; --n) {
            out += word().written;
            if (pick(3) == 0)
                out += std::to_string(pick(10));
        }
        return out;
    }

    // Completed meetings (some with minutes, online and imported), and a recorded and a failed
    // one whose lines are searched too.
    void seed_meetings() {
        for (std::int64_t id = 1; id <= 8; ++id) {
            const bool file = id % 3 == 0;
            sql(core_->store,
                fmt::format("INSERT INTO meetings (id, title, started_at, "
                            "duration_seconds, status, form) VALUES ({}, '{}', {}, "
                            "600, 'processing', '{}')",
                            id, phrase(), 1'700'000'000 + id * 100, file ? "file" : "online"));
            std::vector<transcript::TranscriptLine> lines;
            for (int p = 0; p < kLines; ++p) {
                const Speaker speaker = file ? Speaker::group(1 + p % 3)
                                             : (p % 2 == 0 ? Speaker::own() : Speaker::remote());
                lines.push_back({static_cast<std::uint64_t>(p) * 1000,
                                 static_cast<std::uint64_t>(p) * 1000 + 900, speaker, phrase(),
                                 std::nullopt});
            }
            std::optional<store::BuiltMinutes> built;
            if (id % 4 != 0) {
                built.emplace();
                built->content.agenda = {phrase()};
                built->content.decisions = {phrase(), phrase()};
                for (int t = 0; t < 3; ++t) {
                    std::optional<minutes::TaskOwner> who;
                    if (t == 0)
                        who = minutes::TaskOwner::of_speaker(lines[0].speaker);
                    else if (t == 1)
                        who = minutes::TaskOwner::of_text(std::string(word().written));
                    built->content.tasks.push_back(
                        {phrase(), who,
                         t == 2 ? std::optional<std::string>("金曜") : std::nullopt});
                }
                built->content.tasks.push_back(built->content.tasks[0]);
                built->created_at = 1'700'000'000;
                for (const auto& line : lines)
                    built->tidied.push_back(line.text);
            }
            auto done = store::complete_processing(core_->store, id, lines, built, 1'700'000'000);
            ASSERT_TRUE(done && *done);
        }
        sql(core_->store,
            fmt::format("INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
                        "VALUES (9, '{}', 1700002000, 60, 'recorded');"
                        "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
                        "VALUES (10, '{}', 1700002100, 60, 'failed');"
                        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
                        "speaker, text) VALUES (10, 0, 0, 900, 'own', '{}')",
                        phrase(), phrase(), phrase()));
    }

    // A meeting longer than any kept filter of letter runs (a one-hour recording has 900 lines),
    // its texts made of the words without the seed's numbers, so that the seeds' sequences stay
    // as they were.
    void seed_long_meeting() {
        constexpr std::int64_t kId = 11;
        constexpr int kLongLines = 300;
        sql(core_->store, fmt::format("INSERT INTO meetings (id, title, started_at, "
                                      "duration_seconds, status) VALUES ({}, '長い会議', "
                                      "1700003000, 3600, 'processing')",
                                      kId));
        std::vector<transcript::TranscriptLine> lines;
        for (int p = 0; p < kLongLines; ++p) {
            const Word& a = kWords[p % kWordCount];
            const Word& b = kWords[(p / kWordCount) % kWordCount];
            std::string text =
                fmt::format("{}{}{}", a.written, p, p % 5 == 0 ? b.half_width : b.hiragana);
            lines.push_back({static_cast<std::uint64_t>(p) * 4000,
                             static_cast<std::uint64_t>(p) * 4000 + 3900, Speaker::own(),
                             std::move(text), std::nullopt});
        }
        auto done =
            store::complete_processing(core_->store, kId, lines, std::nullopt, 1'700'003'000);
        ASSERT_TRUE(done && *done);
    }

    // A core on a copy of the file whose lines' text index is not built: its searches read every
    // line.
    std::shared_ptr<StateRegistry> every_line_states() {
        const auto copy = index_free_dir_.path() / store::kDatabaseFileName;
        std::filesystem::copy_file(data_dir() / store::kDatabaseFileName, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        auto conn = store::open_store(copy);
        EXPECT_TRUE(conn) << conn.error().message();
        if (!conn)
            return nullptr;
        auto unbuilt = conn->execute_batch("INSERT INTO line_text_build (next_meeting) VALUES (0)");
        EXPECT_TRUE(unbuilt) << unbuilt.error().message;
        auto states = std::make_shared<StateRegistry>();
        states->put(std::make_shared<app::CoreState>(
            data_dir(), store::MeetingStore(std::move(*conn)), core_->ports));
        return states;
    }

    // Texts of one, two and three letters and longer, in the forms a user may type them in.
    // Picked by a generator of their own, so that the writes of a seed stay what they were.
    std::vector<std::string> index_queries(const std::vector<std::string>& written) {
        const auto pick = [&](int n) {
            return std::uniform_int_distribution<int>(0, n - 1)(query_rng_);
        };
        const Word& w = kWords[pick(kWordCount)];
        const auto letters = [](std::string_view text, std::size_t n) {
            std::size_t end = 0;
            for (std::size_t k = 0; k < n && end < text.size(); ++k)
                base::decode_utf8_at(text, end);
            return std::string(text.substr(0, end));
        };
        std::vector<std::string> out = {letters(w.written, 1),
                                        letters(w.hiragana, 2),
                                        letters(w.half_width, 2),
                                        std::string(w.written),
                                        std::string(w.half_width),
                                        "ガイ",
                                        "ｶﾞ",
                                        "ﾞ"};
        if (!written.empty())
            out.push_back(letters(written.back(), 1 + static_cast<std::size_t>(pick(4))));
        return out;
    }

    // Every search answered from the index equals, byte for byte, the same search reading every
    // line.
    void compare_index_reads(const std::string& context, const std::vector<std::string>& queries) {
        const auto every_line = every_line_states();
        if (!every_line)
            return;
        for (const auto& query : queries) {
            const auto payload = nlohmann::json{{"query", query}}.dump(-1, ' ', false);
            const CallAnswer indexed = answer_on(states_, "search_meetings", payload);
            const CallAnswer read = answer_on(every_line, "search_meetings", payload);
            if (indexed.resolved != read.resolved || indexed.json_text() != read.json_text()) {
                // Long answers: shown from a little before where they part.
                const std::string a = indexed.json_text();
                const std::string b = read.json_text();
                std::size_t same = 0;
                while (same < a.size() && same < b.size() && a[same] == b[same])
                    ++same;
                const std::size_t from = same < 200 ? 0 : same - 200;
                ADD_FAILURE() << "seed " << seed_ << ", " << context << ": search_meetings "
                              << payload << " from byte " << from
                              << "\nindexed: " << a.substr(from, 1000)
                              << "\nevery line: " << b.substr(from, 1000);
                failed_ = true;
            }
        }
    }

    // The last dictionary change's answer against the matcher over every stored line, and against
    // the same count on a copy whose text index is not built, which reads every line itself.
    void compare_dictionary_count(const std::string& context, const store::MeetingStore& fresh) {
        const auto& saved = dictionary_answer_->contains("change") ? (*dictionary_answer_)["change"]
                                                                   : *dictionary_answer_;
        const auto id = saved["entry"]["id"].get<std::int64_t>();
        const auto answered = saved["replaced"].get<std::uint64_t>();
        const auto every_line = places_over_every_line(fresh, id);
        const auto unbuilt = every_line_states();
        if (!unbuilt)
            return;
        const auto read =
            store::measure_dictionary_change(unbuilt->get<app::CoreState>()->store, id, false);
        if (every_line != answered || !read || read->replaced != answered) {
            ADD_FAILURE() << "seed " << seed_ << ", " << context << ": the places counted "
                          << saved.dump() << "\nover every line: " << every_line
                          << "\nbefore the index is built: "
                          << (read ? std::to_string(read->replaced) : read.error().message());
            failed_ = true;
        }
    }

    CallAnswer answer_on(const std::shared_ptr<StateRegistry>& states, std::string_view command,
                         const std::string& payload) {
        auto call = testing::make_call(command, payload);
        EXPECT_TRUE(dispatch_command(CommandHost{states, tasks_}, std::move(call.call)));
        auto got = call.wait();
        EXPECT_TRUE(got) << command << " was not answered";
        return got.value_or(CallAnswer{});
    }

    // The reads that show what was written, each compared with a core that keeps nothing.
    void compare_reads(const std::string& context, std::int64_t meeting_id,
                       const std::vector<std::string>& queries) {
        auto conn = store::open_store(data_dir() / store::kDatabaseFileName);
        ASSERT_TRUE(conn) << conn.error().message();
        auto fresh_states = std::make_shared<StateRegistry>();
        fresh_states->put(std::make_shared<app::CoreState>(
            data_dir(), store::MeetingStore(std::move(*conn)), core_->ports));
        std::vector<std::pair<std::string, std::string>> reads = {
            {"list_meetings", "{}"},
            {"task_list", "{}"},
            {"list_dictionary", "{}"},
            // The meeting shown before first, whose view may be kept from before the write.
            {"get_transcript", fmt::format(R"({{"meetingId":{}}})", shown_)},
            {"get_transcript", fmt::format(R"({{"meetingId":{}}})", meeting_id)},
            {"get_minutes", fmt::format(R"({{"meetingId":{}}})", meeting_id)},
        };
        for (const auto& query : queries)
            reads.emplace_back("search_meetings",
                               nlohmann::json{{"query", query}}.dump(-1, ' ', false));
        // A saved line answers with the view after it; a refused one is answered by its text.
        if (line_answer_ && line_answer_->second.resolved) {
            const auto payload = fmt::format(R"({{"meetingId":{}}})", line_answer_->first);
            const CallAnswer fresh = answer_on(fresh_states, "get_transcript", payload);
            if (!fresh.resolved || line_answer_->second.json_text() != fresh.json_text()) {
                ADD_FAILURE() << "seed " << seed_ << ", " << context << ": the line's answer "
                              << payload
                              << "\nkept:  " << line_answer_->second.json_text().substr(0, 2000)
                              << "\nfresh: " << fresh.json_text().substr(0, 2000);
                failed_ = true;
            }
        }
        line_answer_.reset();
        // A dictionary change's count of places, against the count over every line.
        if (dictionary_answer_)
            compare_dictionary_count(context, fresh_states->get<app::CoreState>()->store);
        dictionary_answer_.reset();
        shown_ = meeting_id;
        for (const auto& [command, payload] : reads) {
            const CallAnswer kept = answer_on(states_, command, payload);
            const CallAnswer fresh = answer_on(fresh_states, command, payload);
            if (kept.resolved != fresh.resolved || kept.json_text() != fresh.json_text()) {
                ADD_FAILURE() << "seed " << seed_ << ", " << context << ": " << command << " "
                              << payload << "\nkept:  " << kept.json_text().substr(0, 2000)
                              << "\nfresh: " << fresh.json_text().substr(0, 2000);
                failed_ = true;
            }
        }
    }

    nlohmann::json read_json(std::string_view command, const std::string& payload) {
        const CallAnswer got = answer_on(states_, command, payload);
        auto parsed = nlohmann::json::parse(got.json_text(), nullptr, false);
        return got.resolved && !parsed.is_discarded() ? parsed : nlohmann::json();
    }

    // One of the ToDo list's items and its meeting, as the page would target it.
    std::optional<std::pair<std::int64_t, nlohmann::json>> some_task() {
        const auto list = read_json("task_list", "{}");
        if (!list.is_object() || list["all"].empty())
            return std::nullopt;
        const auto& group = list["all"][pick(static_cast<int>(list["all"].size()))];
        const auto& item = group["tasks"][pick(static_cast<int>(group["tasks"].size()))];
        return std::pair(group["meeting"]["id"].get<std::int64_t>(), item);
    }

    // Runs `batch` on a connection of its own on the same file, as another program would.
    void sql_beside(const std::string& batch) {
        auto other = store::open_store(data_dir() / store::kDatabaseFileName);
        ASSERT_TRUE(other) << other.error().message();
        auto done = other->execute_batch(batch);
        ASSERT_TRUE(done) << done.error().message << "\n" << batch;
    }

    // The stored positions of a meeting's lines, in order.
    std::vector<std::int64_t> stored_positions(std::int64_t meeting_id) {
        auto conn = store::open_store(data_dir() / store::kDatabaseFileName);
        EXPECT_TRUE(conn) << conn.error().message();
        if (!conn)
            return {};
        auto rows = conn->query<std::int64_t>(
            "SELECT position FROM transcript_lines WHERE meeting_id = ?1 ORDER BY position",
            [](store::Row& row) { return row.int64(0); }, meeting_id);
        EXPECT_TRUE(rows) << rows.error().message;
        return rows.value_or(std::vector<std::int64_t>{});
    }

    // A write by another connection in plain SQL: a line inserted (into a gap or after the
    // last), changed or deleted, a meeting renamed or deleted whole.
    std::string write_beside(std::int64_t meeting_id, const std::string& text) {
        const auto positions = stored_positions(meeting_id);
        const auto quoted = fmt::format("'{}'", text);
        std::string batch;
        switch (pick(6)) {
            case 0:
            case 1: {
                // The first free position, which is a gap when there is one.
                std::int64_t free = 0;
                while (std::find(positions.begin(), positions.end(), free) != positions.end())
                    ++free;
                batch = fmt::format(
                    "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
                    "speaker, text) VALUES ({0}, {1}, {1}000, {1}900, '{2}', {3})",
                    meeting_id, free, speaker_of(meeting_id, static_cast<int>(free)), quoted);
                break;
            }
            case 2:
                if (positions.empty())
                    return "beside: no line to change";
                batch = fmt::format(
                    "UPDATE transcript_lines SET text = {} WHERE meeting_id = {} AND position = {}",
                    quoted, meeting_id, positions[pick(static_cast<int>(positions.size()))]);
                break;
            case 3:
                return delete_line(meeting_id);
            case 4:
                batch =
                    fmt::format("UPDATE meetings SET title = {} WHERE id = {}", quoted, meeting_id);
                break;
            default:
                if (pick(3) != 0)
                    return delete_line(meeting_id);
                batch = "BEGIN;";
                for (const char* table :
                     {"transcript_lines", "stage_segments", "stage_voice_spans", "speaker_names",
                      "minutes", "exported_files", "auto_save_failures", "speaker_merges",
                      "bookmarks", "done"})
                    batch +=
                        fmt::format("DELETE FROM {} WHERE meeting_id = {};", table, meeting_id);
                batch += fmt::format("DELETE FROM meetings WHERE id = {}; COMMIT", meeting_id);
        }
        sql_beside(batch);
        return "beside: " + batch;
    }

    // One line deleted by another connection, which leaves a gap in the positions unless it
    // was the last.
    std::string delete_line(std::int64_t meeting_id) {
        const auto positions = stored_positions(meeting_id);
        if (positions.empty())
            return "beside: no line to delete";
        const auto batch =
            fmt::format("DELETE FROM transcript_lines WHERE meeting_id = {} AND position = {}",
                        meeting_id, positions[pick(static_cast<int>(positions.size()))]);
        sql_beside(batch);
        return "beside: " + batch;
    }

    // An edit or a restore of a stored line after the meeting's first gap (any line when it
    // has none), through the command table.
    std::string edit_after_gap(std::int64_t meeting_id, const std::string& text) {
        const auto positions = stored_positions(meeting_id);
        if (positions.empty())
            return "no line to edit";
        std::size_t first = 0;
        while (first < positions.size() && positions[first] == static_cast<std::int64_t>(first))
            ++first;
        if (first == positions.size())
            first = 0;
        const auto position = positions[first + pick(static_cast<int>(positions.size() - first))];
        const bool restore = pick(3) == 0;
        return write_line(meeting_id, position, restore ? std::nullopt : std::optional(text));
    }

    // A line's edit to `text`, or without one its restore, whose answer is compared next.
    std::string write_line(std::int64_t meeting_id, std::int64_t position,
                           const std::optional<std::string>& text) {
        nlohmann::json payload = {{"meetingId", meeting_id}, {"position", position}};
        if (text)
            payload["text"] = *text;
        const auto body = payload.dump(-1, ' ', false);
        const auto command = text ? "edit_transcript_line" : "restore_transcript_line";
        line_answer_.emplace(meeting_id, answer_on(states_, command, body));
        return fmt::format("{} {}", command, body);
    }

    static std::string speaker_of(std::int64_t meeting_id, int n) {
        if (meeting_id % 3 == 0)
            return fmt::format("group:{}", 1 + n % 3);
        return n % 2 == 0 ? "own" : "remote";
    }

    // One random write the page can make; answers its description, the meeting it touched and
    // the texts it wrote.
    std::string write(std::int64_t& meeting_id, std::vector<std::string>& written) {
        // Half of the writes in the meeting the page shows, as the page makes them there.
        meeting_id = pick(2) == 0 ? shown_ : 1 + pick(10);
        const auto m = meeting_id;
        const auto text = phrase();
        written.push_back(text);
        const auto call = [&](std::string_view command, const nlohmann::json& payload) {
            const auto body = payload.dump(-1, ' ', false);
            const CallAnswer got = answer_on(states_, command, body);
            if (got.resolved && (command.ends_with("dictionary_entry") ||
                                 command == "set_dictionary_entry_enabled" ||
                                 command == "register_dictionary_pair")) {
                auto answer = nlohmann::json::parse(got.json_text(), nullptr, false);
                if (answer.is_object())
                    dictionary_answer_ = std::move(answer);
            }
            return fmt::format("{} {}", command, body);
        };
        switch (pick(24)) {
            case 19:
            case 20:
                return write_beside(m, text);
            case 21:
                return delete_line(m);
            case 22:
            case 23:
                return edit_after_gap(m, text);
            case 0:
                return call("rename_meeting", {{"meetingId", m}, {"title", text}});
            case 1:
            case 2:
            case 3: {
                const bool restore = pick(3) == 0;
                return write_line(m, pick(kLines), restore ? std::nullopt : std::optional(text));
            }
            case 4:
                return call(
                    "set_speaker_name",
                    {{"meetingId", m}, {"speaker", speaker_of(m, pick(3))}, {"name", text}});
            case 5:
                return call("merge_speakers", {{"meetingId", m},
                                               {"from", speaker_of(m, 1 + pick(2))},
                                               {"into", speaker_of(m, 0)}});
            case 6:
                return call("unmerge_speakers", {{"meetingId", m}});
            case 7: {
                const auto page = read_json("get_minutes", nlohmann::json{{"meetingId", m}}.dump());
                if (!page.is_object() || !page["edit"].is_object())
                    return "get_minutes (no edit)";
                nlohmann::json tasks = nlohmann::json::array();
                for (const auto& task : page["edit"]["tasks"])
                    tasks.push_back({{"origin", task.value("origin", nlohmann::json())},
                                     {"what", pick(3) == 0 ? nlohmann::json(text) : task["what"]},
                                     {"who", task.value("who", nlohmann::json())},
                                     {"due", task.value("due", nlohmann::json())}});
                if (pick(2) == 0)
                    tasks.push_back({{"origin", nullptr},
                                     {"what", phrase()},
                                     {"who", nullptr},
                                     {"due", nullptr}});
                return call("edit_minutes", {{"meetingId", m},
                                             {"edit",
                                              {{"agenda", {text}},
                                               {"decisions", {phrase()}},
                                               {"next", nlohmann::json::array()},
                                               {"named", nlohmann::json::array()},
                                               {"tasks", tasks}}},
                                             {"revision", page["edit"]["revision"]}});
            }
            case 8:
                return call("keep_minutes_as_is", {{"meetingId", m}});
            case 9:
            case 10:
            case 11: {
                const auto task = some_task();
                if (!task)
                    return "task_list (empty)";
                meeting_id = task->first;
                const auto& item = task->second;
                const nlohmann::json target = {{"what", item["what"]},
                                               {"owner", item["owner"]},
                                               {"due", item["due"]},
                                               {"nth", item["nth"]}};
                const int kind = pick(3);
                if (kind == 0)
                    return call("set_task_done", {{"meetingId", meeting_id},
                                                  {"what", item["what"]},
                                                  {"done", !item["done"].get<bool>()}});
                if (kind == 1)
                    return call("edit_task", {{"meetingId", meeting_id},
                                              {"target", target},
                                              {"change",
                                               {{"what", text},
                                                {"who", pick(2) == 0 ? item["owner"] : nullptr},
                                                {"due", item["due"]}}}});
                return call("delete_task", {{"meetingId", meeting_id}, {"target", target}});
            }
            case 12:
            case 13: {
                const Word& correct = word();
                return call("add_dictionary_entry",
                            {{"input",
                              {{"correct", correct.written},
                               {"variants", {std::string(word().hiragana) + "ー"}}}}});
            }
            case 14: {
                const auto entries = read_json("list_dictionary", "{}");
                const auto* list = entries.is_object() && entries.contains("entries")
                                       ? &entries["entries"]
                                       : (entries.is_array() ? &entries : nullptr);
                if (list == nullptr || list->empty())
                    return "list_dictionary (empty)";
                const auto& entry = (*list)[pick(static_cast<int>(list->size()))];
                const auto id = entry["id"];
                switch (pick(4)) {
                    case 0:
                        return call("edit_dictionary_entry",
                                    {{"id", id},
                                     {"input",
                                      {{"correct", word().written},
                                       {"variants", {std::string(word().hiragana)}}}}});
                    case 1:
                        return call("set_dictionary_entry_enabled",
                                    {{"id", id}, {"enabled", pick(2) == 0}});
                    case 2:
                        return call("delete_dictionary_entry", {{"id", id}});
                    default:
                        return call("delete_dictionary_entries", {{"ids", {id}}});
                }
            }
            case 15: {
                const int before = pick(kWordCount);
                const int after = (before + 1 + pick(kWordCount - 1)) % kWordCount;
                return call("register_dictionary_pair",
                            {{"meetingId", m},
                             {"before", std::string(kWords[before].written)},
                             {"after", std::string(kWords[after].written)}});
            }
            case 16:
                return call("schedule_processing", {{"meetingId", 9},
                                                    {"time", pick(2) == 0 ? "23:30" : "06:15"},
                                                    {"people", nullptr}});
            case 17:
                return call("cancel_schedule", {{"meetingId", 9}});
            default:
                // Deleting is rare, so that most of the run has meetings to change.
                if (pick(4) != 0)
                    return call("rename_meeting", {{"meetingId", m}, {"title", text}});
                return call("delete_meeting", {{"meetingId", m}});
        }
    }

    // Queries from what was written: a piece of it, and words in their other forms.
    std::vector<std::string> queries_for(const std::vector<std::string>& written) {
        std::vector<std::string> out;
        const Word& w = word();
        out.emplace_back(w.written);
        out.emplace_back(pick(2) == 0 ? w.hiragana : w.half_width);
        if (!written.empty() && !written.back().empty()) {
            // The first word of what was written, as typed.
            for (const Word& known : kWords) {
                if (written.back().starts_with(known.written)) {
                    out.emplace_back(known.half_width);
                    break;
                }
            }
        }
        return out;
    }

    void run_seed(std::uint32_t seed, int writes) {
        seed_ = seed;
        rng_.seed(seed);
        query_rng_.seed(seed);
        seed_meetings();
        seed_long_meeting();
        if (HasFatalFailure())
            return;
        compare_reads("before any write", 1, {"ガイド", "のか"});
        compare_index_reads("before any write", index_queries({}));
        std::vector<std::string> written;
        for (int n = 0; n < writes && !failed_; ++n) {
            std::int64_t meeting_id = 0;
            const auto what = write(meeting_id, written);
            compare_reads(fmt::format("after write {}: {}", n, what), meeting_id,
                          queries_for(written));
            compare_index_reads(fmt::format("after write {}: {}", n, what), index_queries(written));
        }
    }

    std::mt19937 rng_;
    std::mt19937 query_rng_;
    std::uint32_t seed_ = 0;
    sorvenda::testing::TempDir index_free_dir_;
    std::int64_t shown_ = 1;  // the meeting whose transcript was read last
    std::optional<std::pair<std::int64_t, CallAnswer>> line_answer_;
    std::optional<nlohmann::json> dictionary_answer_;
    bool failed_ = false;
};

std::uint32_t chosen_seed(std::uint32_t otherwise) {
    const char* given = std::getenv("SORVENDA_KEPT_SEED");
    return given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                            : otherwise;
}

// Each test seeds its own store: a seed's sequence starts from the same meetings.
TEST_F(KeptReadsTest, ReadsAfterRandomWritesEqualAFreshStore_Seed1) {
    run_seed(chosen_seed(1), 120);
}

TEST_F(KeptReadsTest, ReadsAfterRandomWritesEqualAFreshStore_SeedOfTheDay) {
    run_seed(chosen_seed(static_cast<std::uint32_t>(std::random_device{}())), 120);
}

}  // namespace
}  // namespace sorvenda::commands
