#pragma once
// Archives of years of meetings on real database files, for the benchmarks that compare one shape
// of archive with another: completed meetings of random Japanese lines, each with minutes (3
// agenda items, 2 decisions, 3 ToDo items, one of them owned by a named voice group) and 2,000
// dictionary entries; and a reporter that keeps the median of process CPU per benchmark so that
// the ratios of one run can be printed at its end.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "meeting_core/dictionary/matcher.h"
#include "store/dictionary_entries.h"
#include "store/minutes_rows.h"
#include "store/store.h"
#include "store/text_index.h"
#include "testing/temp_dir.h"

namespace sorvenda::bench {

inline constexpr std::int64_t kArchiveNow = 1'772'600'000;
inline constexpr int kArchiveEntries = 2'000;

enum class ArchiveText {
    random,  // archive_text
    prose,   // prose_text
};

struct ArchiveShape {
    int meetings = 0;
    int lines = 0;  // per meeting
    bool dictionary = true;
    ArchiveText text = ArchiveText::random;
    // The dictionary a user keeps (realistic_entries) rather than 2,000 random entries.
    bool realistic = false;
};

// The basic hiragana and a few kanji: a given kana pair stands in about 1 % of lines of 20 to 50
// letters. None of 保管期限 or 議事録 is among them.
inline std::string archive_text(std::mt19937& random, std::size_t min, std::size_t max) {
    static const std::u32string pool =
        U"あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめもやゆよらりるれろわをん"
        U"会予定資料確今日明来週";
    std::uniform_int_distribution<std::size_t> length(min, max);
    std::uniform_int_distribution<std::size_t> letter(0, pool.size() - 1);
    std::u32string out;
    for (std::size_t n = length(random); n > 0; --n)
        out.push_back(pool[letter(random)]);
    return dictionary::encode_code_points(out);
}

// Lines of meeting talk put together from a word list, so that letter pairs stand as often as in
// speech: する in about a quarter of the lines, して and です in about a fifth, 予算 and 見積もり
// in about 4 %, のか in under 1 %. None of 保管期限 is among them.
inline std::string prose_text(std::mt19937& random) {
    static const std::vector<std::string_view> nouns = {
        "会議",     "資料",       "予算",     "確認",   "来週",     "今日", "明日",   "担当",
        "見積もり", "進捗",       "報告",     "検討",   "共有",     "調整", "お客様", "案件",
        "日程",     "議題",       "売上",     "契約",   "提案",     "課題", "品質",   "納期",
        "工程",     "部長",       "先方",     "メール", "システム", "画面", "開発",   "テスト",
        "設計",     "仕様",       "在庫",     "発注",   "出荷",     "広告", "新商品", "打ち合わせ",
        "前回",     "資料作り",   "数字",     "目標",   "方針",     "会社", "部署",   "社内",
        "現場",     "営業",       "企画",     "手順",   "費用",     "期限", "計画",   "結果",
        "順番",     "作業",       "範囲",     "内容",   "意見",     "質問", "回答",   "原因",
        "対策",     "しんちょく", "せんぽう", "のうき"};
    static const std::vector<std::string_view> particles = {"は", "が", "を", "に",   "で",
                                                            "と", "の", "も", "から", "まで"};
    static const std::vector<std::string_view> endings = {
        "する予定です",   "するかどうか",     "説明する",     "準備する",
        "調べてみます",   "考えています",     "話しましたが", "見ておきます",
        "お願いします",   "してください",     "しています",   "です",
        "でした",         "ですね",           "と思います",   "しました",
        "をお願いします", "がありました",     "になります",   "ありがとうございます",
        "確認します",     "共有しておきます", "進めましょう", "かもしれません",
        "ということで",   "でしょうか",       "決まりました", "わかりました"};
    static const std::vector<std::string_view> fillers = {"えー、", "あの、", "そうね、", "はい、",
                                                          "では、", "まあ、", ""};
    const auto pick = [&](const std::vector<std::string_view>& words) {
        return words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
    };
    std::uniform_real_distribution<double> chance(0, 1);
    std::string out(pick(fillers));
    const int clauses = std::uniform_int_distribution<int>(1, 3)(random);
    for (int c = 0; c < clauses; ++c) {
        out += pick(nouns);
        out += pick(particles);
        if (chance(random) < 0.4) {
            out += pick(nouns);
            out += pick(particles);
        }
        out += pick(endings);
        out += c < 2 && chance(random) < 0.3 ? "、" : "。";
    }
    return out;
}

// A dictionary as a user keeps it: 50 names and terms the recogniser mishears, 66 variants in all,
// a few of which stand in prose_text.
inline const std::vector<std::pair<std::string, std::vector<std::string>>>& realistic_entries() {
    static const std::vector<std::pair<std::string, std::vector<std::string>>> entries = {
        {"見積書", {"みつもりしょ", "見積もり書"}},
        {"打ち合わせ", {"打合せ"}},
        {"議事録", {"ぎじろく", "議事六"}},
        {"進捗", {"しんちょく", "進ちょく"}},
        {"納期", {"のうき"}},
        {"先方", {"せんぽう"}},
        {"工程表", {"こうていひょう"}},
        {"仕様書", {"しようしょ", "使用書"}},
        {"発注書", {"はっちゅうしょ"}},
        {"売上高", {"うりあげだか"}},
        {"稟議", {"りんぎ", "りん議"}},
        {"決裁", {"けっさい"}},
        {"与信", {"よしん"}},
        {"棚卸", {"たなおろし", "棚おろし"}},
        {"在庫数", {"ざいこすう"}},
        {"品質管理", {"ひんしつかんり"}},
        {"営業部", {"えいぎょうぶ"}},
        {"企画部", {"きかくぶ"}},
        {"開発部", {"かいはつぶ"}},
        {"総務部", {"そうむぶ"}},
        {"人事部", {"じんじぶ"}},
        {"経理部", {"けいりぶ"}},
        {"佐藤", {"さとう", "砂糖"}},
        {"鈴木", {"すずき", "鈴樹"}},
        {"高橋", {"たかはし"}},
        {"田中", {"たなか", "田仲"}},
        {"渡辺", {"わたなべ", "渡部"}},
        {"伊藤", {"いとう"}},
        {"山本", {"やまもと"}},
        {"中村", {"なかむら"}},
        {"小林", {"こばやし"}},
        {"加藤", {"かとう"}},
        {"吉田", {"よしだ"}},
        {"山田", {"やまだ"}},
        {"ソルベダ", {"そるべだ", "ソルベタ"}},
        {"クラウド", {"くらうど"}},
        {"サーバー", {"さーばー", "サーバ"}},
        {"データベース", {"でーたべーす"}},
        {"リリース", {"りりーす"}},
        {"スケジュール", {"すけじゅーる", "スケジュル"}},
        {"プロジェクト", {"ぷろじぇくと"}},
        {"ミーティング", {"みーてぃんぐ"}},
        {"アジェンダ", {"あじぇんだ", "アジェンタ"}},
        {"フィードバック", {"ふぃーどばっく"}},
        {"タスク", {"たすく"}},
        {"マイルストーン", {"まいるすとーん"}},
        {"ステークホルダー", {"すてーくほるだー"}},
        {"エスカレーション", {"えすかれーしょん"}},
        {"コンプライアンス", {"こんぷらいあんす", "コンプラ"}},
        {"四半期", {"しはんき", "四半季"}},
    };
    return entries;
}

namespace archive_detail {

inline std::expected<void, store::StoreError> run(store::Statement& statement) {
    auto done = statement.step();
    statement.reset();
    if (!done)
        return std::unexpected(store::StoreError::sqlite(done.error()));
    return {};
}

inline std::expected<void, store::StoreError> fill(store::Transaction& tx,
                                                   const ArchiveShape& shape) {
    std::mt19937 random(1114);
    auto meeting = tx.conn().prepare(
        "INSERT INTO meetings (id, title, started_at, duration_seconds, status) "
        "VALUES (?1, ?2, ?3, 1800, 'completed')");
    auto line = tx.conn().prepare(
        "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    auto named = tx.conn().prepare(
        "INSERT INTO speaker_names (meeting_id, speaker, name) VALUES (?1, 'group:1', '佐藤')");
    if (!meeting || !line || !named)
        return std::unexpected(store::StoreError::sqlite(!meeting ? meeting.error()
                                                         : !line  ? line.error()
                                                                  : named.error()));
    for (int m = 1; m <= shape.meetings; ++m) {
        meeting->bind(1, m);
        meeting->bind(2, fmt::format("定例 {}", m));
        meeting->bind(3, static_cast<std::int64_t>(kArchiveNow - 86'400 * 3'650 + m * 3'000LL));
        if (auto done = run(*meeting); !done)
            return done;
        for (int p = 0; p < shape.lines; ++p) {
            line->bind(1, m);
            line->bind(2, p);
            line->bind(3, p * 5'000);
            line->bind(4, p * 5'000 + 4'000);
            line->bind(5, p % 2 == 0 ? "own" : "group:1");
            line->bind(6, shape.text == ArchiveText::prose ? prose_text(random)
                                                           : archive_text(random, 20, 50));
            if (auto done = run(*line); !done)
                return done;
        }
        store::BuiltMinutes minutes;
        for (int i = 0; i < 3; ++i)
            minutes.content.agenda.push_back(archive_text(random, 10, 20));
        for (int i = 0; i < 2; ++i)
            minutes.content.decisions.push_back(archive_text(random, 10, 20));
        for (int i = 0; i < 3; ++i) {
            std::optional<minutes::TaskOwner> who;
            if (i == 0)
                who = minutes::TaskOwner::of_speaker(transcript::Speaker::group(1));
            minutes.content.tasks.push_back(
                {archive_text(random, 10, 20), who,
                 i == 1 ? std::optional<std::string>("金曜") : std::nullopt});
        }
        minutes.created_at = kArchiveNow;
        if (auto written = store::write_minutes(tx, m, minutes); !written)
            return written;
        named->bind(1, m);
        if (auto done = run(*named); !done)
            return done;
    }
    if (!shape.dictionary)
        return {};
    if (shape.realistic) {
        for (const auto& [correct, variants] : realistic_entries()) {
            auto entry = tx.conn().execute(
                "INSERT INTO dictionary_entries (correct, variants, enabled, created_at) "
                "VALUES (?1, ?2, 1, 0)",
                correct, *store::variants_json(variants));
            if (!entry)
                return std::unexpected(store::StoreError::sqlite(entry.error()));
        }
        return {};
    }
    std::mt19937 words(2026);
    for (int e = 0; e < kArchiveEntries; ++e) {
        // Straight into the table: 2,000 entries stand beyond what the page lets one add.
        auto entry = tx.conn().execute(
            "INSERT INTO dictionary_entries (correct, variants, enabled, created_at) "
            "VALUES (?1, ?2, 1, 0)",
            archive_text(words, 2, 4),
            *store::variants_json({archive_text(words, 3, 6), archive_text(words, 3, 6)}));
        if (!entry)
            return std::unexpected(store::StoreError::sqlite(entry.error()));
    }
    return {};
}

}  // namespace archive_detail

// Raised whenever `fill` writes anything else, so that no run reuses an archive of another fill.
inline constexpr int kArchiveFill = 3;

// The folder that keeps filled archives between runs: the build's own (SORVENDA_BENCH_ARCHIVES),
// else one that lasts for the run.
inline std::filesystem::path archive_cache() {
#ifdef SORVENDA_BENCH_ARCHIVES
    return SORVENDA_BENCH_ARCHIVES;
#else
    static testing::TempDir dir;
    return dir.path();
#endif
}

// The archive of `shape` as filled once and kept by shape and fill in archive_cache(); filled when
// missing. Empty when it could not be filled.
inline std::filesystem::path filled_archive(const ArchiveShape& shape) {
    const auto name = fmt::format("archive-{}x{}{}{}{}-fill{}.sqlite3", shape.meetings, shape.lines,
                                  shape.dictionary ? "" : "-plain",
                                  shape.text == ArchiveText::prose ? "-prose" : "",
                                  shape.dictionary && shape.realistic ? "-real" : "", kArchiveFill);
    const auto kept = archive_cache() / name;
    std::error_code error;
    if (std::filesystem::exists(kept, error))
        return kept;
    std::filesystem::create_directories(kept.parent_path(), error);
    // Filled under another name and renamed once whole: a run stopped midway leaves no archive
    // that a later run would take for filled.
    auto part = kept;
    part += ".part";
    std::filesystem::remove(part, error);
    bool filled = false;
    if (auto conn = store::open_store(part)) {
        store::MeetingStore store(std::move(*conn));
        filled = store
                     .transaction(
                         [&](store::Transaction& tx) { return archive_detail::fill(tx, shape); })
                     .has_value();
        // The index's segments merged as the program's background merges them once the writes
        // stop, so that searches meet the index a user's store has.
        while (filled) {
            auto merged = store.locked(
                [](store::Connection& c) { return store::merge_text_index_step(c, 4'096); });
            filled = merged.has_value();
            if (!merged || !*merged)
                break;
        }
    }
    if (!filled) {
        std::filesystem::remove(part, error);
        return {};
    }
    std::filesystem::rename(part, kept, error);
    return error ? std::filesystem::path() : kept;
}

// The archive's file for this run: a copy of the filled archive, made when first asked for and
// kept to the end of the run, so that what a benchmark writes never reaches the kept archive.
// Empty when it could not be filled.
inline std::filesystem::path archive_file(const ArchiveShape& shape) {
    static testing::TempDir dir;
    static std::map<std::tuple<int, int, bool, ArchiveText, bool>, std::filesystem::path> files;
    const auto key =
        std::tuple(shape.meetings, shape.lines, shape.dictionary, shape.text, shape.realistic);
    if (auto found = files.find(key); found != files.end())
        return found->second;
    const auto filled = filled_archive(shape);
    auto file = dir.path() / filled.filename();
    std::error_code error;
    if (filled.empty() ||
        !std::filesystem::copy_file(filled, file, std::filesystem::copy_options::overwrite_existing,
                                    error))
        file.clear();
    files[key] = file;
    return file;
}

// A connection of its own to the archive's file; none when it could not be filled or opened.
inline std::optional<store::MeetingStore> open_archive(const ArchiveShape& shape) {
    const auto file = archive_file(shape);
    if (file.empty())
        return std::nullopt;
    auto conn = store::open_store(file);
    if (!conn)
        return std::nullopt;
    return std::optional<store::MeetingStore>(std::in_place, std::move(*conn));
}

// Process CPU, so that every thread of the program counts; a few repetitions whose median is
// compared.
inline void configure_archive_benchmark(benchmark::internal::Benchmark* b, int iterations) {
    b->Unit(benchmark::kMillisecond)
        ->MeasureProcessCPUTime()
        ->UseRealTime()
        ->Iterations(iterations)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true);
}

// The medians of process CPU per benchmark, for the ratios printed at the end of the run.
class RatioReporter final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                medians_[run.run_name.function_name] = run.GetAdjustedCPUTime();
                real_medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void print_ratio(const std::string& over, const std::string& under, double aim) const {
        const auto a = medians_.find(over);
        const auto b = medians_.find(under);
        if (a == medians_.end() || b == medians_.end() || b->second <= 0)
            return;
        std::printf("%s / %s: %.2fx (aim <= %.1fx)\n", over.c_str(), under.c_str(),
                    a->second / b->second, aim);
    }

    // The same of wall time: for benchmarks that time one thread's wait while another works.
    void print_real_ratio(const std::string& over, const std::string& under, double aim) const {
        const auto a = real_medians_.find(over);
        const auto b = real_medians_.find(under);
        if (a == real_medians_.end() || b == real_medians_.end() || b->second <= 0)
            return;
        std::printf("%s / %s (wall): %.2fx (aim <= %.1fx)\n", over.c_str(), under.c_str(),
                    a->second / b->second, aim);
    }

  private:
    std::map<std::string, double> medians_;
    std::map<std::string, double> real_medians_;
};

// Runs the registered benchmarks with their repetitions interleaved, so that a machine that grows
// busier mid-run weighs on both sides of a ratio alike.
inline int run_interleaved(int argc, char** argv, RatioReporter& reporter) {
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nmedians of process CPU:\n");
    return 0;
}

}  // namespace sorvenda::bench
