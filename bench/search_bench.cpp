// The meeting search over a real database file of 1,000 completed meetings of 300 lines each
// (about 32 MB of Japanese text) with 2,000 dictionary entries whose correct forms hold every
// kana of the lines, beside the floor every search stands on: reading the lines with the sqlite3
// program (`sqlite3 DB 'SELECT text FROM transcript_lines'`, its output thrown away), and the
// same program finding the kana pair with LIKE over the same lines. Three queries: kanji only and
// absent, absent with a kana, and a kana pair that about 1 % of the lines hold. Each round times
// the reads and the three searches one after the other; the medians and each search's ratios to
// the read and to LIKE are printed.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/core_state.h"
#include "archive_shapes.h"
#include "bench_support.h"
#include "commands/search_commands.h"
#include "core_support.h"
#include "store/dictionary_entries.h"
#include "store/minutes_rows.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace {

namespace app = sorvenda::app;
namespace store = sorvenda::store;
using sorvenda::bench::median;
using sorvenda::bench::seconds_since;

constexpr int kMeetings = 1'000;
constexpr int kLinesPerMeeting = 300;
constexpr int kEntries = 2'000;
constexpr int kRounds = 7;
constexpr const char* kSqlite = "/usr/bin/sqlite3";

// The archives' letters, in which about 1 % of lines hold a given kana pair and none holds 保管期限
// or 議事録.
constexpr auto* random_text = &sorvenda::bench::archive_text;

std::shared_ptr<app::CoreState> fill_core(const sorvenda::testing::TempDir& dir) {
    auto core = sorvenda::bench::open_core(dir.path(), "archive.sqlite3");
    if (!core)
        return nullptr;
    std::mt19937 random(1114);
    auto filled = core->store.transaction(
        [&](store::Transaction& tx) -> std::expected<void, store::StoreError> {
            for (int m = 1; m <= kMeetings; ++m) {
                auto meeting = tx.conn().execute(
                    "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
                    "VALUES (?1, ?2, ?3, 3600, 'completed')",
                    m, fmt::format("定例 {}", m), 1'700'000'000 + std::int64_t{m} * 86'400);
                if (!meeting)
                    return std::unexpected(store::StoreError::sqlite(meeting.error()));
                for (int p = 0; p < kLinesPerMeeting; ++p) {
                    auto line = tx.conn().execute(
                        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
                        "speaker, text) VALUES (?1, ?2, ?3, ?4, 'own', ?5)",
                        m, p, p * 5'000, p * 5'000 + 4'000, random_text(random, 20, 50));
                    if (!line)
                        return std::unexpected(store::StoreError::sqlite(line.error()));
                }
                store::BuiltMinutes minutes;
                minutes.content.agenda = {random_text(random, 10, 20), random_text(random, 10, 20)};
                minutes.content.decisions = {random_text(random, 10, 20)};
                minutes.content.next = {random_text(random, 10, 20)};
                if (auto written = store::write_minutes(tx, m, minutes); !written)
                    return written;
            }
            for (int e = 0; e < kEntries; ++e) {
                auto entry = tx.conn().execute(
                    "INSERT INTO dictionary_entries (correct, variants, enabled, created_at) "
                    "VALUES (?1, ?2, 1, 0)",
                    random_text(random, 2, 4),
                    *store::variants_json({random_text(random, 3, 6), random_text(random, 3, 6)}));
                if (!entry)
                    return std::unexpected(store::StoreError::sqlite(entry.error()));
            }
            return {};
        });
    return filled ? core : nullptr;
}

struct Found {
    std::size_t meetings = 0;
    std::size_t hits = 0;
    std::size_t digest = 0;  // of the whole reply, to tell one build's answers from another's
};

Found run_search(const app::CoreState& core, const std::string& query, double& took) {
    const auto started = std::chrono::steady_clock::now();
    auto result = sorvenda::commands::search_meetings(core, query);
    took = seconds_since(started);
    Found found;
    if (!result) {
        took = -1.0;
        return found;
    }
    const auto list = nlohmann::ordered_json::parse(*result->text);
    found.meetings = list.size();
    found.digest = std::hash<std::string>{}(*result->text);
    for (const auto& meeting : list)
        found.hits += meeting["hits"].size();
    return found;
}

}  // namespace

int main() {
    sorvenda::testing::TempDir dir;
    const auto core = fill_core(dir);
    if (!core) {
        std::fprintf(stderr, "the store could not be filled\n");
        return 1;
    }
    const std::string db = (dir.path() / "archive.sqlite3").string();
    const std::vector<std::string> queries = {"保管期限", "議事録の保管期限", "ノカ"};

    std::vector<double> reads;
    std::vector<double> likes;
    std::vector<std::vector<double>> searches(queries.size());
    std::vector<Found> found(queries.size());
    for (int round = 0; round < kRounds; ++round) {
        const double read =
            sorvenda::bench::time_program({kSqlite, db, "SELECT text FROM transcript_lines"});
        if (read < 0) {
            std::fprintf(stderr, "%s failed\n", kSqlite);
            return 1;
        }
        reads.push_back(read);
        const double like = sorvenda::bench::time_program(
            {kSqlite, db,
             "SELECT meeting_id, position, text FROM transcript_lines WHERE text LIKE '%ノカ%'"});
        if (like < 0) {
            std::fprintf(stderr, "%s failed\n", kSqlite);
            return 1;
        }
        likes.push_back(like);
        for (std::size_t q = 0; q < queries.size(); ++q) {
            double took = 0;
            found[q] = run_search(*core, queries[q], took);
            if (took < 0) {
                std::fprintf(stderr, "the search for %s failed\n", queries[q].c_str());
                return 1;
            }
            searches[q].push_back(took);
        }
    }
    const double read = median(reads);
    fmt::print("search over {} meetings x {} lines, {} dictionary entries; medians of {} rounds\n",
               kMeetings, kLinesPerMeeting, kEntries, kRounds);
    const double like = median(likes);
    fmt::print("{:<20} {:>9.1f} ms\n", "sqlite3 read", read * 1e3);
    fmt::print("{:<20} {:>9.1f} ms\n", "sqlite3 LIKE ノカ", like * 1e3);
    for (std::size_t q = 0; q < queries.size(); ++q) {
        const double took = median(searches[q]);
        fmt::print(
            "{:<20} {:>9.1f} ms  {:5.2f}x the read  {:5.2f}x LIKE  ({} meetings, {} hits, reply "
            "{:016x})\n",
            fmt::format("search {}", queries[q]), took * 1e3, took / read, took / like,
            found[q].meetings, found[q].hits, found[q].digest);
    }
    return 0;
}
