/*
 * Turns a processing stage into its stored text and back; both directions must be changed
 * together, because a text the reader does not recognise becomes transcription without any error.
 */
#include "store/processing_stage.h"

namespace sorvenda::store {

std::string_view processing_stage_text(ProcessingStage stage) {
    switch (stage) {
        case ProcessingStage::Transcription:
            // Leaves the switch for the final return, which also answers for a value outside the
            // enumeration.
            break;
        case ProcessingStage::SpeakerAttribution:
            return "speaker_attribution";
        case ProcessingStage::Minutes:
            return "minutes";
    }
    return "transcription";
}

ProcessingStage processing_stage_from_text(std::optional<std::string_view> text) {
    if (text == "minutes")
        return ProcessingStage::Minutes;
    if (text == "speaker_attribution")
        return ProcessingStage::SpeakerAttribution;
    return ProcessingStage::Transcription;
}

}  // namespace sorvenda::store
