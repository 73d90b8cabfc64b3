// Minutes far larger than any model writes them, as a body stored from outside can make them: N
// one-letter items under one heading, at two sizes ten times apart: the agenda and the ToDo items
// of the standard format, and the first named section of the sales format (stored with the
// format). Each round times the reading of a reply of those items into minutes, the refusal of the
// same reply as the answer to a final request (longer than its token limit allows), the body's
// JSON written and read back, and `get_minutes` of a completed meeting with that body answered as
// the page receives it (the text it is sent as). The medians are printed with the ratio of the
// larger size to the smaller: work linear in the size gives about 10.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/core_state.h"
#include "bench_support.h"
#include "commands/minutes_commands.h"
#include "core_support.h"
#include "meeting_core/minutes/format.h"
#include "meeting_core/minutes/minutes_json.h"
#include "meeting_core/minutes/reply_reader.h"
#include "minutes_llm/notes.h"
#include "store/minutes_rows.h"
#include "store/store.h"
#include "testing/temp_dir.h"

namespace {

namespace app = sorvenda::app;
namespace store = sorvenda::store;
namespace minutes = sorvenda::minutes;
using sorvenda::bench::median;
using sorvenda::bench::seconds_since;

// Measures how five steps on a runaway body grow with its size. For each shape, main runs the
// small and then the large size, each against a temporary store of its own; run_size makes the
// reply text, the headings and the content from the same shape, times the steps in rounds and
// checks every outcome. A failed step leaves no medians and ends the program with 1, so the
// printed figures come only from runs whose checks all held.
constexpr int kSizes[] = {70'000, 700'000};
constexpr int kRounds = 5;

// Decides three things that must agree: the heading and item form of the reply, the list
// content_of fills and the list items_read counts.
enum class Kind { agenda, named, tasks };
struct Shape {
    const char* name;
    Kind kind;
};
constexpr Shape kShapes[] = {{"standard format, agenda", Kind::agenda},
                             {"standard format, ToDo", Kind::tasks},
                             {"sales format, named section", Kind::named}};

std::vector<minutes::FormatHeading> headings_of(Shape shape) {
    return shape.kind == Kind::named ? minutes::purpose_headings(minutes::PurposeFormat::sales)
                                     : minutes::standard_headings();
}

// The heading has to lead the parser to the list that items_read counts for this shape; otherwise
// the count differs from `items` and run_size stops.
std::string runaway_reply(Shape shape, int items) {
    std::string reply = shape.kind == Kind::named   ? "## 相手の課題\n"
                        : shape.kind == Kind::tasks ? "## ToDo\n"
                                                    : "## 議題\n";
    const std::string_view item = shape.kind == Kind::tasks ? "- x | 田中 | 金曜\n" : "- x\n";
    // An agenda item is 4 bytes, so 700,000 of them make 2.8 MB; reserving the whole length spares
    // the string its repeated regrowth.
    reply.reserve(reply.size() + static_cast<std::size_t>(items) * item.size());
    for (int i = 0; i < items; ++i)
        reply += item;
    return reply;
}

// Builds the content without the parser. The stored meeting and the JSON steps both take theirs
// from here, so they work on equal bodies.
minutes::MinutesContent content_of(Shape shape, int items) {
    minutes::MinutesContent content;
    std::vector<std::string> many(static_cast<std::size_t>(items), "x");
    if (shape.kind == Kind::agenda) {
        content.agenda = std::move(many);
        return content;
    }
    if (shape.kind == Kind::tasks) {
        content.tasks.assign(static_cast<std::size_t>(items),
                             {"x", minutes::TaskOwner::of_text("田中"), "金曜"});
        return content;
    }
    content.custom = minutes::chosen_format_for_purpose(minutes::PurposeFormat::sales, {}).chosen;
    // Each named heading gets an empty section, in the format's order, and the first then takes
    // all the items. This relies on the sales format being present and having at least one named
    // heading, or front() would have nothing to return.
    for (const auto& heading : content.custom->headings) {
        if (heading.kind == minutes::HeadingKind::named)
            content.named.push_back({heading.name, {}});
    }
    content.named.front().items = std::move(many);
    return content;
}

std::size_t items_read(Shape shape, const minutes::MinutesContent& content) {
    switch (shape.kind) {
        case Kind::agenda:
            return content.agenda.size();
        case Kind::tasks:
            return content.tasks.size();
        case Kind::named:
            break;
    }
    // Content without any named section counts as 0 items, which run_size then reports as not
    // read.
    return content.named.empty() ? 0 : content.named.front().items.size();
}

// Gives null if the store cannot be opened or any of the writes fails. The meeting goes in first,
// under id 1, which the transcript line, the minutes and the later get_minutes call all use.
std::shared_ptr<app::CoreState> completed_core(const sorvenda::testing::TempDir& dir, Shape shape,
                                               int items) {
    auto core = sorvenda::bench::open_core(dir.path(), "minutes.sqlite3");
    if (!core)
        return nullptr;
    auto filled = core->store.transaction(
        [&](store::Transaction& tx) -> std::expected<void, store::StoreError> {
            auto meeting = tx.conn().execute(
                "INSERT INTO meetings (id, title, started_at, duration_seconds, status, form) "
                "VALUES (1, '定例', 1772000000, 1800, 'completed', 'online')");
            if (!meeting)
                return std::unexpected(store::StoreError::sqlite(meeting.error()));
            auto line = tx.conn().execute(
                "INSERT INTO transcript_lines (meeting_id, position, start_ms, end_ms, speaker, "
                "text) VALUES (1, 0, 0, 2000, 'own', '始めます')");
            if (!line)
                return std::unexpected(store::StoreError::sqlite(line.error()));
            store::BuiltMinutes built;
            built.content = content_of(shape, items);
            return store::write_minutes(tx, 1, built);
        });
    return filled ? core : nullptr;
}

// Times are in seconds, and print_row turns them into milliseconds.
struct Medians {
    double reply = 0;
    double refusal = 0;
    double write = 0;
    double read = 0;
    double page = 0;
    std::size_t page_bytes = 0;
};

// Each time is taken before its result is checked, so counting items stays out of the figures. The
// results live until the round ends, so freeing them is not timed either.
std::optional<Medians> run_size(Shape shape, int items) {
    // Declared before the core and so destroyed after it: the directory outlasts this function's
    // hold on the store.
    sorvenda::testing::TempDir dir;
    const auto core = completed_core(dir, shape, items);
    if (!core) {
        std::fprintf(stderr, "the store could not be filled\n");
        return std::nullopt;
    }
    const std::string reply = runaway_reply(shape, items);
    const auto content = content_of(shape, items);
    const auto headings = headings_of(shape);
    std::vector<double> replies, refusals, writes, reads, pages;
    Medians out;
    for (int round = 0; round < kRounds; ++round) {
        auto started = std::chrono::steady_clock::now();
        auto read_reply = minutes::parse_minutes_reply(reply, headings);
        replies.push_back(seconds_since(started));
        // The full count is required because a parser that dropped items would have done less
        // work, and its time would say nothing about the size.
        if (!read_reply || items_read(shape, *read_reply) != static_cast<std::size_t>(items)) {
            std::fprintf(stderr, "the reply was not read\n");
            return std::nullopt;
        }

        started = std::chrono::steady_clock::now();
        auto refused = sorvenda::minutes_llm::parse_final_minutes(headings, "形", reply, 2'500);
        refusals.push_back(seconds_since(started));
        // Here a value is the failure: even the smaller reply, with 70,000 items, has to be turned
        // down under the limit of 2,500.
        if (refused) {
            std::fprintf(stderr, "the reply was not refused\n");
            return std::nullopt;
        }

        started = std::chrono::steady_clock::now();
        auto body = store::minutes_body_json(content);
        writes.push_back(seconds_since(started));
        if (!body) {
            std::fprintf(stderr, "the body was not written\n");
            return std::nullopt;
        }

        started = std::chrono::steady_clock::now();
        auto back = minutes::deserialize_minutes_content(*body);
        reads.push_back(seconds_since(started));
        if (!back || items_read(shape, *back) != static_cast<std::size_t>(items)) {
            std::fprintf(stderr, "the body was not read\n");
            return std::nullopt;
        }

        started = std::chrono::steady_clock::now();
        auto page = sorvenda::commands::get_minutes(*core, 1);
        pages.push_back(seconds_since(started));
        if (!page) {
            std::fprintf(stderr, "get_minutes failed: %s\n", page.error().c_str());
            return std::nullopt;
        }
        // Overwritten in each round, so the size printed is that of the last answer.
        out.page_bytes = page->text->size();
    }
    // With five rounds the median is the third time in order, so one slow round cannot set the
    // figure.
    out.reply = median(replies);
    out.refusal = median(refusals);
    out.write = median(writes);
    out.read = median(reads);
    out.page = median(pages);
    return out;
}

// For example, 0.004 s and 0.041 s print as 4.0 ms, 41.0 ms and 10.25x.
void print_row(const char* what, double small, double large) {
    fmt::print("{:<32} {:>9.1f} ms {:>9.1f} ms  {:5.2f}x\n", what, small * 1e3, large * 1e3,
               large / small);
}

}  // namespace

int main() {
    for (const Shape& shape : kShapes) {
        const auto small = run_size(shape, kSizes[0]);
        const auto large = run_size(shape, kSizes[1]);
        // Both sizes have run by now, and run_size has already written the reason for a failure to
        // stderr. Tables of earlier shapes stay printed.
        if (!small || !large)
            return 1;
        fmt::print("Minutes in the {} of {} and of {} items; medians of {} rounds\n", shape.name,
                   kSizes[0], kSizes[1], kRounds);
        print_row("reply read into minutes", small->reply, large->reply);
        print_row("reply refused for its length", small->refusal, large->refusal);
        print_row("body written as JSON", small->write, large->write);
        print_row("body read from JSON", small->read, large->read);
        print_row("get_minutes answered", small->page, large->page);
        fmt::print("answer of get_minutes: {} and {} bytes\n\n", small->page_bytes,
                   large->page_bytes);
    }
    return 0;
}
