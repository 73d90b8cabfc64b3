#include "store/text_index_keeper.h"

#include <pthread.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "base/said_once.h"
#include "store/changes.h"
#include "store/text_index_repair.h"

namespace sorvenda::store {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr base::Logger kLog{"store"};

// How long a batch's work takes at most, about, before its commit: a write of the window waits no
// longer (and for the commit), a read only for the commit's writing of the file. The commit is
// not counted: it waits on the disk however little it writes, and a batch that shrank for it
// would take up little more than a commit's worth of lines at a time. Twice that while a search
// or a dictionary count reads meetings' lines whole (batch_time()).
constexpr Clock::duration kBatchTime = 16ms;
constexpr std::size_t kFirstBatch = 500;
constexpr std::size_t kLeastBatch = 50;
constexpr std::size_t kMostBatch = 50'000;
// Pages a merge step writes, the same way.
constexpr std::size_t kLeastMergePages = 16;
constexpr std::size_t kMostMergePages = 256;
// Pages of the index a step of the walk over them reads at most: a few milliseconds.
constexpr std::size_t kWalkPages = 256;
// How often the file is looked at for another program's commits.
constexpr Clock::duration kLook = 100ms;
// After a failure that is no damage (the file busy or full), and the most between two repairs.
constexpr Clock::duration kRetry = 1s;
constexpr Clock::duration kMostBetweenRepairs = 60s;
// The least pause after a batch, so that the window's work gets the lock.
constexpr Clock::duration kLeastPause = 2ms;

// The batch's size for the next one, so that a batch's work takes about kBatchTime.
void adapt(std::size_t& size, Clock::duration took, Clock::duration aim,
           std::size_t least = kLeastBatch, std::size_t most = kMostBatch) {
    if (took < aim / 2)
        size = std::min(size * 2, most);
    else if (took > aim)
        size = std::max(size / 2, least);
}

// What a kind of work logs when it fails: the whole phrase when it cannot be done now, and its
// name when the failure says the index is damaged; `said` is what its failures are said once by.
struct Work {
    std::string_view cannot;
    std::string_view name;
    std::int64_t said;
};
constexpr Work kChecking{"文字の索引を確かめられません", "確認", 0};
constexpr Work kBuilding{"文字の索引を作れません", "作成", 1};
constexpr Work kMerging{"文字の索引を整理できません", "整理", 2};
constexpr Work kUpdating{"文字の索引を更新できません", "更新", 3};
constexpr std::int64_t kRepairSaid = 4;

}  // namespace

std::expected<void, DbError> log_own_line_writes(Connection& conn) {
    // TEMP: the connection's own, gone with it; the file's schema is not touched.
    return conn.execute_batch(R"sql(
CREATE TEMP TABLE IF NOT EXISTS line_text_own (
    meeting_id INTEGER NOT NULL,
    position INTEGER NOT NULL,
    PRIMARY KEY (meeting_id, position)
) WITHOUT ROWID;
CREATE TEMP TRIGGER IF NOT EXISTS line_text_own_insert AFTER INSERT ON main.transcript_lines BEGIN
    INSERT OR IGNORE INTO line_text_own (meeting_id, position)
        VALUES (new.meeting_id, new.position);
END;
CREATE TEMP TRIGGER IF NOT EXISTS line_text_own_delete AFTER DELETE ON main.transcript_lines BEGIN
    INSERT OR IGNORE INTO line_text_own (meeting_id, position)
        VALUES (old.meeting_id, old.position);
END;
CREATE TEMP TRIGGER IF NOT EXISTS line_text_own_update
    AFTER UPDATE OF meeting_id, position, text ON main.transcript_lines BEGIN
    INSERT OR IGNORE INTO line_text_own (meeting_id, position)
        VALUES (old.meeting_id, old.position);
    INSERT OR IGNORE INTO line_text_own (meeting_id, position)
        VALUES (new.meeting_id, new.position);
END;
)sql");
}

TextIndexKeeper::TextIndexKeeper(std::mutex& store_lock, Connection& store_conn,
                                 const ChangeLog& changes)
    : store_lock_(store_lock), store_conn_(store_conn), changes_(changes) {
    if (auto logged = log_own_line_writes(store_conn_); !logged)
        kLog.warning("文字の索引に自分の書き込みを記せません: {}", logged.error().message);
}

TextIndexKeeper::~TextIndexKeeper() {
    stop();
}

// Under the store lock another program's lock on the file is waited for only briefly: no command
// waits behind the index's work for it, and the work is tried again later.
constexpr std::chrono::milliseconds kLockedWait{50};

template <class F>
auto TextIndexKeeper::locked(F&& f) -> decltype(f(std::declval<Connection&>())) {
    std::scoped_lock lock(store_lock_);
    const LockWaitScope brief(kLockedWait);
    return f(store_conn_);
}

bool TextIndexKeeper::pause(Clock::duration time) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, time, [this] { return stopping_ || damaged_.load() || lines_left_; });
    return stopping_;
}

void TextIndexKeeper::before_transaction(Connection& conn) {
    auto version = read_data_version(conn);
    if (!version) {
        looked_version_.reset();
        return;
    }
    if (looked_version_ == *version)
        return;
    looked_version_ = *version;
    // Each read its own: none of them is a write's. What it met is told by the write that
    // leaves the index alone, as its own read would have told it.
    auto usable = text_index_usable(conn);
    looked_error_.reset();
    if (!usable)
        looked_error_ = usable.error();
}

std::expected<void, DbError> TextIndexKeeper::index_own_lines(Connection& conn) {
    // An index the look before found unreadable, or that another program's commit may have
    // damaged since, is not read in the write: its keys stay pending, and the background (which
    // sees that commit too) takes them up.
    if (looked_error_) {
        failed(*looked_error_);
        return {};
    }
    if (unusable_)
        return {};
    if (auto version = read_data_version(conn); !version || looked_version_ != *version)
        return {};
    // A read first: a write that FTS5 fails may fail its rollback too, and SQLite then rolls back
    // the whole transaction, the lines with it. What a damaged index fails is found by the read.
    if (auto usable = text_index_usable(conn); !usable) {
        failed(usable.error());
        return {};
    }
    if (auto begun = conn.execute_batch("SAVEPOINT line_text_index"); !begun)
        return {};
    auto indexed = index_pending_lines(conn);
    if (indexed)
        indexed = conn.execute_batch("RELEASE line_text_index");
    if (indexed)
        return {};
    failed(indexed.error());
    // SQLite rolled back the whole transaction: the write itself is gone; the index is reset, so
    // that the next one goes through.
    if (conn.autocommit())
        return indexed;
    (void)conn.execute_batch("ROLLBACK TO line_text_index; RELEASE line_text_index");
    return {};
}

std::optional<LineCandidates> TextIndexKeeper::candidates(
    Connection& conn, std::span<const std::u32string_view> texts) {
    if (unusable_)
        return std::nullopt;
    auto found = lines_that_may_hold(conn, texts);
    if (found)
        return std::move(*found);
    // The index's failure is no failure of the read: every line is read instead.
    failed(found.error());
    return std::nullopt;
}

void TextIndexKeeper::mark_damaged() {
    ready_ = false;
    unusable_ = true;
    damaged_ = true;
}

void TextIndexKeeper::failed(const DbError& error) {
    if (!text_index_damaged_by(error))
        return;
    mark_damaged();
    wake_.notify_all();
}

void TextIndexKeeper::lines_left() {
    {
        std::scoped_lock lock(mutex_);
        lines_left_ = true;
    }
    wake_.notify_all();
}

TextIndexProgress TextIndexKeeper::progress() const {
    return {ready_, lines_indexed_, lines_total_, resets_};
}

bool TextIndexKeeper::running() const {
    std::scoped_lock lock(mutex_);
    return thread_.joinable();
}

// The background work, one kind of work a step: a repair of a damaged index, a batch of the
// build, a step of merging the index's segments, a batch of the keys other connections left
// pending, a look at the index after another program's commit, and the wait for the next commit.
// Each step either has nothing to do, so that the next kind is looked at, or did (or tried) its
// work, so that the round begins again from the first kind, or the thread ends.
class TextIndexKeeper::Loop {
  public:
    Loop(TextIndexKeeper& keeper, std::optional<Connection> own)
        : keeper_(keeper), own_(std::move(own)) {}

    void run() {
        // The start looked at the index as it opened the store: from here on, others' commits
        // count.
        if (auto outside = outside_stamp())
            outside_seen_ = *outside;
        for (;;) {
            {
                std::scoped_lock lock(keeper_.mutex_);
                if (keeper_.stopping_)
                    return;
                if (std::exchange(keeper_.lines_left_, false))
                    look_ = true;
            }
            failing_ = false;
            Step step = keeper_.damaged_.exchange(false) ? repair() : build();
            for (auto next : {&Loop::merge, &Loop::take_up_pending, &Loop::check, &Loop::wait}) {
                if (step != Step::nothing)
                    break;
                step = (this->*next)();
            }
            if (step == Step::end)
                return;
            // A round that went well: a failure that comes back is said again.
            if (!failing_)
                said_.keep_only({});
        }
    }

  private:
    enum class Step { nothing, again, end };

    // Again after `time`, at least kLeastPause; the end when the thread is to end meanwhile.
    Step rest(Clock::duration time) {
        return keeper_.pause(std::max(time, kLeastPause)) ? Step::end : Step::again;
    }

    // How long a batch's work is to take: twice kBatchTime while a search or a dictionary count
    // reads meetings' lines whole (in the last 200 ms), since each commit holds every reader back
    // and fewer commits let more of their statements through.
    Clock::duration batch_time() const {
        const auto read = keeper_.searched_at_.load(std::memory_order_relaxed);
        return Clock::now().time_since_epoch().count() - read <
                       std::chrono::duration_cast<Clock::duration>(200ms).count()
                   ? 2 * kBatchTime
                   : kBatchTime;
    }

    // The pause after a write: as long as its work while a command holds the store lock or
    // another connection wrote the file since the last pause, so that they get the file's lock
    // between two writes; else the least, so that work nobody waits for is not twice as long.
    Step rest_after(Clock::duration took) {
        const bool others = others_wrote_ || !own_ || [this] {
            std::unique_lock command(keeper_.store_lock_, std::try_to_lock);
            return !command.owns_lock();
        }();
        others_wrote_ = false;
        return rest(others ? took : kLeastPause);
    }

    // Reads on the thread's own connection, without the store lock; under it when there is none.
    template <class F>
    auto reading(F&& f) -> decltype(f(std::declval<Connection&>())) {
        if (!own_)
            return keeper_.locked(f);
        return in_own_transaction(*own_, "BEGIN", [&] { return f(*own_); });
    }

    // Each write is a transaction of its own; how long its work took before the commit sets the
    // batch's size (a commit waits on the disk however little it writes).
    template <class F>
    auto in_batch(Connection& conn, F&& f) -> decltype(f(std::declval<Connection&>())) {
        return in_own_transaction(conn, "BEGIN IMMEDIATE", [&] {
            const auto start = Clock::now();
            auto result = f(conn);
            work_took_ = Clock::now() - start;
            return result;
        });
    }

    // Writes on the thread's own connection, so that a commit waiting on a busy disk holds no
    // command of the store's: only the file's lock is shared. The change signal absorbs the
    // commit when no other connection committed meanwhile, so that it counts as no other
    // program's (store/changes.h). Under the store lock on its connection when there is none of
    // its own.
    template <class F>
    auto writing(F&& f) -> decltype(f(std::declval<Connection&>())) {
        if (!own_)
            return keeper_.locked([&](Connection& conn) { return in_batch(conn, f); });
        const ChangeLog& changes = keeper_.changes_;
        auto before = read_data_version(*own_);
        others_wrote_ = others_wrote_ || !before || before != written_version_;
        written_version_.reset();
        auto noted = keeper_.locked([&](Connection& conn) -> std::expected<std::int64_t, DbError> {
            auto version = read_data_version(conn);
            if (!version)
                return version;
            return changes.note_version(*version);
        });
        auto result = in_batch(*own_, f);
        if (before && noted) {
            // Told at once, so that a read before the absorb below moves no stamp for it. The
            // counter is read first: a commit after this one, before the check, fails the check.
            const auto counter = read_change_counter(*own_);
            if (auto after = read_data_version(*own_);
                result && counter && after && *after == *before)
                changes.committed_alone(*noted, *counter);
            keeper_.locked([&](Connection& conn) {
                // No other connection committed meanwhile: the new version is this commit's. The
                // store's is read first, so that a commit it names is one the check sees.
                auto version = read_data_version(conn);
                auto after = read_data_version(*own_);
                changes.absorb(*noted, version.value_or(*noted),
                               version && after && *after == *before);
                if (after)
                    written_version_ = *after;
            });
        }
        return result;
    }

    // The stamp of other programs' commits, as the store's connection sees them.
    std::expected<std::int64_t, DbError> outside_stamp() {
        return keeper_.locked(
            [&](Connection& conn) { return read_data_stamp(conn, keeper_.changes_); });
    }

    // A failure that is tried again every second while its cause stays (another program holds
    // the file's lock, the disk is full): one line, and another when its text changes.
    void say_failure(std::int64_t key, const std::string& text) {
        failing_ = true;
        if (said_.changed(key, text))
            kLog.warning(text);
    }

    // A failure of `work`: repaired when it is a damage, else tried again later.
    Step failed(const DbError& error, const Work& work) {
        if (text_index_damaged_by(error)) {
            kLog.warning("文字の索引が使えないため、作り直します（{}中）: {}", work.name,
                         error.message);
            keeper_.mark_damaged();
            return Step::again;
        }
        say_failure(work.said, fmt::format("{}（あとで続けます）: {}", work.cannot, error.message));
        return rest(kRetry);
    }

    // The index reset at once and marked to be built, so that the lines are read from here on;
    // the build waits, longer each time the index is found damaged again, until it is found
    // sound. The pages are walked again from the first.
    Step repair() {
        keeper_.ready_ = false;
        // The index's pages deleted first, a short write at a time on the thread's own
        // connection, so that the drop under the store lock frees few: a large index dropped
        // whole held every command for as long as freeing its pages took.
        if (own_) {
            auto left =
                writing([&](Connection& conn) { return empty_text_index_step(conn, empty_rows_); });
            if (left && *left) {
                adapt(empty_rows_, work_took_, batch_time());
                if (rest_after(work_took_) == Step::end)
                    return Step::end;
                keeper_.damaged_ = true;
                return Step::again;
            }
            // Emptied, or its pages cannot be deleted as rows: the drop does what is left.
        }
        auto repaired = keeper_.locked([this](Connection& conn) -> std::expected<void, DbError> {
            // The next transaction looks at the index as the repair leaves it.
            keeper_.looked_version_.reset();
            if (auto done = repair_text_index(conn); !done)
                return done;
            // The keys this connection logged named rows of the index that went with it.
            auto cleared = conn.execute_batch("DELETE FROM temp.line_text_own");
            if (cleared)
                keeper_.unusable_ = false;
            return cleared;
        });
        if (repaired)
            ++keeper_.resets_;
        else
            say_failure(kRepairSaid, fmt::format("文字の索引を作り直せません（あとで続けます）: {}",
                                                 repaired.error().message));
        if (keeper_.pause(repaired ? between_repairs_ - kRetry : kRetry))
            return Step::end;
        if (!repaired)
            keeper_.damaged_ = true;
        between_repairs_ = std::min(between_repairs_ * 2, kMostBetweenRepairs);
        look_ = true;
        walk_.again();
        return Step::again;
    }

    // A batch of the build while the index is not built; nothing once it is.
    Step build() {
        auto ready = keeper_.locked([](Connection& conn) { return text_index_ready(conn); });
        if (!ready)
            return failed(ready.error(), kChecking);
        if (*ready) {
            if (building_) {
                building_ = false;
                kLog.info("文字の索引を作りました（{} 行、{} ms）", keeper_.lines_indexed_.load(),
                          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                                build_started_)
                              .count());
            }
            keeper_.ready_ = true;
            return Step::nothing;
        }
        if (!building_) {
            building_ = true;
            build_started_ = Clock::now();
            keeper_.lines_indexed_ = 0;
            count_lines();
        }
        std::size_t indexed = 0;
        auto done = writing(
            [&](Connection& conn) { return build_text_index_step(conn, build_lines_, &indexed); });
        keeper_.lines_indexed_ += indexed;
        if (!done)
            return failed(done.error(), kBuilding);
        const auto took = work_took_;
        adapt(build_lines_, took, batch_time());
        merge_due_ = true;
        // The last batch: the index answers from the next round on.
        if (*done)
            return Step::again;
        // A merge step between batches, so that no level piles up to the writers' merge.
        if (auto merged = merge_step(); !merged)
            return failed(merged.error(), kMerging);
        return rest_after(took);
    }

    void count_lines() {
        auto total = reading([](Connection& conn) -> std::expected<std::int64_t, DbError> {
            auto n = conn.query_one<std::int64_t>("SELECT count(*) FROM transcript_lines",
                                                  [](Row& row) { return row.int64(0); });
            if (!n)
                return std::unexpected(n.error());
            return n->value_or(0);
        });
        keeper_.lines_total_ = total ? static_cast<std::uint64_t>(*total) : 0;
    }

    std::expected<bool, DbError> merge_step() {
        auto merged =
            writing([&](Connection& conn) { return merge_text_index_step(conn, merge_pages_); });
        if (merged && *merged)
            adapt(merge_pages_, work_took_, batch_time(), kLeastMergePages, kMostMergePages);
        return merged;
    }

    // A step of merging the segments that writes left, while any may be due; while keys are
    // taken up, one step between their batches, as in the build.
    Step merge() {
        if (!merge_due_)
            return Step::nothing;
        auto merged = merge_step();
        if (!merged)
            return failed(merged.error(), kMerging);
        merge_due_ = *merged;
        if (!merge_due_ || look_)
            return Step::nothing;
        return rest_after(work_took_);
    }

    // A batch of the keys other connections (and the store's own completions) left pending.
    Step take_up_pending() {
        if (!look_)
            return Step::nothing;
        // A read first, so that the file's write lock is taken only when there is work.
        auto any = reading([](Connection& conn) -> std::expected<bool, DbError> {
            auto found = conn.query_one<bool>(
                "SELECT 1 FROM line_text_pending WHERE typeof(meeting_id) = 'integer' AND "
                "typeof(position) = 'integer' LIMIT 1",
                [](Row&) { return true; });
            if (!found)
                return std::unexpected(found.error());
            return found->has_value();
        });
        if (!any)
            return failed(any.error(), kUpdating);
        look_ = *any;
        if (!look_)
            return Step::nothing;
        auto taken =
            writing([&](Connection& conn) { return index_pending_step(conn, batch_keys_); });
        if (!taken)
            return failed(taken.error(), kUpdating);
        const auto took = work_took_;
        // A whole batch may have left more: judged by the size it was asked for, not the next.
        const bool whole = *taken == batch_keys_;
        if (*taken > 0) {
            adapt(batch_keys_, took, batch_time());
            merge_due_ = true;
        }
        if (whole)
            return rest_after(took);
        look_ = false;
        return Step::nothing;
    }

    // Another program's commit may have dropped a trigger, or rows of the index or of the pending
    // keys, or damaged its pages: a look at the counts and a step of the walk over the pages, at
    // most so often that it costs a few percent, until the walk has read them all.
    Step check() {
        if (!check_due_ ||
            Clock::now() - last_check_ < std::max<Clock::duration>(1s, check_took_ * 20))
            return Step::nothing;
        const auto check = Clock::now();
        auto sound = reading([this](Connection& conn) { return look_over(conn); });
        check_took_ = Clock::now() - check;
        last_check_ = Clock::now();
        if (!sound)
            return failed(sound.error(), kChecking);
        check_due_ = walk_.due();
        if (!*sound) {
            kLog.warning("文字の索引がほかのプログラムの書き込みと合わないため、作り直します");
            keeper_.mark_damaged();
            return Step::again;
        }
        between_repairs_ = kRetry;
        return Step::nothing;
    }

    // The check's look, in one read: the triggers, the counts, then a step of the walk.
    std::expected<bool, DbError> look_over(Connection& conn) {
        auto triggers = text_index_triggers_present(conn);
        if (!triggers || !*triggers)
            return triggers;
        auto counted = text_index_sound(conn);
        if (!counted || !*counted)
            return counted;
        return walk_.step(conn, kWalkPages);
    }

    // Nothing left to do: a while, then a look at the change signal of the file.
    Step wait() {
        if (keeper_.pause(kLook))
            return Step::end;
        // The own connection counts every commit but its own: the store's and other programs'.
        if (own_) {
            if (auto any = read_data_version(*own_); any && any != any_seen_) {
                any_seen_ = *any;
                look_ = true;
                merge_due_ = true;
            }
        }
        // The store's own connection counts neither its own commits nor, absorbed, this thread's:
        // another program's commit wants a check too.
        if (auto outside = outside_stamp(); outside && outside != outside_seen_) {
            outside_seen_ = *outside;
            check_due_ = true;
            walk_.again();
            look_ = true;
            merge_due_ = true;
        }
        return Step::again;
    }

    TextIndexKeeper& keeper_;
    std::optional<Connection> own_;

    Clock::duration between_repairs_ = kRetry;
    std::size_t build_lines_ = kFirstBatch;
    std::size_t batch_keys_ = kFirstBatch;
    std::size_t merge_pages_ = kLeastMergePages;
    std::size_t empty_rows_ = kFirstBatch;
    Clock::duration work_took_{};  // of the last write, before its commit
    // The own connection's data version after its last write, and whether another connection
    // committed since the last pause.
    std::optional<std::int64_t> written_version_;
    bool others_wrote_ = false;
    bool building_ = false;
    Clock::time_point build_started_ = Clock::now();
    bool look_ = true;       // keys may be pending
    bool merge_due_ = true;  // the index's segments may want merging
    bool check_due_ = true;  // another program committed since the last check
    TextIndexWalk walk_;     // the pages, looked at in steps after each commit
    Clock::time_point last_check_ = Clock::now() - 1h;
    Clock::duration check_took_{};
    std::optional<std::int64_t> any_seen_;      // the own connection's data version
    std::optional<std::int64_t> outside_seen_;  // the store's stamp: others' commits only
    base::SaidOnce said_;                       // of the failures tried again
    bool failing_ = false;                      // a failure was said in this round
};

void TextIndexKeeper::start() {
    std::scoped_lock lock(mutex_);
    if (stopping_ || thread_.joinable())
        return;
    auto opened = [&] {
        std::scoped_lock store(store_lock_);
        return open_connection_beside(store_conn_);
    }();
    std::optional<Connection> own;
    if (opened)
        own.emplace(std::move(*opened));
    else
        kLog.warning("文字の索引の見張りに接続を開けません: {}", opened.error().message);
    try {
        thread_ = std::thread([this, own = std::move(own)]() mutable {
            pthread_setname_np(pthread_self(), "text-index");
            Loop(*this, std::move(own)).run();
        });
    } catch (const std::system_error& error) {
        kLog.warning("文字の索引の作業を始められません: {}", error.what());
    }
}

void TextIndexKeeper::stop() {
    std::scoped_lock joining(joining_);
    std::thread thread;
    {
        std::scoped_lock lock(mutex_);
        stopping_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_all();
    if (thread.joinable())
        thread.join();
}

}  // namespace sorvenda::store
