#pragma once
// What a start that cannot go on shows. Started from a desktop menu there is no terminal: the
// cause goes to standard error and into a window the user closes, so that no failed start ends
// unseen. Main thread only.

#include <string_view>

namespace sorvenda::shell {

inline constexpr std::string_view kStartFailedText = "ソルベダを起動できません";

// Writes "ソルベダを起動できません: {cause}" to standard error, then shows kStartFailedText with
// the cause in a dialog until it is closed (by the user, or by a stop signal). Without a screen the
// line is all.
void report_start_failure(std::string_view cause);

}  // namespace sorvenda::shell
