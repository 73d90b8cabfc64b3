#pragma once
// The three stages of processing a meeting, as the store keeps them in `failed_stage`.

#include <optional>
#include <string_view>

namespace sorvenda::store {

enum class ProcessingStage { Transcription, SpeakerAttribution, Minutes };

// "transcription", "speaker_attribution", "minutes".
std::string_view processing_stage_text(ProcessingStage stage);

// The stored text read back: exactly "minutes" and "speaker_attribution" name those stages;
// every other text, and no text, reads as transcription.
ProcessingStage processing_stage_from_text(std::optional<std::string_view> text);

}  // namespace sorvenda::store
