// The archive-wide text work on a real database file of 1,000 completed meetings of 300 lines
// each, with minutes: registering a word pair against 2,000 dictionary entries (three passes of
// the dictionary over every stored line) and searching every meeting for a two-character query,
// both one that few lines hold (every line is read) and one that most meetings hold three times
// early (the hit cap ends them).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/meeting_search.h"
#include "meeting_core/dictionary/matcher.h"
#include "store/dictionary_changes.h"
#include "store/dictionary_entries.h"
#include "store/meetings.h"
#include "store/minutes_rows.h"
#include "store/store.h"
#include "store/transcript_lines.h"
#include "testing/temp_dir.h"

namespace {

namespace store = sorvenda::store;
namespace dictionary = sorvenda::dictionary;

constexpr int kMeetings = 1'000;
constexpr int kLinesPerMeeting = 300;
constexpr int kEntries = 2'000;

class FixedClock final : public sorvenda::ports::Clock {
  public:
    std::int64_t now() override { return 1'772'600'000; }
    std::int32_t utc_offset() override { return 32'400; }
};

// Kana and a few kanji, so that variants share prefixes with the lines as real words do. Variants
// are three to six characters: a shorter one would correct most lines of text this random.
const std::u32string kPool =
    U"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
    U"がぎぐげござじずぜぞだでどばびぶべぼ会議予定資料確認今日明日来週担当進捗共有";

std::string random_text(std::mt19937& random, std::size_t min, std::size_t max) {
    std::uniform_int_distribution<std::size_t> length(min, max);
    std::uniform_int_distribution<std::size_t> letter(0, kPool.size() - 1);
    return dictionary::encode_code_points([&] {
        std::u32string out;
        for (std::size_t n = length(random); n > 0; --n)
            out.push_back(kPool[letter(random)]);
        return out;
    }());
}

struct Archive {
    sorvenda::testing::TempDir dir;
    std::unique_ptr<store::MeetingStore> store;
};

void fill(Archive& a) {
    {
        auto conn = store::open_store(a.dir.path() / "archive.sqlite3");
        if (!conn)
            std::abort();
        a.store = std::make_unique<store::MeetingStore>(std::move(*conn));
        std::mt19937 random(1114);
        auto filled = a.store->transaction([&](store::Transaction& tx)
                                               -> std::expected<void, store::StoreError> {
            for (int m = 1; m <= kMeetings; ++m) {
                auto meeting = tx.conn().execute(
                    "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
                    "VALUES (?1, ?2, ?3, 3600, 'completed')",
                    m, fmt::format("定例 {}", m), 1'700'000'000 + std::int64_t{m} * 86'400);
                if (!meeting)
                    return std::unexpected(store::StoreError::sqlite(meeting.error()));
                for (int p = 0; p < kLinesPerMeeting; ++p) {
                    // One line in a hundred holds the common query's pair; "進捗共有" is rare.
                    std::string text = random_text(random, 15, 45);
                    if (p % 100 == 7)
                        text += "予定";
                    auto line = tx.conn().execute(
                        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
                        "speaker, text) VALUES (?1, ?2, ?3, ?4, 'own', ?5)",
                        m, p, p * 5'000, p * 5'000 + 4'000, text);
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
                    fmt::format("用語{}", e),
                    *store::variants_json({random_text(random, 3, 6), random_text(random, 3, 5)}));
                if (!entry)
                    return std::unexpected(store::StoreError::sqlite(entry.error()));
            }
            return {};
        });
        if (!filled)
            std::abort();
    }
}

Archive& archive() {
    static Archive made;
    static const bool filled = (fill(made), true);
    (void)filled;
    return made;
}

// The archive's dictionary is past the 1,000-entry limit of new entries, so the pair merges into
// an existing entry, whose variants are put back between iterations.
void BM_RegisterDictionaryPair(benchmark::State& state) {
    auto& a = archive();
    FixedClock clock;
    auto entries = store::read_dictionary_entries(*a.store);
    if (!entries || entries->size() < 6) {
        state.SkipWithError("no dictionary");
        return;
    }
    const store::DictionaryEntry target = (*entries)[5];
    for (auto _ : state) {
        auto change = store::register_correction_pair(*a.store, clock, 1, "かいぎ", target.correct);
        if (!change) {
            state.SkipWithError(change.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(change);
        state.PauseTiming();
        (void)store::write_dictionary_entry(*a.store, target.id, target.correct, target.variants);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_RegisterDictionaryPair)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchMeetings(benchmark::State& state, const char* query) {
    auto& a = archive();
    auto meetings = store::read_meetings(*a.store);
    if (!meetings) {
        state.SkipWithError("no meetings");
        return;
    }
    const sorvenda::app::LineTextsReaders read_lines = [&a]() {
        return sorvenda::app::stored_lines_reader(
            std::make_shared<store::LineTextReader>(*a.store));
    };
    std::size_t found = 0;
    for (auto _ : state) {
        auto hits = sorvenda::app::run_meeting_search(*a.store, *meetings, query, read_lines);
        if (!hits) {
            state.SkipWithError(hits.error().message().c_str());
            break;
        }
        found = hits->size();
        benchmark::DoNotOptimize(hits);
    }
    state.counters["meetings_found"] = static_cast<double>(found);
}
BENCHMARK_CAPTURE(BM_SearchMeetings, rare, "共有")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_SearchMeetings, common, "予定")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
