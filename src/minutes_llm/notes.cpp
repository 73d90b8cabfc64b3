#include "minutes_llm/notes.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/errors.h"
#include "base/unicode.h"
#include "meeting_core/minutes/reply_reader.h"
#include "meeting_core/transcript/speaker.h"
#include "minutes_llm/http_client.h"

namespace sorvenda::minutes_llm {
namespace {

using ports::WorkError;

bool all_one_group(std::span<const ports::SpeakerLine> lines) {
    if (lines.empty() || !lines.front().speaker.is_group())
        return false;
    const auto first = lines.front().speaker;
    return std::all_of(lines.begin(), lines.end(),
                       [first](const auto& line) { return line.speaker == first; });
}

std::size_t counted_chars(std::span<const std::string> notes, std::size_t per_note_extra) {
    std::size_t total = 0;
    for (const auto& note : notes)
        total += base::count_scalars(note) + per_note_extra;
    return total;
}

std::string join(std::span<const std::string> parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

std::string_view format_label(const minutes::MinutesSpec& spec) {
    return spec.chosen ? "書式で決めた見出しの形" : "議題・決まったこと・ToDo・次回の形";
}

// Every item takes at least one token of its own.
bool more_items_than_tokens(const minutes::MinutesContent& content, std::uint32_t token_limit) {
    auto over = [&](std::size_t items) { return items > token_limit; };
    return over(content.agenda.size()) || over(content.decisions.size()) ||
           over(content.tasks.size()) || over(content.next.size()) ||
           std::any_of(content.named.begin(), content.named.end(),
                       [&](const auto& section) { return over(section.items.size()); });
}

// More than a reply within `token_limit` tokens can hold.
bool beyond_token_limit(std::string_view reply, std::uint32_t token_limit) {
    const std::size_t most = std::size_t{token_limit} * kMaxCharsPerToken;
    return reply.size() > most && base::count_scalars(reply) > most;
}

// A note or a merge. A reply longer than its token limit could make came from a server that
// ignored the limit: passed on, it would swell every later request.
std::expected<std::string, WorkError> ask_for_note(ChatClient& chat, std::string_view system_text,
                                                   std::string_view user_text,
                                                   std::uint32_t token_limit) {
    auto reply = chat.chat_completion(system_text, user_text, token_limit);
    if (reply && beyond_token_limit(*reply, token_limit))
        return std::unexpected(llm_reply_unreadable(
            fmt::format("返事が、{} トークンで書ける長さを超えています", token_limit)));
    return reply;
}

}  // namespace

std::size_t chunk_budget(std::size_t base, const minutes::MinutesSpec& spec) {
    const std::size_t standard = heading_text_size(minutes::standard_headings());
    const std::size_t size = heading_text_size(format_headings(spec));
    const std::size_t extra = size > standard ? size - standard : 0;
    return extra < base ? base - extra : 0;
}

SpeakerMode speaker_mode(std::span<const ports::SpeakerLine> lines) {
    if (all_one_group(lines))
        return SpeakerMode::marks;
    auto any = [&](auto pred) { return std::any_of(lines.begin(), lines.end(), pred); };
    if (any([](const auto& line) { return line.speaker.is_group(); }))
        return SpeakerMode::voice_groups;
    if (any([](const auto& line) {
            return line.speaker.kind() == transcript::SpeakerKind::participant;
        }))
        return SpeakerMode::marks;
    return SpeakerMode::own_remote;
}

std::vector<std::string> cut_transcript_into_chunks(std::span<const ports::SpeakerLine> lines,
                                                    std::size_t budget) {
    // One voice throughout tells the model nothing: such lines go as participant lines.
    const bool as_participant = all_one_group(lines);
    std::vector<std::string> chunks;
    std::string current;
    std::size_t counted = 0;
    for (const auto& line : lines) {
        const auto speaker = as_participant ? transcript::Speaker::participant() : line.speaker;
        const std::string text =
            fmt::format("{}: {}", transcript::default_speaker_label(speaker), line.text);
        const std::size_t chars = base::count_scalars(text);
        if (!current.empty() && counted + chars + 1 > budget) {
            chunks.push_back(std::move(current));
            current = text;
            counted = 0;
        } else {
            if (!current.empty())
                current.push_back('\n');
            current.append(text);
        }
        counted += chars + 1;
    }
    if (!current.empty())
        chunks.push_back(std::move(current));
    return chunks;
}

std::vector<std::vector<std::string>> group_notes_for_merge(std::span<const std::string> notes,
                                                            std::size_t budget) {
    std::vector<std::vector<std::string>> groups;
    std::size_t counted = 0;
    for (const auto& note : notes) {
        const std::size_t chars = base::count_scalars(note);
        if (groups.empty() || (counted > 0 && counted + chars + 2 > budget)) {
            groups.emplace_back();
            counted = 0;
        }
        groups.back().push_back(note);
        counted += chars + 2;
    }
    return groups;
}

std::expected<minutes::MinutesContent, WorkError> parse_final_minutes(
    std::span<const minutes::FormatHeading> headings, std::string_view label,
    std::string_view reply, std::uint32_t token_limit) {
    // Checked before reading: the reply may be as long as the reply cap allows.
    if (!beyond_token_limit(reply, token_limit)) {
        auto content = minutes::parse_minutes_reply(reply, headings);
        if (content && !more_items_than_tokens(*content, token_limit))
            return std::move(*content);
    }
    return std::unexpected(WorkError::failed(base::with_text_detail(
        fmt::format("議事録の AI の返事を、{}で読み込めませんでした。もう一度試してください",
                    label),
        fmt::format("返事の先頭: {}", base::cut_to_chars(reply, 60)))));
}

std::expected<minutes::MinutesContent, WorkError> summarise_transcript(
    ChatClient& chat, std::span<const ports::SpeakerLine> lines, const minutes::MinutesSpec& spec,
    ProgressSink& progress) {
    const auto limits = minutes_size_limits(spec);
    const auto headings = format_headings(spec);
    const SpeakerMode mode = speaker_mode(lines);
    const auto chunks = cut_transcript_into_chunks(lines, chunk_budget(kChunkBase, spec));
    if (chunks.empty())
        return std::unexpected(WorkError::failed("読ませる文字起こしがありません"));
    progress.report(0.0f);

    std::expected<std::string, WorkError> reply;
    if (chunks.size() == 1) {
        reply = chat.chat_completion(notes_prompt(spec, true, mode), chunks[0],
                                     limits.final_token_limit);
    } else {
        const std::size_t n = chunks.size();
        std::vector<std::string> notes;
        for (std::size_t i = 0; i < n; ++i) {
            auto note = ask_for_note(chat, notes_prompt(spec, false, mode), chunks[i],
                                     limits.notes_token_limit);
            if (!note)
                return std::unexpected(note.error());
            notes.push_back(fmt::format("### メモ {}\n{}", i + 1, *note));
            progress.report(static_cast<float>(i + 1) / static_cast<float>(n + 1));
        }
        const std::size_t merge_budget = chunk_budget(kMergeBase, spec);
        while (notes.size() >= 2 && counted_chars(notes, 2) > merge_budget) {
            std::vector<std::string> next;
            for (const auto& group : group_notes_for_merge(notes, merge_budget)) {
                if (group.size() == 1) {
                    next.push_back(group[0]);
                    continue;
                }
                auto merged = ask_for_note(chat, merge_prompt(spec, false, mode),
                                           join(group, "\n\n"), limits.notes_token_limit);
                if (!merged)
                    return std::unexpected(merged.error());
                next.push_back(fmt::format("### メモ\n{}", *merged));
            }
            // No group held two notes: another round would find the same groups.
            if (next.size() == notes.size())
                break;
            notes = std::move(next);
        }
        reply = chat.chat_completion(merge_prompt(spec, true, mode), join(notes, "\n\n"),
                                     limits.final_token_limit);
    }
    if (!reply)
        return std::unexpected(reply.error());
    progress.report(1.0f);
    return parse_final_minutes(headings, format_label(spec), *reply, limits.final_token_limit);
}

std::expected<std::optional<std::string>, WorkError> request_meeting_title(
    ChatClient& chat, const minutes::MinutesContent& content, const minutes::MinutesSpec& spec) {
    const std::string text = minutes_title_text(content, spec);
    if (base::trim_unicode(text).empty())
        return std::nullopt;
    auto reply = chat.chat_completion(kTitlePrompt, text, kTitleTokenLimit);
    if (!reply)
        return std::unexpected(reply.error());
    return clean_title_reply(*reply);
}

std::expected<minutes::MinutesContent, WorkError> run_minutes_job(
    ChatClient& chat, std::span<const ports::SpeakerLine> lines, const minutes::MinutesSpec& spec,
    bool want_title, ProgressSink& progress) {
    auto content = summarise_transcript(chat, lines, spec, progress);
    if (!content)
        return content;
    // A proposed title only ever comes from the title request.
    content->meeting_title.reset();
    if (!want_title)
        return content;
    auto title = request_meeting_title(chat, *content, spec);
    if (title) {
        content->meeting_title = std::move(*title);
    } else if (title.error().kind() == WorkError::Kind::Cancelled) {
        return std::unexpected(title.error());
    }
    return content;
}

}  // namespace sorvenda::minutes_llm
