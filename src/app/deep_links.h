#pragma once
// Links of the application's own URI scheme and what they name, without the window toolkit. The
// shell receives links (at start, from a second start, from the desktop) and asks these functions
// which route a link names; pure and safe from any thread.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sorvenda::app {

inline constexpr std::string_view kDeepLinkScheme = "sorvenda";
// Emitted to every page with the route as payload.
inline constexpr std::string_view kDeepLinkEvent = "deep-link";

enum class LinkRoute { Settings };

// The route `link` names under `scheme`, or none. Blanks around the link, the letter case of the
// scheme and route, slashes around the route, a query and a fragment do not matter.
std::optional<LinkRoute> match_deep_link(std::string_view scheme, std::string_view link);

// The route as the JSON text of the "deep-link" payload: "\"settings\"".
std::string serialize_deep_link_route(LinkRoute route);

// The links among a start's arguments: every argument after the program path (`args[0]`) whose
// text, trimmed, begins with `scheme` and ":" (ASCII letter case ignored), in order and as given.
std::vector<std::string> links_in_arguments(std::string_view scheme,
                                            std::span<const std::string> args);

}  // namespace sorvenda::app
