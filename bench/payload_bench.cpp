// Reading the page's payloads on the window thread: hostile ones that must be refused at once,
// the largest one the page really sends, and the strict reader on an object of many keys. Then
// dictionary adds whose variants fill the payload, answered from the page's message as the shell
// receives it to the command's answer, on a real database file, the payload's teardown included:
// 200,000 distinct variants, distinct variants up to the payload's limits, twenty variants with
// the last repeated up to the limits (never over the count, so every item is looked at), empty
// variants and a key no command reads filled with containers. Aim: each under 50 ms. The reading
// of the largest such text is timed on its own.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/core_state.h"
#include "base/strict_json.h"
#include "commands/arguments.h"
#include "commands/dictionary_commands.h"
#include "commands/page_call.h"
#include "shell/page_bridge.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace {

using sorvenda::base::parse_json_strict;
using sorvenda::commands::Payload;

// {"k0":0,"k1":0,…}
std::string object_with_keys(std::size_t keys) {
    std::string text = "{";
    for (std::size_t i = 0; i < keys; ++i)
        text += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
    return text + "}";
}

// A minutes edit of 14 lines under each of four headings, every item at its 2,000-character limit
// and every character escaped.
std::string largest_minutes_edit() {
    std::string item = "\"";
    for (int i = 0; i < 2000; ++i)
        item += "\\u0007";
    item += "\"";
    std::string list = "[";
    for (int i = 0; i < 14; ++i)
        list += (i > 0 ? "," : "") + item;
    list += "]";
    std::string tasks = "[";
    for (int i = 0; i < 14; ++i) {
        tasks += (i > 0 ? ",{\"origin\":" : "{\"origin\":") + std::to_string(i) +
                 ",\"what\":" + item + ",\"who\":{\"text\":\"" + std::string(30, 'a') +
                 "\"},\"due\":" + item + "}";
    }
    tasks += "]";
    return "{\"meetingId\":1,\"edit\":{\"agenda\":" + list + ",\"decisions\":" + list +
           ",\"next\":" + list + ",\"named\":[],\"tasks\":" + tasks + "},\"revision\":3}";
}

void refuse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto payload = Payload::from_json_text(text);
        if (!payload.unreadable())
            state.SkipWithError("the payload was not refused");
        benchmark::DoNotOptimize(payload);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_RefuseManyKeys(benchmark::State& state) {
    refuse(state, object_with_keys(static_cast<std::size_t>(state.range(0))));
}
BENCHMARK(BM_RefuseManyKeys)->Arg(80'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_RefuseTooLong(benchmark::State& state) {
    refuse(state, "{\"x\":\"" + std::string(Payload::kMaxPayloadBytes, 'x') + "\"}");
}
BENCHMARK(BM_RefuseTooLong)->Unit(benchmark::kMillisecond);

void BM_RefuseManyValues(benchmark::State& state) {
    std::string text = "[\"\"";
    while (text.size() + 4 < Payload::kMaxPayloadBytes)
        text += ",\"\"";
    refuse(state, text + "]");
}
BENCHMARK(BM_RefuseManyValues)->Unit(benchmark::kMillisecond);

void BM_ReadAtTheKeyLimit(benchmark::State& state) {
    const auto text = object_with_keys(Payload::kMaxPayloadKeys);
    for (auto _ : state)
        benchmark::DoNotOptimize(Payload::from_json_text(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadAtTheKeyLimit)->Unit(benchmark::kMillisecond);

void BM_ReadTheLargestPageCall(benchmark::State& state) {
    const auto text = largest_minutes_edit();
    for (auto _ : state)
        benchmark::DoNotOptimize(Payload::from_json_text(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadTheLargestPageCall)->Unit(benchmark::kMillisecond);

void BM_StrictReadManyKeys(benchmark::State& state) {
    const auto text = object_with_keys(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_json_strict(text));
}
BENCHMARK(BM_StrictReadManyKeys)->Arg(80'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

class FixedClock final : public sorvenda::ports::Clock {
  public:
    std::int64_t now() override { return 1'772'600'000; }
    std::int32_t utc_offset() override { return 32'400; }
};

std::shared_ptr<sorvenda::app::CoreState> dictionary_core() {
    static sorvenda::testing::TempDir dir;
    static const auto core = []() -> std::shared_ptr<sorvenda::app::CoreState> {
        auto conn = sorvenda::store::open_store(dir.path() / "dictionary.sqlite3");
        if (!conn)
            return nullptr;
        sorvenda::ports::ServicePorts ports;
        ports.clock = std::make_shared<FixedClock>();
        return std::make_shared<sorvenda::app::CoreState>(
            dir.path(), sorvenda::store::MeetingStore(std::move(*conn)), std::move(ports));
    }();
    return core;
}

// {"input":{"correct":"議事録","variants":[…]}}, each variant made by `variant(i)`, as many as
// fit under the payload's limits or `count`, whichever is fewer.
template <typename Variant>
std::string dictionary_payload(std::size_t count, Variant variant) {
    std::string text = R"({"input":{"correct":"議事録","variants":[)";
    const std::string end = "]}}";
    // The root, the input, its correct text and the list come before the variants.
    count = std::min(count, Payload::kMaxPayloadValues - 4);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string item = (i > 0 ? ",\"" : "\"") + variant(i) + "\"";
        if (text.size() + item.size() + end.size() >= Payload::kMaxPayloadBytes)
            break;
        text += item;
    }
    return text + end;
}

// The page's message for the call, as the shell receives it.
std::string message_text(const std::string& payload) {
    return nlohmann::ordered_json{
        {"kind", "invoke"}, {"command", "add_dictionary_entry"}, {"args", payload}}
        .dump();
}

// From the page's message to the command's answer: the message and its payload read, the
// argument read, the checks and the store, the answer written and the payload let go.
void answer_add(benchmark::State& state, const std::string& payload, bool accepted = false) {
    const auto core = dictionary_core();
    if (!core) {
        state.SkipWithError("the store could not be opened");
        return;
    }
    const std::string message = message_text(payload);
    for (auto _ : state) {
        auto read = sorvenda::shell::parse_bridge_message(message);
        if (!read) {
            state.SkipWithError("the message was not read");
            return;
        }
        const auto call = Payload::from_json_text(read->args_json);
        auto input = sorvenda::commands::read_argument<sorvenda::store::DictionaryEntryInput>(
            "add_dictionary_entry", "input", call);
        if (!input) {
            state.SkipWithError(input.error().c_str());
            return;
        }
        auto answer = sorvenda::commands::add_dictionary_entry(*core, std::move(*input));
        if (answer.has_value() != accepted)
            state.SkipWithError(accepted ? "the variants were refused"
                                         : "the variants were accepted");
        auto text = answer ? sorvenda::base::dump_json_compact(*answer) : answer.error();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(payload.size());
}

void BM_AddDictionary200000Variants(benchmark::State& state) {
    answer_add(state,
               dictionary_payload(200'000, [](std::size_t i) { return "v" + std::to_string(i); }));
}
BENCHMARK(BM_AddDictionary200000Variants)->Unit(benchmark::kMillisecond);

void BM_AddDictionaryDistinctVariantsToTheLimit(benchmark::State& state) {
    answer_add(state,
               dictionary_payload(SIZE_MAX, [](std::size_t i) { return std::to_string(i); }));
}
BENCHMARK(BM_AddDictionaryDistinctVariantsToTheLimit)->Unit(benchmark::kMillisecond);

// Twenty variants, then the last of them again and again: accepted, and merged into the same
// entry from the second round on.
void BM_AddDictionaryRepeatedVariantToTheLimit(benchmark::State& state) {
    answer_add(state,
               dictionary_payload(
                   SIZE_MAX, [](std::size_t i) { return "ぎ" + std::to_string(i < 20 ? i : 19); }),
               true);
}
BENCHMARK(BM_AddDictionaryRepeatedVariantToTheLimit)->Unit(benchmark::kMillisecond);

// Nothing but white space: every item is trimmed, and none is left.
void BM_AddDictionaryEmptyVariantsToTheLimit(benchmark::State& state) {
    answer_add(state, dictionary_payload(SIZE_MAX, [](std::size_t i) {
                   return i % 2 == 0 ? std::string() : std::string("\u3000 ");
               }));
}
BENCHMARK(BM_AddDictionaryEmptyVariantsToTheLimit)->Unit(benchmark::kMillisecond);

// One variant, and beside the input a key no command reads, filled with containers.
void BM_AddDictionaryBesideContainersToTheLimit(benchmark::State& state) {
    std::string payload = R"({"input":{"correct":"会議室","variants":["かいぎしつ"]},"x":[)";
    for (std::size_t values = 7; values < Payload::kMaxPayloadValues; ++values)
        payload += values % 2 == 0 ? "[]," : "{},";
    payload += "[]]}";
    answer_add(state, payload, true);
}
BENCHMARK(BM_AddDictionaryBesideContainersToTheLimit)->Unit(benchmark::kMillisecond);

// Payloads of every shape up to the limits, each read from the page's message and let go: what
// any command pays before it looks at its arguments.
std::string shaped_payload(std::int64_t shape) {
    const auto filled = [](std::string item, std::size_t values_each) {
        std::string text = R"({"meetingId":1,"x":[)";
        std::size_t values = 3;
        while (values + values_each <= Payload::kMaxPayloadValues &&
               text.size() + item.size() + 3 < Payload::kMaxPayloadBytes) {
            text += values > 3 ? "," + item : item;
            values += values_each;
        }
        return text + "]}";
    };
    switch (shape) {
        case 0: {  // one string of escapes
            std::string text = R"({"meetingId":1,"x":")";
            while (text.size() + 8 < Payload::kMaxPayloadBytes)
                text += "\\u3042";
            return text + "\"}";
        }
        case 1: {  // one string of Japanese text
            std::string text = R"({"meetingId":1,"x":")";
            while (text.size() + 5 < Payload::kMaxPayloadBytes)
                text += "議";
            return text + "\"}";
        }
        case 2:
            return filled("0", 1);
        case 3:
            return filled("\"\"", 1);
        case 4:
            return filled("[]", 1);
        case 5:
            return filled("[[]]", 2);
        case 6:  // nesting far past the depth limit
            return R"({"meetingId":1,"x":)" + std::string(Payload::kMaxPayloadValues - 3, '[') +
                   std::string(Payload::kMaxPayloadValues - 3, ']') + "}";
        default:  // keys to their limit, each with a long text
            std::string text = R"({"meetingId":1)";
            for (std::size_t i = 1; i < Payload::kMaxPayloadKeys; ++i)
                text += ",\"k" + std::to_string(i) + "\":\"" + std::string(400, 'a') + "\"";
            return text + "}";
    }
}

void BM_ReadEveryShapeFromTheMessage(benchmark::State& state) {
    const auto payload = shaped_payload(state.range(0));
    const std::string message = message_text(payload);
    for (auto _ : state) {
        auto read = sorvenda::shell::parse_bridge_message(message);
        const auto call = Payload::from_json_text(read->args_json);
        auto id = sorvenda::commands::read_argument<std::int64_t>("get_meeting", "meetingId", call);
        if (!id)
            state.SkipWithError(id.error().c_str());
        benchmark::DoNotOptimize(id);
    }
    state.counters["bytes"] = static_cast<double>(payload.size());
}
BENCHMARK(BM_ReadEveryShapeFromTheMessage)->DenseRange(0, 7)->Unit(benchmark::kMillisecond);

// The reading of such a payload's text, which comes before any command.
void BM_ReadDictionaryPayloadToTheLimit(benchmark::State& state) {
    const auto text = dictionary_payload(SIZE_MAX, [](std::size_t i) { return std::to_string(i); });
    for (auto _ : state)
        benchmark::DoNotOptimize(Payload::from_json_text(text));
    state.counters["bytes"] = static_cast<double>(text.size());
}
BENCHMARK(BM_ReadDictionaryPayloadToTheLimit)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
