/*
 * Checks the text passed between a web page and its host. Page messages are parsed into invoke or
 * window requests, and replies and scripts are built as text that must stay valid JSON or
 * JavaScript whatever it carries. Long replies also pass through a store that numbers them, so a
 * later request naming the number it holds can get a short marker instead of the text. Address
 * checks separate the app's own pages from links of other kinds.
 */
#include "shell/page_bridge.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace sorvenda::shell {
namespace {

TEST(PageBridge, ReadsOnlyItsOwnMessages) {
    auto invoke = parse_bridge_message(R"({"kind":"invoke","command":"get_settings","args":"{}"})");
    ASSERT_TRUE(invoke);
    EXPECT_EQ(invoke->kind, BridgeMessage::Kind::Invoke);
    EXPECT_EQ(invoke->command, "get_settings");
    EXPECT_EQ(invoke->args_json, "{}");
    // A message without "kept" reads as 0, the number the reply table below uses for a page that
    // holds nothing.
    EXPECT_EQ(invoke->kept, 0u);
    auto held =
        parse_bridge_message(R"({"kind":"invoke","command":"list_meetings","args":"{}","kept":7})");
    ASSERT_TRUE(held);
    EXPECT_EQ(held->kept, 7u);

    auto window = parse_bridge_message(R"({"kind":"window","op":"toggle_maximize"})");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->operation, WindowOperation::ToggleMaximize);
    EXPECT_EQ(operation_key(window->operation), "window:toggle_maximize");

    // Each text breaks one expectation: no JSON object, a missing "args", a command that is not a
    // string, an unknown operation or kind, or a "kept" that is negative or quoted.
    for (const char* text :
         {"", "[]", "{}", R"({"kind":"invoke","command":"x"})",
          R"({"kind":"invoke","command":1,"args":"{}"})", R"({"kind":"window","op":"hide"})",
          R"({"kind":"window","op":"close","op":"hide"})", R"({"kind":"set_title"})",
          R"({"kind":"invoke","command":"x","args":"{}","kept":-1})",
          R"({"kind":"invoke","command":"x","args":"{}","kept":"1"})"}) {
        EXPECT_FALSE(parse_bridge_message(text)) << text;
    }
}

TEST(PageBridge, RepliesAndScriptsCarryTextSafely) {
    EXPECT_EQ(resolved_reply(R"({"a":1})"), R"({"ok":true,"value":{"a":1}})");
    // Parsing the reply back checks that the quote and the tag survive, without fixing how they
    // are escaped.
    const auto rejected = nlohmann::json::parse(rejected_reply_text("録音していない\"</script>"));
    EXPECT_EQ(rejected["ok"], false);
    EXPECT_EQ(rejected["error"], "録音していない\"</script>");

    // A label is data in the script, never code.
    const auto script =
        bridge_script("main\"; alert(1); \"", "http://127.0.0.1:1/meeting-audio/s/");
    EXPECT_NE(script.find(R"(const label = "main\"; alert(1); \"";)"), std::string::npos);
    // The event name is given bare and gets quoted, while the payload is already JSON and goes in
    // unchanged. The && guard makes the script do nothing on a page that has not defined the
    // function.
    EXPECT_EQ(emit_script("deep-link", "\"settings\""),
              "window.__SORVENDA_EMIT__ && window.__SORVENDA_EMIT__(\"deep-link\", \"settings\");");
}

// "=" goes only to the page that holds exactly this text under the number it names; anything else
// gets the whole reply, under a new number when it is long.
TEST(PageBridge, ALongReplyGoesOnceWhileThePageHoldsIt) {
    // The padding puts both texts three bytes over the threshold, and spaces keep them valid JSON.
    // They are equally long and differ in one digit, so comparing lengths could not tell them
    // apart.
    const std::string list = "[" + std::string(kKeptReplyMinBytes, ' ') + "1]";
    const std::string other = "[" + std::string(kKeptReplyMinBytes, ' ') + "2]";
    KeptReplies kept;
    const auto whole = [](std::uint64_t number, const std::string& value) {
        return "#" + std::to_string(number) + "#" + resolved_reply(value);
    };
    struct Step {
        const char* what;
        const char* label;
        const char* command;
        std::uint64_t held;
        bool resolved;
        std::string json;
        std::string sent;
    };
    // The rows share one store, so their order matters. Numbers run on across windows and
    // commands: after 4 for "main", "mini" gets 5 and the search gets 6. Holding 1 when 2 was sent
    // last brings the whole text again as 3, even though it is unchanged.
    const Step steps[] = {
        {"a short reply as it is", "main", "get_settings", 0, true, "{}", resolved_reply("{}")},
        {"the first long reply", "main", "list_meetings", 0, true, list, whole(1, list)},
        {"the same, held", "main", "list_meetings", 1, true, list, "="},
        {"the same, not held (a new page)", "main", "list_meetings", 0, true, list, whole(2, list)},
        {"the same, an older one held", "main", "list_meetings", 1, true, list, whole(3, list)},
        {"changed", "main", "list_meetings", 3, true, other, whole(4, other)},
        {"another window's own", "mini", "list_meetings", 4, true, other, whole(5, other)},
        {"the first window still", "main", "list_meetings", 4, true, other, "="},
        {"another command's number", "main", "search_meetings", 4, true, other, whole(6, other)},
        {"a failure as it is", "main", "list_meetings", 4, false,
         ""
         " + other + "
         "",
         rejected_reply(""
                        " + other + "
                        "")},
        {"the held one after a failure", "main", "list_meetings", 4, true, other, "="},
    };
    // Each step passes a newly allocated string, so "=" has to come from equal content, not from
    // the same pointer.
    for (const auto& step : steps) {
        EXPECT_EQ(kept.reply(step.label, step.command, step.held, step.resolved,
                             std::make_shared<const std::string>(step.json)),
                  step.sent)
            << step.what;
    }
}

TEST(PageBridge, TellsThePageFromOtherAddresses) {
    EXPECT_TRUE(is_page_uri("sorvenda-app://localhost/index.html"));
    EXPECT_TRUE(is_page_uri("sorvenda-app://localhost/assets/x.js"));
    // "localhost.evil" begins like the real host, so a prefix check without the slash after it
    // would let it through.
    for (const char* uri : {"sorvenda-app://other/index.html", "sorvenda-app://localhost.evil/",
                            "https://localhost/index.html", "about:blank", ""}) {
        EXPECT_FALSE(is_page_uri(uri)) << uri;
    }
    // The upper-case scheme must match as well, since URI schemes ignore case.
    EXPECT_TRUE(is_external_web_uri("HTTPS://example.com/"));
    EXPECT_TRUE(is_external_web_uri("mailto:a@example.com"));
    for (const char* uri :
         {"file:///etc/passwd", "javascript:alert(1)", "sorvenda://settings", "ftp://x"}) {
        EXPECT_FALSE(is_external_web_uri(uri)) << uri;
    }
}

}  // namespace
}  // namespace sorvenda::shell
