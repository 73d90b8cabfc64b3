#pragma once
// Whether a newer set of AI parts is published: the latest-version record at the manifest's
// `latestUrl` against the manifest and what is installed. One request per call; no state.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "ai_parts/manager.h"

namespace sorvenda::ai_parts {

struct PartsUpdateCheck {
    enum class Result { UpToDate, RefreshAvailable, AppUpdateNeeded };
    Result result = Result::UpToDate;
    std::uint32_t published_version = 0;  // only with AppUpdateNeeded

    bool operator==(const PartsUpdateCheck&) const = default;
};

// What the page shows for NotConfigured.
inline constexpr std::string_view kPartsUpdateNotConfiguredText =
    "新しいバージョンを確かめる先が決まっていません。ソルベダを新しいバージョンへ更新してから、もう一度試してください。";

struct NotConfigured {
    bool operator==(const NotConfigured&) const = default;
};

// A check, the absence of a `latestUrl`, or a failure text for the user.
using UpdateCheckOutcome = std::variant<PartsUpdateCheck, NotConfigured, std::string>;

UpdateCheckOutcome check_parts_update(const PartsManager& manager);

// {"result":…} with "published_version" after it only for "app_update_needed".
nlohmann::ordered_json to_json(const PartsUpdateCheck& check);

}  // namespace sorvenda::ai_parts
