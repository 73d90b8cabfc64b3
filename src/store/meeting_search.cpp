#include "store/meeting_search.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "base/unicode.h"
#include "meeting_core/minutes/minutes_view.h"
#include "store/dictionary_changes.h"
#include "store/meetings_json.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"

namespace sorvenda::store {
namespace {

using search::kMaxHitsPerMeeting;
using search::SearchHit;
using transcript::Speaker;

constexpr std::string_view kDefaultTaskHeading = "ToDo";

class MeetingSearch {
  public:
    MeetingSearch(const MeetingStore& store, std::u32string query,
                  dictionary::DictionaryMatcher matcher, const LineReader& read_lines)
        : store_(store),
          query_(std::move(query)),
          matcher_(std::move(matcher)),
          may_create_(search::corrections_may_create(matcher_, query_)),
          read_lines_(read_lines) {}

    std::expected<std::vector<SearchHit>, StoreError> hits_of(const MeetingRecord& meeting) {
        std::vector<SearchHit> hits;
        if (meeting.status == MeetingStatus::Completed) {
            auto names = read_speaker_names(store_, meeting.id);
            if (!names)
                return std::unexpected(std::move(names.error()));
            auto minutes = read_minutes(store_, meeting.id);
            if (!minutes)
                return std::unexpected(std::move(minutes.error()));
            if (*minutes)
                add_minutes_hits(**minutes, *names, hits);
            add_speaker_hits(*names, hits);
        } else if (meeting.status != MeetingStatus::Failed) {
            return hits;
        }
        if (hits.size() >= kMaxHitsPerMeeting)
            return hits;
        auto lines = read_lines_(meeting.id);
        if (!lines)
            return std::unexpected(std::move(lines.error()));
        return search::collect_line_hits(*lines, matcher_, query_, may_create_, std::move(hits));
    }

    std::optional<std::vector<search::HitPiece>> title_of(const MeetingRecord& meeting) const {
        return search::find_matches(query_, meeting.title);
    }

  private:
    void add(search::HitSource source, std::string_view text, std::vector<SearchHit>& hits) const {
        if (hits.size() >= kMaxHitsPerMeeting)
            return;
        if (auto pieces = search::find_matches(query_, text))
            hits.push_back({std::move(source), std::move(*pieces)});
    }

    void add_minutes_hits(const StoredMinutes& stored, const transcript::SpeakerNames& names,
                          std::vector<SearchHit>& hits) const {
        const auto view =
            minutes::build_minutes_view(stored.content, stored.format, stored.hand_edited, names);
        std::string task_heading(kDefaultTaskHeading);
        for (const auto& section : view.headings) {
            if (section.kind == minutes::HeadingKind::tasks) {
                task_heading = section.title;
                break;
            }
        }
        for (const auto& section : view.headings) {
            if (section.kind == minutes::HeadingKind::tasks)
                continue;
            for (const auto& item : section.items)
                add(search::MinutesSource{section.title}, item, hits);
        }
        for (const auto& task : stored.content.tasks)
            add(search::MinutesSource{task_heading}, minutes::task_as_text(task, names), hits);
    }

    void add_speaker_hits(const transcript::SpeakerNames& names,
                          std::vector<SearchHit>& hits) const {
        const auto named = [&](Speaker speaker, const std::optional<std::string>& name) {
            if (name)
                add(search::SpeakerSource{speaker}, *name, hits);
        };
        named(Speaker::own(), names.own);
        named(Speaker::remote(), names.remote);
        named(Speaker::participant(), names.participant);
        for (const auto& [group, name] : names.groups)
            add(search::SpeakerSource{Speaker::group(group)}, name, hits);
    }

    const MeetingStore& store_;
    const std::u32string query_;
    const dictionary::DictionaryMatcher matcher_;
    const bool may_create_;
    const LineReader& read_lines_;
};

}  // namespace

std::expected<std::vector<MeetingHits>, StoreError> run_meeting_search(
    const MeetingStore& store, std::vector<MeetingRecord> meetings, std::string_view query,
    const LineReader& read_lines) {
    std::u32string folded = search::normalise_for_search(base::trim_unicode(query)).points;
    std::vector<MeetingHits> result;
    if (folded.empty()) {
        result.reserve(meetings.size());
        for (auto& meeting : meetings)
            result.push_back({std::move(meeting), std::nullopt, {}});
        return result;
    }
    auto matcher = read_dictionary_matcher(store);
    if (!matcher)
        return std::unexpected(std::move(matcher.error()));
    MeetingSearch search(store, std::move(folded), std::move(*matcher), read_lines);
    for (auto& meeting : meetings) {
        auto title = search.title_of(meeting);
        auto hits = search.hits_of(meeting);
        if (!hits)
            return std::unexpected(std::move(hits.error()));
        if (title || !hits->empty())
            result.push_back({std::move(meeting), std::move(title), std::move(*hits)});
    }
    return result;
}

nlohmann::ordered_json serialize_meeting_hits(const MeetingHits& hits) {
    nlohmann::ordered_json out;
    out["meeting"] = serialize_meeting_record(hits.meeting);
    out["title"] = hits.title ? search::serialize_hit_pieces(*hits.title) : nullptr;
    auto list = nlohmann::ordered_json::array();
    for (const auto& hit : hits.hits)
        list.push_back(search::serialize_search_hit(hit));
    out["hits"] = std::move(list);
    return out;
}

}  // namespace sorvenda::store
