#include "store/meeting_search.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.h"
#include "meeting_core/minutes/minutes_view.h"
#include "store/kept.h"
#include "store/kept_dictionary.h"
#include "store/meetings_json.h"
#include "store/minutes_rows.h"
#include "store/speaker_names.h"

namespace sorvenda::store {
namespace {

using search::kMaxHitsPerMeeting;
using search::SearchHit;
using transcript::Speaker;

constexpr std::string_view kDefaultTaskHeading = "ToDo";

// The sources that kept texts name, each once: most meetings share their headings and speakers.
class Sources {
  public:
    std::uint32_t of(const search::HitSource& source) {
        std::string key;
        if (const auto* minutes = std::get_if<search::MinutesSource>(&source))
            key = "m" + minutes->heading;
        else
            key = "s" + transcript::format_speaker(std::get<search::SpeakerSource>(source).speaker);
        auto [at, added] = index_.try_emplace(std::move(key), list_.size());
        if (added)
            list_.push_back(source);
        return at->second;
    }
    const search::HitSource& operator[](std::uint32_t index) const { return list_[index]; }

  private:
    std::vector<search::HitSource> list_;
    std::map<std::string, std::uint32_t> index_;
};

// Which letters texts hold once folded for search, a bit for each letter's hash: a query one of
// whose letters is missing is in none of them, and they need not be looked at.
class LetterSet {
  public:
    void add(std::u32string_view points) {
        for (const char32_t point : points)
            set(slot(point));
    }

    // The letters of `text` as search folds it, each letter folded alone and its slot kept: only
    // half-width kana fold together with the letter after them, and a text that has one is
    // folded whole.
    void add_text(std::string_view text) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            // Decoded as the search's folding decodes.
            const auto lead = static_cast<unsigned char>(text[pos]);
            char32_t point;
            if (lead >= 0xE1 && lead <= 0xEC && pos + 2 < text.size() &&
                (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80 &&
                (static_cast<unsigned char>(text[pos + 2]) & 0xC0) == 0x80) {
                point = (char32_t{lead} & 0x0F) << 12 |
                        (char32_t{static_cast<unsigned char>(text[pos + 1])} & 0x3F) << 6 |
                        (char32_t{static_cast<unsigned char>(text[pos + 2])} & 0x3F);
                pos += 3;
            } else {
                point = base::decode_utf8_at(text, pos);
            }
            if (point >= 0xFF61 && point <= 0xFF9F) {
                thread_local std::u32string folded;
                search::normalise_for_search_into(text, folded);
                add(folded);
                return;
            }
            add_alone(point);
        }
    }

    void add_all(const LetterSet& letters) {
        for (std::size_t k = 0; k < bits_.size(); ++k)
            bits_[k] |= letters.bits_[k];
    }

    bool holds_all(const LetterSet& letters) const {
        for (std::size_t k = 0; k < bits_.size(); ++k) {
            if ((letters.bits_[k] & ~bits_[k]) != 0)
                return false;
        }
        return true;
    }

  private:
    static constexpr std::size_t kSlots = 256;
    static std::size_t slot(char32_t point) {
        return (static_cast<std::uint32_t>(point) * 2'654'435'761U) >> 24;
    }
    void set(std::size_t at) { bits_[at / 64] |= std::uint64_t{1} << (at % 64); }

    void add_alone(char32_t point) {
        // The slot of each letter of the basic plane once folded, plus one; none yet: zero.
        thread_local std::vector<std::uint16_t> slots(0x10000, 0);
        if (point < slots.size() && slots[point] != 0) {
            set(slots[point] - 1U);
            return;
        }
        thread_local std::u32string folded;
        search::fold_for_search_into(std::u32string_view(&point, 1), folded);
        add(folded);
        if (point < slots.size() && folded.size() == 1)
            slots[point] = static_cast<std::uint16_t>(slot(folded.front()) + 1);
    }

    std::array<std::uint64_t, kSlots / 64> bits_{};
};

// What a completed meeting's hits before its lines are found in: the texts of its minutes as
// the page shows them and its speakers' names, each with the source a hit names, in the order
// hits are taken; or the failure of its minutes' body, which fails the search. The texts share
// one buffer, as thousands of meetings are kept.
struct SearchedTexts {
    struct Text {
        std::uint32_t end;     // in `bytes`
        std::uint32_t source;  // in the kept `Sources`
    };
    std::string bytes;
    std::vector<Text> texts;
    LetterSet letters;  // of every text
    std::optional<StoreError> failure;

    void add(Sources& sources, const search::HitSource& source, std::string_view text) {
        add(sources.of(source), text);
    }
    void add(std::uint32_t source, std::string_view text) {
        letters.add_text(text);
        bytes += text;
        texts.push_back({static_cast<std::uint32_t>(bytes.size()), source});
    }
    std::string_view text(std::size_t index) const {
        const std::size_t begin = index == 0 ? 0 : texts[index - 1].end;
        return std::string_view(bytes).substr(begin, texts[index].end - begin);
    }
};

struct KeptTexts {
    std::unordered_map<std::int64_t, std::shared_ptr<const SearchedTexts>> meetings;
    Sources sources;
};

void add_minutes_texts(const StoredMinutes& stored, const transcript::SpeakerNames& names,
                       Sources& sources, SearchedTexts& out) {
    // The sections as the page shows them, the ToDo items after them under their heading.
    std::optional<std::string> task_heading;
    minutes::visit_minutes_sections(
        stored.content, [&](minutes::HeadingKind kind, const std::string& title,
                            const std::vector<std::string>& items) {
            if (kind == minutes::HeadingKind::tasks) {
                if (!task_heading)
                    task_heading = title;
                return;
            }
            if (items.empty())
                return;
            const std::uint32_t source = sources.of(search::MinutesSource{title});
            for (const auto& item : items)
                out.add(source, item);
        });
    if (stored.content.tasks.empty())
        return;
    const std::uint32_t tasks =
        sources.of(search::MinutesSource{task_heading.value_or(std::string(kDefaultTaskHeading))});
    for (const auto& task : stored.content.tasks)
        out.add(tasks, minutes::task_as_text(task, names));
}

void add_speaker_texts(const transcript::SpeakerNames& names, Sources& sources,
                       SearchedTexts& out) {
    const auto named = [&](Speaker speaker, const std::optional<std::string>& name) {
        if (name)
            out.add(sources, search::SpeakerSource{speaker}, *name);
    };
    named(Speaker::own(), names.own);
    named(Speaker::remote(), names.remote);
    named(Speaker::participant(), names.participant);
    for (const auto& [group, name] : names.groups)
        out.add(sources, search::SpeakerSource{Speaker::group(group)}, name);
}

SearchedTexts searched_texts(const transcript::SpeakerNames& names,
                             const std::optional<MinutesRow>& row, Sources& sources) {
    SearchedTexts out;
    if (row) {
        auto minutes = parse_minutes_row(*row);
        if (!minutes) {
            out.failure = std::move(minutes.error());
            return out;
        }
        add_minutes_texts(*minutes, names, sources, out);
    }
    add_speaker_texts(names, sources, out);
    out.bytes.shrink_to_fit();
    out.texts.shrink_to_fit();
    return out;
}

}  // namespace

// Every completed meeting's searched texts, the same for every query, each read after the marker
// kept with them; a search after a write reads again only the meetings whose rows changed.
struct SearchKeeping {
    static constexpr Tables kTables = {Table::meetings, Table::minutes, Table::speaker_names};
    std::mutex mutex;  // a leaf: never held around store operations
    std::optional<ChangeMarker> marker;
    std::shared_ptr<const KeptTexts> texts;

    // The letters of a shared list's titles and of its completed meetings' kept texts, gathered
    // once for the list and the texts they are named by (held weakly, so that neither outlives
    // its own users).
    struct ListLetters {
        std::weak_ptr<const std::vector<MeetingRecord>> list;
        std::weak_ptr<const KeptTexts> texts;
        LetterSet titles;
        LetterSet texts_letters;
        // Every completed meeting's texts are kept and read, and no meeting failed.
        bool whole = true;

        bool gathered_for(const std::shared_ptr<const std::vector<MeetingRecord>>& of,
                          const std::shared_ptr<const KeptTexts>& with) const {
            const auto same = [](const auto& weak, const auto& strong) {
                return !weak.owner_before(strong) && !strong.owner_before(weak);
            };
            return same(list, of) && same(texts, with);
        }
    };
    std::shared_ptr<const ListLetters> list_letters;
};

namespace {

// Meetings read as one run: enough that a run's transactions and hand-over cost little beside
// its meetings' reads, few enough that the threads share the work of a small list and a run
// holds the store lock only briefly.
constexpr std::size_t kRunMeetings = MeetingTextsSearch::kRunMeetings;

// A run's names or minutes rows: its meetings' ids are bound to the list, the places a shorter run
// leaves empty to null, which no id equals. The id comes last, so that the other columns are
// numbered as the reads of one meeting number them.
std::string run_rows_sql(std::string_view select) {
    std::string sql(select);
    sql += " WHERE meeting_id IN (";
    for (std::size_t k = 1; k <= kRunMeetings; ++k) {
        if (k > 1)
            sql += ',';
        sql += '?';
        sql += std::to_string(k);
    }
    sql += ')';
    return sql;
}
const std::string kRunNamesSql =
    run_rows_sql("SELECT speaker, name, meeting_id FROM speaker_names");
const std::string kRunMinutesSql =
    run_rows_sql(fmt::format("SELECT {}, meeting_id FROM minutes", kMinutesRowColumns));

class MeetingSearch {
  public:
    MeetingSearch(const MeetingStore& store, std::u32string query,
                  std::shared_ptr<const search::SearchDictionary> dictionary)
        : store_(store),
          query_(std::move(query)),
          dictionary_(std::move(dictionary)),
          lines_(*dictionary_, query_) {
        query_letters_.add(query_.folded());
    }

    const search::LineSearch& lines() const { return lines_; }

    // The texts of the `wanted` meetings of the list (at most a run's, in list order), read in
    // one transaction and derived into `fresh`, in list order; a failed read leaves them out and
    // is answered, a row that does not read fails its own meeting's texts.
    std::expected<void, StoreError> read_run(
        const std::vector<MeetingRecord>& meetings, const std::vector<std::size_t>& wanted,
        Sources& sources, std::vector<std::pair<std::size_t, SearchedTexts>>& fresh) const {
        fresh.clear();
        if (wanted.empty())
            return {};
        // Each table is read by one statement for the whole run, the rows put in place by id.
        const auto place = [&](std::int64_t id) {
            std::size_t k = 0;
            while (k < wanted.size() && meetings[wanted[k]].id != id)
                ++k;
            return k;
        };
        std::array<std::optional<std::int64_t>, kRunMeetings> ids;
        for (std::size_t k = 0; k < wanted.size(); ++k)
            ids[k] = meetings[wanted[k]].id;
        std::vector<transcript::SpeakerNames> names(wanted.size());
        // A row whose columns do not read fails its meeting alone, as its body would.
        std::vector<std::optional<std::expected<MinutesRow, StoreError>>> rows(wanted.size());
        auto read =
            store_.read_transaction([&](Transaction& tx) -> std::expected<void, StoreError> {
                // Each row of `sql` for the run's ids, given to `on_row` with its meeting's place.
                const auto each_row = [&](const std::string& sql, int id_column,
                                          const auto& on_row) {
                    return std::apply(
                        [&](const auto&... id) {
                            return tx.conn().query_cached<bool>(
                                sql,
                                [&](Row& row) {
                                    if (const std::size_t k = place(row.int64(id_column));
                                        k < wanted.size())
                                        on_row(row, k);
                                    return true;
                                },
                                id...);
                        },
                        ids);
                };
                auto named = each_row(kRunNamesSql, 2, [&](Row& row, std::size_t k) {
                    transcript::set_speaker_name_entry(names[k], speaker_from_key(row.text_view(0)),
                                                       row.text(1));
                });
                if (!named)
                    return db_failure(named);
                auto minuted = each_row(kRunMinutesSql, 5, [&](Row& row, std::size_t k) {
                    rows[k] = from_db(minutes_row_from(row));
                });
                if (!minuted)
                    return db_failure(minuted);
                return {};
            });
        // A failed read, or a transaction that did not end, leaves the whole run unread: its
        // first meeting answers for it.
        if (!read)
            return read;
        // The bodies are parsed after the store lock is let go.
        for (std::size_t k = 0; k < wanted.size(); ++k) {
            if (rows[k] && !*rows[k]) {
                SearchedTexts failed;
                failed.failure = std::move(rows[k]->error());
                fresh.emplace_back(wanted[k], std::move(failed));
                continue;
            }
            const std::optional<MinutesRow> row =
                rows[k] ? std::optional<MinutesRow>(std::move(**rows[k])) : std::nullopt;
            fresh.emplace_back(wanted[k], searched_texts(names[k], row, sources));
        }
        return read;
    }

    // The hits before the meeting's lines, and whether its lines are to be searched after them;
    // `texts` is none for a meeting that is not completed.
    std::expected<std::vector<SearchHit>, StoreError> hits_before_lines(
        const MeetingRecord& meeting, const SearchedTexts* texts, const Sources& sources,
        bool& lines_wanted) const {
        lines_wanted = false;
        std::vector<SearchHit> hits;
        if (meeting.status == MeetingStatus::Completed) {
            if (texts->failure)
                return std::unexpected(*texts->failure);
            // Each text is a part of the buffer: the letters kept with them, else one look at the
            // whole, rule most meetings out.
            const std::size_t count =
                texts->letters.holds_all(query_letters_) && query_.may_hold(texts->bytes)
                    ? texts->texts.size()
                    : 0;
            for (std::size_t t = 0; t < count; ++t) {
                if (hits.size() >= kMaxHitsPerMeeting)
                    break;
                if (auto pieces = query_.find(texts->text(t)))
                    hits.push_back({sources[texts->texts[t].source], std::move(*pieces)});
            }
        } else if (meeting.status != MeetingStatus::Failed) {
            return hits;
        }
        lines_wanted = hits.size() < kMaxHitsPerMeeting;
        return hits;
    }

    std::optional<std::vector<search::HitPiece>> title_of(const MeetingRecord& meeting) const {
        return query_.find(meeting.title);
    }

    const LetterSet& query_letters() const { return query_letters_; }

  private:
    const MeetingStore& store_;
    const search::QueryFinder query_;
    const std::shared_ptr<const search::SearchDictionary> dictionary_;
    const search::LineSearch lines_;
    LetterSet query_letters_;
};

}  // namespace

struct MeetingTextsSearch::State {
    State(const MeetingStore& store, std::u32string query,
          std::shared_ptr<const search::SearchDictionary> dictionary)
        : search(store, std::move(query), std::move(dictionary)),
          keeping(store.kept<SearchKeeping>()) {}

    MeetingSearch search;
    SearchKeeping& keeping;
    std::optional<Changes> changes;
    // The kept texts as they are; else those being built by this search.
    std::shared_ptr<const KeptTexts> kept;
    std::shared_ptr<KeptTexts> building;
    // Meetings that nothing keeps, when no marker could be read.
    KeptTexts unkept;
    std::vector<std::pair<std::size_t, SearchedTexts>> fresh;
    std::vector<std::size_t> wanted;  // a run's meetings whose texts are read

    KeptTexts& reading() { return building ? *building : unkept; }
    const KeptTexts* known() const { return kept ? kept.get() : building.get(); }
};

MeetingTextsSearch::MeetingTextsSearch(std::unique_ptr<State> state) : state_(std::move(state)) {}
MeetingTextsSearch::MeetingTextsSearch(MeetingTextsSearch&&) noexcept = default;
MeetingTextsSearch::~MeetingTextsSearch() = default;

std::expected<MeetingTextsSearch, StoreError> MeetingTextsSearch::start(const MeetingStore& store,
                                                                        std::u32string query) {
    auto dictionary = kept_search_dictionary(store);
    if (!dictionary)
        return std::unexpected(std::move(dictionary.error()));
    auto state = std::make_unique<State>(store, std::move(query), std::move(*dictionary));
    // The kept texts while their tables stand still; else those of the meetings unchanged since,
    // and this search reads the others' and keeps them. A marker that cannot be read only means
    // nothing is kept: the search's own reads answer for the store.
    std::shared_ptr<const KeptTexts> last;
    std::optional<ChangeMarker> last_marker;
    {
        std::scoped_lock lock(state->keeping.mutex);
        last = state->keeping.texts;
        last_marker = state->keeping.marker;
    }
    if (auto changes = changes_since(store, SearchKeeping::kTables, last_marker))
        state->changes = std::move(*changes);
    if (state->changes && last && state->changes->unchanged) {
        state->kept = last;
    } else if (state->changes) {
        state->building = std::make_shared<KeptTexts>();
        if (last && state->changes->meetings) {
            *state->building = *last;
            state->changes->drop_stale(state->building->meetings);
        }
    }
    return MeetingTextsSearch(std::move(state));
}

bool MeetingTextsSearch::reads_every_text() const {
    return state_->building ? state_->building->meetings.empty() : !state_->kept;
}

bool MeetingTextsSearch::rules_out_before_lines(
    const std::shared_ptr<const std::vector<MeetingRecord>>& meetings) {
    State& s = *state_;
    if (!s.kept || !meetings)
        return false;
    std::shared_ptr<const SearchKeeping::ListLetters> letters;
    {
        std::scoped_lock lock(s.keeping.mutex);
        letters = s.keeping.list_letters;
    }
    if (!letters || !letters->gathered_for(meetings, s.kept)) {
        auto gathered = std::make_shared<SearchKeeping::ListLetters>();
        gathered->list = meetings;
        gathered->texts = s.kept;
        for (const MeetingRecord& meeting : *meetings) {
            gathered->titles.add_text(meeting.title);
            if (meeting.status == MeetingStatus::Failed)
                gathered->whole = false;
            if (meeting.status != MeetingStatus::Completed)
                continue;
            const auto found = s.kept->meetings.find(meeting.id);
            if (found == s.kept->meetings.end() || found->second->failure)
                gathered->whole = false;
            else
                gathered->texts_letters.add_all(found->second->letters);
        }
        letters = gathered;
        std::scoped_lock lock(s.keeping.mutex);
        s.keeping.list_letters = std::move(gathered);
    }
    const LetterSet& query = s.search.query_letters();
    return letters->whole && !letters->titles.holds_all(query) &&
           !letters->texts_letters.holds_all(query);
}

const search::LineSearch& MeetingTextsSearch::lines() const {
    return state_->search.lines();
}

std::optional<MeetingTextsSearch::RunFailure> MeetingTextsSearch::read_run(
    const std::vector<MeetingRecord>& meetings, std::size_t first, std::size_t last,
    std::vector<std::optional<std::vector<search::HitPiece>>>& titles,
    std::vector<std::vector<SearchHit>>& hits, std::vector<std::size_t>& lines_wanted) {
    State& s = *state_;
    lines_wanted.clear();
    KeptTexts& reading = s.reading();
    const KeptTexts* known = s.known();
    // Each completed meeting's kept texts, looked up once; those not kept are read.
    std::array<const SearchedTexts*, kRunMeetings> kept{};
    s.wanted.clear();
    for (std::size_t m = first; m < last; ++m) {
        if (meetings[m].status != MeetingStatus::Completed)
            continue;
        if (known != nullptr) {
            if (auto found = known->meetings.find(meetings[m].id); found != known->meetings.end()) {
                kept[m - first] = found->second.get();
                continue;
            }
        }
        s.wanted.push_back(m);
    }
    auto read = s.search.read_run(meetings, s.wanted, reading.sources, s.fresh);
    std::size_t next_fresh = 0;
    for (std::size_t m = first; m < last; ++m) {
        titles[m] = s.search.title_of(meetings[m]);
        const SearchedTexts* texts = kept[m - first];
        const Sources* sources = texts != nullptr ? &known->sources : &reading.sources;
        if (meetings[m].status == MeetingStatus::Completed) {
            if (texts == nullptr) {
                if (next_fresh == s.fresh.size() || s.fresh[next_fresh].first != m)
                    return RunFailure{m, std::move(read.error())};
                texts = reading.meetings
                            .insert_or_assign(meetings[m].id,
                                              std::make_shared<const SearchedTexts>(
                                                  std::move(s.fresh[next_fresh++].second)))
                            .first->second.get();
            }
        }
        bool wanted = false;
        auto before_lines = s.search.hits_before_lines(meetings[m], texts, *sources, wanted);
        if (!before_lines)
            return RunFailure{m, std::move(before_lines.error())};
        hits[m] = std::move(*before_lines);
        if (wanted)
            lines_wanted.push_back(m);
    }
    return std::nullopt;
}

void MeetingTextsSearch::keep() {
    State& s = *state_;
    if (!s.building)
        return;
    std::scoped_lock lock(s.keeping.mutex);
    s.keeping.marker = s.changes->now;
    s.keeping.texts = std::move(s.building);
}

}  // namespace sorvenda::store
