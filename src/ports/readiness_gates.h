#pragma once
// The gates that setup puts in place of the speech and minutes ports: each asks whether the AI
// parts its port needs are on disk before every call, and refuses with one plain sentence when
// they are not. A call that passes goes to the wrapped port with its arguments and result
// unchanged.

#include <memory>
#include <string_view>

#include "ports/minutes_model.h"
#include "ports/recognition.h"

namespace sorvenda::ports {

inline constexpr std::string_view kAiPartsMissingText =
    "AI モデルが、まだそろっていません。設定の「AI モデル」でダウンロードが終わってから、「再試行（続きから）」を押してください。";

// What the gates ask of the AI-parts manager; answered afresh from the file system on every call.
class PartsReadiness {
  public:
    virtual ~PartsReadiness() = default;
    virtual bool transcriber_parts_ready() = 0;
    virtual bool minutes_parts_ready() = 0;
};

// These two ask `transcriber_parts_ready`.
std::shared_ptr<Transcriber> transcriber_gate(std::shared_ptr<Transcriber> inner,
                                              std::shared_ptr<PartsReadiness> parts);
std::shared_ptr<VoiceGrouper> voice_grouper_gate(std::shared_ptr<VoiceGrouper> inner,
                                                 std::shared_ptr<PartsReadiness> parts);
// Asks `minutes_parts_ready`.
std::shared_ptr<MinutesModel> minutes_model_gate(std::shared_ptr<MinutesModel> inner,
                                                 std::shared_ptr<PartsReadiness> parts);

}  // namespace sorvenda::ports
