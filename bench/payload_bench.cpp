// Reading the page's payloads on the window thread: hostile ones that must be refused at once,
// the largest one the page really sends, and the strict reader on an object of many keys.

#include <benchmark/benchmark.h>

#include <string>

#include "base/strict_json.h"
#include "commands/page_call.h"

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

}  // namespace

BENCHMARK_MAIN();
