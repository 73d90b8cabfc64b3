#pragma once
// Port 5: the local language model that writes the minutes of a transcript.

#include <expected>
#include <span>
#include <string>

#include "meeting_core/minutes/content.h"
#include "meeting_core/minutes/format.h"
#include "meeting_core/transcript/speaker.h"
#include "ports/stage_reporter.h"
#include "ports/work_error.h"

namespace sorvenda::ports {

// One transcript line as the minutes model receives it: the text with the user dictionary
// applied, and who said it.
struct SpeakerLine {
    std::string text;
    transcript::Speaker speaker = transcript::Speaker::own();

    bool operator==(const SpeakerLine&) const = default;
};

class MinutesModel {
  public:
    virtual ~MinutesModel() = default;
    // The minutes of `lines` (in transcript order) by `spec`; with `want_title` the content's
    // `meeting_title` is set when the model proposed one. Blocks until the model server is stopped.
    virtual std::expected<minutes::MinutesContent, WorkError> run_minutes_llm_job(
        std::span<const SpeakerLine> lines, const minutes::MinutesSpec& spec, bool want_title,
        StageReporter& reporter) = 0;
};

}  // namespace sorvenda::ports
