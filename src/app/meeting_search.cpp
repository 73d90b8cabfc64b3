#include "app/meeting_search.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>

#include "app/meeting_workers.h"
#include "app/transcript_view.h"
#include "base/json_text.h"
#include "base/unicode.h"
#include "store/kept.h"
#include "store/meeting_search.h"
#include "store/meetings_json.h"
#include "store/transcript_lines.h"

namespace sorvenda::app {
namespace {

// The meeting's lines as every reader sees them: the stored lines, else those the transcript
// readers assemble, as for a failed meeting from its stage results.
std::expected<void, store::StoreError> read_search_lines(const CoreState& core,
                                                         store::LineTextReader& reader,
                                                         std::int64_t meeting_id,
                                                         search::LineTexts& out) {
    if (auto read = reader.read(meeting_id, out); !read || !out.empty())
        return read;
    reader.end_read();
    auto lines = meeting_transcript_lines(core, meeting_id);
    if (!lines)
        return std::unexpected(std::move(lines.error()));
    out.clear();
    for (const auto& line : *lines)
        out.add(line.text, line.start_ms);
    return {};
}

// The lines of a run's meetings as read_search_lines gives each.
std::optional<std::pair<std::size_t, store::StoreError>> read_many_search_lines(
    const CoreState& core, store::LineTextReader& reader, std::span<const std::int64_t> meeting_ids,
    std::vector<search::LineTexts>& out) {
    if (auto read = reader.read_many(meeting_ids, out); !read)
        return std::pair(std::size_t{0}, std::move(read.error()));
    bool ended = false;
    for (std::size_t k = 0; k < meeting_ids.size(); ++k) {
        if (!out[k].empty())
            continue;
        if (!ended) {
            reader.end_read();
            ended = true;
        }
        auto lines = meeting_transcript_lines(core, meeting_ids[k]);
        if (!lines)
            return std::pair(k, std::move(lines.error()));
        for (const auto& line : *lines)
            out[k].add(line.text, line.start_ms);
    }
    return std::nullopt;
}

// The hits of each meeting's stored lines among its candidates: the candidates of all of them
// read in key order, a few of each meeting's at first and more of those that have not found
// their three, until each has its three or has none left; a hit's place among its meeting's
// lines is counted only once the hit is found.
std::optional<std::pair<std::size_t, store::StoreError>> search_candidate_lines(
    store::LineTextReader& reader, std::span<const CandidateLines> meetings,
    const search::LineSearch& search) {
    constexpr std::size_t kFirstLines = 4;
    constexpr std::size_t kMostLines = 512;
    struct Walk {
        std::size_t at = 0;  // in its candidates
        // The lines before the position `from`, counted up to its last hit.
        std::int64_t from = std::numeric_limits<std::int64_t>::min();
        std::size_t before = 0;
        search::LineTexts lines;
    };
    std::vector<Walk> walks(meetings.size());
    std::vector<std::size_t> left(meetings.size());
    for (std::size_t k = 0; k < meetings.size(); ++k)
        left[k] = k;
    std::vector<store::LineKey> keys;
    std::vector<std::size_t> owners;  // each key's meeting
    std::vector<store::LineTextReader::Span> spans;
    std::vector<std::pair<std::size_t, search::LineSource*>> found;  // each span's meeting, hit
    std::vector<std::size_t> counts;
    for (std::size_t n = kFirstLines; !left.empty(); n = std::min(n * 2, kMostLines)) {
        keys.clear();
        owners.clear();
        for (const std::size_t k : left) {
            const auto candidates = meetings[k].candidates;
            const std::size_t end = std::min(candidates.size(), walks[k].at + n);
            for (std::size_t c = walks[k].at; c < end; ++c) {
                keys.push_back(candidates[c]);
                owners.push_back(k);
            }
            walks[k].at = end;
            walks[k].lines.clear();
        }
        // A line stands in for its place by its key's, until it is found to hit.
        auto read = reader.read_keys(
            keys, [&](std::size_t key, std::uint64_t start_ms, std::string_view text) {
                walks[owners[key]].lines.add(text, start_ms, key);
            });
        if (!read)
            return std::pair(left.front(), std::move(read.error()));
        spans.clear();
        found.clear();
        for (const std::size_t k : left) {
            std::vector<search::SearchHit>& hits = *meetings[k].hits;
            const std::size_t before = hits.size();
            hits = search.collect(walks[k].lines, std::move(hits));
            // The lines between a meeting's hits are counted, not read.
            for (std::size_t h = before; h < hits.size(); ++h) {
                auto& source = std::get<search::LineSource>(hits[h].source);
                const std::int64_t position = keys[source.position].position;
                spans.push_back({meetings[k].meeting_id, walks[k].from, position});
                found.emplace_back(k, &source);
                walks[k].from = position;
            }
        }
        if (auto counted = reader.count_lines(spans, counts); !counted)
            return std::pair(left.front(), std::move(counted.error()));
        for (std::size_t s = 0; s < found.size(); ++s) {
            auto& [k, source] = found[s];
            walks[k].before += counts[s];
            source->position = walks[k].before;
        }
        std::size_t kept = 0;
        for (const std::size_t k : left) {
            if (meetings[k].hits->size() < search::kMaxHitsPerMeeting &&
                walks[k].at < meetings[k].candidates.size())
                left[kept++] = k;
        }
        left.resize(kept);
    }
    return std::nullopt;
}

// The keys of `candidates` (sorted) that are the meeting's.
std::span<const store::LineKey> meeting_candidates(const std::vector<store::LineKey>& candidates,
                                                   std::int64_t meeting_id) {
    const auto first = std::ranges::lower_bound(
        candidates, store::LineKey{meeting_id, std::numeric_limits<std::int64_t>::min()});
    const auto last = std::ranges::lower_bound(
        first, candidates.end(),
        store::LineKey{meeting_id, std::numeric_limits<std::int64_t>::max()});
    return {first, last};
}

// Which stored lines the search reads: those the lines' text index names for the query, the
// meetings it has not reached and those whose lines were written since it answered read whole.
class LineChoice {
  public:
    static constexpr store::Tables kTables = {store::Table::transcript_lines};

    std::expected<void, store::StoreError> start(const store::MeetingStore& store,
                                                 const search::LineSearch& search,
                                                 const LineTextsReaders& readers) {
        const auto texts = search.texts_to_find();
        // A query of one letter is read line by line: the lines that hold a common letter are
        // most lines, and the index's pairs that start with it cost more to merge than the lines
        // cost to read (344 against 123 ms at 10,000 meetings of 30 lines).
        if (!texts || texts->front().size() < 2)
            return {};
        LineTextsReader reader = readers();
        if (!reader.lines_that_may_hold || !reader.search_candidates)
            return {};
        // Read before the index: a write after the index answered moves it.
        auto marker = store::change_marker(store, kTables);
        if (!marker)
            return {};
        auto found = reader.lines_that_may_hold(*texts);

        if (!found)
            return std::unexpected(std::move(found.error()));
        if (*found) {
            marker_ = *marker;
            candidates_ = std::move((*found)->keys);
            whole_from_ = (*found)->whole_from;
        }
        return {};
    }

    // Whether the index answered that no line may hold the query, and no line was written since.
    bool names_no_line(const store::MeetingStore& store) const {
        if (!marker_ || !candidates_.empty() || whole_from_)
            return false;
        auto changes = store::changes_since(store, kTables, marker_);
        return changes && changes->unchanged;
    }

    // Each meeting of the run with its candidates; a completed meeting of none is left out, as no
    // line of it can hit. A failed meeting is read whole, as its lines may be assembled from its
    // stage results. Whether the index's answer still holds is asked once, in `read_changed`.
    void choose(const std::vector<store::MeetingRecord>& meetings, LineWorkers::Run& run) {
        if (!marker_)
            return;
        std::size_t kept = 0;
        for (auto& meeting : run) {
            // A meeting the index has not reached yet is read whole, as without it.
            if (whole_from_ && meeting.meeting_id >= *whole_from_) {
                run[kept++] = meeting;
                continue;
            }
            const auto candidates = meeting_candidates(candidates_, meeting.meeting_id);
            if (!candidates.empty() ||
                meetings[meeting.index].status == store::MeetingStatus::Completed)
                answered_.push_back({meeting.index, meeting.hits->size()});
            if (!candidates.empty())
                meeting.candidates = candidates;
            else if (meetings[meeting.index].status == store::MeetingStatus::Completed)
                continue;
            run[kept++] = meeting;
        }
        run.resize(kept);
    }

    // Once every run is searched: the meetings chosen by the index whose lines were written
    // since it answered, read again whole, their hits from the lines found afresh. One look at
    // the change marker serves the whole search, rather than one per run.
    std::expected<void, store::StoreError> read_changed(
        const store::MeetingStore& store, const std::vector<store::MeetingRecord>& meetings,
        const search::LineSearch& search, const LineTextsReaders& readers,
        std::vector<std::vector<search::SearchHit>>& hits) const {
        if (answered_.empty())
            return {};
        auto changes = store::changes_since(store, kTables, marker_);
        const auto changed = [&](std::int64_t meeting_id) {
            return !changes || !changes->meetings ||
                   std::ranges::binary_search(*changes->meetings, meeting_id);
        };
        std::optional<LineTextsReader> reader;
        search::LineTexts lines;
        for (const auto& [index, before] : answered_) {
            if (!changed(meetings[index].id))
                continue;
            if (!reader)
                reader = readers();
            if (auto read = reader->read(meetings[index].id, lines); !read)
                return read;
            hits[index].resize(before);
            hits[index] = search.collect(lines, std::move(hits[index]));
        }
        return {};
    }

  private:
    std::optional<store::ChangeMarker> marker_;
    std::vector<store::LineKey> candidates_;
    std::optional<std::int64_t> whole_from_;  // meetings of this id and later are read whole
    // The meetings chosen by the index's answer, in list order, each with its hits before lines.
    std::vector<std::pair<std::size_t, std::size_t>> answered_;
};

}  // namespace

namespace {

// The search of `meetings`, which `shared` holds when the list is shared as the store keeps it.
std::expected<std::vector<MeetingHits>, store::StoreError> search_list(
    const store::MeetingStore& store, const std::vector<store::MeetingRecord>& meetings,
    const std::shared_ptr<const std::vector<store::MeetingRecord>>& shared, std::string_view query,
    const LineTextsReaders& line_readers, const StartSearchThread& start_thread,
    std::size_t threads) {
    std::u32string folded = search::normalise_for_search(base::trim_unicode(query)).points;
    std::vector<MeetingHits> result;
    if (folded.empty()) {
        result.reserve(meetings.size());
        for (const auto& meeting : meetings)
            result.push_back({meeting, std::nullopt, {}});
        return result;
    }
    auto texts = store::MeetingTextsSearch::start(store, std::move(folded));
    if (!texts)
        return std::unexpected(std::move(texts.error()));
    std::vector<std::optional<std::vector<search::HitPiece>>> titles;
    std::vector<std::vector<search::SearchHit>> hits;
    constexpr std::size_t kRun = store::MeetingTextsSearch::kRunMeetings;
    struct RunRead {
        std::vector<std::size_t> wanted;
        std::optional<store::MeetingTextsSearch::RunFailure> failed;
    };
    const auto read_run = [&](std::size_t first) {
        RunRead read;
        read.failed = texts->read_run(meetings, first, std::min(meetings.size(), first + kRun),
                                      titles, hits, read.wanted);
        return read;
    };
    LineChoice choice;
    std::expected<void, store::StoreError> started;
    // When every meeting's texts are to be read, as at the first search after a start, the index
    // is asked on a thread of its own meanwhile: each takes about as long. The runs' lines are
    // searched once both are done.
    std::vector<RunRead> read_ahead;
    if (texts->reads_every_text() && meetings.size() > kRun) {
        titles.resize(meetings.size());
        hits.resize(meetings.size());
        std::jthread asking;
        try {
            asking =
                std::jthread([&] { started = choice.start(store, texts->lines(), line_readers); });
        } catch (const std::system_error&) {
            started = choice.start(store, texts->lines(), line_readers);
        }
        for (std::size_t first = 0; first < meetings.size(); first += kRun) {
            read_ahead.push_back(read_run(first));
            if (read_ahead.back().failed)
                break;
        }
    } else {
        started = choice.start(store, texts->lines(), line_readers);
    }
    if (!started)
        return std::unexpected(std::move(started.error()));
    // Where no title or kept text can hold the query and the index names no line, nothing is
    // found: no meeting need be visited.
    if (read_ahead.empty() && choice.names_no_line(store) && texts->rules_out_before_lines(shared))
        return result;
    titles.resize(meetings.size());
    hits.resize(meetings.size());
    {
        // A thread of the search's own helps only while the calling thread reads later runs; at
        // the end the calling thread searches what is left itself. So one thread at most per run
        // but the last, and none for a list of one run, whose lines cost less than a start.
        const std::size_t runs = (meetings.size() + kRun - 1) / kRun;
        threads = std::min(threads, runs > 0 ? runs - 1 : 0);
        LineWorkers workers(texts->lines(), line_readers, threads,
                            start_thread ? start_thread : StartSearchThread(start_search_thread));
        for (std::size_t first = 0, r = 0; first < meetings.size() && !workers.failed();
             first += kRun, ++r) {
            if (!read_ahead.empty() && r == read_ahead.size())
                break;
            RunRead read = read_ahead.empty() ? read_run(first) : std::move(read_ahead[r]);
            LineWorkers::Run run;
            for (std::size_t m : read.wanted)
                run.push_back({m, meetings[m].id, &hits[m]});
            choice.choose(meetings, run);
            // The meetings before a failed one are still read: a failure of theirs comes first.
            workers.submit(std::move(run));
            if (read.failed)
                workers.fail(read.failed->index, std::move(read.failed->error));
        }
        if (auto failure = workers.finish())
            return std::unexpected(std::move(*failure));
    }
    if (auto read = choice.read_changed(store, meetings, texts->lines(), line_readers, hits); !read)
        return std::unexpected(std::move(read.error()));
    texts->keep();
    for (std::size_t m = 0; m < meetings.size(); ++m) {
        if (titles[m] || !hits[m].empty())
            result.push_back({meetings[m], std::move(titles[m]), std::move(hits[m])});
    }
    return result;
}

}  // namespace

std::expected<std::vector<MeetingHits>, store::StoreError> run_meeting_search(
    const store::MeetingStore& store, const std::vector<store::MeetingRecord>& meetings,
    std::string_view query, const LineTextsReaders& line_readers,
    const StartSearchThread& start_thread, std::size_t threads) {
    return search_list(store, meetings, nullptr, query, line_readers, start_thread, threads);
}

std::expected<std::vector<MeetingHits>, store::StoreError> run_meeting_search(
    const store::MeetingStore& store,
    const std::shared_ptr<const std::vector<store::MeetingRecord>>& meetings,
    std::string_view query, const LineTextsReaders& line_readers,
    const StartSearchThread& start_thread, std::size_t threads) {
    return search_list(store, *meetings, meetings, query, line_readers, start_thread, threads);
}

namespace {

void append_pieces(std::string& out, const std::vector<search::HitPiece>& pieces) {
    base::append_json_array(out, pieces, [](std::string& text, const search::HitPiece& piece) {
        text += "{\"text\":";
        base::append_json_string(text, piece.text);
        text += piece.matched ? ",\"matched\":true}" : ",\"matched\":false}";
    });
}

void append_hit(std::string& out, const search::SearchHit& hit) {
    out += "{\"source\":{\"kind\":";
    if (const auto* line = std::get_if<search::LineSource>(&hit.source)) {
        out += "\"line\",\"position\":";
        out += std::to_string(line->position);
        out += ",\"start_ms\":";
        out += std::to_string(line->start_ms);
    } else if (const auto* speaker = std::get_if<search::SpeakerSource>(&hit.source)) {
        out += "\"speaker\",\"speaker\":";
        base::append_json_string(out, transcript::format_speaker(speaker->speaker));
    } else {
        out += "\"minutes\",\"heading\":";
        base::append_json_string(out, std::get<search::MinutesSource>(hit.source).heading);
    }
    out += "},\"pieces\":";
    append_pieces(out, hit.pieces);
    out += '}';
}

}  // namespace

LineTextsReader stored_lines_reader(std::shared_ptr<store::LineTextReader> reader) {
    return {[reader](std::int64_t meeting_id, search::LineTexts& out) {
                return reader->read(meeting_id, out);
            },
            [reader](const std::function<void()>& reads) { reader->in_one_read(reads); },
            [reader](std::span<const std::int64_t> meeting_ids, std::vector<search::LineTexts>& out)
                -> std::optional<std::pair<std::size_t, store::StoreError>> {
                if (auto read = reader->read_many(meeting_ids, out); !read)
                    return std::pair(std::size_t{0}, std::move(read.error()));
                return std::nullopt;
            },
            [reader](std::span<const std::u32string_view> texts) {
                return reader->lines_that_may_hold(texts);
            },
            [reader](std::span<const CandidateLines> meetings, const search::LineSearch& search) {
                return search_candidate_lines(*reader, meetings, search);
            }};
}

std::string meeting_hits_json(std::span<const MeetingHits> found) {
    // A long answer, tens of megabytes when most meetings hit, is written in parts, each but the
    // first by a thread of its own, each part in room made for it at once; then joined.
    constexpr std::size_t kPartMeetings = 2'048;
    const std::size_t parts =
        std::clamp<std::size_t>(found.size() / kPartMeetings, 1, line_search_threads() + 1);
    std::vector<std::string> written(parts);
    const auto write = [&](std::size_t part) {
        const std::size_t first = found.size() * part / parts;
        const std::size_t last = found.size() * (part + 1) / parts;
        std::size_t room = 2;
        const auto pieces_room = [&](const std::vector<search::HitPiece>& pieces) {
            for (const auto& piece : pieces)
                room += piece.text.size() + 32;
        };
        for (std::size_t m = first; m < last; ++m) {
            room += 256 + found[m].meeting.title.size();
            if (found[m].title)
                pieces_room(*found[m].title);
            for (const auto& hit : found[m].hits) {
                room += 96;
                pieces_room(hit.pieces);
            }
        }
        std::string& text = written[part];
        text.reserve(room);
        for (std::size_t m = first; m < last; ++m) {
            const MeetingHits& hits = found[m];
            if (m > 0)
                text += ',';
            text += "{\"meeting\":";
            store::append_meeting_record_json(text, hits.meeting);
            text += ",\"title\":";
            if (hits.title)
                append_pieces(text, *hits.title);
            else
                text += "null";
            text += ",\"hits\":";
            base::append_json_array(text, hits.hits, append_hit);
            text += '}';
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t part = 1; part < parts; ++part) {
        try {
            threads.emplace_back(write, part);
        } catch (const std::system_error&) {
            break;  // the calling thread writes what no thread took
        }
    }
    for (std::size_t part = threads.size() + 1; part < parts; ++part)
        write(part);
    write(0);
    for (auto& thread : threads)
        thread.join();
    if (parts == 1) {
        written[0].insert(written[0].begin(), '[');
        written[0] += ']';
        return std::move(written[0]);
    }
    std::size_t size = 2;
    for (const auto& part : written)
        size += part.size();
    std::string out;
    out.reserve(size);
    out += '[';
    for (const auto& part : written)
        out += part;
    out += ']';
    return out;
}

std::expected<void, store::StoreError> keep_search_texts(const CoreState& core) {
    auto meetings = store::read_meeting_list(core.store);
    if (!meetings)
        return std::unexpected(std::move(meetings.error()));
    // What is kept is each meeting's texts, whatever the query: one no text holds (a
    // noncharacter), so that no hit is made of them.
    auto texts = store::MeetingTextsSearch::start(core.store, U"\uFFFF");
    if (!texts)
        return std::unexpected(std::move(texts.error()));
    const std::vector<store::MeetingRecord>& list = **meetings;
    std::vector<std::optional<std::vector<search::HitPiece>>> titles(list.size());
    std::vector<std::vector<search::SearchHit>> hits(list.size());
    std::vector<std::size_t> wanted;
    constexpr std::size_t kRun = store::MeetingTextsSearch::kRunMeetings;
    for (std::size_t first = 0; first < list.size(); first += kRun) {
        wanted.clear();
        if (auto failed = texts->read_run(list, first, std::min(list.size(), first + kRun), titles,
                                          hits, wanted))
            return std::unexpected(std::move(failed->error));
    }
    texts->keep();
    return {};
}

std::expected<std::string, store::StoreError> search_meetings_json(const CoreState& core,
                                                                   std::string_view query) {
    // With their kept moves, as the meeting list shows them; while none is kept, the store's own
    // list as it keeps it, shared rather than copied: the list of years of meetings costs more to
    // copy than a search without hits costs.
    std::expected<std::shared_ptr<const std::vector<store::MeetingRecord>>, store::StoreError>
        meetings;
    if (core.unwritten_moves->empty()) {
        meetings = store::read_meeting_list(core.store);
    } else if (auto moved = core.unwritten_moves->read_meetings(core.store)) {
        meetings = std::make_shared<const std::vector<store::MeetingRecord>>(std::move(*moved));
    } else {
        meetings = std::unexpected(std::move(moved.error()));
    }
    if (!meetings)
        return std::unexpected(std::move(meetings.error()));
    const LineTextsReaders readers = [&core]() -> LineTextsReader {
        auto reader = std::make_shared<store::LineTextReader>(core.store);
        LineTextsReader out = stored_lines_reader(reader);
        // A meeting without stored lines is read as the transcript readers assemble it.
        out.read = [&core, reader](std::int64_t meeting_id, search::LineTexts& lines) {
            return read_search_lines(core, *reader, meeting_id, lines);
        };
        out.read_many = [&core, reader](std::span<const std::int64_t> meeting_ids,
                                        std::vector<search::LineTexts>& lines) {
            return read_many_search_lines(core, *reader, meeting_ids, lines);
        };
        return out;
    };
    auto found = run_meeting_search(core.store, *meetings, query, readers);
    if (!found)
        return std::unexpected(std::move(found.error()));
    // Only the meetings found are labelled.
    for (MeetingHits& hits : *found)
        hits.meeting = attach_schedule_label(core, std::move(hits.meeting));
    return meeting_hits_json(*found);
}

}  // namespace sorvenda::app
