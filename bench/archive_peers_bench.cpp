// The archives users keep, each beside its peer in one run: 50,000 meetings of 30 lines, 1,000 of
// 900 (an hour each) and 100 of 3,600 (four hours each), with minutes, a named voice group and
// 2,000 dictionary entries (bench/archive_shapes.h). Each figure is printed with its ratio and the
// ratio's aim:
//
// - the search command for a text of three letters or more, with and without hits, over SQLite's
//   FTS5 with its trigram tokenizer over the same lines (a file of the peer's own, its query the
//   folded text), and for a text of two letters over `LIKE` over the same lines; on random
//   letters and on prose (bench/archive_shapes.h), each with the 2,000 random dictionary entries
//   and with the 50 a user keeps;
// - a dictionary change through its command (add, edit, switch, pair), the first after a start
//   and later ones, over a search for its variants; all of it runs on the window's thread;
// - a page command (`get_settings`) sent while a dictionary change, a search or the ToDo list
//   runs, dispatched as the shell dispatches: its answer time;
// - the store's text index on disk over the lines' text in bytes;
// - a 900-line meeting completed, over the same completion without the index's triggers and work;
// - at 50,000 × 30, the first search and the first ToDo list after a start over the second, right
//   after the start and once the start's reads ahead have ended;
// - the background build of a store made before the index at 10,000 × 30 and 50,000 × 30, the
//   second over the first scaled to its lines.
//
// Wall time, medians of a few rounds run in turn with their peers; the searches' process CPU
// beside it. A start is a new connection to the same file, the operating system's cache warm.

#include <time.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/core_state.h"
#include "app/start_core.h"
#include "archive_shapes.h"
#include "bench_support.h"
#include "commands/app_handle.h"
#include "commands/dictionary_commands.h"
#include "commands/dispatch.h"
#include "commands/minutes_commands.h"
#include "commands/page_call.h"
#include "commands/search_commands.h"
#include "commands/states.h"
#include "commands/task_pool.h"
#include "core_support.h"
#include "store/complete_meeting.h"
#include "store/db.h"
#include "store/meetings.h"
#include "store/text_index.h"
#include "transcript_timing.h"

namespace {

namespace app = sorvenda::app;
namespace commands = sorvenda::commands;
namespace store = sorvenda::store;
using sorvenda::bench::ArchiveShape;
using sorvenda::bench::median;
using Clock = std::chrono::steady_clock;

constexpr int kRounds = 5;
constexpr int kFirstRounds = 3;

double ms_since(Clock::time_point started) {
    return std::chrono::duration<double, std::milli>(Clock::now() - started).count();
}

double process_ms() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

// Wall and process CPU of one piece of work, in milliseconds.
struct Took {
    double wall = 0;
    double cpu = 0;
};

template <class Work>
Took timed(Work&& work) {
    const auto started = Clock::now();
    const double cpu = process_ms();
    work();
    return {ms_since(started), process_ms() - cpu};
}

struct Medians {
    std::vector<double> wall;
    std::vector<double> cpu;
    void add(Took took) {
        wall.push_back(took.wall);
        cpu.push_back(took.cpu);
    }
    double wall_ms() const { return wall.empty() ? 0 : median(wall); }
    double cpu_ms() const { return cpu.empty() ? 0 : median(cpu); }
};

void print_ratio(const std::string& what, double over, double under, const char* peer,
                 const char* aim) {
    if (under <= 0) {
        fmt::print("  {:<52} {:>9.1f} ms\n", what, over);
        return;
    }
    fmt::print("  {:<52} {:>9.1f} ms  {:7.2f}x {} ({:.1f} ms)  (aim {})\n", what, over,
               over / under, peer, under, aim);
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

// A start: a core over a connection of its own to the file, nothing kept yet.
std::shared_ptr<app::CoreState> started_core(const std::filesystem::path& file) {
    auto core = file.empty()
                    ? nullptr
                    : sorvenda::bench::open_core(file.parent_path(), file.filename().string());
    if (!core)
        fail("the archive could not be filled or opened");
    return core;
}

std::shared_ptr<app::CoreState> started_core(const ArchiveShape& shape) {
    return started_core(sorvenda::bench::archive_file(shape));
}

// The dictionary lets the page add up to 1,000 entries; the archive holds more. A copy of the
// run's archive with 999 of them, for the adds.
std::filesystem::path below_entry_limit(const ArchiveShape& shape) {
    const auto archive = sorvenda::bench::archive_file(shape);
    auto copy = archive;
    copy.replace_extension(".999.sqlite3");
    std::error_code error;
    if (std::filesystem::exists(copy, error))
        return copy;
    if (!std::filesystem::copy_file(archive, copy, error))
        fail("the archive could not be copied");
    auto conn = store::open_connection(copy.string());
    if (!conn || !conn->execute_batch("DELETE FROM dictionary_entries WHERE id > 999"))
        fail("the copy's dictionary could not be trimmed");
    return copy;
}

// The peer's file: the archive's lines in an FTS5 table with the trigram tokenizer, made once per
// archive beside it in the build's folder.
std::filesystem::path trigram_peer(const ArchiveShape& shape) {
    const auto filled = sorvenda::bench::filled_archive(shape);
    auto peer = filled;
    peer.replace_extension(".trigram.sqlite3");
    std::error_code error;
    if (std::filesystem::exists(peer, error))
        return peer;
    auto part = peer;
    part += ".part";
    std::filesystem::remove(part, error);
    auto conn = store::open_connection(part.string());
    if (!conn)
        fail("the trigram peer could not be made");
    const auto made = conn->execute("ATTACH ?1 AS archive", filled.string());
    const auto built =
        made ? conn->execute_batch(
                   "CREATE VIRTUAL TABLE lines USING fts5(text, meeting_id UNINDEXED, "
                   "position UNINDEXED, tokenize = 'trigram');"
                   "BEGIN;"
                   "INSERT INTO lines (text, meeting_id, position) "
                   "  SELECT text, meeting_id, position FROM archive.transcript_lines;"
                   "COMMIT;"
                   "DETACH archive;")
             : std::expected<void, store::DbError>(std::unexpected(made.error()));
    if (!built)
        fail(fmt::format("the trigram peer could not be made: {}", built.error().message));
    { auto closed = std::move(*conn); }
    std::filesystem::rename(part, peer, error);
    if (error)
        fail("the trigram peer could not be kept");
    return peer;
}

// The rows a statement gives, each column read as the search reads a line.
std::size_t step_rows(store::Statement& stmt) {
    std::size_t rows = 0;
    std::size_t bytes = 0;
    for (;;) {
        auto more = stmt.step();
        if (!more)
            fail(fmt::format("a peer's read failed: {}", more.error().message));
        if (!*more)
            break;
        ++rows;
        bytes += static_cast<std::size_t>(stmt.int64(0) + stmt.int64(1)) + stmt.text_view(2).size();
    }
    stmt.reset();
    benchmark::DoNotOptimize(bytes);
    return rows;
}

struct Peers {
    store::Connection trigram;
    store::Connection plain;  // the archive itself
};

Peers open_peers(const ArchiveShape& shape) {
    auto trigram = store::open_connection(trigram_peer(shape).string());
    auto plain = store::open_connection(sorvenda::bench::archive_file(shape).string());
    if (!trigram || !plain)
        fail("a peer could not be opened");
    return {std::move(*trigram), std::move(*plain)};
}

std::size_t trigram_search(Peers& peers, const std::string& folded) {
    auto stmt =
        peers.trigram.prepare("SELECT meeting_id, position, text FROM lines WHERE lines MATCH ?1");
    if (!stmt)
        fail("the trigram query could not be prepared");
    stmt->bind(1, fmt::format("\"{}\"", folded));
    return step_rows(*stmt);
}

std::size_t like_search(Peers& peers, const std::string& folded) {
    auto stmt = peers.plain.prepare(
        "SELECT meeting_id, position, text FROM transcript_lines WHERE text LIKE ?1");
    if (!stmt)
        fail("the LIKE query could not be prepared");
    stmt->bind(1, fmt::format("%{}%", folded));
    return step_rows(*stmt);
}

// The reply's meetings and hits, counted by its keys.
struct Reply {
    std::size_t bytes = 0;
    std::size_t meetings = 0;
};

Reply search(const app::CoreState& core, const std::string& query) {
    auto found = commands::search_meetings(core, query);
    if (!found)
        fail(fmt::format("the search for {} failed: {}", query, found.error()));
    const std::string& text = *found->text;
    Reply reply{text.size(), 0};
    for (std::size_t at = text.find("\"meeting\""); at != std::string::npos;
         at = text.find("\"meeting\"", at + 1))
        ++reply.meetings;
    return reply;
}

// The searches on the lines of `shape` with each text and dictionary: random letters and prose,
// each with the 2,000 random entries and with the 50 a user keeps.
void print_searches(const char* name, const ArchiveShape& shape) {
    struct Query {
        std::string text;    // as the page sends it
        std::string folded;  // as the peer is asked
        bool pair;           // two letters: the peer is LIKE
        bool hits;           // some line holds it
    };
    struct Archive {
        const char* what;
        sorvenda::bench::ArchiveText text;
        bool realistic;
    };
    using sorvenda::bench::ArchiveText;
    const std::vector<Archive> archives = {
        {"random text, 2,000 entries", ArchiveText::random, false},
        {"random text, 50 entries", ArchiveText::random, true},
        {"prose, 50 entries", ArchiveText::prose, true},
        {"prose, 2,000 entries", ArchiveText::prose, false}};
    const std::vector<Query> random_queries = {{"ノカオ", "のかお", false, true},
                                               {"保管期限", "保管期限", false, false},
                                               {"ノカ", "のか", true, true}};
    const std::vector<Query> prose_queries = {{"見積もり", "見積もり", false, true},
                                              {"保管期限", "保管期限", false, false},
                                              {"予算", "予算", true, true},
                                              {"する", "する", true, true},
                                              {"です", "です", true, true}};
    const double lines = static_cast<double>(shape.meetings) * shape.lines;
    for (const Archive& archive : archives) {
        ArchiveShape of = shape;
        of.text = archive.text;
        of.realistic = archive.realistic;
        const auto core = started_core(of);
        Peers peers = open_peers(of);
        fmt::print("{} ({}): searches, medians of {} rounds\n", name, archive.what, kRounds);
        for (const Query& query :
             archive.text == ArchiveText::prose ? prose_queries : random_queries) {
            Medians ours;
            Medians peer;
            std::size_t rows = 0;
            Reply reply;
            (void)search(*core, query.text);  // what the search keeps is built once
            for (int round = 0; round < kRounds; ++round) {
                peer.add(timed([&] {
                    rows = query.pair ? like_search(peers, query.folded)
                                      : trigram_search(peers, query.folded);
                }));
                ours.add(timed([&] { reply = search(*core, query.text); }));
            }
            const char* peer_name = query.pair ? "LIKE" : "FTS5 trigram";
            const double share = static_cast<double>(rows) / lines;
            const char* aim = query.pair   ? (share < 0.05 ? "<= 0.3x" : "<= 1x")
                              : query.hits ? "<= 2x"
                                           : "<= 3x";
            print_ratio(fmt::format("search {} ({} meetings; peer {} lines, {:.1f} %)", query.text,
                                    reply.meetings, rows, share * 100),
                        ours.wall_ms(), peer.wall_ms(), peer_name, aim);
            print_ratio(fmt::format("search {}, process CPU", query.text), ours.cpu_ms(),
                        peer.cpu_ms(), peer_name, aim);
        }
        std::fflush(stdout);
    }
}

// A dictionary change as the page asks for it; `round` picks its text, so that each changes
// something.
struct Change {
    const char* name;
    std::vector<std::string> variants;  // the texts it counts, searched by its peer
    std::function<commands::CommandResult(const app::CoreState&, int round)> run;
    // What must come before it, untimed; none when nothing must.
    std::function<commands::CommandResult(const app::CoreState&, int round)> before = {};
    bool below_limit = false;  // runs on the copy with fewer entries than the page's limit
};

std::vector<Change> dictionary_changes() {
    return {
        {"edit",
         {"かいぎ", "あいう"},
         [](const app::CoreState& core, int round) {
             return commands::edit_dictionary_entry(
                 core, 1,
                 {"会議", round % 2 == 0 ? std::vector<std::string>{"かいぎ", "あいう"}
                                         : std::vector<std::string>{"かいぎ", "かいき"}});
         }},
        {"switch",
         {"かいぎ", "かいき"},
         [](const app::CoreState& core, int round) {
             return commands::set_dictionary_entry_enabled(core, 1, round % 2 != 0);
         }},
        {"pair",
         {"かいぎ", "かいき"},
         [](const app::CoreState& core, int round) {
             return commands::register_dictionary_pair(
                 core, 1, round % 2 == 0 ? "かいぎ" : "かいき", "会議");
         },
         {},
         true},
        {"add",
         {"あいう", "かいき"},
         [](const app::CoreState& core, int round) {
             return commands::add_dictionary_entry(
                 core, {fmt::format("追加語{}", round), {"あいう", "かいき"}});
         },
         // Each add makes room for the next.
         [](const app::CoreState& core, int round) {
             return commands::delete_dictionary_entry(core, 999 - round);
         },
         true},
    };
}

Took run_change(const Change& change, const app::CoreState& core, int round) {
    if (change.before) {
        if (auto done = change.before(core, round); !done)
            fail(fmt::format("what comes before {} failed: {}", change.name, done.error()));
    }
    return timed([&] {
        if (auto done = change.run(core, round); !done)
            fail(fmt::format("the dictionary change {} failed: {}", change.name, done.error()));
    });
}

Took search_variants(const Change& change, const app::CoreState& core) {
    return timed([&] {
        for (const auto& variant : change.variants)
            (void)search(core, variant);
    });
}

void print_dictionary_changes(const char* name, const ArchiveShape& shape) {
    fmt::print(
        "{}: dictionary changes (on the window's thread), first after a start: medians of "
        "{} starts; later: of {} rounds\n",
        name, kFirstRounds, kRounds);
    int round = 0;
    for (const Change& change : dictionary_changes()) {
        const auto file =
            change.below_limit ? below_entry_limit(shape) : sorvenda::bench::archive_file(shape);
        Medians first;
        Medians first_peer;
        for (int start = 0; start < kFirstRounds; ++start) {
            first_peer.add(search_variants(change, *started_core(file)));
            first.add(run_change(change, *started_core(file), round++));
        }
        const auto core = started_core(file);
        (void)run_change(change, *core, round++);
        Medians later;
        Medians later_peer;
        for (int r = 0; r < kRounds; ++r) {
            later_peer.add(search_variants(change, *core));
            later.add(run_change(change, *core, round++));
        }
        print_ratio(fmt::format("{}, the first after a start", change.name), first.wall_ms(),
                    first_peer.wall_ms(), "a search for its variants", "<= 2x, <= 50 ms");
        print_ratio(fmt::format("{}, later", change.name), later.wall_ms(), later_peer.wall_ms(),
                    "a search for its variants", "<= 2x, <= 50 ms");
    }
}

// The shell's main thread as far as the page's calls go: each call dispatched in the order sent,
// a task command handed to the pool.
class PageSide {
  public:
    explicit PageSide(std::shared_ptr<app::CoreState> core)
        : states_(std::make_shared<commands::StateRegistry>()),
          tasks_(std::make_shared<commands::TaskPool>()),
          app_(std::make_shared<commands::HeadlessAppHandle>()) {
        states_->put(std::move(core));
        main_ = std::jthread([this](std::stop_token stop) { run(stop); });
    }
    PageSide(const PageSide&) = delete;
    PageSide& operator=(const PageSide&) = delete;
    ~PageSide() {
        main_.request_stop();
        wake_.notify_all();
        main_.join();
    }

    // Milliseconds from the send to the answer; -1 when it was not answered or rejected.
    std::future<double> send(const std::string& command, const std::string& payload) {
        auto answered = std::make_shared<std::promise<double>>();
        auto future = answered->get_future();
        const auto sent = Clock::now();
        commands::PageCall call{
            command, commands::Payload::from_json_text(payload), app_,
            commands::CallResolver([answered, sent](commands::CallAnswer answer) {
                answered->set_value(answer.resolved ? ms_since(sent) : -1.0);
            })};
        {
            std::scoped_lock lock(mutex_);
            calls_.push_back(std::move(call));
        }
        wake_.notify_all();
        return future;
    }

  private:
    void run(std::stop_token stop) {
        for (;;) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stop.stop_requested() || !calls_.empty(); });
            if (calls_.empty())
                return;
            auto call = std::move(calls_.front());
            calls_.pop_front();
            lock.unlock();
            (void)commands::dispatch_command({states_, tasks_}, std::move(call));
        }
    }

    std::shared_ptr<commands::StateRegistry> states_;
    std::shared_ptr<commands::TaskPool> tasks_;
    std::shared_ptr<commands::AppHandle> app_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<commands::PageCall> calls_;
    std::jthread main_;
};

double answered_ms(std::future<double>& answer) {
    const double ms = answer.get();
    if (ms < 0)
        fail("a page call was not answered");
    return ms;
}

void print_commands_meanwhile(const char* name, const ArchiveShape& shape) {
    struct Long {
        const char* what;
        std::string command;
        std::string payload;
    };
    const std::vector<Long> longs = {
        {"a dictionary edit", "edit_dictionary_entry",
         R"({"id": 1, "input": {"correct": "会議", "variants": ["かいぎ", "かいき"]}})"},
        {"a search", "search_meetings", R"({"query": "ノカ"})"},
        {"the ToDo list", "task_list", "{}"},
    };
    fmt::print(
        "{}: get_settings sent while a long command runs after a start; medians of {} "
        "starts\n",
        name, kFirstRounds);
    for (const Long& one : longs) {
        Medians alone;
        Medians probe;
        Medians whole;
        for (int start = 0; start < kFirstRounds; ++start) {
            double by_itself = 0;
            {
                PageSide page(started_core(shape));
                auto answer = page.send(one.command, one.payload);
                by_itself = answered_ms(answer);
            }
            alone.add({by_itself, 0});
            PageSide page(started_core(shape));
            auto answer = page.send(one.command, one.payload);
            std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(by_itself / 3));
            auto settings = page.send("get_settings", "{}");
            probe.add({answered_ms(settings), 0});
            whole.add({answered_ms(answer), 0});
        }
        fmt::print("  {:<52} {:>9.1f} ms  (it took {:.1f} ms, alone {:.1f} ms; aim <= 50 ms)\n",
                   fmt::format("get_settings during {}", one.what), probe.wall_ms(),
                   whole.wall_ms(), alone.wall_ms());
    }
}

// The store's own FTS5 tables: none, or the bytes they and their shadow tables take on disk, by
// dbstat where SQLite has it, else by the pages a vacuumed copy loses when they are dropped.
std::optional<double> index_bytes(store::Connection& conn, const std::filesystem::path& scratch) {
    auto tables = conn.query<std::string>(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND sql LIKE "
        "'CREATE VIRTUAL TABLE%USING fts5%'",
        [](store::Row& row) { return row.text(0); });
    if (!tables)
        fail("the schema could not be read");
    if (tables->empty())
        return std::nullopt;
    if (conn.execute_batch("SELECT 1 FROM dbstat LIMIT 1")) {
        double bytes = 0;
        for (const auto& table : *tables) {
            // The table's objects and those of its shadow tables (NAME_data, NAME_idx, …).
            auto sum = conn.query<double>(
                "SELECT coalesce(sum(pgsize), 0) FROM dbstat WHERE name IN (SELECT name FROM "
                "sqlite_schema WHERE tbl_name = ?1 OR substr(tbl_name, 1, length(?1) + 1) = ?1 "
                "|| '_')",
                [](store::Row& row) { return static_cast<double>(row.int64(0)); }, table);
            if (!sum || sum->empty())
                fail("dbstat could not be read");
            bytes += sum->front();
        }
        return bytes;
    }
    const auto pages = [](store::Connection& of) {
        auto count = of.query<double>(
            "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size",
            [](store::Row& row) { return static_cast<double>(row.int64(0)); });
        if (!count || count->empty())
            fail("the pages could not be counted");
        return count->front();
    };
    std::error_code error;
    std::filesystem::remove(scratch, error);
    if (!conn.execute("VACUUM INTO ?1", scratch.string()))
        fail("the archive could not be copied");
    auto copy = store::open_connection(scratch.string());
    if (!copy)
        fail("the copy could not be opened");
    const double with = pages(*copy);
    for (const auto& table : *tables) {
        if (!copy->execute_batch(fmt::format("DROP TABLE \"{}\"", table)))
            fail("the index could not be dropped from the copy");
    }
    if (!copy->execute_batch("VACUUM"))
        fail("the copy could not be vacuumed");
    const double without = pages(*copy);
    { auto closed = std::move(*copy); }
    std::filesystem::remove(scratch, error);
    return with - without;
}

void print_index_size(const char* name, const ArchiveShape& shape) {
    const auto core = started_core(shape);
    (void)search(*core, "ノカオ");  // the index is brought up to date by a read
    auto conn = store::open_connection(sorvenda::bench::archive_file(shape).string());
    if (!conn)
        fail("the archive could not be opened");
    auto text =
        conn->query<double>("SELECT sum(length(CAST(text AS BLOB))) FROM transcript_lines",
                            [](store::Row& row) { return static_cast<double>(row.int64(0)); });
    if (!text || text->empty())
        fail("the lines could not be read");
    const auto index = index_bytes(
        *conn, sorvenda::bench::archive_file(shape).replace_extension(".vacuumed.sqlite3"));
    if (!index) {
        fmt::print("{}: the index on disk / the lines' text ({:.1f} MB): no index\n", name,
                   text->front() / 1e6);
        return;
    }
    fmt::print(
        "{}: the index on disk {:.1f} MB / the lines' text {:.1f} MB: {:.2f}x (aim <= "
        "0.8x)\n",
        name, *index / 1e6, text->front() / 1e6, *index / text->front());
}

// A copy of the archive's file named by `suffix` beside it, made when missing.
std::filesystem::path archive_copy(const ArchiveShape& shape, const char* suffix) {
    const auto archive = sorvenda::bench::archive_file(shape);
    auto copy = archive;
    copy.replace_extension(suffix);
    std::error_code error;
    if (std::filesystem::exists(copy, error))
        return copy;
    if (!std::filesystem::copy_file(archive, copy, error))
        fail("the archive could not be copied");
    return copy;
}

// A meeting of `lines` lines completed as processing completes it, beside the same completion in a
// copy of the archive whose index's triggers are gone (so nothing is pending and the index has
// nothing to do: the tree before the index); and, for scale, that completion beside the same rows
// written there with plain inserts in one transaction.
void print_completion(const char* name, const ArchiveShape& shape, int lines) {
    const auto core = started_core(shape);
    const auto unindexed = started_core(archive_copy(shape, ".unindexed.sqlite3"));
    if (!unindexed->store.transaction([](store::Transaction& tx) {
            return store::from_db(
                tx.conn().execute_batch("DROP TRIGGER IF EXISTS line_text_pending_insert;"
                                        "DROP TRIGGER IF EXISTS line_text_pending_delete;"
                                        "DROP TRIGGER IF EXISTS line_text_pending_update;"));
        }))
        fail("the copy's triggers could not be dropped");
    std::mt19937 random(900);
    std::vector<sorvenda::transcript::TranscriptLine> texts;
    for (int p = 0; p < lines; ++p) {
        sorvenda::transcript::TranscriptLine line;
        line.start_ms = static_cast<std::uint64_t>(p) * 4'000;
        line.end_ms = line.start_ms + 3'500;
        line.speaker = p % 2 == 0 ? sorvenda::transcript::Speaker::own()
                                  : sorvenda::transcript::Speaker::group(1);
        line.text = sorvenda::bench::archive_text(random, 20, 50);
        texts.push_back(std::move(line));
    }
    store::BuiltMinutes minutes;
    minutes.content.agenda = {"予算の確認"};
    minutes.content.tasks = {{"見積もりを送る", std::nullopt, std::nullopt}};
    minutes.created_at = sorvenda::bench::kArchiveNow;
    const auto processing = [&](const app::CoreState& in) {
        auto id = in.store.transaction(
            [&](store::Transaction& tx) -> std::expected<std::int64_t, store::StoreError> {
                auto made = tx.conn().insert(
                    "INSERT INTO meetings (title, started_at, duration_seconds, status) "
                    "VALUES ('完了の計測', ?1, 3600, 'processing')",
                    sorvenda::bench::kArchiveNow);
                if (!made)
                    return std::unexpected(store::StoreError::sqlite(made.error()));
                return *made;
            });
        if (!id)
            fail("a meeting could not be made");
        return *id;
    };
    const auto plain = [&](std::int64_t id) {
        auto written = unindexed->store.transaction(
            [&](store::Transaction& tx) -> std::expected<void, store::StoreError> {
                auto line = tx.conn().prepare(
                    "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, "
                    "speaker, text) VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
                if (!line)
                    return std::unexpected(store::StoreError::sqlite(line.error()));
                for (std::size_t p = 0; p < texts.size(); ++p) {
                    line->bind(1, id);
                    line->bind(2, static_cast<std::int64_t>(p));
                    line->bind(3, static_cast<std::int64_t>(texts[p].start_ms));
                    line->bind(4, static_cast<std::int64_t>(texts[p].end_ms));
                    line->bind(5, p % 2 == 0 ? "own" : "group:1");
                    line->bind(6, texts[p].text);
                    if (auto done = sorvenda::bench::archive_detail::run(*line); !done)
                        return done;
                }
                if (auto done = store::write_minutes(tx, id, minutes); !done)
                    return done;
                auto status =
                    tx.conn().execute("UPDATE meetings SET status = 'completed' WHERE id = ?1", id);
                if (!status)
                    return std::unexpected(store::StoreError::sqlite(status.error()));
                return {};
            });
        if (!written)
            fail("the plain inserts failed");
    };
    const auto complete = [&](const app::CoreState& in, std::int64_t id) {
        auto done =
            store::complete_processing(in.store, id, texts, minutes, sorvenda::bench::kArchiveNow);
        if (!done || !*done)
            fail("the completion failed");
    };
    Medians ours;
    Medians before;
    Medians peer;
    // More rounds than elsewhere: each commit waits on the disk, which busy machines share.
    for (int round = 0; round < 3 * kRounds; ++round) {
        const std::int64_t plain_id = processing(*unindexed);
        peer.add(timed([&] { plain(plain_id); }));
        const std::int64_t before_id = processing(*unindexed);
        before.add(timed([&] { complete(*unindexed, before_id); }));
        const std::int64_t id = processing(*core);
        ours.add(timed([&] { complete(*core, id); }));
    }
    print_ratio(fmt::format("{}: a {}-line meeting completed", name, lines), ours.wall_ms(),
                before.wall_ms(), "the same without the index", "<= 1.2x");
    print_ratio(fmt::format("{}: the same, process CPU", name), ours.cpu_ms(), before.cpu_ms(),
                "the same without the index", "<= 1.2x");
    // Before the store kept a text index, a completion took 1.9 to 2.4 times its plain inserts.
    print_ratio(fmt::format("{}: the same without the index", name), before.wall_ms(),
                peer.wall_ms(), "its rows' plain inserts", "none, for scale");
}

// The file as the program left it before it had a text index: the archive without the index's
// tables and triggers, vacuumed; kept beside the filled archive, as it is the same for any index.
std::filesystem::path before_the_index(const ArchiveShape& shape) {
    auto kept = sorvenda::bench::filled_archive(shape);
    kept.replace_extension(".before-index.sqlite3");
    std::error_code error;
    if (std::filesystem::exists(kept, error))
        return kept;
    auto part = kept;
    part += ".part";
    std::filesystem::remove(part, error);
    {
        auto conn = store::open_connection(sorvenda::bench::filled_archive(shape).string());
        if (!conn || !conn->execute("VACUUM INTO ?1", part.string()))
            fail("the archive could not be copied");
    }
    {
        auto conn = store::open_connection(part.string());
        std::vector<std::string> drops;
        auto objects = conn ? conn->query<std::string>(
                                  "SELECT format('DROP %s IF EXISTS \"%w\"', type, name) FROM "
                                  "sqlite_schema WHERE name LIKE 'line\\_text\\_%' ESCAPE '\\' "
                                  "AND type IN ('trigger', 'table') AND sql IS NOT NULL "
                                  "ORDER BY type = 'table', sql LIKE 'CREATE VIRTUAL%' DESC",
                                  [](store::Row& row) { return row.text(0); })
                            : std::expected<std::vector<std::string>, store::DbError>(
                                  std::unexpected(conn.error()));
        if (!objects)
            fail(fmt::format("the index could not be read: {}", objects.error().message));
        for (const auto& drop : *objects) {
            if (auto dropped = conn->execute_batch(drop); !dropped)
                fail(fmt::format("{}: {}", drop, dropped.error().message));
        }
        if (!conn->execute_batch("VACUUM"))
            fail("the copy could not be vacuumed");
    }
    std::filesystem::rename(part, kept, error);
    if (error)
        fail("the copy could not be kept");
    return kept;
}

// The background build of a store made before the index, as its thread runs it, batch after
// batch, without the pauses it leaves between them: one core's time.
Took build_index(const ArchiveShape& shape) {
    const auto source = before_the_index(shape);
    auto file = sorvenda::bench::archive_file(shape);
    file.replace_extension(".building.sqlite3");
    std::error_code error;
    std::filesystem::remove(file, error);
    if (!std::filesystem::copy_file(source, file, error))
        fail("the copy could not be made");
    auto conn = store::open_store(file);
    if (!conn)
        fail("the copy could not be opened");
    const Took took = timed([&] {
        for (;;) {
            auto done = store::build_text_index_step(*conn, 2'000);
            if (!done)
                fail(fmt::format("the build failed: {}", done.error().message));
            if (*done)
                break;
        }
    });
    { auto closed = std::move(*conn); }
    std::filesystem::remove(file, error);
    return took;
}

void print_builds(const std::vector<ArchiveShape>& shapes) {
    fmt::print("the background build of a store made before the index, one round each\n");
    std::optional<std::pair<double, double>> first;  // lines, ms
    for (const ArchiveShape& shape : shapes) {
        const double lines = static_cast<double>(shape.meetings) * shape.lines;
        const Took took = build_index(shape);
        const auto what = fmt::format("build at {} x {}", shape.meetings, shape.lines);
        if (!first) {
            fmt::print("  {:<52} {:>9.1f} ms  ({:.1f} us a line)\n", what, took.wall,
                       1e3 * took.wall / lines);
            first = std::pair(lines, took.wall);
            continue;
        }
        print_ratio(what, took.wall, first->second * lines / first->first,
                    "the first, scaled to its lines", "<= 1.2x, linear");
        fmt::print("  {:<52} {:>9.1f} s   (aim <= {:.0f} s at 50,000 x 30)\n",
                   fmt::format("{}, seconds", what), took.wall / 1e3, 60.0 * lines / 1.5e6);
    }
}

// The first search and the first ToDo list after a start over the second. The ToDo list answers
// a read of a store that stood still with the text it kept: its second comes after a meeting was
// renamed, and is written again.
void print_first_reads(const char* name, const ArchiveShape& shape) {
    fmt::print("{}: the first read after a start over the second; medians of {} starts\n", name,
               kFirstRounds);
    struct Read {
        const char* what;
        std::function<void(const app::CoreState&)> read;
        std::function<void(const app::CoreState&, int start)> between;
    };
    const std::vector<Read> reads = {
        {"search ノカオ", [](const app::CoreState& core) { (void)search(core, "ノカオ"); },
         [](const app::CoreState&, int) {}},
        {"the ToDo list",
         [](const app::CoreState& core) {
             if (!commands::task_list(core))
                 fail("the ToDo list failed");
         },
         [](const app::CoreState& core, int start) {
             if (!store::rename_meeting_title(core.store, 1, fmt::format("改名 {}", start)))
                 fail("the meeting could not be renamed");
         }},
    };
    for (const auto& [what, read, between] : reads) {
        // Right after the start, and once the reads the start makes ahead of the user have ended.
        for (const bool ahead : {false, true}) {
            Medians first;
            Medians second;
            for (int start = 0; start < kFirstRounds; ++start) {
                const auto core = started_core(shape);
                if (ahead) {
                    app::start_ahead_reads(*core);
                    core->ahead_reads.join();
                }
                first.add(timed([&] { read(*core); }));
                between(*core, start);
                second.add(timed([&] { read(*core); }));
            }
            const std::string when = ahead ? ", after the reads ahead" : "";
            print_ratio(fmt::format("{}, the first{}", what, when), first.wall_ms(),
                        second.wall_ms(), "the second", "<= 2x");
            print_ratio(fmt::format("{}, the first{}, process CPU", what, when), first.cpu_ms(),
                        second.cpu_ms(), "the second", "<= 2x");
        }
    }
}

}  // namespace

// Arguments, each a part's name (searches, dictionary, meanwhile, index, completion, first-reads,
// build) or a shape's (50000x30, 1000x900, 100x3600), run those alone; none runs everything. The
// build runs at 10000x30 and 50000x30 whatever shapes are named.
int main(int argc, char** argv) {
    const auto started = Clock::now();
    struct Shape {
        const char* name;
        ArchiveShape shape;
    };
    const std::vector<Shape> all_shapes = {
        {"50000x30", {50'000, 30}}, {"1000x900", {1'000, 900}}, {"100x3600", {100, 3'600}}};
    const std::vector<std::string> parts = {"searches",   "dictionary",  "meanwhile", "index",
                                            "completion", "first-reads", "build"};
    std::vector<std::string> asked(argv + 1, argv + argc);
    const auto named = [&](const auto& names, const std::string& name) {
        return std::ranges::any_of(names, [&](const auto& one) { return one == name; });
    };
    const bool any_part =
        std::ranges::any_of(asked, [&](const auto& a) { return named(parts, a); });
    const bool any_shape = std::ranges::any_of(asked, [&](const auto& a) {
        return std::ranges::any_of(all_shapes, [&](const Shape& one) { return a == one.name; });
    });
    for (const auto& a : asked) {
        if (!named(parts, a) &&
            !std::ranges::any_of(all_shapes, [&](const Shape& one) { return a == one.name; }))
            fail(fmt::format("unknown argument {}", a));
    }
    const auto part = [&](const char* name) { return !any_part || named(asked, name); };
    std::vector<Shape> shapes;
    for (const Shape& one : all_shapes) {
        if (!any_shape || named(asked, one.name))
            shapes.push_back(one);
    }
    for (const Shape& one : shapes) {
        const auto filling = Clock::now();
        if (sorvenda::bench::archive_file(one.shape).empty() || trigram_peer(one.shape).empty())
            fail("the archive could not be filled");
        fmt::print("{}: the archive and its peer ready in {:.1f} s\n", one.name,
                   ms_since(filling) / 1e3);
    }
    std::fflush(stdout);
    for (const Shape& one : shapes) {
        if (part("searches"))
            print_searches(one.name, one.shape);
        if (part("dictionary"))
            print_dictionary_changes(one.name, one.shape);
        if (part("meanwhile"))
            print_commands_meanwhile(one.name, one.shape);
        if (part("index"))
            print_index_size(one.name, one.shape);
        // A meeting of an hour completed into the archive of hour-long meetings; the first reads
        // where the meetings are most.
        if (part("completion") && one.shape.lines == 900)
            print_completion(one.name, one.shape, 900);
        if (part("first-reads") && one.shape.meetings == 50'000)
            print_first_reads(one.name, one.shape);
        std::fflush(stdout);
    }
    // Its own shapes: the build's cost at two sizes shows whether it grows with the lines alone.
    if (part("build"))
        print_builds({{10'000, 30}, {50'000, 30}});
    fmt::print("took {:.0f} s\n", ms_since(started) / 1e3);
    return 0;
}
