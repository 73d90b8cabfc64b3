#pragma once
// JSON forms of the recording's values for the page. Include <nlohmann/json.hpp> where the result
// is used.

#include <nlohmann/json_fwd.hpp>

#include "app/active_recording.h"
#include "app/recording_values.h"

namespace sorvenda::app {

// {"meeting": the meeting record, "notice": text or null}.
nlohmann::ordered_json serialize_stopped_notice(const StoppedNotice& notice);

nlohmann::ordered_json serialize_voice_health(VoiceHealth health);

// Every field of RecordingStatus in its declared order; an absent value is null.
nlohmann::ordered_json serialize_recording_status(const RecordingStatus& status);

}  // namespace sorvenda::app
