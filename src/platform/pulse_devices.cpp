/*
 * Asks the PulseAudio server for its defaults, sources, sinks and recording streams, and returns
 * copies that outlive the library's own data. A public query gives run_query a lambda that starts
 * one introspection operation; run_query takes the loop lock, awaits the operation and returns a
 * Collected that callbacks on the loop's thread have filled. all_items or one_item then turns that
 * into a list or an optional, and a server error code into text. The Collected sits on run_query's
 * stack and is reached through a bare userdata pointer, so it must outlast the callbacks.
 */
#include "platform/pulse_devices.h"

#include <utility>

#include <pulse/error.h>
#include <pulse/introspect.h>

namespace sorvenda::platform {

namespace {

// Copies the text, because the strings in an info struct belong to the library and last only for
// the callback. Null stays distinct from an empty string.
std::optional<std::string> text_or_none(const char* text) {
    if (!text)
        return std::nullopt;
    return std::string(text);
}

PulseSource to_source(const pa_source_info& info) {
    PulseSource source;
    source.index = info.index;
    // A std::string cannot be built from null, so a missing name becomes empty.
    source.name = info.name ? info.name : "";
    source.description = text_or_none(info.description);
    source.sample_spec = info.sample_spec;
    source.channel_map = info.channel_map;
    // An ordinary source carries PA_INVALID_INDEX here; any other value is the index of the sink
    // it monitors.
    source.is_monitor = info.monitor_of_sink != PA_INVALID_INDEX;
    return source;
}

PulseSink to_sink(const pa_sink_info& info) {
    PulseSink sink;
    sink.index = info.index;
    sink.name = info.name ? info.name : "";
    sink.description = text_or_none(info.description);
    sink.monitor_source = info.monitor_source_name ? info.monitor_source_name : "";
    sink.sample_spec = info.sample_spec;
    sink.channel_map = info.channel_map;
    return sink;
}

PulseSourceOutput to_source_output(const pa_source_output_info& info) {
    PulseSourceOutput output;
    output.index = info.index;
    output.source = info.source;
    output.corked = info.corked != 0;
    // pa_proplist_gets gives null when the client never set the property, and text_or_none turns
    // that into none.
    if (info.proplist)
        output.process_id = text_or_none(pa_proplist_gets(info.proplist, "application.process.id"));
    return output;
}

// What a list callback gathered. Written on the loop's thread, read after the operation is done.
template <class Item>
struct Collected {
    // Set before the operation starts, since the callbacks signal through it.
    pa_threaded_mainloop* loop = nullptr;
    std::vector<Item> items;
    int error = 0;        // the server's error code, 0 for none
    bool failed = false;  // an item could not be kept
};

// The list callback for one kind of info; nothing may escape into the library.
template <class Info, class Item, Item (*Convert)(const Info&)>
void collect(pa_context* context, const Info* info, int eol, void* userdata) {
    // The void pointer carries no type, so the Item of this instantiation must match the one given
    // to run_query; each public function pairs the two by hand.
    auto* out = static_cast<Collected<Item>*>(userdata);
    // The library calls once per item with eol 0, then a last time with eol above 0 and no info,
    // or below 0 on failure. A list of two sources makes three calls: two push an item, the third
    // only signals.
    if (eol < 0) {
        out->error = pa_context_errno(context);
    } else if (eol == 0 && info) {
        // Copying can run out of memory. The flag then makes run_query fail as a whole, instead of
        // returning a list with an item silently missing.
        try {
            out->items.push_back(Convert(*info));
        } catch (...) {
            out->failed = true;
        }
    }
    // With 0 the loop's thread does not wait for the woken thread to accept; nothing here needs
    // that, as the data is already copied.
    pa_threaded_mainloop_signal(out->loop, 0);
}

// Start is called once, under the lock, with the context and the address of the result, and
// returns the operation to await. Only failures to ask or to keep the answer become errors here;
// the server's own error code stays in the result, because all_items and one_item read it
// differently.
template <class Item, class Start>
std::expected<Collected<Item>, std::string> run_query(PulseConnection& connection,
                                                      std::chrono::milliseconds timeout,
                                                      Start start) {
    Collected<Item> out;
    out.loop = connection.loop();
    PulseLock lock(connection);
    // Checked under the lock, so the state cannot change on the loop's thread before the operation
    // starts.
    if (!connection.is_ready())
        return std::unexpected(connection.error_text());
    if (auto done = connection.await(start(connection.context(), &out), timeout); !done)
        return std::unexpected(std::move(done.error()));
    if (out.failed)
        return std::unexpected(pa_strerror(PA_ERR_INTERNAL));
    return out;
}

// An empty list is a success: a server without sinks gives an empty vector, not an error.
template <class Item>
std::expected<std::vector<Item>, std::string> all_items(
    std::expected<Collected<Item>, std::string> result) {
    if (!result)
        return std::unexpected(std::move(result.error()));
    if (result->error != 0)
        return std::unexpected(pa_strerror(result->error));
    return std::move(result->items);
}

template <class Item>
std::expected<std::optional<Item>, std::string> one_item(
    std::expected<Collected<Item>, std::string> result) {
    if (!result)
        return std::unexpected(std::move(result.error()));
    // This is the server's answer to a lookup by an unknown name. It has to be tested before the
    // general error below, or find_source and find_sink would fail instead of returning none.
    if (result->error == PA_ERR_NOENTITY)
        return std::nullopt;
    if (result->error != 0)
        return std::unexpected(pa_strerror(result->error));
    if (result->items.empty())
        return std::nullopt;
    return std::move(result->items.front());
}

// Server info comes in a single call without an end marker. Null info means failure: nothing is
// stored, one_item gives none, and query_server_defaults reports PA_ERR_NODATA.
void collect_defaults(pa_context*, const pa_server_info* info, void* userdata) {
    auto* out = static_cast<Collected<PulseServerDefaults>*>(userdata);
    if (info) {
        try {
            out->items.push_back(PulseServerDefaults{text_or_none(info->default_sink_name),
                                                     text_or_none(info->default_source_name)});
        } catch (...) {
            out->failed = true;
        }
    }
    pa_threaded_mainloop_signal(out->loop, 0);
}

}  // namespace

std::expected<PulseServerDefaults, std::string> query_server_defaults(
    PulseConnection& connection, std::chrono::milliseconds timeout) {
    auto found = one_item(run_query<PulseServerDefaults>(
        connection, timeout, [](pa_context* context, Collected<PulseServerDefaults>* out) {
            return pa_context_get_server_info(context, collect_defaults, out);
        }));
    if (!found)
        return std::unexpected(std::move(found.error()));
    // found holds an optional inside an expected: the test above was for a failed query, this one
    // is for a query that brought no info.
    if (!*found)
        return std::unexpected(pa_strerror(PA_ERR_NODATA));
    return std::move(**found);
}

std::expected<std::vector<PulseSource>, std::string> list_sources(
    PulseConnection& connection, std::chrono::milliseconds timeout) {
    return all_items(run_query<PulseSource>(
        connection, timeout, [](pa_context* context, Collected<PulseSource>* out) {
            return pa_context_get_source_info_list(
                context, collect<pa_source_info, PulseSource, to_source>, out);
        }));
}

std::expected<std::optional<PulseSource>, std::string> find_source(
    PulseConnection& connection, const std::string& name, std::chrono::milliseconds timeout) {
    // Capturing name by reference is enough, because run_query calls the lambda before this
    // function returns.
    return one_item(run_query<PulseSource>(
        connection, timeout, [&name](pa_context* context, Collected<PulseSource>* out) {
            return pa_context_get_source_info_by_name(
                context, name.c_str(), collect<pa_source_info, PulseSource, to_source>, out);
        }));
}

std::expected<std::vector<PulseSink>, std::string> list_sinks(PulseConnection& connection,
                                                              std::chrono::milliseconds timeout) {
    return all_items(run_query<PulseSink>(
        connection, timeout, [](pa_context* context, Collected<PulseSink>* out) {
            return pa_context_get_sink_info_list(context, collect<pa_sink_info, PulseSink, to_sink>,
                                                 out);
        }));
}

std::expected<std::optional<PulseSink>, std::string> find_sink(PulseConnection& connection,
                                                               const std::string& name,
                                                               std::chrono::milliseconds timeout) {
    return one_item(run_query<PulseSink>(
        connection, timeout, [&name](pa_context* context, Collected<PulseSink>* out) {
            return pa_context_get_sink_info_by_name(context, name.c_str(),
                                                    collect<pa_sink_info, PulseSink, to_sink>, out);
        }));
}

std::expected<std::vector<PulseSourceOutput>, std::string> list_source_outputs(
    PulseConnection& connection, std::chrono::milliseconds timeout) {
    // Streams that record a monitor are listed too; a caller that wants microphones only has to
    // filter by the source index.
    return all_items(run_query<PulseSourceOutput>(
        connection, timeout, [](pa_context* context, Collected<PulseSourceOutput>* out) {
            return pa_context_get_source_output_info_list(
                context, collect<pa_source_output_info, PulseSourceOutput, to_source_output>, out);
        }));
}

}  // namespace sorvenda::platform
