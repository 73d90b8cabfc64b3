/*
 * Wraps three ports in gates that ask for the AI parts first and forward the call only when they
 * are there. The factories at the end return each gate as its plain port type, so a caller uses it
 * like the port inside. No gate keeps an answer between calls, so once the parts arrive the next
 * call passes without anything being rebuilt. Neither pointer given to a factory may be null, as
 * both are used unchecked.
 */
#include "ports/readiness_gates.h"

#include <string>
#include <utility>

namespace sorvenda::ports {
namespace {

// Shared by the three gates, so each refusal reads the same; the view is copied because the error
// is given a string of its own.
WorkError parts_missing() {
    return WorkError::failed(std::string(kAiPartsMissingText));
}

class TranscriberGate final : public Transcriber {
  public:
    TranscriberGate(std::shared_ptr<Transcriber> inner, std::shared_ptr<PartsReadiness> parts)
        : inner_(std::move(inner)), parts_(std::move(parts)) {}

    std::expected<std::vector<transcript::StageSegment>, WorkError> transcribe(
        const std::filesystem::path& wav, StageReporter& reporter) override {
        // Asked before the wrapped port sees the call, so a refusal reports nothing to `reporter`.
        if (!parts_->transcriber_parts_ready())
            return std::unexpected(parts_missing());
        return inner_->transcribe(wav, reporter);
    }

  private:
    std::shared_ptr<Transcriber> inner_;
    // Shared ownership lets one readiness object serve several gates and keeps it alive until the
    // last is gone.
    std::shared_ptr<PartsReadiness> parts_;
};

class VoiceGrouperGate final : public VoiceGrouper {
  public:
    VoiceGrouperGate(std::shared_ptr<VoiceGrouper> inner, std::shared_ptr<PartsReadiness> parts)
        : inner_(std::move(inner)), parts_(std::move(parts)) {}

    std::expected<std::vector<transcript::VoiceSpan>, WorkError> group_voices(
        const std::filesystem::path& wav, std::optional<std::uint8_t> people,
        StageReporter& reporter) override {
        // The same question as for transcription: one false answer stops both, while minutes may
        // still pass.
        if (!parts_->transcriber_parts_ready())
            return std::unexpected(parts_missing());
        return inner_->group_voices(wav, people, reporter);
    }

  private:
    std::shared_ptr<VoiceGrouper> inner_;
    std::shared_ptr<PartsReadiness> parts_;
};

class MinutesModelGate final : public MinutesModel {
  public:
    MinutesModelGate(std::shared_ptr<MinutesModel> inner, std::shared_ptr<PartsReadiness> parts)
        : inner_(std::move(inner)), parts_(std::move(parts)) {}

    std::expected<minutes::MinutesContent, WorkError> run_minutes_llm_job(
        std::span<const SpeakerLine> lines, const minutes::MinutesSpec& spec, bool want_title,
        StageReporter& reporter) override {
        // Speech parts are not asked about here, so their absence alone does not stop minutes.
        if (!parts_->minutes_parts_ready())
            return std::unexpected(parts_missing());
        return inner_->run_minutes_llm_job(lines, spec, want_title, reporter);
    }

  private:
    std::shared_ptr<MinutesModel> inner_;
    std::shared_ptr<PartsReadiness> parts_;
};

}  // namespace

std::shared_ptr<Transcriber> transcriber_gate(std::shared_ptr<Transcriber> inner,
                                              std::shared_ptr<PartsReadiness> parts) {
    return std::make_shared<TranscriberGate>(std::move(inner), std::move(parts));
}

std::shared_ptr<VoiceGrouper> voice_grouper_gate(std::shared_ptr<VoiceGrouper> inner,
                                                 std::shared_ptr<PartsReadiness> parts) {
    return std::make_shared<VoiceGrouperGate>(std::move(inner), std::move(parts));
}

std::shared_ptr<MinutesModel> minutes_model_gate(std::shared_ptr<MinutesModel> inner,
                                                 std::shared_ptr<PartsReadiness> parts) {
    return std::make_shared<MinutesModelGate>(std::move(inner), std::move(parts));
}

}  // namespace sorvenda::ports
