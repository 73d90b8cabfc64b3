/*
 * Finds a process's application by looking up the lower-cased last part of its path in a fixed
 * table, so a new executable needs an entry already in lower case.
 */
#include "mic_users/meeting_apps.h"

#include <array>
#include <string>
#include <utility>

#include "base/unicode.h"

namespace sorvenda::mic_users {

namespace {

// Executable file names in lower case.
constexpr std::array<std::pair<std::string_view, MeetingApp>, 16> kExecutables{{
    {"zoom.exe", MeetingApp::Zoom},
    {"zoom", MeetingApp::Zoom},
    {"teams.exe", MeetingApp::Teams},
    {"ms-teams.exe", MeetingApp::Teams},
    {"teams", MeetingApp::Teams},
    {"teams-insiders", MeetingApp::Teams},
    {"teams-for-linux", MeetingApp::Teams},
    {"webexmta.exe", MeetingApp::Webex},
    {"ciscocollabhost.exe", MeetingApp::Webex},
    {"ciscocollabhost", MeetingApp::Webex},
    {"chrome.exe", MeetingApp::Chrome},
    {"chrome", MeetingApp::Chrome},
    {"chromium", MeetingApp::Chrome},
    {"chromium-browser", MeetingApp::Chrome},
    {"msedge.exe", MeetingApp::Edge},
    {"msedge", MeetingApp::Edge},
}};

// Changes only A to Z, so the bytes of multi-byte UTF-8 characters pass through untouched.
std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

}  // namespace

MeetingApp classify_meeting_app(std::string_view path) {
    const std::string text = ascii_lower(base::trim_unicode(path));
    // Any of the three separators ends the folder part: "C:#Apps#Zoom.exe" and "/opt/zoom/zoom"
    // leave "zoom.exe" and "zoom".
    const std::size_t separator = text.find_last_of("#\\/");
    if (separator == std::string::npos)
        return text.starts_with("msteams_") ? MeetingApp::Teams : MeetingApp::Other;
    // A path ending in a separator leaves an empty name, which matches no entry and gives Other.
    const std::string_view file_name = std::string_view(text).substr(separator + 1);
    for (const auto& [name, app] : kExecutables) {
        if (file_name == name)
            return app;
    }
    return MeetingApp::Other;
}

}  // namespace sorvenda::mic_users
