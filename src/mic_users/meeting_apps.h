#pragma once
// Which meeting application a process is, by the file name of its executable.

#include <string_view>

namespace sorvenda::mic_users {

enum class MeetingApp { Zoom, Teams, Webex, Chrome, Edge, Other };

// The executable path (or bare name) of a process → its application. Only the part after the last
// "/", "\" or "#" counts, compared without regard to ASCII case; the ends are trimmed of white
// space. The Windows names are kept beside the Linux ones (Wine). A bare text without any
// separator is Teams when it begins with "msteams_" (a packaged Teams), else Other.
MeetingApp classify_meeting_app(std::string_view path);

}  // namespace sorvenda::mic_users
