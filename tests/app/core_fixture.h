#pragma once
// A data folder in a fresh temporary folder, a database prepared before the core starts, and a
// core started on it with a clock the test sets.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/core_state.h"
#include "app/default_ports.h"
#include "app/start_core.h"
#include "recording_files/recording_files.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace sorvenda::app::testing {

class FakeClock final : public ports::Clock {
  public:
    std::atomic<std::int64_t> now_seconds{1'750'000'000};
    std::int64_t now() override { return now_seconds.load(); }
    std::int32_t utc_offset() override { return 32400; }
};

class CoreTest : public ::testing::Test {
  protected:
    std::filesystem::path data_dir() const { return dir_.path() / "data"; }
    std::filesystem::path folder(std::int64_t id) const {
        return recording_files::meeting_folder(data_dir(), id);
    }

    // The database as the previous run left it; the handle must be gone before start().
    store::MeetingStore open_previous_run() {
        std::filesystem::create_directories(data_dir());
        auto conn = store::open_store(data_dir() / store::kDatabaseFileName);
        if (!conn)
            throw std::runtime_error(conn.error().message());
        return store::MeetingStore(std::move(*conn));
    }

    ports::ServicePorts test_ports() {
        auto set = make_service_ports(data_dir(), nullptr, nullptr);
        set.clock = clock_;
        return set;
    }

    std::shared_ptr<CoreState> start() {
        auto core = start_core(data_dir(), test_ports());
        if (!core)
            throw std::runtime_error(core.error().message());
        return *core;
    }

    void sql(const store::MeetingStore& db, const std::string& batch) {
        auto r =
            db.locked([&](store::Connection& c) { return store::from_db(c.execute_batch(batch)); });
        ASSERT_TRUE(r) << r.error().message();
    }

    sorvenda::testing::TempDir dir_;
    std::shared_ptr<FakeClock> clock_ = std::make_shared<FakeClock>();
};

}  // namespace sorvenda::app::testing
