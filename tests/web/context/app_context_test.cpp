/*
 * Checks the record that app_context() builds around the embedded asset table: identity, main
 * window, installer icons, plugin settings and the capability. Each test builds its own context,
 * so none depends on the state or order of another. The expected literals repeat those of the
 * builder, so a changed value has to change in both places. Only the icon test reads the disk, and
 * only the plugin test uses decode_base64(), which it applies twice because the update key is
 * base64 inside base64.
 */
#include "context/app_context.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sorvenda::context {
namespace {

// The buffer starts at the length of the text, which leaves room because decoding writes three
// bytes for four characters. Input that is not valid base64 gives a negative count and comes back
// as an empty string. Example: "QUI=" decodes to 'A', 'B' and a zero byte; the one "=" then cuts
// the size from 3 to 2.
std::string decode_base64(std::string_view text) {
    std::string out(text.size(), '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int>(text.size()));
    if (written < 0) {
        return {};
    }
    out.resize(static_cast<std::size_t>(written));
    // EVP_DecodeBlock keeps the zero bytes that the padding stands for.
    const auto padding =
        static_cast<std::size_t>(std::ranges::count(text.substr(text.size() - 2), '='));
    out.resize(out.size() - padding);
    return out;
}

TEST(AppContext, IdentityAndMainWindow) {
    const AppContext context = app_context(embedded_assets());
    EXPECT_EQ(context.identity.product_name, "Sorvenda");
    EXPECT_EQ(context.identity.version, "1.0.1");
    // These parts are parsed from the version text, so raising the version means changing them
    // together with the string above.
    EXPECT_EQ(context.identity.semantic_version.major, 1u);
    EXPECT_EQ(context.identity.semantic_version.minor, 0u);
    EXPECT_EQ(context.identity.semantic_version.patch, 1u);
    EXPECT_EQ(context.identity.identifier, "jp.sorvenda.app");
    EXPECT_EQ(context.identity.package_description, "ソルベダ");
    EXPECT_TRUE(context.identity.package_authors.empty());
    EXPECT_EQ(context.identity.build_name, "sorvenda");

    const WindowConfig& window = context.main_window;
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "ソルベダ");
    EXPECT_EQ(window.size.width, 960);
    EXPECT_EQ(window.size.height, 640);
    // Has to be an ASSERT: the next two lines dereference the optional.
    ASSERT_TRUE(window.min_size.has_value());
    EXPECT_EQ(window.min_size->width, 800);
    EXPECT_EQ(window.min_size->height, 480);
    EXPECT_FALSE(window.max_size.has_value());
    EXPECT_FALSE(window.position.has_value());
    EXPECT_FALSE(window.centered);
    // Created at start but hidden: the first is the default of the struct, the second is set by
    // the builder.
    EXPECT_TRUE(window.create_at_start);
    EXPECT_FALSE(window.visible);
    EXPECT_FALSE(window.decorations);
    EXPECT_TRUE(window.resizable && window.maximizable && window.minimizable && window.closable);
    EXPECT_TRUE(window.focus && window.shadow);
    EXPECT_FALSE(window.theme.has_value());

    // The window names its page as "index.html" while the table's key is "/index.html";
    // find_asset() adds the slash.
    const Asset* page = find_asset(context.assets, window.page);
    ASSERT_NE(page, nullptr) << "the main window's page must be in the table";
    EXPECT_EQ(page->key, "/index.html");
    // Equal data pointers, not just equal contents, show that the context views the embedded table
    // and icon instead of holding copies.
    EXPECT_EQ(context.assets.entries.data(), embedded_assets().entries.data());
    EXPECT_EQ(context.window_icon_png.data(), embedded_window_icon_png().data());
}

TEST(AppContext, EveryInstallerIconIsInTheResourceFolder) {
    const AppContext context = app_context(embedded_assets());
    EXPECT_EQ(context.bundle_icons,
              (std::vector<std::string_view>{"icons/32x32.png", "icons/128x128.png",
                                             "icons/128x128@2x.png", "icons/icon.ico"}));
    // The icon lies one folder below the resource folder, so the first parent_path() gives the
    // icon folder and the second the folder that the "icons/..." paths start from.
    const auto resources = std::filesystem::path(SORVENDA_TEST_ICON).parent_path().parent_path();
    for (const auto icon : context.bundle_icons)
        EXPECT_TRUE(std::filesystem::is_regular_file(resources / icon)) << icon;
}

TEST(AppContext, PluginSettings) {
    const AppContext context = app_context(embedded_assets());
    EXPECT_EQ(context.plugins.deep_link_schemes, std::vector<std::string_view>{"sorvenda"});
    // At most one feed; a build without a publisher's feed has none.
    ASSERT_LE(context.plugins.updater_endpoints.size(), 1u);
    // Without a feed the loop body does not run and the test still passes.
    for (std::string_view endpoint : context.plugins.updater_endpoints) {
        EXPECT_TRUE(endpoint.starts_with("https://"));
        EXPECT_TRUE(endpoint.ends_with("/latest.json"));
    }

    // The key is the base64 of a minisign public-key file: a comment line, then the base64 of
    // "Ed", the 8-byte key id and the 32-byte Ed25519 key.
    ASSERT_EQ(context.plugins.updater_pubkey.size(), 152u);
    // First layer: the 152 characters give the text of the key file.
    const std::string file = decode_base64(context.plugins.updater_pubkey);
    ASSERT_TRUE(file.starts_with("untrusted comment: minisign public key ")) << file;
    const std::size_t line_end = file.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    // Takes what lies between the first newline and the last character. In a file of 10 characters
    // with the newline at 4, it takes 10 - 4 - 2 = 4 characters, 5 to 8, and leaves out the
    // closing newline at 9.
    const std::string key_line = file.substr(line_end + 1, file.size() - line_end - 2);
    ASSERT_TRUE(file.ends_with('\n'));
    const std::string key = decode_base64(key_line);
    // 2 + 8 + 32 bytes. As 42 divides by three, the line is 56 characters long and has no padding.
    ASSERT_EQ(key.size(), 42u);
    EXPECT_TRUE(key.starts_with("Ed"));
}

TEST(AppContext, CapabilityOpensThePagesOperationsToItsThreeWindowsOnly) {
    // Binding a reference to a member of the temporary keeps the whole AppContext alive until the
    // end of the test.
    const Capability& capability = app_context(embedded_assets()).capability;
    // The lookup is a linear search and works in any order; this holds the list to the order its
    // declaration promises.
    EXPECT_TRUE(std::ranges::is_sorted(capability.allowed_operations));
    // Label, operation and origin must all fit. The refused rows mostly spoil one of them: an
    // unknown, differently cased or empty label, a document that is not local, an operation that
    // is not listed, is empty or has a trailing space.
    const struct {
        const char* label;
        const char* operation;
        bool local;
        bool allowed;
    } cases[] = {
        {"main", "window:close", true, true},
        {"mini", "window:close", true, true},
        {"meeting-prompt", "window:close", true, true},
        {"mini", "window:start_dragging", true, true},
        {"meeting-prompt", "window:toggle_maximize", true, true},
        {"main", "window:minimize", true, true},
        {"other", "window:close", true, false},
        {"Main", "window:close", true, false},
        {"", "window:close", true, false},
        {"main", "window:close", false, false},
        {"mini", "window:set_title", true, false},
        {"main", "window:hide", true, false},
        {"main", "window:create", true, false},
        {"main", "app:exit", true, false},
        {"main", "window:close ", true, false},
        {"main", "", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(may_call_shell_operation(capability, c.label, c.operation, c.local), c.allowed)
            << c.label << " " << c.operation << " local=" << c.local;
    }
}

}  // namespace
}  // namespace sorvenda::context
