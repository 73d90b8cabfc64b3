/*
 * Checks the gates that stand in front of the recognition and minutes ports. A gate wraps a port
 * and a shared PartsReadiness; each call asks for the parts first, then either answers a fixed
 * error or goes on to the port. The fakes count their calls and note what they were given, so the
 * tests can tell a refusal by the gate from an answer by the port.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ports/readiness_gates.h"

namespace sorvenda::ports {
namespace {

class NullReporter final : public StageReporter {
  public:
    void report(float) override {}
    bool cancel_requested() override { return false; }
    bool paused() override { return false; }
};

class FakeParts final : public PartsReadiness {
  public:
    bool transcriber_ready = false;
    bool minutes_ready = false;
    bool transcriber_parts_ready() override { return transcriber_ready; }
    bool minutes_parts_ready() override { return minutes_ready; }
};

// Records each call and answers a fixed result.
class FakeRecognition final : public Transcriber, public VoiceGrouper {
  public:
    // One counter for both ports, as the same object stands behind the transcriber gate and the
    // voice grouper gate.
    int calls = 0;
    std::optional<std::uint8_t> people_seen;
    std::expected<std::vector<transcript::StageSegment>, WorkError> transcribe(
        const std::filesystem::path&, StageReporter&) override {
        ++calls;
        return std::vector<transcript::StageSegment>{{.start_ms = 1, .end_ms = 2, .text = "はい"}};
    }
    std::expected<std::vector<transcript::VoiceSpan>, WorkError> group_voices(
        const std::filesystem::path&, std::optional<std::uint8_t> people, StageReporter&) override {
        ++calls;
        people_seen = people;
        // An error different from the gate's own, so a test can see that a port's failure comes
        // through unchanged.
        return std::unexpected(WorkError::cancelled());
    }
};

class FakeMinutes final : public MinutesModel {
  public:
    int calls = 0;
    bool want_title_seen = false;
    std::expected<minutes::MinutesContent, WorkError> run_minutes_llm_job(
        std::span<const SpeakerLine> lines, const minutes::MinutesSpec&, bool want_title,
        StageReporter&) override {
        ++calls;
        want_title_seen = want_title;
        minutes::MinutesContent content;
        // The title is taken from the first line, which shows in the result that the lines reached
        // the model.
        content.meeting_title = lines.empty() ? "" : lines.front().text;
        return content;
    }
};

const WorkError kMissing = WorkError::failed(
    "AI モデルが、まだそろっていません。設定の「AI モデル」でダウンロードが終わってから、「再試行（続きから）」を押してください。");

TEST(ReadinessGates, RefuseWithoutCallingThePortWhileThePartsAreMissing) {
    auto parts = std::make_shared<FakeParts>();
    parts->minutes_ready = true;  // the speech gates ask only for the speech parts
    auto recognition = std::make_shared<FakeRecognition>();
    auto transcriber = transcriber_gate(recognition, parts);
    auto grouper = voice_grouper_gate(recognition, parts);
    NullReporter reporter;

    // The path names no real file; neither the gate nor the fake opens it.
    EXPECT_EQ(transcriber->transcribe("a.wav", reporter).error(), kMissing);
    EXPECT_EQ(grouper->group_voices("a.wav", 2, reporter).error(), kMissing);
    EXPECT_EQ(recognition->calls, 0);

    auto model = std::make_shared<FakeMinutes>();
    // The flags are now the other way round: speech parts that are ready must not open the minutes
    // gate.
    parts->transcriber_ready = true;
    parts->minutes_ready = false;
    auto gate = minutes_model_gate(model, parts);
    EXPECT_EQ(gate->run_minutes_llm_job({}, {}, true, reporter).error(), kMissing);
    EXPECT_EQ(model->calls, 0);
}

TEST(ReadinessGates, PassCallsAndResultsThroughUnchangedOnceReady) {
    auto parts = std::make_shared<FakeParts>();
    parts->transcriber_ready = true;
    parts->minutes_ready = true;
    auto recognition = std::make_shared<FakeRecognition>();
    NullReporter reporter;

    auto segments = transcriber_gate(recognition, parts)->transcribe("a.wav", reporter);
    ASSERT_TRUE(segments);
    EXPECT_EQ(segments->at(0).text, "はい");
    EXPECT_EQ(voice_grouper_gate(recognition, parts)->group_voices("a.wav", 3, reporter).error(),
              WorkError::cancelled());
    // The number of people has to arrive as given, though the call itself ended in an error.
    EXPECT_EQ(recognition->people_seen, std::optional<std::uint8_t>(3));

    auto model = std::make_shared<FakeMinutes>();
    const std::vector<SpeakerLine> lines{{.text = "議題", .speaker = transcript::Speaker::own()}};
    auto content = minutes_model_gate(model, parts)->run_minutes_llm_job(lines, {}, true, reporter);
    ASSERT_TRUE(content);
    EXPECT_EQ(content->meeting_title, std::optional<std::string>("議題"));
    EXPECT_TRUE(model->want_title_seen);
}

}  // namespace
}  // namespace sorvenda::ports
