#include "shell/page_bridge.h"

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

    auto window = parse_bridge_message(R"({"kind":"window","op":"toggle_maximize"})");
    ASSERT_TRUE(window);
    EXPECT_EQ(window->operation, WindowOperation::ToggleMaximize);
    EXPECT_EQ(operation_key(window->operation), "window:toggle_maximize");

    for (const char* text :
         {"", "[]", "{}", R"({"kind":"invoke","command":"x"})",
          R"({"kind":"invoke","command":1,"args":"{}"})", R"({"kind":"window","op":"hide"})",
          R"({"kind":"window","op":"close","op":"hide"})", R"({"kind":"set_title"})"}) {
        EXPECT_FALSE(parse_bridge_message(text)) << text;
    }
}

TEST(PageBridge, RepliesAndScriptsCarryTextSafely) {
    EXPECT_EQ(resolved_reply(R"({"a":1})"), R"({"ok":true,"value":{"a":1}})");
    const auto rejected = nlohmann::json::parse(rejected_reply_text("録音していない\"</script>"));
    EXPECT_EQ(rejected["ok"], false);
    EXPECT_EQ(rejected["error"], "録音していない\"</script>");

    // A label is data in the script, never code.
    const auto script =
        bridge_script("main\"; alert(1); \"", "http://127.0.0.1:1/meeting-audio/s/");
    EXPECT_NE(script.find(R"(const label = "main\"; alert(1); \"";)"), std::string::npos);
    EXPECT_EQ(emit_script("deep-link", "\"settings\""),
              "window.__SORVENDA_EMIT__ && window.__SORVENDA_EMIT__(\"deep-link\", \"settings\");");
}

TEST(PageBridge, TellsThePageFromOtherAddresses) {
    EXPECT_TRUE(is_page_uri("sorvenda-app://localhost/index.html"));
    EXPECT_TRUE(is_page_uri("sorvenda-app://localhost/assets/x.js"));
    for (const char* uri : {"sorvenda-app://other/index.html", "sorvenda-app://localhost.evil/",
                            "https://localhost/index.html", "about:blank", ""}) {
        EXPECT_FALSE(is_page_uri(uri)) << uri;
    }
    EXPECT_TRUE(is_external_web_uri("HTTPS://example.com/"));
    EXPECT_TRUE(is_external_web_uri("mailto:a@example.com"));
    for (const char* uri :
         {"file:///etc/passwd", "javascript:alert(1)", "sorvenda://settings", "ftp://x"}) {
        EXPECT_FALSE(is_external_web_uri(uri)) << uri;
    }
}

}  // namespace
}  // namespace sorvenda::shell
