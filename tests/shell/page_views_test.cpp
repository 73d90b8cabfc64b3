// The page's main views as the real program's WebKitGTK draws them, light and dark: each view's
// picture is kept among the artefacts (webkit-VIEW-light.png, webkit-VIEW-dark.png), and the time
// field is looked at pixel by pixel. Run by tests/shell/run-in-desktop.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/windows.h"
#include "shell/application.h"
#include "shell/desktop_session.h"
#include "shell/main_thread.h"
#include "shell/page_script.h"
#include "shell/web_window.h"
#include "testing/temp_dir.h"

namespace sorvenda::shell {
namespace {

using namespace std::chrono_literals;

using testing::iterate_for;
using testing::iterate_until;

using testing::run_in_page;

bool page_holds(WebKitWebView* view, const std::string& condition) {
    return run_in_page(view, fmt::format("return Boolean({});", condition)) == "true";
}

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using Picture = std::unique_ptr<cairo_surface_t, SurfaceFree>;

// The view's own picture of what it shows; null when it could not take one.
Picture snapshot(WebKitWebView* view) {
    return Picture(testing::snapshot(view));
}

std::uint32_t pixel(cairo_surface_t* surface, int x, int y) {
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    std::uint32_t value = 0;
    std::memcpy(&value, row + 4 * x, sizeof value);
    return value & 0xffffff;
}

// Clearly different colours: text edges and repaints may move a channel by a few steps.
bool differs(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
        const int x = static_cast<int>((a >> shift) & 0xff);
        const int y = static_cast<int>((b >> shift) & 0xff);
        if (std::abs(x - y) > 40)
            return true;
    }
    return false;
}

void keep(cairo_surface_t* picture, const std::string& name) {
    const std::filesystem::path artifacts = SORVENDA_ARTIFACTS_DIR;
    std::filesystem::create_directories(artifacts);
    cairo_surface_write_to_png(picture, (artifacts / name).c_str());
}

// Waits for the page to have drawn what it shows now: two frames, then a moment for the view's
// own compositing.
Picture settled_picture(WebKitWebView* view) {
    run_in_page(view,
                "await new Promise((r) => requestAnimationFrame(() => "
                "requestAnimationFrame(r))); return 0;");
    iterate_for(300ms);
    return snapshot(view);
}

// 16 kHz mono 16-bit PCM: `seconds` of silence.
void write_wav(const std::filesystem::path& file, int seconds) {
    const std::uint32_t data = 32000u * static_cast<std::uint32_t>(seconds);
    std::string bytes;
    const auto put = [&](std::uint32_t value, int size) {
        for (int i = 0; i < size; ++i)
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    bytes += "RIFF";
    put(36 + data, 4);
    bytes += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(16000, 4);
    put(32000, 4);
    put(2, 2);
    put(16, 2);
    bytes += "data";
    put(data, 4);
    bytes.append(data, '\0');
    std::FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
}

// The desktop's colour preference for one test, put back afterwards whatever happens.
struct DesktopScheme {
    explicit DesktopScheme(bool dark) { set(dark ? TRUE : FALSE); }
    ~DesktopScheme() { set(FALSE); }
    static void set(gboolean dark) {
        g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", dark,
                     nullptr);
    }
};

class PageViewsTest : public ::testing::TestWithParam<bool> {
  protected:
    std::unique_ptr<Application> start() {
        ShellOptions options;
        options.args = {"sorvenda"};
        options.env =
            base::Environment::from_map({{"SORVENDA_DATA_DIR", data_.path().string()},
                                         {"SORVENDA_PICK_AUDIO_FILE", pick_file().string()},
                                         {"XDG_RUNTIME_DIR", runtime_.path().string()},
                                         {"XDG_CONFIG_HOME", config_.path().string()},
                                         {"HOME", config_.path().string()}});
        options.background_threads = false;
        auto started = Application::start(test_context(), std::move(options));
        EXPECT_TRUE(started) << (started ? "" : started.error().message());
        if (!started)
            return nullptr;
        auto app = std::move(*started);
        WebKitWebView* view = app->windows().web_view("main");
        iterate_until([&] {
            return view != nullptr && !webkit_web_view_is_loading(view) &&
                   page_holds(view, "document.querySelector('#root > *')");
        });
        return app;
    }
    std::filesystem::path pick_file() const { return data_.path().parent_path() / "pick.txt"; }
    const char* scheme() const { return GetParam() ? "dark" : "light"; }

    // Waits until `ready` holds in the page, then keeps its picture as webkit-NAME-SCHEME.png.
    void keep_view(WebKitWebView* view, const std::string& name, const std::string& ready) {
        EXPECT_TRUE(iterate_until([&] { return page_holds(view, ready); }))
            << name << ": " << ready;
        Picture picture = settled_picture(view);
        ASSERT_TRUE(picture) << name;
        keep(picture.get(), fmt::format("webkit-{}-{}.png", name, scheme()));
    }

    testing::TempDir data_;
    testing::TempDir runtime_;
    testing::TempDir config_;
};

std::string click_text(const std::string& selector, const std::string& text) {
    return fmt::format(
        "const e = [...document.querySelectorAll('{}')].find((b) => b.textContent.trim() === "
        "'{}'); if (!e) return 'missing'; e.click(); return 'clicked';",
        selector, text);
}

const char* title_is(const char* text) {
    static std::string condition;
    condition =
        fmt::format("document.querySelector('#page-title')?.textContent.trim() === '{}'", text);
    return condition.c_str();
}

TEST_P(PageViewsTest, EveryMainViewIsDrawnAndKept) {
    const DesktopScheme desktop(GetParam());
    auto app = start();
    ASSERT_TRUE(app);
    WebKitWebView* view = app->windows().web_view("main");
    ASSERT_TRUE(iterate_until([&] { return app->windows().visible("main"); }));
    EXPECT_EQ(run_in_page(view, "return matchMedia('(prefers-color-scheme: dark)').matches;"),
              GetParam() ? "true" : "false");

    // The first-run steps, one after another.
    keep_view(view, "onboarding-welcome",
              "document.querySelector('.check-space') && "
              "!document.querySelector('.check-space').textContent.includes('確認しています')");
    const std::vector<std::pair<const char*, const char*>> steps = {
        {"準備開始", "AI モデルのダウンロード"},
        {"あとでダウンロード", "録音のしくみ"},
        {"次へ", "パソコンの起動時の設定"}};
    for (const auto& [button, title] : steps) {
        ASSERT_EQ(run_in_page(view, click_text(".finish-actions button", button)), "\"clicked\"");
        keep_view(view, fmt::format("onboarding-{}", title), title_is(title));
    }

    // An imported meeting waits for its processing choice; the setup is finished.
    const auto wav = data_.path().parent_path() / "週次定例.wav";
    write_wav(wav, 2);
    {
        std::FILE* out = std::fopen(pick_file().c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs((wav.string() + "\n").c_str(), out);
        std::fclose(out);
    }
    const auto imported = run_in_page(view, R"JS(
        await window.__SORVENDA__.invoke('pick_recording_file', {});
        const m = await window.__SORVENDA__.invoke('import_recording_file', {});
        await window.__SORVENDA__.invoke('finish_onboarding', {});
        return m.id;
    )JS");
    ASSERT_NE(imported.rfind("error", 0), 0u) << imported;
    webkit_web_view_reload(view);
    keep_view(view, "meetings",
              "document.querySelector('.sidebar .nav-link') && "
              "document.querySelector('[data-meeting-id], .meeting-row, li')");

    const std::vector<std::pair<const char*, const char*>> pages = {
        {"ToDo", "tasks"}, {"辞書", "dictionary"}, {"書式", "formats"}, {"ヘルプ", "help"}};
    for (const auto& [label, name] : pages) {
        ASSERT_EQ(run_in_page(view, click_text(".sidebar .nav-link", label)), "\"clicked\"");
        keep_view(view, name,
                  fmt::format("document.querySelector('.nav-link[aria-current=\"page\"]')?"
                              ".textContent.trim() === '{}' && document.querySelector('main h1')",
                              label));
    }

    ASSERT_EQ(run_in_page(view, click_text(".sidebar .nav-link", "設定")), "\"clicked\"");
    const std::vector<std::pair<const char*, const char*>> tabs = {{"録音", "record"},
                                                                   {"整形処理", "process"},
                                                                   {"保存", "save"},
                                                                   {"起動と更新", "startup"},
                                                                   {"情報", "about"}};
    for (const auto& [label, name] : tabs) {
        iterate_until([&] { return page_holds(view, "document.querySelector('[role=tab]')"); });
        ASSERT_EQ(run_in_page(view, click_text("[role=tab]", label)), "\"clicked\"");
        keep_view(view, fmt::format("settings-{}", name),
                  fmt::format("[...document.querySelectorAll('[role=tab]')].find((t) => "
                              "t.textContent.trim() === '{}')?.getAttribute('aria-selected') === "
                              "'true' && document.querySelector('#settings-panel .setting, "
                              "#settings-panel section')",
                              label));
    }

    // The meeting's processing choice, with the schedule's time field.
    ASSERT_EQ(run_in_page(view, click_text(".sidebar .nav-link", "会議")), "\"clicked\"");
    ASSERT_TRUE(iterate_until([&] {
        return run_in_page(view, click_text(".meetings-list button, .meetings-list a, li button",
                                            "週次定例")) == "\"clicked\"" ||
               run_in_page(view,
                           "const e = [...document.querySelectorAll('button, a')].find((b) => "
                           "b.textContent.includes('週次定例')); if (!e) return 'missing'; "
                           "e.click(); return 'clicked';") == "\"clicked\"";
    }));
    keep_view(view, "meeting-choice", "document.querySelector('.choices')");
    ASSERT_EQ(run_in_page(view, R"JS(
        const r = [...document.querySelectorAll('.choices input[type=radio]')];
        const later = r.find((e) => e.closest('.choice')?.querySelector('.time-field'));
        if (!later) return 'missing';
        later.click();
        return 'clicked';
    )JS"),
              "\"clicked\"");
    keep_view(view, "meeting-choice-scheduled", "document.querySelector('.choices .time-input')");
}

// The time field's value lies clear of the arrow drawn at its right: the field is pictured with
// and without its arrow, the arrow is where the two differ, the value where the second differs
// from the ground.
TEST_P(PageViewsTest, TheTimeFieldsLastDigitIsClearOfItsArrow) {
    const DesktopScheme desktop(GetParam());
    auto app = start();
    ASSERT_TRUE(app);
    WebKitWebView* view = app->windows().web_view("main");
    ASSERT_EQ(
        run_in_page(view, "return await window.__SORVENDA__.invoke('finish_onboarding', {});"),
        "null");
    webkit_web_view_reload(view);
    // Pressed again until the page that has just loaded answers it.
    ASSERT_TRUE(iterate_until([&] {
        run_in_page(view, click_text(".sidebar .nav-link", "設定"));
        iterate_for(200ms);
        return run_in_page(view, click_text("[role=tab]", "整形処理")) == "\"clicked\"";
    }));
    ASSERT_TRUE(iterate_until([&] {
        return page_holds(view,
                          "document.querySelector('#default-finish-time')?.value === '22:00'");
    }));

    const auto box = nlohmann::json::parse(run_in_page(view, R"JS(
        const e = document.querySelector('#default-finish-time');
        e.scrollIntoView({ block: 'center' });
        document.activeElement?.blur();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const r = e.getBoundingClientRect();
        return { left: Math.ceil(r.left), right: Math.floor(r.right), top: Math.ceil(r.top),
                 bottom: Math.floor(r.bottom) };
    )JS"));
    // Inside the border and its rounded corners.
    const int left = box["left"].get<int>() + 4;
    const int right = box["right"].get<int>() - 4;
    const int top = box["top"].get<int>() + 4;
    const int bottom = box["bottom"].get<int>() - 4;
    ASSERT_GT(right - left, 40) << box.dump();

    Picture with_arrow = settled_picture(view);
    ASSERT_TRUE(with_arrow);
    keep(with_arrow.get(), fmt::format("webkit-time-field-{}.png", scheme()));
    run_in_page(view,
                "document.querySelector('#default-finish-time').style.backgroundImage = 'none'; "
                "return 0;");
    Picture without_arrow = settled_picture(view);
    ASSERT_TRUE(without_arrow);
    cairo_surface_flush(with_arrow.get());
    cairo_surface_flush(without_arrow.get());

    // Columns of the arrow, and the rightmost column of the value, inside the border.
    int arrow_left = -1, arrow_right = -1, value_right = -1;
    // The ground where the arrow was, half way down.
    const std::uint32_t ground = pixel(without_arrow.get(), right - 4, (top + bottom) / 2);
    for (int x = left; x <= right; ++x) {
        for (int y = top; y <= bottom; ++y) {
            if (differs(pixel(with_arrow.get(), x, y), pixel(without_arrow.get(), x, y))) {
                if (arrow_left < 0)
                    arrow_left = x;
                arrow_right = x;
            }
            if (differs(pixel(without_arrow.get(), x, y), ground))
                value_right = x;
        }
    }
    ASSERT_GE(arrow_left, 0) << "no arrow drawn";
    ASSERT_GE(value_right, 0) << "no value drawn";
    EXPECT_LT(arrow_right - arrow_left, 16) << "the arrow is " << arrow_left << ".." << arrow_right;
    // At least 4 px of ground between the last digit and the arrow.
    EXPECT_LT(value_right + 4, arrow_left)
        << "value ends at " << value_right << ", arrow at " << arrow_left << ".." << arrow_right;
}

INSTANTIATE_TEST_SUITE_P(Schemes, PageViewsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Dark" : "Light";
                         });

}  // namespace
}  // namespace sorvenda::shell
