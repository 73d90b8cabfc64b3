// Seeded random writes through the command table and, in plain SQL, by another connection on the
// same file (lines deleted among them, so that positions have gaps), each followed by the reads
// that show it; every read must equal, byte for byte, the same read of a core opened fresh on the
// same database file, which has nothing kept. A failure names its seed; SORVENDA_KEPT_SEED runs one
// seed alone.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/start_core.h"
#include "base/unicode.h"
#include "commands/core_fixture_calls.h"
#include "meeting_core/dictionary/matcher.h"
#include "meeting_core/minutes/content.h"
#include "meeting_core/search/search.h"
#include "meeting_core/transcript/line.h"
#include "processing/job_runner.h"
#include "store/complete_meeting.h"
#include "store/dictionary_changes.h"
#include "store/dictionary_entries.h"
#include "store/minutes_rows.h"
#include "store/store.h"
#include "store/text_index.h"
#include "store/text_index_repair.h"
#include "store/text_tokenizer.h"
#include "store/transcript_lines.h"
#include "testing/limits.h"
#include "testing/other_sqlite.h"
#include "testing/temp_dir.h"
#include "testing/wait.h"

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

// A connection of plain SQLite on the store's file, without any of the program's code: another
// program (a sync tool, a schema tool, a user's shell).
class OtherProgram {
  public:
    explicit OtherProgram(const std::filesystem::path& path) {
        EXPECT_EQ(sorvenda::testing::open_other_sqlite(path, &db_, SQLITE_OPEN_READWRITE),
                  SQLITE_OK);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;
    ~OtherProgram() { sqlite3_close_v2(db_); }

    // SQLite's message when `batch` fails, empty when it ran.
    std::string run(const std::string& batch) {
        char* message = nullptr;
        const int rc = sqlite3_exec(db_, batch.c_str(), nullptr, nullptr, &message);
        std::string out = rc == SQLITE_OK ? "" : (message != nullptr ? message : "failed");
        sqlite3_free(message);
        if (!sqlite3_get_autocommit(db_))
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return out;
    }
    // The file's write lock taken, and held until this program goes.
    void hold() {
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The rows of `query`, each column as text.
    std::vector<std::vector<std::string>> rows(const std::string& query) {
        std::vector<std::vector<std::string>> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, query.c_str(), -1, &stmt, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db_) << " in " << query;
        while (stmt != nullptr && sqlite3_step(stmt) == SQLITE_ROW) {
            auto& row = out.emplace_back();
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                row.emplace_back(
                    text != nullptr
                        ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)))
                        : std::string());
            }
        }
        sqlite3_finalize(stmt);
        return out;
    }

  private:
    sqlite3* db_ = nullptr;
};

// The objects of the lines' text index, found by the prefix of their names and not by the names
// of the tables it has now: the virtual tables, the tables that store them (named after one), the
// other tables (pending keys, the build's state) and the triggers.
struct IndexObjects {
    std::vector<std::string> virtual_tables;
    std::vector<std::string> storage;
    std::vector<std::string> others;
    std::vector<std::string> triggers;
};
IndexObjects index_objects(OtherProgram& other) {
    IndexObjects out;
    const auto rows = other.rows(
        "SELECT type, name, coalesce(sql, '') FROM sqlite_schema WHERE name LIKE "
        "'line\\_text\\_%' ESCAPE '\\' AND type IN ('table', 'trigger') ORDER BY name");
    for (const auto& row : rows) {
        if (row[0] == "trigger")
            out.triggers.push_back(row[1]);
        else if (row[2].starts_with("CREATE VIRTUAL TABLE"))
            out.virtual_tables.push_back(row[1]);
    }
    for (const auto& row : rows) {
        if (row[0] != "table" || row[2].starts_with("CREATE VIRTUAL TABLE"))
            continue;
        const bool stores = std::ranges::any_of(
            out.virtual_tables, [&](const std::string& v) { return row[1].starts_with(v + "_"); });
        (stores ? out.storage : out.others).push_back(row[1]);
    }
    return out;
}

// The file at `path` without the lines' text index, as plain SQLite leaves it: the virtual
// tables go by their schema rows (dropping one needs the program's tokenizer), the tables and
// triggers by DROP. Opened by the program again, the file is one made before the index.
void remove_text_index(const std::filesystem::path& path) {
    {
        OtherProgram other(path);
        const auto removed = other.run(
            "PRAGMA writable_schema = ON;"
            "DELETE FROM sqlite_schema WHERE name LIKE 'line\\_text\\_%' ESCAPE '\\' AND "
            "sql LIKE 'CREATE VIRTUAL TABLE%';"
            "PRAGMA writable_schema = OFF;");
        EXPECT_EQ(removed, "");
    }
    OtherProgram other(path);
    const IndexObjects objects = index_objects(other);
    std::string batch;
    for (const auto& name : objects.triggers)
        batch += fmt::format("DROP TRIGGER \"{}\";", name);
    for (const auto* tables : {&objects.storage, &objects.others})
        for (const auto& name : *tables)
            batch += fmt::format("DROP TABLE \"{}\";", name);
    if (other.run(batch).empty())
        return;
    // A table whose pages cannot be freed is forgotten by its schema row, its pages left.
    EXPECT_EQ(other.run("PRAGMA writable_schema = ON;"
                        "DELETE FROM sqlite_schema WHERE name LIKE 'line\\_text\\_%' ESCAPE '\\';"
                        "PRAGMA writable_schema = OFF;"),
              "");
}

// A text of any bytes as an SQL literal.
std::string sql_text(std::string_view bytes) {
    std::string out = "CAST(X'";
    for (const unsigned char c : bytes)
        out += fmt::format("{:02x}", c);
    return out + "' AS TEXT)";
}

// Texts that reach every kind of token the index holds: a letter ending a line alone, a line's
// last pair, lines of one and of two letters, letters that fold with their neighbours, and byte
// sequences that are no UTF-8. Most of their last letters and last pairs stand in no other of
// them, so that a query of one has a line's ending alone to answer it.
const std::vector<std::string> kTokenTexts = {
    "予算確認ぞ",
    "ぬ",
    "ゐゑ",
    "ｶﾞｲﾄﾞ",
    "議事録ABC",
    "テスト2",
    "\"引用\"です",
    "ﾞ",
    "ﾊﾟﾋﾟ",
    "x",
    "ヴぉ",
    "Ｑｕｉｚ",
    std::string("りす\xff\xfe"),
    std::string("\xe3\x81"
                "了解"),
    std::string("むめ\xed\xa0\x80"),
    std::string("\xc0\xaf"
                "よ"),
    std::string("\x80"),
};

// A letter, a NUL and the same letter ending a line; a NUL alone and ending a line.
const std::vector<std::string> kNulTexts = {
    std::string("はい。\0はい。", 19),
    std::string("あ\0aあ", 8),
    std::string("の\0の", 7),
    std::string("a\0a", 3),
    std::string("\0", 1),
    std::string("確認\0", 7),
};

// A damage another program does to the index, named, as SQL; `program` when it needs the
// program's own tokenizer (a copy of the program, or a tool built with its code).
struct Damage {
    std::string name;
    // Tried in turn, until one runs.
    std::vector<std::string> batches;
    bool program = false;
    // Raises no error in the index's reads or writes: only the background's look after another
    // program's commit sees it, so the answers are held once it has been repaired.
    bool silent = false;
    // Run first, each taken up by the index before the next: what the damage builds on.
    std::vector<std::string> before = {};
    // Done while the program is stopped, to be found by the next start.
    bool stopped = false;
    // A table whose b-tree root page is overwritten in the file, beside the batches.
    std::string page_of = {};
    // Another program holds the file's write lock through the first search after the damage:
    // no repair can begin until it has been answered.
    bool held = false;
};

std::uint32_t chosen_seed(std::uint32_t otherwise) {
    const char* given = std::getenv("SORVENDA_KEPT_SEED");
    return given != nullptr ? static_cast<std::uint32_t>(std::strtoul(given, nullptr, 10))
                            : otherwise;
}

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

    // A core on a copy of the file without the lines' text index, which is not built there: its
    // searches read every line.
    std::shared_ptr<StateRegistry> every_line_states() {
        const auto copy = index_free_dir_.path() / store::kDatabaseFileName;
        std::filesystem::copy_file(data_dir() / store::kDatabaseFileName, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        remove_text_index(copy);
        auto conn = store::open_store(copy);
        EXPECT_TRUE(conn) << conn.error().message();
        if (!conn)
            return nullptr;
        auto ready = store::text_index_ready(*conn);
        // A file without lines has nothing to read: its index is built at once.
        EXPECT_TRUE(ready && (!*ready || stored_texts().empty()))
            << "the copy's index answers: it would not read every line";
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
        // A stored line's ending: its last letter and its last pair, as folded and as stored.
        const auto texts = stored_texts();
        if (!texts.empty()) {
            const auto& text =
                texts[static_cast<std::size_t>(pick(static_cast<int>(texts.size())))];
            for (const auto& ending : endings(text))
                out.push_back(ending);
        }
        return out;
    }

    // Every stored line's text, in key order.
    std::vector<std::string> stored_texts() {
        OtherProgram other(data_dir() / store::kDatabaseFileName);
        std::vector<std::string> out;
        for (auto& row :
             other.rows("SELECT text FROM transcript_lines ORDER BY meeting_id, position"))
            out.push_back(std::move(row[0]));
        return out;
    }

    // Queries of a text's last letter and last pair, as the search folds it and as it is stored
    // (one code point each, an undecodable byte read as the replacement letter).
    static std::vector<std::string> endings(std::string_view text) {
        std::vector<std::string> out;
        const auto add = [&](std::u32string_view points) {
            for (const std::size_t n : {1, 2}) {
                if (points.size() < n)
                    continue;
                std::string query;
                for (const char32_t c : points.substr(points.size() - n))
                    base::append_utf8(query, c);
                out.push_back(std::move(query));
            }
        };
        add(search::normalise_for_search(text).points);
        std::u32string raw;
        for (std::size_t at = 0; at < text.size();)
            raw += base::decode_utf8_at(text, at);
        add(raw);
        // A stored ending that folds as the folded one asks the same.
        std::vector<std::u32string> asked;
        std::erase_if(out, [&](const std::string& query) {
            auto folded = search::normalise_for_search(query).points;
            if (std::ranges::find(asked, folded) != asked.end())
                return true;
            asked.push_back(std::move(folded));
            return false;
        });
        return out;
    }

    // Every search answered from the index equals, byte for byte, the same search reading every
    // line.
    void compare_index_reads(const std::string& context, const std::vector<std::string>& queries) {
        const auto every_line = every_line_states();
        if (!every_line)
            return;
        int parted = 0;
        for (const auto& query : queries) {
            const auto payload = nlohmann::json{{"query", query}}.dump(-1, ' ', false);
            const CallAnswer indexed = answer_on(states_, "search_meetings", payload);
            const CallAnswer read = answer_on(every_line, "search_meetings", payload);
            if (indexed.resolved != read.resolved || indexed.json_text() != read.json_text() ||
                (strict_ && !indexed.resolved)) {
                // A few are enough to tell the fault.
                if (++parted > 3)
                    break;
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

    // Where a check must hold even of a damaged store: every search and every write answers.
    bool strict_ = false;
    std::set<std::u32string> variants_;  // of the entries the own writes added

    // A completed meeting of `texts` written by the recognition program's completion, in one
    // write; the meeting's id.
    std::int64_t complete_meeting(const std::vector<std::string>& texts) {
        const std::int64_t id = next_meeting_id();
        sql(core_->store, fmt::format("INSERT INTO meetings (id, title, started_at, "
                                      "duration_seconds, status) VALUES ({}, '会議{}', {}, 600, "
                                      "'processing')",
                                      id, id, 1'700'000'000 + id * 100));
        std::vector<transcript::TranscriptLine> lines;
        for (std::size_t p = 0; p < texts.size(); ++p)
            lines.push_back({p * 1000, p * 1000 + 900, Speaker::own(), texts[p], std::nullopt});
        auto done = store::complete_processing(core_->store, id, lines, std::nullopt,
                                               1'700'000'000 + id * 100);
        if (!done || !*done) {
            ADD_FAILURE() << "seed " << seed_ << ": the completion of meeting " << id
                          << " was refused: " << (done ? "not processing" : done.error().message());
            failed_ = true;
        }
        return id;
    }

    // A completed meeting whose `texts` another program wrote in one transaction, each at
    // `positions` (any SQL values: gaps, fractions, texts), the rest from 100 on.
    std::int64_t meeting_beside(const std::vector<std::string>& texts,
                                const std::vector<std::string>& positions) {
        const std::int64_t id = next_meeting_id();
        std::string batch = fmt::format(
            "BEGIN; INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES "
            "({}, '同期{}', {}, 600, 'completed');",
            id, id, 1'700'000'000 + id * 100);
        for (std::size_t p = 0; p < texts.size(); ++p)
            batch += fmt::format(
                "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
                "text) VALUES ({}, {}, {}, {}, 'own', {});",
                id, p < positions.size() ? positions[p] : std::to_string(100 + p), p * 1000,
                p * 1000 + 900, sql_text(texts[p]));
        other_writes(batch + "COMMIT;");
        return id;
    }

    std::int64_t next_meeting_id() {
        OtherProgram other(data_dir() / store::kDatabaseFileName);
        const auto rows = other.rows("SELECT coalesce(max(id), 0) + 1 FROM meetings");
        return rows.empty() ? 1 : std::stoll(rows[0][0]);
    }

    // `batch` by another program, which must be able to write it.
    void other_writes(const std::string& batch) {
        OtherProgram other(data_dir() / store::kDatabaseFileName);
        const auto refused = other.run(batch);
        EXPECT_EQ(refused, "") << batch;
        if (!refused.empty())
            failed_ = true;
    }

    // Every query the stored lines' tokens answer: each line's last letter and last pair, its
    // first letter and pair, its whole text when short, as folded and as stored; and texts
    // with a NUL.
    std::vector<std::string> token_queries() {
        std::vector<std::string> out = {"a",
                                        "ab",
                                        "の",
                                        "はい",
                                        "議事録",
                                        "議事",
                                        "検討",
                                        "決定",
                                        "合意",
                                        "合意の",
                                        std::string("a\0a", 3),
                                        std::string("の\0の", 7),
                                        "ﾞ",
                                        "ｶﾞ"};
        for (const auto& text : stored_texts()) {
            for (auto& ending : endings(text))
                out.push_back(std::move(ending));
            const auto points = search::normalise_for_search(text).points;
            for (std::size_t n = 1; n <= std::min<std::size_t>(points.size(), 3); ++n) {
                std::string query;
                for (const char32_t c : points.substr(0, n))
                    base::append_utf8(query, c);
                out.push_back(std::move(query));
            }
            if (base::is_valid_utf8(text) && text.size() <= 24)
                out.push_back(text);
        }
        std::ranges::sort(out);
        out.erase(std::ranges::unique(out).begin(), out.end());
        return out;
    }

    // A few of `all`, and the endings of what was written last.
    std::vector<std::string> some_queries(const std::vector<std::string>& all,
                                          const std::string& written) {
        auto out = endings(written);
        for (int k = 0; k < 6 && !all.empty(); ++k)
            out.push_back(
                all[std::uniform_int_distribution<std::size_t>(0, all.size() - 1)(query_rng_)]);
        return out;
    }

    // The stored lines the page can edit: those of completed meetings, keyed by integers.
    std::vector<std::pair<std::int64_t, std::int64_t>> editable_lines() {
        OtherProgram other(data_dir() / store::kDatabaseFileName);
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        for (const auto& row : other.rows(
                 "SELECT l.meeting_id, l.position FROM transcript_lines l JOIN meetings m ON "
                 "m.id = l.meeting_id WHERE m.status = 'completed' AND typeof(l.position) = "
                 "'integer' AND l.position >= 0 ORDER BY 1, 2"))
            out.emplace_back(std::stoll(row[0]), std::stoll(row[1]));
        return out;
    }

    // `got` must be an answer, not a refusal.
    void expect_answered(const CallAnswer& got, const std::string& what) {
        if (!got.resolved) {
            ADD_FAILURE() << "seed " << seed_ << ": " << what
                          << " was refused: " << got.json_text().substr(0, 500);
            failed_ = true;
        }
    }

    // One of the program's own writes that touch lines, from `texts` (NUL texts too when
    // `nul`): a line's edit or restore, a meeting's completion or delete, a dictionary entry.
    // Each must be answered; answers what it wrote.
    std::string own_write(bool nul, std::string& text, std::string& what) {
        const auto& pool = nul && pick(2) == 0 ? kNulTexts : kTokenTexts;
        text = pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))];
        // The page sends UTF-8: a text that is none comes only from the recognition program.
        const bool page_text = base::is_valid_utf8(text);
        const auto lines = editable_lines();
        const auto line =
            lines.empty() ? std::pair<std::int64_t, std::int64_t>{0, 0}
                          : lines[static_cast<std::size_t>(pick(static_cast<int>(lines.size())))];
        const auto call = [&](std::string_view command, const nlohmann::json& payload) {
            what = fmt::format("{} {}", command, payload.dump(-1, ' ', true));
            const CallAnswer got = answer_on(states_, command, payload.dump(-1, ' ', false));
            expect_answered(got, what);
            // A dictionary entry's count of places, against the count over every line.
            if (got.resolved && command == "add_dictionary_entry") {
                dictionary_answer_ = nlohmann::json::parse(got.json_text(), nullptr, false);
                if (dictionary_answer_->is_object())
                    compare_dictionary_count(what, core_->store);
                dictionary_answer_.reset();
            }
            return what;
        };
        switch (lines.empty() ? 0 : pick(7)) {
            case 0:
            case 1: {
                std::vector<std::string> texts = {text};
                for (int n = pick(4); n > 0; --n)
                    texts.push_back(
                        pool[static_cast<std::size_t>(pick(static_cast<int>(pool.size())))]);
                what = fmt::format("completion of {} lines", texts.size());
                complete_meeting(texts);
                return what;
            }
            case 2:
            case 3:
                if (page_text)
                    return call(
                        "edit_transcript_line",
                        {{"meetingId", line.first}, {"position", line.second}, {"text", text}});
                [[fallthrough]];
            case 4:
                text.clear();
                return call("restore_transcript_line",
                            {{"meetingId", line.first}, {"position", line.second}});
            case 5:
                // While a few meetings are left to write to.
                if (lines.size() > 3 * kTokenTexts.size()) {
                    text.clear();
                    return call("delete_meeting", {{"meetingId", line.first}});
                }
                [[fallthrough]];
            default: {
                // A stored line's ending, which no entry holds yet; else one of its own.
                const Word& correct = word();
                const auto texts = stored_texts();
                const auto& line_text =
                    texts[static_cast<std::size_t>(pick(static_cast<int>(texts.size())))];
                const auto ends = base::is_valid_utf8(line_text) ? endings(line_text)
                                                                 : std::vector<std::string>{};
                text = ends.empty()
                           ? ""
                           : ends[static_cast<std::size_t>(pick(static_cast<int>(ends.size())))];
                if (text.empty() || text.find('\0') != std::string::npos ||
                    !variants_.insert(search::normalise_for_search(text).points).second ||
                    search::normalise_for_search(text).points ==
                        search::normalise_for_search(correct.written).points)
                    text = fmt::format("{}ー{}", word().hiragana, variants_.size());
                return call("add_dictionary_entry",
                            {{"input", {{"correct", correct.written}, {"variants", {text}}}}});
            }
        }
    }

    // `writes` of the program's own, each answered and followed by searches that must equal
    // reading every line; then every token's query.
    void own_writes(const std::string& context, int writes, bool nul) {
        const auto all = token_queries();
        for (int n = 0; n < writes && !failed_; ++n) {
            std::string text;
            std::string what;
            own_write(nul, text, what);
            compare_index_reads(fmt::format("{}, own write {}: {}", context, n, what),
                                some_queries(all, text));
        }
        compare_index_reads(fmt::format("{}, after {} own writes", context, writes),
                            token_queries());
    }

    // The program ends and starts again on the same data folder; with `file`, the store's
    // file is first put back as it was copied there.
    void restart(const std::optional<std::filesystem::path>& file = std::nullopt,
                 const std::function<void()>& meanwhile = {}) {
        const std::weak_ptr<app::CoreState> old = core_;
        if (core_)
            core_->job_runner->stop();
        core_.reset();
        states_ = std::make_shared<StateRegistry>();
        // A task that has answered may still be letting go of the old core, and with it of the
        // data folder's lock that the next start takes.
        EXPECT_TRUE(sorvenda::testing::wait_until([&] { return old.expired(); }))
            << "the old core was never let go";
        // The last copy gone, its ending (the index's thread stopped, the folder's lock let go)
        // may still run on the thread that dropped it.
        EXPECT_TRUE(sorvenda::testing::wait_until([&] {
            return app::lock_data_folder(data_dir()).has_value();
        })) << "the old core's lock on the data folder was never let go";
        if (file) {
            std::filesystem::copy_file(*file, data_dir() / store::kDatabaseFileName,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        if (meanwhile)
            meanwhile();
        auto set = recording_ports();
        set.file_dialogs = dialogs_;
        start_recording_core(set);
        ASSERT_FALSE(HasFatalFailure());
        states_->put(core_);
        states_->put(std::make_shared<app::MiniWindowState>());
    }

    // Meetings whose lines reach every kind of token: written by the recognition program's
    // completion, by another program (with gaps in the positions), and by the page's edits.
    void seed_token_meetings() {
        complete_meeting(kTokenTexts);
        meeting_beside(kTokenTexts, {"0", "2", "3", "7", "8", "20", "21", "40"});
        std::vector<std::string> plain;
        for (int n = 0; n < 8; ++n)
            plain.push_back(phrase());
        // Entries whose variants are a line's last letter, a letter within a line and a line's
        // last pair: a search of their correct texts asks the index for those.
        for (const auto& [correct, variant] : {std::pair("議事録", "ぬ"), std::pair("決定", "ぞ"),
                                               std::pair("検討", "確"), std::pair("合意", "認ぞ")})
            expect_answered(
                answer_on(
                    states_, "add_dictionary_entry",
                    nlohmann::json{{"input", {{"correct", correct}, {"variants", {variant}}}}}.dump(
                        -1, ' ', false)),
                std::string("add_dictionary_entry ") + correct);
        const auto edited = complete_meeting(plain);
        int position = 0;
        for (const auto& text : kTokenTexts) {
            if (!base::is_valid_utf8(text) || position >= 8)
                continue;
            expect_answered(
                answer_on(
                    states_, "edit_transcript_line",
                    nlohmann::json{{"meetingId", edited}, {"position", position++}, {"text", text}}
                        .dump(-1, ' ', false)),
                "edit_transcript_line");
        }
    }

    // The token meetings, then more lines than a batch of the build in meetings of their own,
    // and meetings after the first batch's last.
    void seed_build_meetings() {
        seed_token_meetings();
        for (int m = 0; m < 3; ++m) {
            std::vector<std::string> texts;
            for (int n = 0; n < 800; ++n)
                texts.push_back(kTokenTexts[static_cast<std::size_t>(n) % kTokenTexts.size()]);
            complete_meeting(texts);
        }
        complete_meeting(kTokenTexts);
        complete_meeting({"最後の会議ぬ"});
    }

    // The reads a user makes of a damaged store, each answered; its searches equal reading
    // every line.
    void expect_answers(const std::string& context) {
        expect_answered(answer_on(states_, "list_meetings", "{}"), context + ": list_meetings");
        OtherProgram other(data_dir() / store::kDatabaseFileName);
        for (const auto& row : other.rows("SELECT id FROM meetings ORDER BY id"))
            expect_answered(
                answer_on(states_, "get_transcript", fmt::format(R"({{"meetingId":{}}})", row[0])),
                context + ": get_transcript " + row[0]);
        compare_index_reads(context, token_queries());
    }

    // A case of its own seed, every search held to answer as reading every line does.
    void begin_strict(std::uint32_t seed) {
        seed_ = chosen_seed(seed);
        rng_.seed(seed_);
        query_rng_.seed(seed_);
        strict_ = true;
    }

    // Each of the damages `of` names for the index's objects, run on a store of the token
    // meetings put back as it was before each: every command still answers, every search
    // equals reading every line, while the program runs, through 20 of its own writes, and
    // after a restart.
    void run_damage(
        const std::function<std::vector<Damage>(const IndexObjects&, OtherProgram&)>& of,
        bool long_meetings = false) {
        seed_ = chosen_seed(5);
        rng_.seed(seed_);
        query_rng_.seed(seed_);
        seed_token_meetings();
        if (long_meetings)
            seed_long_meetings();
        if (HasFatalFailure() || failed_)
            return;
        // The damage meets the index as the background leaves it right after the writes: while
        // keys are pending, the index's counts cannot tell a line that went past its triggers.
        wait_until_taken_up();
        if (long_meetings) {
            // Every segment of the index merged into one, which no later merge rewrites before the
            // damage to it is found.
            std::string virtual_table;
            {
                OtherProgram other(data_dir() / store::kDatabaseFileName);
                virtual_table = index_objects(other).virtual_tables.at(0);
            }
            other_writes(fmt::format("INSERT INTO \"{0}\" (\"{0}\", rank) VALUES ('merge', -16);",
                                     virtual_table));
        }
        const auto healthy = index_free_dir_.path() / "healthy.db";
        std::vector<Damage> damages;
        {
            OtherProgram other(data_dir() / store::kDatabaseFileName);
            ASSERT_EQ(other.run("VACUUM INTO '" + healthy.string() + "'"), "");
            damages = of(index_objects(other), other);
        }
        ASSERT_FALSE(damages.empty()) << "nothing of the index to damage";
        strict_ = true;
        bool failed = false;
        for (std::size_t d = 0; d < damages.size(); ++d) {
            const Damage& damage = damages[d];
            if (d > 0)
                restart(healthy);
            if (HasFatalFailure())
                return;
            failed_ = false;
            for (const auto& batch : damage.before) {
                other_writes(batch);
                wait_until_taken_up();
            }
            const auto resets = store::text_index_progress(core_->store).resets;
            // Taken before the damage, so that the background cannot set the index aside first.
            std::optional<OtherProgram> holder;
            if (damage.held) {
                holder.emplace(data_dir() / store::kDatabaseFileName);
                holder->hold();
            }
            std::string refused;
            if (damage.stopped) {
                restart(std::nullopt, [&] { refused = damage_store(damage); });
                if (HasFatalFailure())
                    return;
            } else {
                refused = damage_store(damage);
            }
            ASSERT_EQ(refused, "") << damage.name;
            // Found before any later write, which might merge the damaged pages away.
            if (damage.silent && !damage.stopped)
                wait_until_found(damage.name, resets);
            // The first search after the damage meets the index's failure before any repair.
            if (holder) {
                compare_index_reads(damage.name + ", the first search", {"予算", "議事録"});
                holder.reset();
                // SQLite refuses the commit of a write whose transaction read a damaged page,
                // so the program's writes are held to answer once the damage has been found.
                wait_until_found(damage.name, resets);
            }
            // Another program's lines after the damage, which the index has to take up.
            meeting_beside({"追記の行です", "ぬ"}, {"0", "1"});
            if (damage.silent)
                wait_until_index_sound(damage.name);
            // One that hits both an indexed line and the line just written beside it.
            compare_index_reads(damage.name + ", the first search", {"予算", "追記"});
            expect_answers(damage.name);
            if (!failed_)
                own_writes(damage.name, 20, false);
            if (!failed_) {
                restart();
                if (HasFatalFailure())
                    return;
                expect_answers(damage.name + ", after a restart");
            }
            if (!failed_) {
                std::string text;
                std::string write;
                own_write(false, text, write);
                expect_answers(damage.name + ", after a restart and " + write);
            }
            failed = failed || failed_;
        }
        failed_ = failed;
    }

    // Two meetings of many lines, each written by one completion: the index's segments then
    // span many pages. Their texts are long and alike, so that few queries ask them all.
    void seed_long_meetings() {
        for (int m = 0; m < 2; ++m) {
            std::vector<std::string> texts;
            for (int p = 0; p < 700; ++p)
                texts.push_back(fmt::format("{}{}{}{}", kWords[p % kWordCount].written,
                                            kWords[(p / kWordCount) % kWordCount].written, p,
                                            kWords[(p + m) % kWordCount].hiragana));
            complete_meeting(texts);
        }
    }

    // The index holds exactly the words of each line it names, and a row for each line: each
    // row's words (read back through FTS5's own vocabulary table) against each stored line's.
    // Once every key is taken up.
    void compare_index_rows(const std::string& context) {
        wait_until_taken_up();
        const auto path = data_dir() / store::kDatabaseFileName;
        std::vector<std::vector<std::string>> held;
        {
            OtherProgram other(path);
            const auto objects = index_objects(other);
            ASSERT_EQ(objects.virtual_tables.size(), 1u);
            ASSERT_EQ(other.run(fmt::format("CREATE VIRTUAL TABLE temp.index_terms USING "
                                            "fts5vocab(main, \"{}\", instance)",
                                            objects.virtual_tables[0])),
                      "");
            std::string doc;
            for (auto& row : other.rows("SELECT doc, term FROM temp.index_terms ORDER BY doc")) {
                if (held.empty() || row[0] != doc)
                    held.emplace_back();
                doc = row[0];
                held.back().push_back(std::move(row[1]));
            }
        }
        // A connection of the program's functions that does not open the store, whose start
        // would mend what is compared.
        auto conn = store::open_connection(path.string());
        ASSERT_TRUE(conn) << conn.error().message;
        auto words = conn->query<std::string>(
            fmt::format("SELECT {}(text) FROM transcript_lines", store::kLineTextWords),
            [](store::Row& row) { return row.text(0); });
        ASSERT_TRUE(words) << words.error().message;
        std::vector<std::vector<std::string>> lines;
        for (const auto& text : *words) {
            std::vector<std::string> each;
            for (std::size_t at = 0; at < text.size();) {
                const auto end = std::min(text.find(' ', at), text.size());
                if (end > at)
                    each.push_back(text.substr(at, end - at));
                at = end + 1;
            }
            if (each.empty())
                continue;
            lines.push_back(std::move(each));
        }
        for (auto* rows : {&held, &lines}) {
            for (auto& each : *rows) {
                std::ranges::sort(each);
                each.erase(std::ranges::unique(each).begin(), each.end());
            }
            std::ranges::sort(*rows);
        }
        if (held != lines) {
            ADD_FAILURE() << "seed " << seed_ << ", " << context << ": the index holds "
                          << held.size() << " rows of words for " << lines.size()
                          << " lines with words, and not the same words";
            failed_ = true;
        }
    }

    void wait_until_taken_up() {
        const auto pending = [&] {
            auto n = core_->store.locked([](store::Connection& conn) {
                return conn.query_one<std::int64_t>("SELECT count(*) FROM line_text_pending",
                                                    [](store::Row& row) { return row.int64(0); });
            });
            return n && *n ? **n : -1;
        };
        const auto until = std::chrono::steady_clock::now() + sorvenda::testing::limits::wait();
        while (pending() != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(pending(), 0);
    }

    // The index sound again and built, as the background makes it after it has seen the damage.
    void wait_until_index_sound(const std::string& context) {
        const auto sound = [&] {
            auto answer = core_->store.locked(
                [](store::Connection& conn) { return store::text_index_sound(conn); });
            return answer && *answer && store::text_index_progress(core_->store).ready;
        };
        const auto until = std::chrono::steady_clock::now() + sorvenda::testing::limits::wait();
        while (!sound() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(sound()) << context << ": the index was not repaired";
    }

    // The background has found a damage since it had made the index anew `resets` times: it
    // stopped answering from it, or has made it anew.
    void wait_until_found(const std::string& context, std::uint64_t resets) {
        const auto found = [&] {
            const auto progress = store::text_index_progress(core_->store);
            return !progress.ready || progress.resets > resets;
        };
        const auto until = std::chrono::steady_clock::now() + sorvenda::testing::limits::wait();
        while (!found() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_TRUE(found()) << context << ": the damage was never found";
    }

    // The b-tree root page of `table` overwritten in the file, as a torn write or a failing disk
    // leaves it; the file's change counter moved on, so that a running SQLite reads it anew.
    void overwrite_root_page(const std::string& table) {
        const auto path = data_dir() / store::kDatabaseFileName;
        std::int64_t page_size = 0;
        std::int64_t root = 0;
        {
            OtherProgram other(path);
            const auto size = other.rows("PRAGMA page_size");
            const auto page = other.rows(
                fmt::format("SELECT rootpage FROM sqlite_schema WHERE name = '{}'", table));
            ASSERT_FALSE(size.empty() || page.empty()) << table;
            page_size = std::stoll(size[0][0]);
            root = std::stoll(page[0][0]);
        }
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(file) << path;
        const std::string garbage(static_cast<std::size_t>(page_size), '\xa5');
        file.seekp((root - 1) * page_size);
        file.write(garbage.data(), page_size);
        unsigned char counter[4];
        file.seekg(24);
        file.read(reinterpret_cast<char*>(counter), 4);
        std::uint32_t n = (std::uint32_t{counter[0]} << 24 | std::uint32_t{counter[1]} << 16 |
                           std::uint32_t{counter[2]} << 8 | counter[3]) +
                          1;
        for (int k = 0; k < 4; ++k)
            counter[k] = static_cast<unsigned char>(n >> (24 - 8 * k));
        for (const int at : {24, 92}) {
            file.seekp(at);
            file.write(reinterpret_cast<const char*>(counter), 4);
        }
        ASSERT_TRUE(file.flush());
    }

    // Runs the damage on the store's file beside the running program; SQLite's message when it
    // cannot.
    std::string damage_store(const Damage& damage) {
        if (!damage.page_of.empty()) {
            overwrite_root_page(damage.page_of);
            if (damage.batches.empty())
                return {};
        }
        std::string refused;
        for (const auto& batch : damage.batches) {
            OtherProgram other(data_dir() / store::kDatabaseFileName);
            refused = other.run(batch);
            if (refused.empty())
                return {};
        }
        if (!damage.program)
            return refused;
        // A layout that plain SQLite cannot open: through a connection with the program's code.
        auto conn = store::open_store(data_dir() / store::kDatabaseFileName);
        if (!conn)
            return conn.error().message();
        for (const auto& batch : damage.batches) {
            auto done = conn->execute_batch(batch);
            if (done)
                return {};
            refused = done.error().message;
        }
        return refused;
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

// Each test seeds its own store: a seed's sequence starts from the same meetings.
TEST_F(KeptReadsTest, ReadsAfterRandomWritesEqualAFreshStore_Seed1) {
    run_seed(chosen_seed(1), 120);
}

TEST_F(KeptReadsTest, ReadsAfterRandomWritesEqualAFreshStore_SeedOfTheDay) {
    run_seed(chosen_seed(static_cast<std::uint32_t>(std::random_device{}())), 120);
}

// Every token the index holds, written by the recognition program's completion, by another
// program and by the page's edits, is answered as reading every line answers; 20 of the
// program's own writes after them, each answered.
TEST_F(KeptReadsTest, EveryKindOfTokenIsAnsweredAsReadingEveryLine) {
    begin_strict(3);
    seed_token_meetings();
    compare_index_reads("the token meetings", token_queries());
    own_writes("the token meetings", 20, false);
}

// Lines with a NUL (a letter, a NUL and the same letter ending a line, several in one write),
// written by the completion and by another program: every later write is answered, and every
// search equals reading every line.
TEST_F(KeptReadsTest, LinesWithANulLeaveTheStoreWritable) {
    begin_strict(4);
    auto texts = kNulTexts;
    texts.insert(texts.end(), kTokenTexts.begin(), kTokenTexts.end());
    complete_meeting(texts);
    meeting_beside(kNulTexts, {"0", "1", "2", "5", "6", "9"});
    const auto edited = complete_meeting({"確認", "予算", "議事録"});
    for (int p = 0; p < 3; ++p)
        expect_answered(answer_on(states_, "edit_transcript_line",
                                  nlohmann::json{{"meetingId", edited},
                                                 {"position", p},
                                                 {"text", kNulTexts[static_cast<std::size_t>(p)]}}
                                      .dump(-1, ' ', false)),
                        "edit_transcript_line");
    compare_index_reads("lines with a NUL", token_queries());
    own_writes("lines with a NUL", 20, true);
}

// Another program's writes of lines and meetings, keyed by anything SQLite stores (texts,
// fractions, blobs, far positions, gaps), each followed by every token's query; 20 of the
// program's own writes after them, each answered.
TEST_F(KeptReadsTest, AnotherProgramsWritesOfAnyKeyAreAnswered) {
    begin_strict(6);
    seed_token_meetings();
    const auto line = [](std::string_view meeting, std::string_view position,
                         std::string_view text) {
        return fmt::format(
            "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
            "VALUES ({}, {}, 0, 900, 'own', {});",
            meeting, position, sql_text(text));
    };
    // Each batch with the texts it writes, whose endings are asked after it beside a few of
    // every token's queries; every token's query at the end.
    const std::vector<std::pair<std::string, std::vector<std::string>>> batches = {
        {line("2", "5000", "遠い位置ぬ") + line("2", "2000000", "さらに遠い位置ぬ") +
             line("2", "1", "隙間の行ゑ") + line("1", "-3", "負の位置ぬ"),
         {"遠い位置ぬ", "隙間の行ゑ"}},
        {"UPDATE transcript_lines SET text = " + sql_text("書き換えた行ぞ") +
             " WHERE meeting_id = 3 AND position = 1;",
         {"書き換えた行ぞ"}},
        {"UPDATE transcript_lines SET position = 60 WHERE meeting_id = 1 AND position = 0;", {}},
        {"UPDATE transcript_lines SET meeting_id = 3, position = 70 WHERE meeting_id = 2 AND "
         "position = 3;",
         {}},
        {"DELETE FROM transcript_lines WHERE meeting_id = 1 AND position = 2;", {}},
        {"UPDATE meetings SET title = 'ぬの会議' WHERE id = 2;", {}},
        {"BEGIN; DELETE FROM transcript_lines WHERE meeting_id = 3; DELETE FROM meetings WHERE "
         "id = 3; COMMIT;",
         {}},
        // Last: a key the index cannot name has every line read from then on.
        {line("'x'", "0", "文字の会議ぬ") + line("2.5", "0", "小数の会議ぬ") +
             line("x'01'", "0", "塊の会議ぬ"),
         {"文字の会議ぬ"}},
        {line("1", "'a'", "文字の位置ぬ") + line("1", "1.5", "小数の位置ゑ") +
             line("1", "x'02'", "塊の位置ぬ"),
         {"小数の位置ゑ"}},
        {"UPDATE transcript_lines SET position = 'moved' WHERE meeting_id = 2 AND position = 7;",
         {}},
        // A meeting longer than a statement of every line reads, read in several, with a real,
        // a text and a blob among its positions.
        {"BEGIN; INSERT INTO meetings (id, title, started_at, duration_seconds, status) VALUES "
         "(40, '長い同期', 1700009000, 3600, 'completed');"
         "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
         "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1199) "
         "SELECT 40, i, i * 1000, i * 1000 + 900, 'own', '長い会議の' || i || 'ぬ' FROM n;" +
             line("40", "1022.5", "実数の位置ゑ") + line("40", "'q'", "文字の位置ぞ") +
             line("40", "x'03'", "長い会議の末尾ぬ") + "COMMIT;",
         {"長い会議の末尾ぬ", "実数の位置ゑ", "文字の位置ぞ"}},
    };
    const auto all = token_queries();
    for (const auto& [batch, texts] : batches) {
        other_writes(batch);
        auto queries = some_queries(all, texts.empty() ? "ぬ" : texts.front());
        for (const auto& text : texts)
            for (auto& ending : endings(text))
                queries.push_back(std::move(ending));
        compare_index_reads("another program's " + batch, queries);
        if (failed_)
            return;
    }
    // Both sides above read the lines the same way: the long meeting's lines past a statement's
    // end are checked against what was written (asked without ぬ and ぞ, which are variants of
    // dictionary entries).
    for (const char* text : {"長い会議の末尾", "文字の位置", "長い会議の1100", "長い会議の1199"}) {
        const auto payload = nlohmann::json{{"query", text}}.dump(-1, ' ', false);
        const CallAnswer found = answer_on(states_, "search_meetings", payload);
        EXPECT_TRUE(found.resolved && found.json_text().find("長い同期") != std::string::npos)
            << text << ": " << found.json_text().substr(0, 300);
    }
    compare_index_reads("another program's writes", token_queries());
    own_writes("after another program's writes", 20, false);
}

// A store made before the index (its objects removed by plain SQLite) is indexed in the
// background at the next start; once it answers, every token is answered as reading every line,
// and 20 of the program's own writes after it too.
TEST_F(KeptReadsTest, AStoreMadeBeforeTheIndexIsAnsweredOnceBuilt) {
    begin_strict(7);
    seed_build_meetings();
    core_->job_runner->stop();
    core_.reset();
    remove_text_index(data_dir() / store::kDatabaseFileName);
    restart();
    ASSERT_FALSE(HasFatalFailure());
    const auto until = std::chrono::steady_clock::now() + sorvenda::testing::limits::wait();
    while (!store::text_index_progress(core_->store).ready &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(store::text_index_progress(core_->store).ready);
    compare_index_reads("built in the background", token_queries());
    own_writes("built in the background", 20, false);
}

// A store made before the index, its build driven here a batch at a time with no thread of its
// own, and another program's lines left pending beyond what is read key by key: after each batch
// every search and every entry's count equals reading every line, the meetings built answered by
// the index and the others read whole.
TEST_F(KeptReadsTest, AStoreIsAnsweredAtEveryBatchOfItsBuild) {
    begin_strict(9);
    seed_build_meetings();
    const auto ports = core_->ports;
    const std::weak_ptr<app::CoreState> old = core_;
    core_->job_runner->stop();
    core_.reset();
    states_ = std::make_shared<StateRegistry>();
    ASSERT_TRUE(sorvenda::testing::wait_until(
        [&] { return old.expired() && app::lock_data_folder(data_dir()).has_value(); }));
    const auto file = data_dir() / store::kDatabaseFileName;
    remove_text_index(file);
    auto conn = store::open_store(file);
    ASSERT_TRUE(conn) << conn.error().message();
    core_ =
        std::make_shared<app::CoreState>(data_dir(), store::MeetingStore(std::move(*conn)), ports);
    states_->put(core_);
    const auto entries = [&] {
        std::vector<std::int64_t> ids;
        for (const auto& row : OtherProgram(file).rows("SELECT id FROM dictionary_entries"))
            ids.push_back(std::stoll(row[0]));
        return ids;
    }();
    ASSERT_FALSE(entries.empty());
    const auto compare_counts = [&](const std::string& context) {
        for (const std::int64_t id : entries) {
            const auto counted = store::measure_dictionary_change(core_->store, id, false);
            const auto every_line = places_over_every_line(core_->store, id);
            EXPECT_TRUE(counted && counted->replaced == every_line)
                << context << ": entry " << id << " counted "
                << (counted ? std::to_string(counted->replaced) : counted.error().message())
                << ", over every line " << every_line;
        }
    };
    const auto all = token_queries();
    bool done = false;
    for (int batch = 0; !done && batch < 100 && !failed_ && !HasFailure(); ++batch) {
        auto step = core_->store.locked([](store::Connection& c) {
            return store::from_db(store::build_text_index_step(c, 1'600, nullptr));
        });
        ASSERT_TRUE(step) << step.error().message();
        done = *step;
        // Once part of it is built, more of another program's keys than are read one by one.
        if (batch == 1) {
            EXPECT_EQ(
                OtherProgram(file).run(
                    "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
                    "text) WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < "
                    "2999) SELECT 2, 1000 + i, i * 1000, i * 1000 + 900, 'own', '同期の行' || i || "
                    "'ぬ' FROM n;"),
                "");
        }
        if (!done) {
            // The index is asked, and names the meetings it has put in.
            const std::u32string_view texts[] = {U"会議"};
            auto asked = store::LineTextReader(core_->store).lines_that_may_hold(texts);
            ASSERT_TRUE(asked && *asked && (*asked)->whole_from);
        }
        const std::string context = fmt::format("after batch {} of the build", batch + 1);
        // Every token once, beside the other program's keys; a few at the other batches.
        compare_index_reads(context, batch == 1 ? all : some_queries(all, "同期の行12ぬ"));
        compare_counts(context);
    }
    EXPECT_TRUE(done) << "the build never ended";
}

// The damages another program may do to the index: each of the tables that store it, its
// triggers, its rows and its pending keys.
std::vector<Damage> each_storage_table(const IndexObjects& objects, std::string_view what,
                                       std::string_view sql) {
    std::vector<Damage> out;
    for (const auto& table : objects.storage)
        out.push_back({fmt::format("{} {}", what, table),
                       {fmt::format(fmt::runtime(sql), fmt::format("\"{}\"", table))}});
    return out;
}

TEST_F(KeptReadsTest, DeletedRowsOfTheIndexsTablesAreRepaired) {
    run_damage([](const IndexObjects& objects, OtherProgram&) {
        return each_storage_table(objects, "the rows deleted of", "DELETE FROM {};");
    });
}

TEST_F(KeptReadsTest, ADroppedTableOfTheIndexIsRepaired) {
    run_damage([](const IndexObjects& objects, OtherProgram&) {
        return each_storage_table(objects, "dropped:", "DROP TABLE {};");
    });
}

TEST_F(KeptReadsTest, ACorruptedTableOfTheIndexIsRepaired) {
    run_damage([](const IndexObjects& objects, OtherProgram& other) {
        std::vector<Damage> out;
        for (const auto& table : objects.storage) {
            // Every column outside the key: what a torn copy or a stray tool leaves.
            std::string set;
            for (const auto& column : other.rows(
                     fmt::format("SELECT name FROM pragma_table_info('{}') WHERE pk = 0", table)))
                set +=
                    fmt::format("{}\"{}\" = x'00ff13a5c3d4'", set.empty() ? "" : ", ", column[0]);
            if (!set.empty())
                out.push_back(
                    {"corrupted: " + table, {fmt::format("UPDATE \"{}\" SET {};", table, set)}});
        }
        return out;
    });
}

TEST_F(KeptReadsTest, DroppedTriggersAreMadeAgainAndWhatWentPastThemIsFound) {
    run_damage([](const IndexObjects& objects, OtherProgram&) {
        std::string batch;
        for (const auto& trigger : objects.triggers)
            batch += fmt::format("DROP TRIGGER \"{}\";", trigger);
        return std::vector<Damage>{{"the triggers dropped", {batch}, false, true}};
    });
}

// Lines another program changed while the program was not running and the triggers were gone:
// no count of the index tells, so the start that makes the triggers again builds it anew.
TEST_F(KeptReadsTest, LinesChangedPastDroppedTriggersBeforeAStartAreFound) {
    begin_strict(8);
    seed_token_meetings();
    wait_until_taken_up();
    ASSERT_FALSE(HasFatalFailure());
    core_->job_runner->stop();
    core_.reset();
    {
        OtherProgram other(data_dir() / store::kDatabaseFileName);
        std::string batch;
        for (const auto& trigger : index_objects(other).triggers)
            batch += fmt::format("DROP TRIGGER \"{}\";", trigger);
        batch +=
            "UPDATE transcript_lines SET text = '差し替えた行ゑ' || position "
            "WHERE position % 3 = 0;";
        ASSERT_EQ(other.run(batch), "");
    }
    restart();
    ASSERT_FALSE(HasFatalFailure());
    wait_until_index_sound("lines changed past the dropped triggers");
    compare_index_reads("lines changed past the dropped triggers", token_queries());
    own_writes("lines changed past the dropped triggers", 20, false);
}

// A schema tool's change of the lines' table: made anew, copied, the old one dropped (and
// the triggers with it), the new one renamed.
TEST_F(KeptReadsTest, TheLinesTableRebuiltByASchemaToolIsFound) {
    run_damage([](const IndexObjects&, OtherProgram& other) {
        const auto made = other.rows(
            "SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = 'transcript_lines'");
        std::string create = made.empty() ? "" : made[0][0];
        create.replace(create.find("transcript_lines"), std::string_view("transcript_lines").size(),
                       "transcript_lines_new");
        std::string batch = "PRAGMA foreign_keys = OFF; BEGIN;" + create +
                            ";INSERT INTO transcript_lines_new SELECT * FROM transcript_lines;"
                            "DROP TABLE transcript_lines;"
                            "ALTER TABLE transcript_lines_new RENAME TO transcript_lines;";
        for (const auto& index : other.rows("SELECT sql FROM sqlite_schema WHERE type = 'index' "
                                            "AND tbl_name = 'transcript_lines' AND sql NOT NULL"))
            batch += index[0] + ";";
        batch +=
            "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
            "text) VALUES (1, 100, 0, 900, 'own', '作り直した表の行ぬ'); COMMIT;";
        return std::vector<Damage>{{"the lines' table made anew", {batch}, false, true}};
    });
}

TEST_F(KeptReadsTest, DeletedRowsOfTheIndexAreFound) {
    run_damage([](const IndexObjects& objects, OtherProgram&) {
        std::vector<Damage> out;
        for (const auto& table : objects.virtual_tables)
            out.push_back(
                {"the rows deleted of " + table,
                 {fmt::format("INSERT INTO \"{0}\" (\"{0}\") VALUES ('delete-all');", table),
                  fmt::format("DELETE FROM \"{}\";", table)},
                 true,
                 true});
        return out;
    });
}

TEST_F(KeptReadsTest, DeletedPendingKeysAreFound) {
    run_damage([](const IndexObjects& objects, OtherProgram&) {
        // Another program's line first, whose key waits to be indexed.
        std::string batch =
            "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
            "text) VALUES (1, 100, 0, 900, 'own', '待っている行ぬ');";
        for (const auto& table : objects.others)
            batch += fmt::format("DELETE FROM \"{}\";", table);
        return std::vector<Damage>{{"the pending keys deleted", {batch}, false, true}};
    });
}

// Those of `tables` that have a column `column`.
std::vector<std::string> tables_with(const std::vector<std::string>& tables, OtherProgram& other,
                                     std::string_view column) {
    std::vector<std::string> out;
    for (const auto& table : tables)
        if (!other
                 .rows(fmt::format("SELECT 1 FROM pragma_table_info('{}') WHERE name = '{}'", table,
                                   column))
                 .empty())
            out.push_back(table);
    return out;
}

// The pending tables: those of the index's other tables that name a line.
std::vector<std::string> pending_tables(const IndexObjects& objects, OtherProgram& other) {
    return tables_with(objects.others, other, "meeting_id");
}

std::string delete_from(const std::vector<std::string>& tables) {
    std::string out;
    for (const auto& table : tables)
        out += fmt::format("DELETE FROM \"{}\";", table);
    return out;
}

// The first rows of a table that stores the index deleted, as a repair stopped between two of its
// steps leaves them; while the program runs, and while it is stopped.
TEST_F(KeptReadsTest, AnIndexPartlyEmptiedIsRepaired) {
    run_damage([](const IndexObjects& objects, OtherProgram& other) {
        std::vector<Damage> out;
        for (const auto& table : tables_with(objects.storage, other, "id"))
            for (const bool stopped : {false, true})
                out.push_back({fmt::format("the first rows deleted of {}{}", table,
                                           stopped ? ", stopped" : ""),
                               {fmt::format("DELETE FROM \"{0}\" WHERE id IN (SELECT id FROM "
                                            "\"{0}\" ORDER BY id LIMIT 3);",
                                            table)},
                               false,
                               false,
                               {},
                               stopped});
        return out;
    });
}

TEST_F(KeptReadsTest, LinesUpdatedInPlaceWithTheirPendingKeysDeletedAreFound) {
    run_damage([](const IndexObjects& objects, OtherProgram& other) {
        return std::vector<Damage>{
            {"lines updated in place, their pending keys deleted in the same commit",
             {"BEGIN; UPDATE transcript_lines SET text = '差し替えた行ゑ' || position WHERE "
              "position % 3 = 0;" +
              delete_from(pending_tables(objects, other)) + "COMMIT;"},
             false,
             true}};
    });
}

// Each INSERT OR REPLACE over a stored line could leave the index a row more, which hid as many
// rows missing from a count.
TEST_F(KeptReadsTest, LinesAddedPastDeletedPendingKeysAfterReplacesAreFound) {
    run_damage([](const IndexObjects& objects, OtherProgram& other) {
        Damage damage{"replaces, then lines added and their pending keys deleted",
                      {"BEGIN; INSERT INTO transcript_lines (meeting_id, position, start_ms, "
                       "end_ms, speaker, text) VALUES (1, 200, 0, 900, 'own', '隠れた行ぬ'), "
                       "(1, 201, 0, 900, 'own', '隠れた行ゑ');" +
                       delete_from(pending_tables(objects, other)) + "COMMIT;"},
                      false,
                      true};
        for (int p = 0; p < 3; ++p)
            damage.before.push_back(fmt::format(
                "INSERT OR REPLACE INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
                "speaker, text) SELECT meeting_id, position, start_ms, end_ms, speaker, "
                "'置き換えた行' || position FROM transcript_lines WHERE meeting_id = 1 AND "
                "position = {}",
                p));
        return std::vector<Damage>{damage};
    });
}

// The triggers dropped, lines changed past them and the triggers made again as they were: in
// one transaction beside the program, and while it is stopped.
TEST_F(KeptReadsTest, LinesChangedPastTriggersMadeAgainAreFound) {
    run_damage([](const IndexObjects& objects, OtherProgram& other) {
        std::string batch = "BEGIN;";
        for (const auto& trigger : objects.triggers)
            batch += fmt::format("DROP TRIGGER \"{}\";", trigger);
        batch +=
            "UPDATE transcript_lines SET text = '差し替えた行ゑ' || position WHERE position % 3 "
            "= 0;";
        for (const auto& made : other.rows("SELECT sql FROM sqlite_schema WHERE type = "
                                           "'trigger' AND name LIKE 'line\\_text\\_%' ESCAPE '\\'"))
            batch += made[0] + ";";
        batch += "COMMIT;";
        return std::vector<Damage>{
            {"the triggers dropped and made again", {batch}, false, true},
            {"the triggers dropped and made again while stopped", {batch}, false, true, {}, true}};
    });
}

// One block of the index's pages zeroed: FTS5's own check tells, SQLite's does not.
TEST_F(KeptReadsTest, AZeroedBlockOfTheIndexIsFound) {
    run_damage(
        [](const IndexObjects& objects, OtherProgram& other) {
            std::vector<Damage> out;
            for (const auto& table : tables_with(objects.storage, other, "block"))
                out.push_back(
                    {"a block of " + table + " zeroed",
                     {fmt::format("UPDATE \"{0}\" SET block = zeroblob(length(block)) WHERE "
                                  "id = (SELECT max(id) FROM \"{0}\")",
                                  table)},
                     false,
                     true});
            return out;
        },
        true);
}

// The rows of the index's b-tree of first terms deleted: a lookup then reads a segment's first
// page alone.
TEST_F(KeptReadsTest, TheIndexsDeletedTermTreeIsFound) {
    run_damage(
        [](const IndexObjects& objects, OtherProgram& other) {
            std::vector<Damage> out;
            for (const auto& table : tables_with(objects.storage, other, "segid"))
                out.push_back({"the rows deleted of " + table,
                               {fmt::format("DELETE FROM \"{}\";", table)},
                               false,
                               true});
            return out;
        },
        true);
}

// A b-tree page of one of the index's tables overwritten: the index cannot be dropped, and every
// write of the lines goes through without it, also after a restart.
TEST_F(KeptReadsTest, AnIndexWhosePagesCannotBeDroppedNeverRefusesAWrite) {
    run_damage([](const IndexObjects& objects, OtherProgram&) {
        std::vector<Damage> out;
        for (const auto& table : objects.storage)
            out.push_back({"the root page of " + table + " overwritten",
                           {},
                           false,
                           false,
                           {},
                           false,
                           table,
                           true});
        return out;
    });
}

// A write of the lines right after a damage to a page of the index, before the background has
// looked at it (here it is stopped, so that it cannot set the index aside first): the write goes
// through, its lines are read, and the next start mends the index.
TEST_F(KeptReadsTest, AWriteRightAfterADamageIsNeverRefused) {
    begin_strict(11);
    seed_token_meetings();
    wait_until_taken_up();
    ASSERT_FALSE(HasFatalFailure());
    const auto healthy = index_free_dir_.path() / "before the damage.db";
    std::vector<std::string> tables;
    {
        OtherProgram other(data_dir() / store::kDatabaseFileName);
        ASSERT_EQ(other.run("VACUUM INTO '" + healthy.string() + "'"), "");
        tables = index_objects(other).storage;
    }
    ASSERT_FALSE(tables.empty());
    for (std::size_t t = 0; t < tables.size() && !failed_; ++t) {
        const auto context = "the root page of " + tables[t] + " overwritten";
        if (t > 0)
            restart(healthy);
        ASSERT_FALSE(HasFatalFailure());
        store::stop_text_index(core_->store);
        overwrite_root_page(tables[t]);
        ASSERT_FALSE(HasFatalFailure());
        for (int n = 0; n < 3 && !failed_; ++n) {
            std::string text;
            std::string what;
            own_write(false, text, what);
            compare_index_reads(fmt::format("{}, own write {}: {}", context, n, what),
                                {"予算", "確認"});
        }
        expect_answers(context);
        restart();
        ASSERT_FALSE(HasFatalFailure());
        expect_answers(context + ", after a restart");
    }
}

// Another program empties the index again and again: from the moment the damage is found until
// the index is built again, every search reads the lines.
TEST_F(KeptReadsTest, AnIndexEmptiedAgainAndAgainIsNotAnswered) {
    begin_strict(9);
    seed_token_meetings();
    wait_until_taken_up();
    ASSERT_FALSE(HasFatalFailure());
    std::string virtual_table;
    {
        OtherProgram other(data_dir() / store::kDatabaseFileName);
        virtual_table = index_objects(other).virtual_tables.at(0);
    }
    for (int round = 0; round < 3 && !failed_; ++round) {
        const auto context = fmt::format("emptied, round {}", round);
        wait_until_index_sound(context);
        const auto resets = store::text_index_progress(core_->store).resets;
        other_writes(
            fmt::format("INSERT INTO \"{0}\" (\"{0}\") VALUES ('delete-all');", virtual_table));
        wait_until_found(context, resets);
        compare_index_reads(context, {"予算", "確認", "議事録", "ｶﾞｲﾄﾞ"});
    }
    wait_until_index_sound("emptied, at last");
    compare_index_reads("emptied, at last", token_queries());
}

// A line another program writes more than once before the index takes it up (updated twice,
// replaced, moved, deleted after an update): the index holds each line's words and no others.
TEST_F(KeptReadsTest, LinesWrittenTwiceBeforeTheyAreTakenUpLeaveNoWordsBehind) {
    begin_strict(10);
    seed_token_meetings();
    compare_index_rows("the token meetings");
    other_writes(
        "BEGIN;"
        "UPDATE transcript_lines SET text = '一度目ぬ' WHERE meeting_id = 1 AND position = 0;"
        "UPDATE transcript_lines SET text = '二度目ゑ' WHERE meeting_id = 1 AND position = 0;"
        "UPDATE transcript_lines SET text = '消す前ぬ' WHERE meeting_id = 1 AND position = 1;"
        "DELETE FROM transcript_lines WHERE meeting_id = 1 AND position = 1;"
        "INSERT OR REPLACE INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
        "speaker, text) VALUES (1, 2, 0, 900, 'own', '置き換え一ぬ');"
        "INSERT OR REPLACE INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
        "speaker, text) VALUES (1, 2, 0, 900, 'own', '置き換え二ゑ');"
        "UPDATE transcript_lines SET text = '動かす前ぞ' WHERE meeting_id = 1 AND position = 3;"
        "UPDATE transcript_lines SET position = 300 WHERE meeting_id = 1 AND position = 3;"
        "COMMIT;");
    compare_index_rows("lines written twice by another program");
    compare_index_reads("lines written twice by another program", token_queries());
    own_writes("lines written twice by another program", 20, false);
    compare_index_rows("lines written twice, then the program's own writes");
}

}  // namespace
}  // namespace sorvenda::commands
