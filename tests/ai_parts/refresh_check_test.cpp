/*
 * Runs the update check against a local server that publishes a version record, and compares the
 * outcome for each kind of answer. The published version is weighed against the manifest's own
 * first, then the manifest's against the installed one. A failed check yields a message for the
 * user instead of a result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "ai_parts/parts_fixture.h"
#include "ai_parts/refresh_check.h"
#include "fakes/download_server.h"

namespace sorvenda::ai_parts {
namespace {

namespace fs = std::filesystem;

TEST(RefreshCheck, OutcomesByRecordAndInstalledVersion) {
    test::PartsFixture f;
    fakes::DownloadServer server(f.served);
    ASSERT_TRUE(server.ok());
    auto manager = f.manager(
        f.manifest_for({{"minutes/a", "aa", {}}}, server.base_url(), 4, server.latest_url()),
        make_http_fetcher(true));
    using R = PartsUpdateCheck::Result;
    // 5 is newer than the manifest's 4, so these parts need a newer app. Only this result carries
    // a published version; the others leave it at 0.
    server.set_latest(R"({"version":5})");
    EXPECT_EQ(check_parts_update(*manager),
              UpdateCheckOutcome(PartsUpdateCheck{R::AppUpdateNeeded, 5}));
    EXPECT_EQ(to_json(std::get<PartsUpdateCheck>(check_parts_update(*manager))).dump(),
              R"({"result":"app_update_needed","published_version":5})");
    for (const char* latest : {R"({"version":4})", R"({"version":3})"}) {
        server.set_latest(latest);
        // Clears what the previous round installed. With no parts on disk there is nothing to
        // refresh; with complete parts recorded as version 3, the manifest's 4 makes a refresh
        // available.
        fs::remove_all(f.ai());
        EXPECT_EQ(check_parts_update(*manager),
                  UpdateCheckOutcome(PartsUpdateCheck{R::UpToDate, 0}));
        fs::create_directories(f.ai() / "minutes");
        testing::write_file_bytes(f.ai() / "minutes/a", "aa");
        testing::write_file_bytes(f.ai() / "parts-version.json", R"({"version":3})");
        EXPECT_EQ(check_parts_update(*manager),
                  UpdateCheckOutcome(PartsUpdateCheck{R::RefreshAvailable, 0}));
    }
    server.set_latest(R"({"v":5})");
    EXPECT_EQ(
        check_parts_update(*manager),
        UpdateCheckOutcome(std::string(
            "新しいバージョンの知らせが読み込めませんでした。しばらくしてから、もう一度試してください。")));
    server.set_latest(std::nullopt, 503);
    EXPECT_EQ(
        check_parts_update(*manager),
        UpdateCheckOutcome(std::string(
            "新しいバージョンを確かめられませんでした（HTTP 503）。しばらくしてから、もう一度試してください。")));

    auto unreachable = f.manager(
        f.manifest_for({}, "http://127.0.0.1:9/files", 4, "http://127.0.0.1:9/latest.json"),
        make_http_fetcher(true));
    EXPECT_EQ(
        check_parts_update(*unreachable),
        UpdateCheckOutcome(std::string(
            "インターネットに接続できませんでした。接続を確かめてから、もう一度試してください。")));
    // Forgets the requests logged by the checks above, so the empty list below proves that an
    // unconfigured check does not contact the server.
    server.clear_requests();
    EXPECT_EQ(check_parts_update(*f.manager(empty_manifest(), make_http_fetcher(true))),
              UpdateCheckOutcome(NotConfigured{}));
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace sorvenda::ai_parts
