// The page's main views as the real program's WebKitGTK draws them, light and dark: each view's
// picture is kept among the artefacts (webkit-VIEW-light.png, webkit-VIEW-dark.png), and the time
// field is looked at pixel by pixel. Run by tests/shell/run-in-desktop.
#include <gtk/gtk.h>
#include <sqlite3.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cmath>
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
#include "testing/other_sqlite.h"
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

// The main view with the welcome steps finished, or null where the page would not finish them.
WebKitWebView* past_welcome(Application& app) {
    WebKitWebView* view = app.windows().web_view("main");
    const auto finished =
        run_in_page(view, "return await window.__SORVENDA__.invoke('finish_onboarding', {});");
    EXPECT_EQ(finished, "null");
    return finished == "null" ? view : nullptr;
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

// The view's picture, kept as `name`, and its picture once `change` has run in the page, both
// flushed for reading pixels; both none when either could not be taken.
struct PictureChange {
    Picture before;
    Picture after;
};

PictureChange picture_change(WebKitWebView* view, const std::string& name,
                             const std::string& change) {
    Picture before = settled_picture(view);
    if (!before)
        return {};
    keep(before.get(), name);
    run_in_page(view, change);
    Picture after = settled_picture(view);
    if (!after)
        return {};
    cairo_surface_flush(before.get());
    cairo_surface_flush(after.get());
    return {std::move(before), std::move(after)};
}

// The box of the first element that `selector` finds, once it has been scrolled to the middle of
// the view, nothing holds the focus (no focus ring) and two frames have been drawn: its left,
// right, top and bottom as the page measures them.
nlohmann::json element_box(WebKitWebView* view, const std::string& selector) {
    return nlohmann::json::parse(run_in_page(view, fmt::format(R"JS(
        const e = document.querySelector({});
        e.scrollIntoView({{ block: 'center' }});
        document.activeElement?.blur();
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const r = e.getBoundingClientRect();
        return {{ left: r.left, right: r.right, top: r.top, bottom: r.bottom }};
    )JS",
                                                               nlohmann::json(selector).dump())));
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
    WebKitWebView* view = past_welcome(*app);
    ASSERT_NE(view, nullptr);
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

    const auto box = element_box(view, "#default-finish-time");
    // Inside the border and its rounded corners.
    const int left = static_cast<int>(std::ceil(box["left"].get<double>())) + 4;
    const int right = static_cast<int>(std::floor(box["right"].get<double>())) - 4;
    const int top = static_cast<int>(std::ceil(box["top"].get<double>())) + 4;
    const int bottom = static_cast<int>(std::floor(box["bottom"].get<double>())) - 4;
    ASSERT_GT(right - left, 40) << box.dump();

    auto [with_arrow, without_arrow] = picture_change(
        view, fmt::format("webkit-time-field-{}.png", scheme()),
        "document.querySelector('#default-finish-time').style.backgroundImage = 'none'; "
        "return 0;");
    ASSERT_TRUE(with_arrow && without_arrow);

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

void write_database(const std::filesystem::path& database, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sorvenda::testing::open_other_sqlite(database, &db, SQLITE_OPEN_READWRITE),
              SQLITE_OK);
    char* message = nullptr;
    const int done = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string why = message != nullptr ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    ASSERT_EQ(done, SQLITE_OK) << why;
}

// A processed meeting with a long transcript, one word of it replaced by the dictionary; the
// transcript tab is open. Answers the main view.
WebKitWebView* open_transcript(Application& app, const std::filesystem::path& data) {
    WebKitWebView* view = past_welcome(app);
    std::string sql =
        "INSERT INTO meetings (id, title, started_at, duration_seconds, status, form, "
        "completed_at) VALUES (1, '予算の打ち合わせ', 1765843200, 600, 'completed', 'online', "
        "1765843800);";
    for (int i = 0; i < 40; ++i) {
        sql += fmt::format(
            "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, text) "
            "VALUES (1, {0}, {1}, {2}, '{3}', '{4}');",
            i, i * 5000, i * 5000 + 4000, i % 2 == 0 ? "own" : "remote",
            i == 1 ? "きょうはよさんの話です" : fmt::format("{} 番目の発言です", i + 1));
    }
    write_database(data / "sorvenda.sqlite3", sql);
    const auto added =
        run_in_page(view,
                    "return (await window.__SORVENDA__.invoke('add_dictionary_entry', "
                    "{input: {correct: '予算', variants: ['よさん']}})).replaced;");
    EXPECT_EQ(added, "1");
    // The reload runs later: a click before it lands on the page it throws away.
    run_in_page(view, "window.__before_reload = true; return 0;");
    webkit_web_view_reload(view);
    EXPECT_TRUE(iterate_until([&] {
        return run_in_page(view,
                           "if (window.__before_reload) return false; "
                           "const e = document.querySelector('.meeting-open'); if (!e) "
                           "return false; e.click(); return true;") == "true";
    }));
    EXPECT_TRUE(iterate_until([&] {
        return run_in_page(view,
                           "const e = document.querySelector('#tab-transcript'); if (!e) "
                           "return false; e.click(); return true;") == "true";
    }));
    EXPECT_TRUE(iterate_until([&] {
        return page_holds(view,
                          "document.querySelector('.line-replaced') && "
                          "document.querySelector('.speaker-name-button')");
    }));
    return view;
}

// The ToDo page over 2,000 processed meetings of two items each, at its top and scrolled half way:
// only the groups near the view are in the page, and they fill it, group after group.
TEST_P(PageViewsTest, TheToDoPageOfManyMeetingsIsDrawnGroupByGroup) {
    const DesktopScheme desktop(GetParam());
    auto app = start();
    ASSERT_TRUE(app);
    WebKitWebView* view = past_welcome(*app);
    ASSERT_NE(view, nullptr);
    write_database(
        data_.path() / "sorvenda.sqlite3",
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO meetings (id, title, started_at, duration_seconds, status, form, "
        "completed_at) SELECT i, '定例会議 ' || i, 1765843200 - (2000 - i) * 86400, 1800, "
        "'completed', 'online', 1765845000 - (2000 - i) * 86400 FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO minutes (meeting_id, format, body, created_at) SELECT i, 'standard', "
        "'{\"agenda\":[],\"decisions\":[],\"tasks\":[{\"what\":\"見積もりを送る（' || i || "
        "'）\",\"who\":{\"speaker\":\"own\"},\"due\":\"金曜\"},{\"what\":\"次回の日程を決める（' "
        "|| i || '）\",\"who\":null,\"due\":null}],\"next\":[]}', 1765845000 FROM n;");
    // The reload runs later: a click before it lands on the page it throws away.
    run_in_page(view, "window.__before_reload = true; return 0;");
    webkit_web_view_reload(view);
    ASSERT_TRUE(iterate_until([&] {
        return run_in_page(view, "if (window.__before_reload) return 'old'; " +
                                     click_text(".sidebar .nav-link", "ToDo")) == "\"clicked\"";
    }));
    // Groups drawn over the whole view, and few of them.
    const std::string filled =
        "(() => { const main = document.querySelector('.main')?.getBoundingClientRect(); "
        "const boxes = [...document.querySelectorAll('.task-group')].map((g) => "
        "g.getBoundingClientRect()); if (!main || boxes.length < 3) return false; "
        "const list = document.querySelector('.task-list').getBoundingClientRect(); "
        "const top = Math.max(main.top, list.top); "
        "const bottom = Math.min(main.bottom, list.bottom); "
        "return boxes.some((b) => b.top <= top + 1 && b.bottom > top) && "
        "boxes.some((b) => b.top < bottom && b.bottom >= bottom - 1); })()";
    const auto few = [&] {
        const auto drawn =
            run_in_page(view, "return document.querySelectorAll('.task-group').length;");
        EXPECT_GT(std::atoi(drawn.c_str()), 2) << drawn;
        EXPECT_LT(std::atoi(drawn.c_str()), 100) << drawn;
    };
    keep_view(view, "tasks-many", filled);
    few();
    EXPECT_EQ(run_in_page(view, "return document.querySelector('.task-group-name').textContent;"),
              "\"定例会議 2000\"");

    run_in_page(view,
                "const m = document.querySelector('.main'); m.scrollTo(0, m.scrollHeight / 2); "
                "return 0;");
    keep_view(view, "tasks-many-middle",
              "document.querySelector('.main').scrollTop > 10000 && " + filled);
    few();
}

// The dotted line under a word the dictionary replaced: the word pictured with and without its
// underline differs below the glyphs, along the word.
TEST_P(PageViewsTest, AReplacedWordIsUnderlined) {
    const DesktopScheme desktop(GetParam());
    auto app = start();
    ASSERT_TRUE(app);
    WebKitWebView* view = open_transcript(*app, data_.path());
    const auto box = element_box(view, ".line-replaced");
    const int left = static_cast<int>(std::ceil(box["left"].get<double>()));
    const int right = static_cast<int>(std::floor(box["right"].get<double>()));
    const int top = static_cast<int>(std::floor(box["top"].get<double>()));
    const int bottom = static_cast<int>(std::ceil(box["bottom"].get<double>())) + 10;
    ASSERT_GT(right - left, 10) << box.dump();
    auto [marked, plain] = picture_change(
        view, fmt::format("webkit-transcript-{}.png", scheme()),
        "document.querySelector('.line-replaced').style.textDecorationLine = 'none'; return 0;");
    ASSERT_TRUE(marked && plain);
    int columns = 0, highest = bottom;
    for (int x = left; x <= right; ++x) {
        bool column = false;
        for (int y = top; y <= bottom; ++y) {
            if (differs(pixel(marked.get(), x, y), pixel(plain.get(), x, y))) {
                column = true;
                highest = std::min(highest, y);
            }
        }
        columns += column ? 1 : 0;
    }
    // Dotted: along at least a third of the word; below the glyphs' middle.
    EXPECT_GT(columns, (right - left) / 3)
        << "underline columns " << columns << " of " << right - left;
    EXPECT_GT(highest, (top + box["bottom"].get<int>()) / 2) << "top of the underline " << highest;
}

// Escape in the speaker-name dialog puts the focus back on its button where it was: the main area
// does not move and the button is not under the sticky header.
TEST_P(PageViewsTest, EscapeFromTheSpeakerDialogLeavesTheTranscriptInPlace) {
    const DesktopScheme desktop(GetParam());
    auto app = start();
    ASSERT_TRUE(app);
    WebKitWebView* view = open_transcript(*app, data_.path());
    for (const char* scroll : {"0", "10"}) {
        const auto before_place = run_in_page(view, fmt::format(R"JS(
            const main = document.querySelector('.main');
            main.scrollTop = {};
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            const r = document.querySelector('.speaker-name-button').getBoundingClientRect();
            return [main.scrollTop, Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
        )JS",
                                                                scroll));
        const auto at = nlohmann::json::parse(before_place);
        const std::string before = fmt::format("{}", at[0].get<double>());
        // Pressed with the pointer, as the user does.
        gint x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(view)), &x, &y);
        ASSERT_EQ(std::system(fmt::format("xdotool mousemove {} {} click 1", x + at[1].get<int>(),
                                          y + at[2].get<int>())
                                  .c_str()),
                  0);
        ASSERT_TRUE(iterate_until(
            [&] { return page_holds(view, "document.querySelector('dialog[open]')"); }));
        iterate_for(300ms);
        ASSERT_EQ(std::system("xdotool key Escape"), 0);
        ASSERT_TRUE(iterate_until([&] {
            return page_holds(view, "!document.querySelector('dialog[open]')");
        })) << "Escape did not close the dialog";
        const auto after = nlohmann::json::parse(run_in_page(view, R"JS(
            await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
            await new Promise((r) => setTimeout(r, 200));
            const b = document.activeElement;
            const head = document.querySelector('.detail-head').getBoundingClientRect();
            return { scroll: document.querySelector('.main').scrollTop,
                     focused: b.classList.contains('speaker-name-button'),
                     clear: b.getBoundingClientRect().top >= head.bottom };
        )JS"));
        EXPECT_TRUE(after["focused"].get<bool>()) << after.dump();
        EXPECT_TRUE(after["clear"].get<bool>()) << after.dump();
        EXPECT_NEAR(after["scroll"].get<double>(), std::stod(before), 2.0)
            << "scrolled from " << before << " to " << after.dump();
        Picture picture = settled_picture(view);
        ASSERT_TRUE(picture);
        keep(picture.get(), fmt::format("webkit-speaker-escape-{}-{}.png", scroll, scheme()));
    }
}

// The style sheet's rule for the running stage's fill as WebKitGTK lays it out, on a stage list
// made here: 0 %, 37 % and 100 % of its track's width, its full height. The real processing view
// is covered in Chromium.
TEST_P(PageViewsTest, TheStageFillTakesItsShareOfTheTrack) {
    const DesktopScheme desktop(GetParam());
    auto app = start();
    ASSERT_TRUE(app);
    WebKitWebView* view = app->windows().web_view("main");
    for (const int percent : {0, 37, 100}) {
        const auto boxes = nlohmann::json::parse(run_in_page(view, fmt::format(R"JS(
            document.querySelector('#probe-stages')?.remove();
            const list = document.createElement('ol');
            list.id = 'probe-stages';
            list.className = 'stages';
            list.style.width = '600px';
            list.innerHTML = '<li class="stage" data-state="running"><span class="stage-mark">1</span>' +
              '<span class="stage-body"><span class="stage-label">文字起こし</span>' +
              '<span class="stage-bar" role="progressbar"><span class="stage-bar-fill">' +
              '</span></span></span><span class="stage-words">x</span></li>';
            // As the view sets it: through the style object (the page's policy drops style
            // attributes).
            list.querySelector('.stage-bar-fill').style.width = '{}%';
            document.querySelector('#root').prepend(list);
            const bar = list.querySelector('.stage-bar').getBoundingClientRect();
            const fill = list.querySelector('.stage-bar-fill').getBoundingClientRect();
            return {{ bar: bar.width, bar_height: bar.height, fill: fill.width, fill_height: fill.height }};
        )JS",
                                                                               percent)));
        ASSERT_GT(boxes["bar"].get<double>(), 100) << boxes.dump();
        EXPECT_NEAR(boxes["fill"].get<double>(), boxes["bar"].get<double>() * percent / 100, 0.5)
            << percent << "%: " << boxes.dump();
        EXPECT_NEAR(boxes["fill_height"].get<double>(), boxes["bar_height"].get<double>(), 0.1)
            << percent << "%: " << boxes.dump();
    }
}

// Answers to the named commands never come from here on, as from a bridge that lost them; the
// page's own bridge is left as it is.
void hold_answers(WebKitWebView* view, const std::string& commands) {
    ASSERT_EQ(run_in_page(view, fmt::format(R"JS(
        window.__held = {};
        const channel = window.webkit.messageHandlers.sorvenda;
        if (!window.__post) {{
            window.__post = channel.postMessage.bind(channel);
            channel.postMessage = (m) => m && m.kind === 'invoke' && window.__held.includes(m.command)
                ? new Promise(() => {{}}) : window.__post(m);
        }}
        return 'held';
    )JS",
                                            commands)),
              "\"held\"");
}

// The top of the first element `selector` finds.
double top_of(WebKitWebView* view, const std::string& selector) {
    return std::atof(run_in_page(view, fmt::format("return document.querySelector({})"
                                                   "?.getBoundingClientRect().top ?? -1;",
                                                   nlohmann::json(selector).dump()))
                         .c_str());
}

// A notice line keeps its room, so the rows under it stay in place as it fills; a saved ToDo change
// is drawn while the reading after it never answers.
TEST_P(PageViewsTest, NoticeLinesMoveNoRowAndASavedToDoChangeIsDrawnAtOnce) {
    const DesktopScheme desktop(GetParam());
    auto app = start();
    ASSERT_TRUE(app);
    WebKitWebView* view = past_welcome(*app);
    ASSERT_NE(view, nullptr);
    write_database(
        data_.path() / "sorvenda.sqlite3",
        "INSERT INTO meetings (id, title, started_at, duration_seconds, status, form, "
        "completed_at) VALUES (1, '週次定例', 1765843200, 1800, 'completed', 'online', "
        "1765845000), (2, '設計レビュー', 1765756800, 1800, 'completed', 'online', 1765758600);"
        "INSERT INTO minutes (meeting_id, format, body, created_at) VALUES (1, 'standard', "
        "'{\"agenda\":[],\"decisions\":[],\"tasks\":[{\"what\":\"図を直す\",\"who\":{\"speaker\":"
        "\"remote\"},\"due\":null},{\"what\":\"予算を確かめる\",\"who\":null,\"due\":\"金曜\"}],"
        "\"next\":[]}', 1765845000);");
    ASSERT_EQ(run_in_page(view, R"JS(
        for (const [correct, variants] of [['ソルベダ', ['そるべだ']], ['田中', ['多中']], ['KPI', ['ケーピーアイ']]])
            await window.__SORVENDA__.invoke('add_dictionary_entry', { input: { correct, variants } });
        return 'added';
    )JS"),
              "\"added\"");
    const auto wav = data_.path().parent_path() / "営業会議.wav";
    write_wav(wav, 1);
    {
        std::FILE* out = std::fopen(pick_file().c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fputs((wav.string() + "\n").c_str(), out);
        std::fclose(out);
    }
    // The reload runs later: a click before it lands on the page it throws away.
    run_in_page(view, "window.__before_reload = true; return 0;");
    webkit_web_view_reload(view);
    ASSERT_TRUE(iterate_until([&] {
        return run_in_page(view, "if (window.__before_reload) return 'old'; " +
                                     click_text(".sidebar .nav-link", "辞書")) == "\"clicked\"";
    }));

    // The dictionary: the empty line, then a switch's notice in it.
    keep_view(view, "dictionary-notice-empty",
              "document.querySelectorAll('.dictionary-row').length === 3");
    const double row = top_of(view, ".dictionary-row");
    ASSERT_EQ(
        run_in_page(view, "document.querySelector('.dictionary-row .switch').click(); return 0;"),
        "0");
    keep_view(view, "dictionary-notice",
              "document.querySelector('.dictionary-status[role=status] p')");
    EXPECT_EQ(top_of(view, ".dictionary-row"), row);

    // The meeting list, with a deletion's notice, and later while an import is being read.
    ASSERT_EQ(run_in_page(view, click_text(".sidebar .nav-link", "会議")), "\"clicked\"");
    ASSERT_TRUE(
        iterate_until([&] { return page_holds(view, "document.querySelector('.meeting-row')"); }));
    const double meeting_row = top_of(view, ".meeting-row");
    // A deletion's notice takes the room the empty import line kept.
    ASSERT_EQ(run_in_page(view, R"JS(
        document.querySelectorAll('.meeting-row .meeting-menu-button')[1].click();
        await new Promise((r) => requestAnimationFrame(r));
        [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.trim() === '削除').click();
        await new Promise((r) => requestAnimationFrame(r));
        [...document.querySelectorAll('dialog button')].find((e) => e.textContent.trim() === '削除').click();
        return 'deleted';
    )JS"),
              "\"deleted\"");
    keep_view(view, "meetings-deleted-notice",
              "document.querySelector('.delete-status p') && "
              "document.querySelectorAll('.meeting-row').length === 1");
    EXPECT_EQ(top_of(view, ".meeting-row"), meeting_row);
    // The ToDo page: an edit saved while no reading of the list answers.
    ASSERT_EQ(run_in_page(view, click_text(".sidebar .nav-link", "ToDo")), "\"clicked\"");
    ASSERT_TRUE(
        iterate_until([&] { return page_holds(view, "document.querySelector('.task-row')"); }));
    hold_answers(view, "['import_recording_file', 'task_list']");
    ASSERT_EQ(run_in_page(view, R"JS(
        document.querySelector('.task-row[data-row-key="1:図を直す#0"] .meeting-menu-button').click();
        await new Promise((r) => requestAnimationFrame(r));
        const edit = [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.trim() === '編集');
        if (!edit) return 'no menu';
        edit.click();
        await new Promise((r) => requestAnimationFrame(r));
        const field = document.querySelector('.task-dialog input[type=text]');
        if (!field) return 'no dialog';
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(field, '図を直して送る');
        field.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => requestAnimationFrame(r));
        document.querySelector('.task-dialog button[type=submit]').click();
        return 'saved';
    )JS"),
              "\"saved\"");
    keep_view(view, "tasks-saved-reading-held",
              "!document.querySelector('.task-dialog') && "
              "document.querySelector('.task-row[data-row-key=\"1:図を直して送る#0\"]') && "
              "!document.querySelector('.task-row[data-row-key=\"1:図を直す#0\"]')");
    EXPECT_EQ(run_in_page(view, "return document.querySelector('.task-status').textContent;"),
              "\"「図を直して送る」を直しました。\"");

    // The list shown anew, without the deletion's notice.
    ASSERT_EQ(run_in_page(view, click_text(".sidebar .nav-link", "会議")), "\"clicked\"");
    ASSERT_TRUE(iterate_until([&] {
        return page_holds(view,
                          "document.querySelector('.meeting-row') && "
                          "!document.querySelector('.delete-status p')");
    }));
    ASSERT_EQ(run_in_page(view, click_text(".page-head button", "録音ファイルの読み込み")),
              "\"clicked\"");
    keep_view(view, "meetings-import-line",
              "document.querySelector('.import-status').textContent.includes('営業会議')");
    EXPECT_EQ(top_of(view, ".meeting-row"), meeting_row);
}

// A confirmation whose answer never comes says so after a while and is left with キャンセル; a
// dictionary switch's failure lies in the notice line; the ToDo page's sentence names the whole
// item in a window as wide as the desktop.
TEST_P(PageViewsTest, ALateConfirmationIsLeftAndNoticesKeepTheirLine) {
    const DesktopScheme desktop(GetParam());
    auto app = start();
    ASSERT_TRUE(app);
    WebKitWebView* view = past_welcome(*app);
    ASSERT_NE(view, nullptr);
    write_database(
        data_.path() / "sorvenda.sqlite3",
        "INSERT INTO meetings (id, title, started_at, duration_seconds, status, form, "
        "completed_at) VALUES (1, '週次定例', 1765843200, 1800, 'completed', 'online', "
        "1765845000), (2, '設計レビュー', 1765756800, 1800, 'completed', 'online', 1765758600);"
        "INSERT INTO minutes (meeting_id, format, body, created_at) VALUES (1, 'standard', "
        "'{\"agenda\":[],\"decisions\":[],\"tasks\":[{\"what\":\"来週の定例までに見積もりの修正版"
        "を作って先方に送る\",\"who\":{\"speaker\":\"own\"},\"due\":null}],\"next\":[]}', "
        "1765845000);");
    ASSERT_EQ(run_in_page(view, R"JS(
        for (const [correct, variants] of [['ソルベダ', ['そるべだ']], ['田中', ['多中']]])
            await window.__SORVENDA__.invoke('add_dictionary_entry', { input: { correct, variants } });
        return 'added';
    )JS"),
              "\"added\"");
    run_in_page(view, "window.__before_reload = true; return 0;");
    webkit_web_view_reload(view);
    ASSERT_TRUE(iterate_until([&] {
        return page_holds(view,
                          "!window.__before_reload && document.querySelector('.meeting-row')");
    }));

    // The deletion's answer never comes: after a while the dialog says so, and キャンセル leaves
    // it.
    hold_answers(view, "['delete_meeting']");
    ASSERT_EQ(run_in_page(view, R"JS(
        document.querySelectorAll('.meeting-row .meeting-menu-button')[1].click();
        await new Promise((r) => requestAnimationFrame(r));
        [...document.querySelectorAll('[role=menuitem]')].find((e) => e.textContent.trim() === '削除').click();
        await new Promise((r) => requestAnimationFrame(r));
        document.querySelector('dialog [data-confirm=yes]').click();
        return 'asked';
    )JS"),
              "\"asked\"");
    keep_view(view, "confirm-overdue", "document.querySelector('dialog .confirm-overdue')");
    ASSERT_EQ(run_in_page(view, click_text("dialog button", "キャンセル")), "\"clicked\"");
    EXPECT_TRUE(
        iterate_until([&] { return page_holds(view, "!document.querySelector('dialog')"); }));

    // The dictionary: an entry another program removed cannot be switched; the failure lies in
    // the notice line and the rows stay.
    ASSERT_EQ(run_in_page(view, click_text(".sidebar .nav-link", "辞書")), "\"clicked\"");
    ASSERT_TRUE(iterate_until([&] {
        return page_holds(view, "document.querySelectorAll('.dictionary-row').length === 2");
    }));
    const double row = top_of(view, ".dictionary-row");
    write_database(data_.path() / "sorvenda.sqlite3",
                   "DELETE FROM dictionary_entries WHERE correct = '田中';");
    ASSERT_EQ(run_in_page(view,
                          "document.querySelectorAll('.dictionary-row .switch')[1].click(); "
                          "return 0;"),
              "0");
    keep_view(view, "dictionary-switch-failed",
              "document.querySelector('.dictionary-status[role=alert] .alert')");
    EXPECT_EQ(top_of(view, ".dictionary-row"), row);

    // The ToDo page in a window as wide as the desktop.
    GtkWidget* window = gtk_widget_get_toplevel(GTK_WIDGET(view));
    ASSERT_TRUE(GTK_IS_WINDOW(window));
    gtk_window_resize(GTK_WINDOW(window), 1280, 800);
    ASSERT_TRUE(iterate_until([&] { return page_holds(view, "innerWidth === 1280"); }));
    ASSERT_EQ(run_in_page(view, click_text(".sidebar .nav-link", "ToDo")), "\"clicked\"");
    ASSERT_TRUE(
        iterate_until([&] { return page_holds(view, "document.querySelector('.task-row')"); }));
    ASSERT_EQ(run_in_page(view,
                          "document.querySelector('.task-row input[type=checkbox]').click(); "
                          "return 0;"),
              "0");
    keep_view(view, "tasks-status-wide",
              "document.querySelector('.task-status-what')?.textContent === "
              "'「来週の定例までに見積もりの修正版を作って先方に送る」'");
    EXPECT_EQ(run_in_page(view,
                          "const e = document.querySelector('.task-status-what'); "
                          "return e.scrollWidth <= e.clientWidth;"),
              "true");
}

INSTANTIATE_TEST_SUITE_P(Schemes, PageViewsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Dark" : "Light";
                         });

}  // namespace
}  // namespace sorvenda::shell
