#pragma once
// A started core on a real database, with meetings written through the store as processing
// leaves them: completed with their lines and minutes, or in any other status.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core_fixture.h"
#include "app/start_core.h"
#include "meeting_core/minutes/content.h"
#include "meeting_core/transcript/line.h"
#include "ports/minutes_model.h"
#include "store/complete_meeting.h"
#include "store/minutes_rows.h"

namespace sorvenda::app::testing {

inline transcript::TranscriptLine line(std::uint64_t start_ms, std::uint64_t end_ms,
                                       transcript::Speaker speaker, std::string text) {
    return {start_ms, end_ms, speaker, std::move(text), std::nullopt};
}

inline minutes::MinutesTask task(std::string what,
                                 std::optional<minutes::TaskOwner> who = std::nullopt,
                                 std::optional<std::string> due = std::nullopt) {
    return {std::move(what), std::move(who), std::move(due)};
}

class MeetingViewsTest : public CoreTest {
  protected:
    // `model_`, when a test sets it before SetUp, writes the minutes of every job.
    void SetUp() override {
        auto set = test_ports();
        if (model_)
            set.minutes_model = model_;
        auto started = start_core(data_dir(), set);
        ASSERT_TRUE(started) << started.error().message();
        core_ = *started;
    }

    const store::MeetingStore& db() const { return core_->store; }

    void add_meeting(std::int64_t id, const std::string& status, const std::string& form = "online",
                     std::int64_t started_at = 1'700'000'000) {
        sql(db(),
            "INSERT INTO meetings (id, title, started_at, duration_seconds, status, form) "
            "VALUES (" +
                std::to_string(id) + ", '会議" + std::to_string(id) + "', " +
                std::to_string(started_at) + ", 600, '" + status + "', '" + form + "')");
    }

    // A meeting that processing has completed with these lines and, when given, these minutes.
    void add_completed(std::int64_t id, const std::vector<transcript::TranscriptLine>& lines,
                       const std::optional<minutes::MinutesContent>& content,
                       const std::string& form = "online",
                       std::int64_t started_at = 1'700'000'000) {
        add_meeting(id, "processing", form, started_at);
        std::optional<store::BuiltMinutes> built;
        if (content) {
            built.emplace();
            built->content = *content;
            built->created_at = clock_->now();
            for (const auto& l : lines)
                built->tidied.push_back(l.text);
        }
        auto done = store::complete_processing(db(), id, lines, built, clock_->now());
        ASSERT_TRUE(done && *done) << (done ? "not processing" : done.error().message());
    }

    void add_bookmark(std::int64_t id, std::uint64_t at_ms) {
        sql(db(), "INSERT INTO bookmarks (meeting_id, at_ms) VALUES (" + std::to_string(id) + ", " +
                      std::to_string(at_ms) + ")");
    }

    // The first column of the first row as text ("NULL" for NULL, "none" without a row).
    std::string value(const std::string& query) {
        auto r = db().locked([&](store::Connection& c) {
            return store::from_db(c.query_one<std::string>(
                query, [](store::Row& row) { return row.opt_text(0).value_or("NULL"); }));
        });
        return r && *r ? **r : "none";
    }

    std::shared_ptr<ports::MinutesModel> model_;
    std::shared_ptr<CoreState> core_;
};

}  // namespace sorvenda::app::testing
