#include "store/text_index_build.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "base/log.h"
#include "store/text_index.h"

namespace sorvenda::store {
namespace {

constexpr base::Logger kLog{"store"};

// Lines a batch puts in: a few tens of milliseconds of the write lock.
constexpr std::size_t kBatchLines = 2'000;

}  // namespace

struct TextIndexBuilding {
    // Guards the thread and `stopping`; held around the start's store call (the store lock
    // stays innermost), never taken under the store lock.
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;
    std::atomic<bool> ready = false;
    std::atomic<std::uint64_t> lines_indexed = 0;
    std::atomic<std::uint64_t> lines_total = 0;

    ~TextIndexBuilding() {
        {
            std::scoped_lock lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void run(Connection conn) {
        pthread_setname_np(pthread_self(), "text-index");
        if (auto total = conn.query_one<std::int64_t>("SELECT count(*) FROM transcript_lines",
                                                      [](Row& row) { return row.int64(0); });
            total && *total)
            lines_total = static_cast<std::uint64_t>(**total);
        const auto started = std::chrono::steady_clock::now();
        for (;;) {
            const auto batch = std::chrono::steady_clock::now();
            std::size_t indexed = 0;
            auto done = build_text_index_step(conn, kBatchLines, &indexed);
            lines_indexed += indexed;
            if (!done) {
                // The next start goes on from where this one ended.
                kLog.warning("文字の索引を作れませんでした（次の起動で続けます）: {}",
                             done.error().message);
                return;
            }
            if (*done)
                break;
            // As long a pause as the batch took, so that the window's writes get the file.
            const auto took = std::chrono::steady_clock::now() - batch;
            std::unique_lock lock(mutex);
            if (wake.wait_for(lock,
                              std::max<std::chrono::steady_clock::duration>(
                                  took, std::chrono::milliseconds(5)),
                              [this] { return stopping; }))
                return;
        }
        ready = true;
        kLog.info("文字の索引を作りました（{} 行、{} ms）", lines_indexed.load(),
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - started)
                      .count());
    }
};

void start_text_index_build(const MeetingStore& store) {
    auto& building = store.kept<TextIndexBuilding>();
    std::scoped_lock lock(building.mutex);
    if (building.thread.joinable() || building.ready)
        return;
    // None when the index is built already.
    auto opened =
        store.locked([](Connection& conn) -> std::expected<std::optional<Connection>, DbError> {
            auto ready = text_index_ready(conn);
            if (!ready)
                return std::unexpected(ready.error());
            if (*ready)
                return std::nullopt;
            auto beside = open_connection_beside(conn);
            if (!beside)
                return std::unexpected(beside.error());
            return std::optional<Connection>(std::move(*beside));
        });
    if (!opened) {
        kLog.warning("文字の索引を作れません: {}", opened.error().message);
        return;
    }
    if (!*opened) {
        building.ready = true;
        return;
    }
    building.thread = std::thread(
        [&building, conn = std::move(**opened)]() mutable { building.run(std::move(conn)); });
}

TextIndexProgress text_index_progress(const MeetingStore& store) {
    auto& building = store.kept<TextIndexBuilding>();
    return {building.ready, building.lines_indexed, building.lines_total};
}

}  // namespace sorvenda::store
