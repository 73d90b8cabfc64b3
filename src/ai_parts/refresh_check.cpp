/*
 * Fetches the published version number and compares it first with the manifest, then with the
 * installed set. Each failure becomes a text for the user, and an empty `latestUrl` ends the check
 * before any request. The snapshot it consults locks the state mutex, so callers must not hold
 * that.
 */
#include "ai_parts/refresh_check.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_parts/parts_state.h"

namespace sorvenda::ai_parts {

UpdateCheckOutcome check_parts_update(const PartsManager& manager) {
    if (manager.manifest.latestUrl.empty())
        return NotConfigured{};
    auto text = manager.fetcher->fetch_text(manager.manifest.latestUrl, 4096);
    if (!text) {
        if (text.error().is_status)
            return fmt::format(
                "新しいバージョンを確かめられませんでした（HTTP {}）。しばらくしてから、もう一度試してください。",
                text.error().status);
        return std::string(
            "インターネットに接続できませんでした。接続を確かめてから、もう一度試してください。");
    }
    auto published = read_latest_record(*text);
    if (!published)
        return std::string(
            "新しいバージョンの知らせが読み込めませんでした。しばらくしてから、もう一度試してください。");
    // Tested before the installed set: with version 1 installed, manifest 2 and 3 published, a
    // refresh would only reach 2. A published version equal to or below the manifest's goes on to
    // the next test.
    if (manager.manifest.version < *published)
        return PartsUpdateCheck{PartsUpdateCheck::Result::AppUpdateNeeded, *published};
    if (get_ai_parts(manager).outdated)
        return PartsUpdateCheck{PartsUpdateCheck::Result::RefreshAvailable, 0};
    return PartsUpdateCheck{PartsUpdateCheck::Result::UpToDate, 0};
}

nlohmann::ordered_json to_json(const PartsUpdateCheck& check) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    switch (check.result) {
        case PartsUpdateCheck::Result::UpToDate:
            j["result"] = "up_to_date";
            break;
        case PartsUpdateCheck::Result::RefreshAvailable:
            j["result"] = "refresh_available";
            break;
        case PartsUpdateCheck::Result::AppUpdateNeeded:
            j["result"] = "app_update_needed";
            j["published_version"] = check.published_version;
            break;
    }
    return j;
}

}  // namespace sorvenda::ai_parts
