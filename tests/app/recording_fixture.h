#pragma once
// A core started on a real data folder with fakes of the audio device, the disk and the hot key.
// The fake capture runs a thread of its own, as the real one does: it writes the chunks and device
// events the test queues into the recording's sinks, and its handle can be held back so that a
// test sees a stop while it is still running.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/active_recording.h"
#include "app/core_state.h"
#include "app/recording.h"
#include "core_fixture.h"
#include "ports/capture_launcher.h"

namespace sorvenda::app::testing {

using FeedItem = std::variant<ports::CaptureChunk, ports::DeviceEvent>;

// What one fake capture thread shares with its launcher and its handle.
struct FakeFeed {
    std::mutex mutex;
    std::condition_variable changed;
    // All guarded by mutex.
    std::deque<FeedItem> queue;
    std::size_t delivered = 0;
    std::size_t queued = 0;
    bool stop = false;
    bool hold_stop = false;   // the handle's destructor waits while set
    bool stop_begun = false;  // the destructor has been entered

    std::shared_ptr<ports::ChunkSink> chunks;
    std::shared_ptr<ports::DeviceEventSink> events;

    void run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || !queue.empty(); });
            while (!queue.empty()) {
                FeedItem item = std::move(queue.front());
                queue.pop_front();
                lock.unlock();
                if (auto* chunk = std::get_if<ports::CaptureChunk>(&item))
                    chunks->write_chunk(*chunk);
                else
                    events->push_device_event(std::get<ports::DeviceEvent>(std::move(item)));
                lock.lock();
                ++delivered;
                changed.notify_all();
            }
            if (stop)
                return;
        }
    }
};

class FakeHandle final : public ports::CaptureHandle {
  public:
    explicit FakeHandle(std::shared_ptr<FakeFeed> feed)
        : feed_(std::move(feed)), thread_([feed = feed_] { feed->run(); }) {}
    ~FakeHandle() override {
        {
            std::unique_lock lock(feed_->mutex);
            feed_->stop_begun = true;
            feed_->changed.notify_all();
            feed_->changed.wait(lock, [&] { return !feed_->hold_stop; });
            feed_->stop = true;
            feed_->changed.notify_all();
        }
        thread_.join();
    }

  private:
    std::shared_ptr<FakeFeed> feed_;
    std::thread thread_;
};

class FakeCapture final : public ports::CaptureLauncher {
  public:
    std::expected<std::unique_ptr<ports::CaptureHandle>, ports::WorkError> start_capture(
        std::shared_ptr<ports::ChunkSink> chunks, std::shared_ptr<ports::DeviceEventSink> events,
        std::optional<std::string> microphone) override {
        std::scoped_lock lock(mutex_);
        ++starts;
        microphones.push_back(microphone);
        if (on_start)
            on_start();
        if (fail_with)
            return std::unexpected(*fail_with);
        feed_ = std::make_shared<FakeFeed>();
        feed_->chunks = std::move(chunks);
        feed_->events = std::move(events);
        return std::make_unique<FakeHandle>(feed_);
    }

    // Queues a chunk of `count` samples whose largest absolute value is `peak`.
    void chunk(ports::Voice voice, std::uint64_t clock_us, std::size_t count = 160,
               std::int16_t peak = 1000) {
        ports::CaptureChunk c;
        c.samples.assign(count, 0);
        c.samples[0] = peak;
        c.clock_us = clock_us;
        c.voice = voice;
        push(std::move(c));
    }
    void event(ports::DeviceEvent e) { push(std::move(e)); }

    // Waits until the capture thread has written everything queued so far.
    void wait_delivered() {
        auto feed = current();
        std::unique_lock lock(feed->mutex);
        feed->changed.wait(lock, [&] { return feed->delivered == feed->queued; });
    }

    // Makes the next stop wait in the capture's end until release_stop.
    void hold_stop() {
        auto feed = current();
        std::scoped_lock lock(feed->mutex);
        feed->hold_stop = true;
    }
    void wait_stop_begun() {
        auto feed = current();
        std::unique_lock lock(feed->mutex);
        feed->changed.wait(lock, [&] { return feed->stop_begun; });
    }
    void release_stop() {
        auto feed = current();
        std::scoped_lock lock(feed->mutex);
        feed->hold_stop = false;
        feed->changed.notify_all();
    }

    // Set before the start that uses them.
    std::optional<ports::WorkError> fail_with;
    std::function<void()> on_start;  // runs inside start_capture
    int starts = 0;
    std::vector<std::optional<std::string>> microphones;

  private:
    std::shared_ptr<FakeFeed> current() {
        std::scoped_lock lock(mutex_);
        return feed_;
    }
    void push(FeedItem item) {
        auto feed = current();
        std::scoped_lock lock(feed->mutex);
        feed->queue.push_back(std::move(item));
        ++feed->queued;
        feed->changed.notify_all();
    }

    std::mutex mutex_;
    std::shared_ptr<FakeFeed> feed_;  // guarded by mutex_
};

class FakeDisk final : public ports::DiskSpace {
  public:
    std::expected<std::uint64_t, ports::WorkError> free_bytes(
        const std::filesystem::path&) override {
        if (failing)
            return std::unexpected(ports::WorkError::failed("statvfs が失敗しました"));
        return bytes.load();
    }
    std::atomic<std::uint64_t> bytes{100'000'000'000};
    std::atomic<bool> failing{false};
};

class FakeShortcut final : public ports::BookmarkShortcut {
  public:
    std::expected<void, ports::WorkError> register_shortcut() override {
        ++registered;
        if (on_register)
            on_register();
        if (refuse)
            return std::unexpected(ports::WorkError::failed("使われています"));
        return {};
    }
    void unregister_shortcut() override { ++unregistered; }

    std::atomic<int> registered{0};
    std::atomic<int> unregistered{0};
    bool refuse = false;
    std::function<void()> on_register;  // runs inside register_shortcut, no lock held
};

class RecordingTest : public CoreTest {
  protected:
    void SetUp() override { start_recording_core(recording_ports()); }

    // The test's ports with the fake capture program, disk and shortcut.
    ports::ServicePorts recording_ports() {
        auto set = test_ports();
        set.capture_launcher = capture_;
        set.disk_space = disk_;
        set.bookmark_shortcut = shortcut_;
        return set;
    }

    void start_recording_core(const ports::ServicePorts& set) {
        auto started = start_core(data_dir(), set);
        ASSERT_TRUE(started) << started.error().message();
        core_ = *started;
    }

    store::MeetingRecord begin() {
        auto record = begin_recording(*core_);
        if (!record)
            throw std::runtime_error(record.error().message());
        return *record;
    }

    std::shared_ptr<app::ActiveRecording> slot() {
        return core_->recording->with([](auto& s) { return s; });
    }
    std::shared_ptr<const app::StoppedNotice> pending_notice() {
        return core_->stopped_notice->with([](auto& n) { return n; });
    }
    store::MeetingRecord stored(std::int64_t id) {
        auto record = store::read_meeting(core_->store, id);
        if (!record || !*record)
            throw std::runtime_error("meeting missing");
        return **record;
    }
    std::int64_t count_rows(const std::string& table) {
        auto r = core_->store.locked([&](store::Connection& c) {
            return store::from_db(c.query_one<std::int64_t>(
                "SELECT COUNT(*) FROM " + table, [](store::Row& row) { return row.int64(0); }));
        });
        return r && *r ? **r : -1;
    }

    std::shared_ptr<FakeCapture> capture_ = std::make_shared<FakeCapture>();
    std::shared_ptr<FakeDisk> disk_ = std::make_shared<FakeDisk>();
    std::shared_ptr<FakeShortcut> shortcut_ = std::make_shared<FakeShortcut>();
    std::shared_ptr<CoreState> core_;
};

}  // namespace sorvenda::app::testing
