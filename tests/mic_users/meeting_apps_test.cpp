/*
 * Checks two steps in telling which meeting application uses the microphone. Capture sessions are
 * first reduced to the executable paths of other processes, and a path is then classified by its
 * file name alone. The last check pins the message shown when there is no capture device.
 */
#include <gtest/gtest.h>

#include "mic_users/meeting_apps.h"
#include "mic_users/mic_user_paths.h"

namespace sorvenda::mic_users {
namespace {

TEST(ClassifyMeetingApp, ByTheExecutableFileName) {
    struct Case {
        const char* path;
        MeetingApp app;
    };
    // Space around the path and the case of the file name do not matter, but the name must match
    // as a whole: zoomer is Other. Zoom.exe counts only behind a separator, while the bare MSTeams
    // name is recognised without one.
    const Case cases[] = {
        {R"(C:\Users\a\AppData\Roaming\Zoom\bin\Zoom.exe)", MeetingApp::Zoom},
        {R"(C:\Program Files\WindowsApps\MSTeams_x64__8wekyb3d8bbwe\ms-teams.exe)",
         MeetingApp::Teams},
        {"Zoom.exe", MeetingApp::Other},  // a bare name without a separator
        {"MSTeams_8wekyb3d8bbwe", MeetingApp::Teams},
        {"  /opt/zoom/zoom\n", MeetingApp::Zoom},
        {"/usr/share/teams/teams", MeetingApp::Teams},
        {"/opt/teams-for-linux/teams-for-linux", MeetingApp::Teams},
        {"/opt/Webex/bin/CiscoCollabHost", MeetingApp::Webex},
        {"/opt/google/chrome/chrome", MeetingApp::Chrome},
        {"/usr/lib/chromium/chromium", MeetingApp::Chrome},
        {"/opt/microsoft/msedge/msedge", MeetingApp::Edge},
        {"/snap/zoom-client/1/zoom#1", MeetingApp::Other},  // after the last "#": "1"
        {"/usr/bin/pacat", MeetingApp::Other},
        {"/opt/zoom/", MeetingApp::Other},  // empty file name
        {"/opt/zoom/zoomer", MeetingApp::Other},
        {"", MeetingApp::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(classify_meeting_app(c.path), c.app);
    }
}

TEST(MicUserPaths, OnlyActiveSessionsOfOtherProcessesWithAPathEachOnce) {
    const CaptureSession sessions[] = {
        {true, 100, "/opt/zoom/zoom"},
        {true, 42, "/usr/bin/sorvenda"},  // this process
        {true, 0, "/usr/bin/pacat"},      // no process
        {false, 101, "/usr/bin/inactive"},
        {true, 102, ""},  // could not be looked at
        {true, 103, "/usr/lib/chromium/chromium"},
        {true, 104, "/opt/zoom/zoom"},
    };
    // The fields are active, process number and path, and 42 is passed as the own process.
    // Sessions 100 and 104 share a path, which is kept once, at its first place.
    EXPECT_EQ(mic_user_paths(sessions, 42),
              (std::vector<std::string>{"/opt/zoom/zoom", "/usr/lib/chromium/chromium"}));
    EXPECT_EQ(mic_users_error_text(kNoCaptureDeviceText),
              "音声の受け口の一覧を読めません（録音側の端末が見つかりません）");
}

}  // namespace
}  // namespace sorvenda::mic_users
