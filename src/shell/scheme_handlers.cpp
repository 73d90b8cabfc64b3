/*
 * Answers WebKit's requests for the two custom schemes. register_schemes binds each scheme to a
 * callback with the SchemeState as its data. Page files are looked up in the embedded table,
 * decompressed and then served from the state's cache; audio is read by a task that run_task
 * starts and is finished back on the main thread through post_to_main. Both paths end in
 * finish_with, which a request must reach exactly once, errors included, or the page would be left
 * waiting.
 */
#include "shell/scheme_handlers.h"

#include <webkit2/webkit2.h>

#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "context/assets.h"
#include "recording_files/playback.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"
#include "shell/page_bridge.h"

namespace sorvenda::shell {
namespace {

constexpr base::Logger kLog{"shell"};

using Request = GObjectPtr<WebKitURISchemeRequest>;

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view reason,
                 std::string body, std::string_view content_type,
                 const std::vector<std::pair<std::string, std::string>>& headers) {
    // g_bytes_new copies the body, and the stream takes its own reference to the bytes, so both
    // the body and this reference may go before WebKit reads the stream.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status),
                                          std::string(reason).c_str());
    // The temporary string supplies the terminating null that a string_view need not have, and
    // lives until the call returns.
    if (!content_type.empty())
        webkit_uri_scheme_response_set_content_type(response.get(),
                                                    std::string(content_type).c_str());
    if (!headers.empty()) {
        SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        for (const auto& [name, value] : headers)
            soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
        // Takes ownership.
        webkit_uri_scheme_response_set_http_headers(response.get(), soup_headers);
    }
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* state = static_cast<SchemeState*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const context::Asset* asset = nullptr;
    // The path leaves out the host, so without the URI test the same path on another host of this
    // scheme would be served as well.
    if (uri != nullptr && is_page_uri(uri) && path != nullptr)
        asset = context::find_asset(context::embedded_assets(), path);
    if (asset == nullptr) {
        finish_with(request, 404, "Not Found", {}, "text/plain; charset=utf-8", {});
        return;
    }
    auto cached = state->page_files.find(asset->key);
    if (cached == state->page_files.end()) {
        auto text = context::decompress_asset(*asset);
        // A failure is not cached, so the next request for the file tries again.
        if (!text) {
            kLog.warning("画面のファイルを読めません: {}: {}", asset->key, text.error());
            finish_with(request, 500, "Internal Server Error", {}, "text/plain; charset=utf-8", {});
            return;
        }
        cached = state->page_files.emplace(std::string(asset->key), std::move(*text)).first;
    }
    // finish_with takes the body by value, so the cached text is copied and stays whole.
    finish_with(request, 200, "OK", cached->second, context::mime_type_for(asset->key), {});
}

void finish_audio(WebKitURISchemeRequest* request, recording_files::AudioReply reply) {
    std::vector<std::pair<std::string, std::string>> headers;
    // Built before the body is moved out below. Length and type are left out because finish_with
    // sets them from the body's size and its own argument.
    for (auto& [name, value] : recording_files::audio_response_headers(reply)) {
        if (name != "Content-Length" && name != "Content-Type")
            headers.emplace_back(std::move(name), std::move(value));
    }
    finish_with(request, reply.status, reply.status == 206 ? "Partial Content" : "Error",
                std::move(reply.body), "audio/wav", headers);
}

// The voice is read on a task; the answer is handed back to the main thread, which holds the
// request's last reference.
void serve_meeting_audio(WebKitURISchemeRequest* request, gpointer data) {
    auto* state = static_cast<SchemeState*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string request_path = path != nullptr ? path : "";
    // "meeting-audio://localhost/12-own" and "meeting-audio:12-own" both name the voice.
    std::optional<std::string> range;
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        if (const char* value = soup_message_headers_get_one(headers, "Range"))
            range = recording_files::usable_range_text(value);
    }
    // An unset callback and one that returns no folder both end in the 404 below.
    auto data_dir = state->data_dir ? state->data_dir() : std::nullopt;
    if (!data_dir) {
        recording_files::AudioReply missing;
        missing.status = 404;
        finish_audio(request, std::move(missing));
        return;
    }
    // The task takes its own copies and no pointer to state, which stays with the main thread.
    // Sharing the request keeps it alive after this callback returns.
    auto answer = [request = Request::share(request), request_path = std::move(request_path),
                   range = std::move(range), data_dir = std::move(*data_dir)]() mutable {
        auto reply = recording_files::answer_audio_request(data_dir, request_path, range);
        // Moving the request on, rather than copying it, leaves the worker no reference to drop.
        post_to_main([request = std::move(request), reply = std::move(reply)]() mutable {
            finish_audio(request.get(), std::move(reply));
        });
    };
    auto started = state->run_task(std::move(answer));
    // A refused task does not answer, so the request is finished here.
    if (!started) {
        kLog.warning("録音の再生に答えられません: {}", started.error().message());
        finish_with(request, 500, "Internal Server Error", {}, "audio/wav", {});
    }
}

}  // namespace

void register_schemes(WebKitWebContext* context, SchemeState& state) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    for (std::string_view scheme : {kPageScheme, kMeetingAudioScheme}) {
        const std::string name(scheme);
        webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    // The state goes in as a bare pointer, and the null destroy callback means WebKit does not
    // free it.
    webkit_web_context_register_uri_scheme(context, std::string(kPageScheme).c_str(),
                                           serve_page_file, &state, nullptr);
    webkit_web_context_register_uri_scheme(context, std::string(kMeetingAudioScheme).c_str(),
                                           serve_meeting_audio, &state, nullptr);
}

}  // namespace sorvenda::shell
