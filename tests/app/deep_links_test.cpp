/*
 * Pins down which links open a part of the app and which process arguments are passed on as links.
 * The two steps differ in strictness: the argument filter looks at the scheme alone, while the
 * matcher also demands a known route. A bare "sorvenda:" therefore survives the filter but matches
 * nothing.
 */
#include "app/deep_links.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace sorvenda::app {
namespace {

TEST(DeepLinks, MatchTable) {
    const struct {
        std::string_view link;
        std::optional<LinkRoute> expected;
    } cases[] = {
        {"sorvenda://settings", LinkRoute::Settings},
        {"sorvenda:settings", LinkRoute::Settings},
        {"SORVENDA:///Settings/?tab=1#top", LinkRoute::Settings},
        {"SorVenda://SETTINGS", LinkRoute::Settings},
        {"sorvenda://settings#top?x", LinkRoute::Settings},
        {"sorvenda://settings//", LinkRoute::Settings},
        {"  sorvenda://settings \t\n", LinkRoute::Settings},
        {"\u3000sorvenda://settings\u3000", LinkRoute::Settings},
        {"sorvenda://settings/general", std::nullopt},
        {"sorvenda://settings%20", std::nullopt},
        {"sorvenda://", std::nullopt},
        {"sorvenda:", std::nullopt},
        {"sorvenda:///?tab=1", std::nullopt},
        {"sorvenda", std::nullopt},
        {"", std::nullopt},
        {"other://settings", std::nullopt},
        {"xsorvenda://settings", std::nullopt},
        {"sorvenda//settings", std::nullopt},
        {"sorvenda://set tings", std::nullopt},
        {"sorvenda://ｓｅｔｔｉｎｇｓ", std::nullopt},  // full-width letters are not folded
    };
    for (const auto& c : cases)
        EXPECT_EQ(match_deep_link(kDeepLinkScheme, c.link), c.expected) << c.link;
}

TEST(DeepLinks, RouteJson) {
    // The route is serialized as a JSON string, so the quotes belong to the expected text.
    EXPECT_EQ(serialize_deep_link_route(LinkRoute::Settings), "\"settings\"");
}

// Links come back in argument order with their spelling and outer spaces untouched; trimming and
// folding are left to the matcher.
TEST(DeepLinks, LinksInArguments) {
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> expected;
    } cases[] = {
        {{}, {}},
        {{"sorvenda://settings"}, {}},  // the program path is never a link
        {{"/usr/bin/sorvenda", "--autostart"}, {}},
        {{"/usr/bin/sorvenda", " SORVENDA://settings ", "x", "sorvenda:other"},
         {" SORVENDA://settings ", "sorvenda:other"}},
        {{"/usr/bin/sorvenda", "sorvenda", "sorvenda:", "other://settings", ""}, {"sorvenda:"}},
    };
    // Calling back() on an empty vector is undefined, hence the check before the last argument is
    // printed as a label.
    for (const auto& c : cases)
        EXPECT_EQ(links_in_arguments(kDeepLinkScheme, c.args), c.expected)
            << (c.args.empty() ? "" : c.args.back());
}

}  // namespace
}  // namespace sorvenda::app
