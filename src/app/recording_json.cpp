/*
 * Turns the notice a stop left, a voice's health and the running recording's status into ordered
 * JSON values for the page. Nothing here reads the recording itself: callers pass in values
 * already gathered, and optional ones go through base::json_or_null so that their keys stay
 * present. The status uses the one voice health form for both voices.
 */
#include "app/recording_json.h"

#include <nlohmann/json.hpp>

#include "base/float_text.h"
#include "base/json_write.h"
#include "store/meetings_json.h"

namespace sorvenda::app {

nlohmann::ordered_json serialize_stopped_notice(const StoppedNotice& notice) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["meeting"] = store::serialize_meeting_record(notice.meeting);
    out["notice"] = base::json_or_null(notice.notice);
    return out;
}

nlohmann::ordered_json serialize_voice_health(VoiceHealth health) {
    return std::string(voice_health_text(health));
}

nlohmann::ordered_json serialize_recording_status(const RecordingStatus& status) {
    // ordered_json keeps keys in insertion order, so the order of these assignments is the key
    // order in the output.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["meeting_id"] = status.meeting_id;
    out["title"] = status.title;
    out["title_is_provisional"] = status.title_is_provisional;
    out["started_at"] = status.started_at;
    out["elapsed_seconds"] = status.elapsed_seconds;
    out["stopping"] = status.stopping;
    out["own_voice_level"] = base::f32_for_json(status.own_voice_level);
    out["remote_voice_level"] = base::f32_for_json(status.remote_voice_level);
    out["error"] = base::json_or_null(status.error);
    out["own_voice_health"] = serialize_voice_health(status.own_voice_health);
    out["remote_voice_health"] = serialize_voice_health(status.remote_voice_health);
    // Unlike the optional fields, having no notices gives an empty array, not null.
    out["device_notices"] = status.device_notices;
    out["low_disk_minutes"] = base::json_or_null(status.low_disk_minutes);
    out["bookmark_count"] = status.bookmark_count;
    out["last_bookmark_ms"] = base::json_or_null(status.last_bookmark_ms);
    out["bookmark_key_notice"] = base::json_or_null(status.bookmark_key_notice);
    out["bookmark_refusal"] = base::json_or_null(status.bookmark_refusal);
    return out;
}

}  // namespace sorvenda::app
