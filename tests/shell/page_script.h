#pragma once
// Runs script in a web view's page from a window test, on the main loop.

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <string>

#include "shell/main_loop.h"
#include "testing/limits.h"

namespace sorvenda::testing {

// Runs an async function body in the view's page and answers its result as JSON text, or
// "error: …" when it threw.
inline std::string run_in_page(WebKitWebView* view, const std::string& body) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* out = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), res, &error);
            if (value == nullptr) {
                out->text = std::string("error: ") + (error != nullptr ? error->message : "?");
                g_clear_error(&error);
            } else {
                char* json = jsc_value_to_json(value, 0);
                out->text = json != nullptr ? json : "undefined";
                g_free(json);
                g_object_unref(value);
            }
            out->done = true;
        },
        &result);
    iterate_until([&] { return result.done; }, sorvenda::testing::limits::processing_wait());
    return result.text;
}

// The view's own picture of what it shows, or null when it could not take one. The caller owns it.
inline cairo_surface_t* snapshot(WebKitWebView* view) {
    struct Result {
        bool done = false;
        cairo_surface_t* surface = nullptr;
    } result;
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* out = static_cast<Result*>(data);
            out->surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            out->done = true;
        },
        &result);
    iterate_until([&] { return result.done; }, sorvenda::testing::limits::slow_wait());
    return result.surface;
}

}  // namespace sorvenda::testing
