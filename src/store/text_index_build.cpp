#include "store/text_index_build.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "base/log.h"
#include "store/text_index.h"
#include "store/text_index_repair.h"

namespace sorvenda::store {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr base::Logger kLog{"store"};

// How long a batch holds the store lock at most, about: a command of the window waits no longer.
constexpr Clock::duration kBatchTime = 8ms;
constexpr std::size_t kFirstBatch = 500;
constexpr std::size_t kLeastBatch = 50;
constexpr std::size_t kMostBatch = 50'000;
// Pages a merge step writes at most, about: a few milliseconds under the store lock.
constexpr std::size_t kMergePages = 16;
// Pages of the index a step of the walk over them reads at most: a few milliseconds.
constexpr std::size_t kWalkPages = 256;
// How often the file is looked at for another program's commits.
constexpr Clock::duration kLook = 100ms;
// After a failure that is no damage (the file busy or full), and the most between two repairs.
constexpr Clock::duration kRetry = 1s;
constexpr Clock::duration kMostBetweenRepairs = 60s;

// The batch's size for the next one, so that a batch takes about kBatchTime.
void adapt(std::size_t& size, Clock::duration took) {
    if (took < kBatchTime / 2)
        size = std::min(size * 2, kMostBatch);
    else if (took > kBatchTime)
        size = std::max(size / 2, kLeastBatch);
}

std::expected<std::int64_t, DbError> pragma_value(Connection& conn, const char* pragma) {
    auto value = conn.query_one<std::int64_t>(pragma, [](Row& row) { return row.int64(0); });
    if (!value)
        return std::unexpected(value.error());
    return value->value_or(0);
}

}  // namespace

struct TextIndexBuilding {
    // Guards the thread and `stopping`; held around the start's store call (the store lock
    // stays innermost), never taken under the store lock.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
    std::atomic<bool> ready = false;
    std::atomic<bool> damaged = false;
    // The store's own transaction left keys pending; set under `mutex`, so that no wake is lost.
    bool lines_left = false;
    std::atomic<std::uint64_t> lines_indexed = 0;
    std::atomic<std::uint64_t> lines_total = 0;
    std::atomic<std::uint64_t> resets = 0;

    ~TextIndexBuilding() {
        {
            std::scoped_lock lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    // Waits `time`, less when told of a damage; true when the store goes.
    bool pause(Clock::duration time) {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, time, [this] { return stopping || damaged.load() || lines_left; });
        return stopping;
    }

    void run(MeetingStore store, std::optional<Connection> own);
};

void TextIndexBuilding::run(MeetingStore store, std::optional<Connection> own) {
    pthread_setname_np(pthread_self(), "text-index");
    // Reads on the thread's own connection, without the store lock; under it when there is none.
    const auto reading = [&](auto&& f) -> decltype(f(std::declval<Connection&>())) {
        if (!own)
            return store.locked(f);
        return in_own_transaction(*own, "BEGIN", [&] { return f(*own); });
    };
    const auto count_lines = [&] {
        auto total = reading([](Connection& conn) {
            return pragma_value(conn, "SELECT count(*) FROM transcript_lines");
        });
        lines_total = total ? static_cast<std::uint64_t>(*total) : 0;
    };
    // A failure of the index's own: repaired when it is a damage, else tried again later.
    Clock::duration between_repairs = kRetry;
    const auto failed = [&](const DbError& error, const char* doing) {
        if (text_index_damaged_by(error)) {
            kLog.warning("文字の索引が使えないため、作り直します（{}）: {}", doing, error.message);
            damaged = true;
            return false;
        }
        kLog.warning("文字の索引を{}できません（あとで続けます）: {}", doing, error.message);
        return pause(kRetry);
    };

    std::size_t build_lines = kFirstBatch;
    std::size_t batch_keys = kFirstBatch;
    bool look = true;                          // keys may be pending
    bool merge_due = true;                     // the index's segments may want merging
    bool check_due = true;                     // another program committed since the last check
    TextIndexWalk walk;                        // the pages, looked at in steps after each commit
    std::optional<std::int64_t> any_seen;      // the own connection's data version
    std::optional<std::int64_t> outside_seen;  // the store connection's: others' commits only
    // The start looked at the index as it opened the store: from here on, others' commits count.
    if (auto outside = store.locked(
            [](Connection& conn) { return pragma_value(conn, "PRAGMA data_version"); });
        outside)
        outside_seen = *outside;
    auto last_check = Clock::now() - 1h;
    Clock::duration check_took{};
    auto started = Clock::now();
    bool building = false;

    for (;;) {
        {
            std::scoped_lock lock(mutex);
            if (stopping)
                return;
            if (std::exchange(lines_left, false))
                look = true;
        }
        if (damaged.exchange(false)) {
            // Reset at once, so that the lines are read from here on; the build waits, longer
            // each time the index is found damaged again.
            auto repaired = store.locked([](Connection& conn) { return repair_text_index(conn); });
            ready = false;
            if (repaired)
                ++resets;
            else
                kLog.warning("文字の索引を作り直せません（あとで続けます）: {}",
                             repaired.error().message);
            if (pause(repaired ? between_repairs - kRetry : kRetry))
                return;
            if (!repaired)
                damaged = true;
            between_repairs = std::min(between_repairs * 2, kMostBetweenRepairs);
            look = true;
            walk.again();
            continue;
        }

        auto is_ready = store.locked([](Connection& conn) { return text_index_ready(conn); });
        if (!is_ready) {
            if (failed(is_ready.error(), "確かめ"))
                return;
            continue;
        }
        if (!*is_ready) {
            if (!building) {
                building = true;
                started = Clock::now();
                lines_indexed = 0;
                count_lines();
            }
            const auto batch = Clock::now();
            std::size_t indexed = 0;
            auto done = store.locked([&](Connection& conn) {
                return build_text_index_step(conn, build_lines, &indexed);
            });
            lines_indexed += indexed;
            if (!done) {
                if (failed(done.error(), "作成"))
                    return;
                continue;
            }
            const auto took = Clock::now() - batch;
            adapt(build_lines, took);
            merge_due = true;
            if (!*done) {
                // A merge step between batches, so that no level piles up to the writers' merge.
                if (auto merged = store.locked(
                        [](Connection& conn) { return merge_text_index_step(conn, kMergePages); });
                    !merged) {
                    if (failed(merged.error(), "整理"))
                        return;
                    continue;
                }
                // As long a pause as the batch took, so that the window's work gets the lock.
                if (pause(std::max<Clock::duration>(took, 2ms)))
                    return;
                continue;
            }
        }
        if (building) {
            building = false;
            kLog.info("文字の索引を作りました（{} 行、{} ms）", lines_indexed.load(),
                      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started)
                          .count());
        }
        ready = true;

        if (merge_due) {
            const auto step = Clock::now();
            auto merged = store.locked(
                [](Connection& conn) { return merge_text_index_step(conn, kMergePages); });
            if (!merged) {
                if (failed(merged.error(), "整理"))
                    return;
                continue;
            }
            merge_due = *merged;
            if (merge_due) {
                if (pause(std::max<Clock::duration>(Clock::now() - step, 2ms)))
                    return;
                continue;
            }
        }

        if (look) {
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
            if (!any) {
                if (failed(any.error(), "更新"))
                    return;
                continue;
            }
            look = *any;
        }
        if (look) {
            const auto batch = Clock::now();
            auto taken = store.locked([&](Connection& conn) {
                return in_own_transaction(
                    conn, "BEGIN IMMEDIATE", [&]() -> std::expected<std::size_t, DbError> {
                        auto n = take_pending_lines(conn, batch_keys);
                        if (!n || *n == 0)
                            return n;
                        if (auto indexed = index_pending_lines(conn); !indexed)
                            return std::unexpected(indexed.error());
                        return n;
                    });
            });
            if (!taken) {
                if (failed(taken.error(), "更新"))
                    return;
                continue;
            }
            const auto took = Clock::now() - batch;
            const bool more = *taken == batch_keys;
            if (*taken > 0) {
                adapt(batch_keys, took);
                merge_due = true;
            }
            if (more) {
                if (pause(std::max<Clock::duration>(took, 2ms)))
                    return;
                continue;
            }
            look = false;
        }

        // Another program's commit may have dropped a trigger, or rows of the index or of the
        // pending keys: a look at the counts, at most so often that it costs a few percent.
        if (check_due &&
            Clock::now() - last_check >= std::max<Clock::duration>(1s, check_took * 20)) {
            const auto check = Clock::now();
            auto sound = reading([&](Connection& conn) -> std::expected<bool, DbError> {
                auto triggers = text_index_triggers_present(conn);
                if (!triggers || !*triggers)
                    return triggers;
                auto counted = text_index_sound(conn);
                if (!counted || !*counted)
                    return counted;
                return walk.step(conn, kWalkPages);
            });
            check_took = Clock::now() - check;
            last_check = Clock::now();
            if (!sound) {
                if (failed(sound.error(), "確かめ"))
                    return;
                continue;
            }
            check_due = walk.due();
            if (!*sound) {
                kLog.warning("文字の索引がほかのプログラムの書き込みと合わないため、作り直します");
                damaged = true;
                continue;
            }
            between_repairs = kRetry;
        }

        if (pause(kLook))
            return;
        if (own) {
            if (auto any = pragma_value(*own, "PRAGMA data_version"); any && any != any_seen) {
                any_seen = *any;
                look = true;
                merge_due = true;
            }
        }
        // The store's own connection counts neither its own commits nor this thread's.
        if (auto outside = store.locked(
                [](Connection& conn) { return pragma_value(conn, "PRAGMA data_version"); });
            outside && outside != outside_seen) {
            check_due = true;
            walk.again();
            outside_seen = *outside;
            look = true;
            merge_due = true;
        }
    }
}

void start_text_index_build(const MeetingStore& store) {
    auto& building = store.kept<TextIndexBuilding>();
    std::scoped_lock lock(building.mutex);
    if (building.thread.joinable())
        return;
    auto opened = store.locked([](Connection& conn) { return open_connection_beside(conn); });
    std::optional<Connection> own;
    if (opened)
        own.emplace(std::move(*opened));
    else
        kLog.warning("文字の索引の見張りに接続を開けません: {}", opened.error().message);
    try {
        building.thread =
            std::thread([&building, store = store.unowned(), own = std::move(own)]() mutable {
                building.run(std::move(store), std::move(own));
            });
    } catch (const std::system_error& error) {
        kLog.warning("文字の索引の作業を始められません: {}", error.what());
    }
}

TextIndexProgress text_index_progress(const MeetingStore& store) {
    auto& building = store.kept<TextIndexBuilding>();
    return {building.ready, building.lines_indexed, building.lines_total, building.resets};
}

void text_index_failed(const MeetingStore& store, const DbError& error) {
    if (!text_index_damaged_by(error))
        return;
    auto& building = store.kept<TextIndexBuilding>();
    building.damaged = true;
    building.wake.notify_all();
}

void text_index_lines_left(const MeetingStore& store) {
    auto& building = store.kept<TextIndexBuilding>();
    {
        std::scoped_lock lock(building.mutex);
        building.lines_left = true;
    }
    building.wake.notify_all();
}

}  // namespace sorvenda::store
