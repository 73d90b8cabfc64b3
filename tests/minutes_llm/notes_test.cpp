/*
 * Checks how a transcript becomes minutes through a chat model, with RecordingChat in the model's
 * place. Lines are cut into chunks, each chunk is asked for a note, notes are merged in rounds
 * while they fit together, and a final request gives the text that is parsed; a transcript of one
 * chunk goes to the final request at once. Prompts, size limits, chunking and grouping are pinned
 * by themselves first, then whole runs by the requests recorded, the progress reported and the
 * error returned. The title request comes last, alone and as part of the job.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>

#include "base/unicode.h"
#include "minutes_llm/notes.h"
#include "minutes_llm/prompts.h"

namespace sorvenda::minutes_llm {
namespace {

using minutes::FormatHeading;
using minutes::HeadingKind;
using minutes::MinutesFormat;
using minutes::MinutesSpec;
using ports::SpeakerLine;
using ports::WorkError;
using transcript::Speaker;

// Owns copies of the texts, since chat_completion gets views and the tests look at them after the
// run.
struct ChatCall {
    std::string system;
    std::string user;
    std::uint32_t max_tokens = 0;
};

// Records every request and answers through `answer` (by default a reply the reader accepts).
class RecordingChat final : public ChatClient {
  public:
    std::vector<ChatCall> calls;
    // Replaced by tests that need other replies. It is given the recorded call, so a reply can
    // depend on the prompt or the token limit.
    std::function<std::expected<std::string, WorkError>(const ChatCall&)> answer =
        [](const ChatCall&) -> std::expected<std::string, WorkError> { return "## 議題\n- 予算"; };
    std::expected<std::string, WorkError> chat_completion(std::string_view system,
                                                          std::string_view user,
                                                          std::uint32_t max_tokens) override {
        // Recorded before answering, so a request that fails is counted as well.
        calls.push_back({std::string(system), std::string(user), max_tokens});
        return answer(calls.back());
    }
};

class RecordingProgress final : public ProgressSink {
  public:
    std::vector<float> values;
    void report(float fraction) override { values.push_back(fraction); }
};

// The headings and the detail level are what the tests vary; the rest of the chosen format is
// fixed.
MinutesSpec custom_spec(std::vector<FormatHeading> headings,
                        MinutesFormat detail = MinutesFormat::standard) {
    return {minutes::ChosenFormat{7, "mine", std::nullopt, std::move(headings)}, detail};
}

SpeakerLine line(std::string text, Speaker speaker = Speaker::own()) {
    return {std::move(text), speaker};
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out.append(piece);
    return out;
}

// The wording for own and remote speakers. The marks mode further down expects names from the talk
// instead, so this text belongs to one mode.
constexpr std::string_view kOwnRemoteTodo =
    "ToDo の各行は「やること | 誰が | いつまでに」の形で書く。誰が、は「自分」か「相手」のどちらかで、分からなければ「不明」とする（名前は付けない）。いつまでに、は話に出た言い方のままで、分からなければ「未定」とする。";

TEST(Prompts, StandardNotesPromptByteForByte) {
    const MinutesSpec spec;
    const std::string head =
        "あなたは会議の記録係です。次は会議の文字起こしの一部です（誤字や言い間違いを含みます。各行の先頭は話し手で、自分か相手です）。書かれていないことは足さず、次の見出しで短い箇条書きのメモにしてください。該当が無い見出しは「- なし」と書く。\n## 議題\n## 決まったこと\n## ToDo\n## 次回\n";
    EXPECT_EQ(
        notes_prompt(spec, false, SpeakerMode::own_remote),
        fmt::format("{}{}\n各見出しは最大 5 行、1 行は 40 字以内にする。", head, kOwnRemoteTodo));
    EXPECT_EQ(
        notes_prompt(spec, true, SpeakerMode::own_remote),
        fmt::format("{}{}\n各見出しは最大 8 行、1 行は 50 字以内にする。", head, kOwnRemoteTodo));
    EXPECT_NE(
        notes_prompt(spec, false, SpeakerMode::voice_groups)
            .find(
                "各行の先頭は話し手の印で、声の違いで分けています（同じ人が別の印になることがあります）"),
        std::string::npos);
    EXPECT_NE(notes_prompt(spec, false, SpeakerMode::marks)
                  .find("誰が、は話に出た名前で書き、分からなければ「不明」とする。"),
              std::string::npos);
}

TEST(Prompts, CustomMergePromptWithInstructionsAndNoToDo) {
    const auto spec = custom_spec({{HeadingKind::named, "リスク", "起こりうる問題を書く"},
                                   {HeadingKind::decisions, "", ""},
                                   {HeadingKind::next, "", "日付を書く"}},
                                  MinutesFormat::concise);
    EXPECT_EQ(
        merge_prompt(spec, true, SpeakerMode::voice_groups),
        "あなたは会議の記録係です。次は 1 つの会議を区切って作ったメモです。重複をまとめ、時系列を保って、次の見出しの議事録に仕上げてください。メモに無いことは足さない。\n## リスク\n## 決まったこと\n## 次回\n各見出しは最大 4 行、1 行は 50 字以内にする。\n見出しごとの指示（その見出しの項目だけに当てはめる）:\n- リスク: 起こりうる問題を書く\n- 次回: 日付を書く");
    const auto standard_merge = merge_prompt({}, false, SpeakerMode::voice_groups);
    EXPECT_TRUE(standard_merge.ends_with("各見出しは最大 5 行、1 行は 40 字以内にする。"));
    EXPECT_NE(standard_merge.find("（「話し手 A」など）"), std::string::npos);
    // A merge reads notes and not transcript lines, so the sentence about what stands at the head
    // of a line must not appear.
    EXPECT_EQ(standard_merge.find("各行の先頭は"), std::string::npos);
}

TEST(SizeLimits, ByDetailLevelAndShrinkingWithManyHeadings) {
    // Order of the six numbers: lines and characters for notes, lines and characters for the final
    // text, then the token limits of notes and final text.
    EXPECT_EQ(minutes_size_limits({}), (MinutesSizeLimits{5, 40, 8, 50, 400, 1500}));
    EXPECT_EQ(minutes_size_limits({std::nullopt, MinutesFormat::concise}),
              (MinutesSizeLimits{3, 40, 4, 50, 400, 700}));
    EXPECT_EQ(minutes_size_limits({std::nullopt, MinutesFormat::detailed}),
              (MinutesSizeLimits{8, 60, 14, 80, 700, 2500}));
    // For 5 to 10 headings, notes first and final second. The values are those for four headings
    // shared out and rounded down: with seven, 5 × 4 / 7 gives 2 and 8 × 4 / 7 gives 4.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> standard_lines = {
        {4, 6}, {3, 5}, {2, 4}, {2, 4}, {2, 3}, {2, 3}};
    for (std::size_t n = 5; n <= 10; ++n) {
        const auto limits = minutes_size_limits(
            custom_spec(std::vector<FormatHeading>(n, {HeadingKind::named, "x", ""})));
        EXPECT_EQ(limits.notes_lines_per_heading, standard_lines[n - 5].first) << n;
        EXPECT_EQ(limits.final_lines_per_heading, standard_lines[n - 5].second) << n;
        // The token limit does not shrink with the lines.
        EXPECT_EQ(limits.final_token_limit, 1500u);
    }
    const auto detailed8 = minutes_size_limits(custom_spec(
        std::vector<FormatHeading>(8, {HeadingKind::named, "x", ""}), MinutesFormat::detailed));
    // The same sharing from the detailed level: 8 × 4 / 8 = 4, and 14 × 4 / 8 = 7 for the final
    // text.
    EXPECT_EQ(detailed8.notes_lines_per_heading, 4u);
    EXPECT_EQ(detailed8.final_lines_per_heading, 7u);
}

TEST(ChunkBudget, ExtraHeadingTextLeavesLessRoom) {
    EXPECT_EQ(heading_text_size(minutes::standard_headings()), 29u);
    EXPECT_EQ(chunk_budget(kChunkBase, {}), 3500u);
    const auto spec = custom_spec({{HeadingKind::named, "A", repeat("x", 391)}});
    // The standard headings take 29, so this format takes 400 more, and both budgets below lose
    // those 400: 3,500 becomes 3,100. An ASSERT, because the numbers after it rest on this size.
    ASSERT_EQ(heading_text_size(format_headings(spec)), 429u);
    EXPECT_EQ(chunk_budget(kChunkBase, spec), 3100u);
    EXPECT_EQ(chunk_budget(kMergeBase, spec), 5600u);
    // Fewer headings than the standard four take nothing back.
    EXPECT_EQ(chunk_budget(kChunkBase, custom_spec({{HeadingKind::next, "", ""}})), 3500u);
    // A base smaller than what is taken off ends at 0 and does not wrap around, which an unsigned
    // subtraction would do.
    EXPECT_EQ(chunk_budget(10, spec), 0u);
}

TEST(Chunks, LinesAreNeverSplitAndALongLineStandsAlone) {
    // "自分: " and the text: 4 + 10 characters, 15 counted with the line feed.
    const std::string ten = repeat("あ", 10);
    const std::vector<SpeakerLine> lines = {line(ten), line(ten), line(ten)};
    // 30 is exactly two lines of 15, so the edge still fits; with 29 below, the second line no
    // longer does and each line becomes its own chunk.
    EXPECT_EQ(cut_transcript_into_chunks(lines, 30),
              (std::vector<std::string>{"自分: " + ten + "\n自分: " + ten, "自分: " + ten}));
    EXPECT_EQ(cut_transcript_into_chunks(lines, 29).size(), 3u);

    // The long line goes past the budget whole. The short ones around it would fit into one chunk
    // together but stay apart, because the order of the talk is kept.
    const std::vector<SpeakerLine> around = {line("前"), line(repeat("長", 5000)), line("後")};
    EXPECT_EQ(cut_transcript_into_chunks(around, 3500),
              (std::vector<std::string>{"自分: 前", "自分: " + repeat("長", 5000), "自分: 後"}));
    EXPECT_TRUE(cut_transcript_into_chunks({}, 3500).empty());
}

TEST(Chunks, SpeakerModeAndLabels) {
    struct Case {
        std::vector<SpeakerLine> lines;
        SpeakerMode mode;
        std::string chunk;
    };
    // How the mode is found: own and remote alone give own_remote; a single voice group, or a
    // participant with own, gives marks; two groups, or a group with own, give voice_groups. The
    // labels follow: letters appear where groups have to be told apart.
    const std::vector<Case> cases = {
        {{line("a", Speaker::own()), line("b", Speaker::remote())},
         SpeakerMode::own_remote,
         "自分: a\n相手: b"},
        {{line("a", Speaker::group(0)), line("b", Speaker::group(0))},
         SpeakerMode::marks,
         "話し手: a\n話し手: b"},
        {{line("a", Speaker::group(0)), line("b", Speaker::group(1))},
         SpeakerMode::voice_groups,
         "話し手 A: a\n話し手 B: b"},
        {{line("a", Speaker::group(0)), line("b", Speaker::own())},
         SpeakerMode::voice_groups,
         "話し手 A: a\n自分: b"},
        {{line("a", Speaker::participant()), line("b", Speaker::own())},
         SpeakerMode::marks,
         "話し手: a\n自分: b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(speaker_mode(c.lines), c.mode) << c.chunk;
        EXPECT_EQ(cut_transcript_into_chunks(c.lines, 3500), std::vector<std::string>{c.chunk});
    }
    // Without lines there is nothing to go by, and own_remote is the answer.
    EXPECT_EQ(speaker_mode({}), SpeakerMode::own_remote);
}

TEST(MergeGroups, FillTheBudgetAndLetALongNoteStandAlone) {
    const std::vector<std::string> notes = {repeat("a", 8), repeat("b", 8), repeat("c", 30),
                                            repeat("d", 3)};
    // 8 + 8 fits into 20 although the headings put above notes in a merge request would not, so
    // those are not counted. The last note of 3 does not go back to the first group: order is kept
    // here too.
    EXPECT_EQ(group_notes_for_merge(notes, 20), (std::vector<std::vector<std::string>>{
                                                    {notes[0], notes[1]}, {notes[2]}, {notes[3]}}));
    EXPECT_TRUE(group_notes_for_merge({}, 20).empty());
}

TEST(Summarise, ShortTranscriptIsOneFinalRequest) {
    RecordingChat chat;
    RecordingProgress progress;
    const std::vector<SpeakerLine> lines = {line("予算の話"), line("はい", Speaker::remote())};
    auto content = summarise_transcript(chat, lines, {}, progress);
    ASSERT_TRUE(content.has_value()) << content.error().debug();
    EXPECT_EQ(content->agenda, std::vector<std::string>{"予算"});
    ASSERT_EQ(chat.calls.size(), 1u);
    // One chunk needs no notes in between: the final form of the notes prompt reads the transcript
    // directly, with the final limit of 1,500 tokens.
    EXPECT_EQ(chat.calls[0].system, notes_prompt({}, true, SpeakerMode::own_remote));
    EXPECT_EQ(chat.calls[0].user, "自分: 予算の話\n相手: はい");
    EXPECT_EQ(chat.calls[0].max_tokens, 1500u);
    EXPECT_EQ(progress.values, (std::vector<float>{0.0f, 1.0f}));
}

TEST(Summarise, TwoNotesWithinTheMergeBudgetGoStraightToTheFinalRequest) {
    RecordingChat chat;
    chat.answer = [](const ChatCall& call) -> std::expected<std::string, WorkError> {
        // 400 is the token limit of notes, which tells them from the final request. The reply
        // carries the size of its chunk, so the final request can be checked for both notes.
        if (call.max_tokens == 400)
            return fmt::format("メモ{}", call.user.size());
        return "## ToDo\n- 送る | 相手";
    };
    RecordingProgress progress;
    // Either line fits into the 3,500 of a chunk, both together do not: two chunks, two notes.
    const std::vector<SpeakerLine> lines = {line(repeat("あ", 3000)), line(repeat("い", 3000))};
    auto content = summarise_transcript(chat, lines, {}, progress);
    ASSERT_TRUE(content.has_value()) << content.error().debug();
    ASSERT_EQ(chat.calls.size(), 3u);
    EXPECT_EQ(chat.calls[0].system, notes_prompt({}, false, SpeakerMode::own_remote));
    EXPECT_EQ(chat.calls[2].system, merge_prompt({}, true, SpeakerMode::own_remote));
    EXPECT_EQ(chat.calls[2].max_tokens, 1500u);
    // One size serves for both notes, since the two kana take three bytes each in UTF-8.
    const std::string note_size = std::to_string(chat.calls[0].user.size());
    EXPECT_EQ(chat.calls[2].user,
              fmt::format("### メモ 1\nメモ{}\n\n### メモ 2\nメモ{}", note_size, note_size));
    // One report at the start and one after each of the three requests.
    EXPECT_EQ(progress.values, (std::vector<float>{0.0f, 1.0f / 3, 2.0f / 3, 1.0f}));
    EXPECT_EQ(content->tasks.size(), 1u);
}

TEST(Summarise, MergeRoundsPairNotesAndStopWhenNothingPairs) {
    // Four notes of about 2,000 characters: two merges, then the final request.
    {
        RecordingChat chat;
        // Merges have the notes' limit of 400 too, so their replies are 2,000 characters long as
        // well.
        chat.answer = [](const ChatCall& call) -> std::expected<std::string, WorkError> {
            if (call.max_tokens == 400)
                return repeat("め", 2000);
            return "## 議題\n- 予算";
        };
        // Four chunks give four notes. Three notes of 2,000 would already be 6,000 characters, and
        // the groups expected here hold two.
        std::vector<SpeakerLine> lines(4, line(repeat("あ", 3000)));
        RecordingProgress progress;
        ASSERT_TRUE(summarise_transcript(chat, lines, {}, progress));
        ASSERT_EQ(chat.calls.size(), 4u + 2u + 1u);
        const std::string merge = merge_prompt({}, false, SpeakerMode::own_remote);
        EXPECT_EQ(chat.calls[4].system, merge);
        EXPECT_EQ(chat.calls[4].user, fmt::format("### メモ 1\n{}\n\n### メモ 2\n{}",
                                                  repeat("め", 2000), repeat("め", 2000)));
        // Merged notes stand under headings without a number, unlike the notes of the first round.
        EXPECT_EQ(chat.calls[6].user, fmt::format("### メモ\n{}\n\n### メモ\n{}",
                                                  repeat("め", 2000), repeat("め", 2000)));
        // Six reports for seven requests, so the reports can't be read as a count of requests.
        EXPECT_EQ(progress.values.size(), 6u);
    }
    // Notes longer than half the budget cannot pair: the final request gets them all.
    RecordingChat chat;
    chat.answer = [](const ChatCall& call) -> std::expected<std::string, WorkError> {
        // Two such notes make 6,200 characters, more than the merge budget of 6,000. No group
        // would hold two, so another round would not shorten anything.
        if (call.max_tokens == 400)
            return repeat("め", 3100);
        return "## 議題\n- 予算";
    };
    std::vector<SpeakerLine> lines(3, line(repeat("あ", 3000)));
    RecordingProgress progress;
    ASSERT_TRUE(summarise_transcript(chat, lines, {}, progress));
    // Three notes and the final request with no merge between them, although the three together
    // are past the merge budget. Without this way out the rounds would not end.
    ASSERT_EQ(chat.calls.size(), 4u);
    EXPECT_EQ(chat.calls[3].system, merge_prompt({}, true, SpeakerMode::own_remote));
    EXPECT_TRUE(chat.calls[3].user.starts_with("### メモ 1\n"));
    EXPECT_NE(chat.calls[3].user.find("\n\n### メモ 3\n"), std::string::npos);
}

TEST(Summarise, FailuresEndTheRun) {
    RecordingChat chat;
    RecordingProgress progress;
    // Fails before the first request and before the first report, as the two checks below show.
    auto empty = summarise_transcript(chat, {}, {}, progress);
    EXPECT_EQ(empty.error(), WorkError::failed("読ませる文字起こしがありません"));
    EXPECT_TRUE(chat.calls.empty());
    EXPECT_TRUE(progress.values.empty());

    // 10 × 7 = 70 characters, more than the error quotes: it shows the first 60, which are 8 whole
    // repeats (56) and 4 characters more.
    const std::string reply = repeat("意味のない返事", 10);
    chat.answer = [&](const ChatCall&) -> std::expected<std::string, WorkError> { return reply; };
    const std::vector<SpeakerLine> lines = {line("a")};
    auto unreadable = summarise_transcript(chat, lines, {}, progress);
    EXPECT_EQ(
        unreadable.error(),
        WorkError::failed(fmt::format(
            "議事録の AI の返事を、議題・決まったこと・ToDo・次回の形で読み込めませんでした。もう一度試してください（詳細: 返事の先頭: {}）",
            repeat("意味のない返事", 8) + "意味のな")))
        << unreadable.error().failed_text();
    // 1.0 is reported although the reply could not be read: progress follows the answered requests
    // and not the success of the run.
    EXPECT_EQ(progress.values, (std::vector<float>{0.0f, 1.0f}));

    // With a chosen format the message speaks of the format's headings instead of naming the
    // standard four.
    auto custom =
        summarise_transcript(chat, lines, custom_spec({{HeadingKind::next, "", ""}}), progress);
    EXPECT_TRUE(custom.error().failed_text().starts_with(
        "議事録の AI の返事を、書式で決めた見出しの形で読み込めませんでした。"));

    std::vector<SpeakerLine> long_lines(3, line(repeat("あ", 3000)));
    // Emptied so that the count below covers this run alone.
    chat.calls.clear();
    chat.answer = [](const ChatCall&) -> std::expected<std::string, WorkError> {
        return std::unexpected(WorkError::cancelled());
    };
    EXPECT_EQ(summarise_transcript(chat, long_lines, {}, progress).error(), WorkError::cancelled());
    // Three chunks were waiting, but the first error ends the run and the other two are not asked
    // for.
    EXPECT_EQ(chat.calls.size(), 1u);
}

// A server that ignores max_tokens can send up to the reply cap; what the final limit of the
// standard level (1,500 tokens) could not make is refused as unreadable.
TEST(Summarise, AReplyBeyondWhatItsTokenLimitCouldMakeIsRefused) {
    const auto named = custom_spec({{HeadingKind::named, "リスク", ""}});
    struct Case {
        std::string reply;
        MinutesSpec spec;
        bool read;
    };
    // Two limits are tested at their edge. Under one heading 1,500 items are read and 1,501 are
    // not, with or without a list marker and in every kind of section. For the length it is 1,500
    // × 16 = 24,000 characters, which the last two rows meet and pass by one. In the row with 750
    // twice the same heading comes back and its items add up to exactly 1,500.
    const std::vector<Case> cases = {
        {"## 議題\n" + repeat("- x\n", 1500), {}, true},
        {"## 議題\n" + repeat("- x\n", 1501), {}, false},
        {"## 決まったこと\n" + repeat("x\n", 1501), {}, false},
        {"## ToDo\n" + repeat("- x | 自分\n", 1501), {}, false},
        {"## 次回\n" + repeat("- x\n", 1501), {}, false},
        {"## リスク\n" + repeat("- x\n", 1501), named, false},
        // Many headings of 1,500 items each stay within the limit per heading.
        {repeat("## 議題\n" + repeat("- x\n", 750), 2) + "## 次回\n" + repeat("- x\n", 1500),
         {},
         true},
        // 16 characters a token: the heading line and the marker take 8 of them.
        {"## 議題\n- " + repeat("あ", 1500 * 16 - 8), {}, true},
        {"## 議題\n- " + repeat("あ", 1500 * 16 - 7), {}, false},
    };
    const std::vector<SpeakerLine> lines = {line("a")};
    for (const auto& c : cases) {
        RecordingChat chat;
        chat.answer = [&](const ChatCall&) -> std::expected<std::string, WorkError> {
            return c.reply;
        };
        RecordingProgress progress;
        auto content = summarise_transcript(chat, lines, c.spec, progress);
        // Cut by bytes, maybe within a character; it is used in failure messages alone.
        const std::string head = c.reply.substr(0, 40);
        if (c.read) {
            EXPECT_TRUE(content.has_value()) << head;
            continue;
        }
        ASSERT_FALSE(content.has_value()) << head;
        // A refused reply gets the same error as an unreadable one, quoting its first 60
        // characters, which are counted as characters and not as bytes.
        EXPECT_EQ(
            content.error(),
            WorkError::failed(fmt::format(
                "議事録の AI の返事を、{}で読み込めませんでした。もう一度試してください（詳細: 返事の先頭: {}）",
                c.spec.chosen ? "書式で決めた見出しの形" : "議題・決まったこと・ToDo・次回の形",
                base::cut_to_chars(c.reply, 60))))
            << content.error().failed_text();
    }
}

// The rule of the final reply holds for notes and merges, by their own limit (400 tokens, 700 at
// the detailed level): what it could not make ends the run as unreadable, and nothing more is
// asked.
TEST(Summarise, ANoteOrMergeBeyondWhatItsTokenLimitCouldMakeEndsTheRun) {
    struct Case {
        MinutesFormat detail;
        std::size_t note_chars;
        std::size_t merge_chars;
        std::optional<std::size_t> refused_at;  // the call that is refused
    };
    // At 16 characters a token the edge is 400 × 16 = 6,400, or 700 × 16 = 11,200 at the detailed
    // level; one more is refused. Requests 0 to 3 are the four notes, so 4 is the first merge.
    // Notes at the edge are too long to pair, so those rows ask for no merge and their merge
    // length is not used.
    const std::vector<Case> cases = {
        {MinutesFormat::standard, 400 * 16, 2000, std::nullopt},
        {MinutesFormat::standard, 400 * 16 + 1, 2000, 0},
        {MinutesFormat::standard, 2000, 400 * 16, std::nullopt},
        {MinutesFormat::standard, 2000, 400 * 16 + 1, 4},
        {MinutesFormat::detailed, 700 * 16, 2000, std::nullopt},
        {MinutesFormat::detailed, 700 * 16 + 1, 2000, 0},
    };
    // Four chunks, whose notes of 2,000 characters pair for merges.
    const std::vector<SpeakerLine> lines(4, line(repeat("あ", 3000)));
    for (const auto& c : cases) {
        const MinutesSpec spec{std::nullopt, c.detail};
        // Notes and merges share one token limit, so the fake model tells them apart by the system
        // prompt.
        const std::string notes = notes_prompt(spec, false, SpeakerMode::own_remote);
        const std::string merges = merge_prompt(spec, false, SpeakerMode::own_remote);
        RecordingChat chat;
        chat.answer = [&](const ChatCall& call) -> std::expected<std::string, WorkError> {
            if (call.system == notes)
                return repeat("め", c.note_chars);
            if (call.system == merges)
                return repeat("ま", c.merge_chars);
            return "## 議題\n- 予算";
        };
        RecordingProgress progress;
        auto content = summarise_transcript(chat, lines, spec, progress);
        const std::string name =
            fmt::format("{} {} {}", static_cast<int>(c.detail), c.note_chars, c.merge_chars);
        if (!c.refused_at) {
            EXPECT_TRUE(content.has_value()) << name << ": " << content.error().debug();
            continue;
        }
        ASSERT_FALSE(content.has_value()) << name;
        EXPECT_EQ(
            content.error(),
            WorkError::failed(fmt::format(
                "議事録の AI モデルの返事を読めません（詳細: 返事が、{} トークンで書ける長さを超えています）",
                minutes_size_limits(spec).notes_token_limit)))
            << name;
        // An index counts from 0, so a refusal at 4 means five requests. One more would show that
        // the run went on after it.
        EXPECT_EQ(chat.calls.size(), *c.refused_at + 1) << name;
    }
}

TEST(Title, CleaningTheReply) {
    // What the rows fix: the first line counts; labels go with either colon, also two in a row;
    // brackets, quotes and bold marks go in layers, but just where one pair encloses the whole, so
    // two bracketed names and a lone quote stay. Nothing left gives no title, and a long one is
    // cut to 100 characters.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"タイトル：「新製品の打ち合わせ」", "新製品の打ち合わせ"},
        {"会議名:**予算会議**", "予算会議"},
        {"「案A」と「案B」", "「案A」と「案B」"},
        {"  週次定例\n説明です", "週次定例"},
        {"週次定例\r\n", "週次定例"},
        {" \u3000\n ", std::nullopt},
        {"「」", std::nullopt},
        {"\"", "\""},
        {"名前: 『（定例）』", "定例"},
        {"会議の名前：タイトル：【進捗】", "進捗"},
        {"(a) b", "(a) b"},
        {repeat("長", 120), repeat("長", 100)},
    };
    for (const auto& [reply, title] : cases)
        EXPECT_EQ(clean_title_reply(reply), title) << reply;
}

TEST(Title, AsksWithTheSectionsThatHaveItems) {
    RecordingChat chat;
    chat.answer = [](const ChatCall&) -> std::expected<std::string, WorkError> {
        return "タイトル: 予算会議";
    };
    minutes::MinutesContent content;
    // Content without items gives the model nothing to name, so it is not asked at all.
    EXPECT_EQ(request_meeting_title(chat, content, {}), std::nullopt);
    EXPECT_TRUE(chat.calls.empty());

    content.agenda = {"予算", "日程"};
    // Owner and due date are filled in to show that the request leaves them out: just the task's
    // text is sent.
    content.tasks = {{"資料を送る", minutes::TaskOwner::of_text("課長"), "金曜"}};
    content.next = {};
    // Has an item but no chosen format that lists the heading, so it is missing from the request
    // below.
    content.named = {{"リスク", {"遅れ"}}};
    EXPECT_EQ(request_meeting_title(chat, content, {}), "予算会議");
    ASSERT_EQ(chat.calls.size(), 1u);
    EXPECT_EQ(chat.calls[0].system, kTitlePrompt);
    EXPECT_EQ(chat.calls[0].user, "## 議題\n- 予算\n- 日程\n## ToDo\n- 資料を送る");
    EXPECT_EQ(chat.calls[0].max_tokens, 60u);
    // Counts bytes and not characters; it catches an unnoticed change to the prompt's text.
    EXPECT_EQ(kTitlePrompt.size(), 289u);

    // A chosen format's named headings show their sections; the text is cut at 1,000.
    content.named = {{"リスク", {repeat("あ", 1200)}}};
    const auto spec = custom_spec({{HeadingKind::named, "リスク", ""}});
    ASSERT_TRUE(request_meeting_title(chat, content, spec));
    // The heading line and the marker take 9 of the 1,000 characters, which leaves 991 for the
    // text. Agenda and tasks still hold items but are not sent, as this format has no such
    // headings.
    EXPECT_EQ(chat.calls[1].user, "## リスク\n- " + repeat("あ", 1000 - 9));
}

TEST(MinutesJob, TitleOnlyWhenWantedAndOnlyCancelOfItFailsTheJob) {
    const std::vector<SpeakerLine> lines = {line("予算の話")};
    RecordingProgress progress;
    RecordingChat chat;
    chat.answer = [](const ChatCall& call) -> std::expected<std::string, WorkError> {
        // The title is asked for by its own prompt, so the fake model can answer or fail it apart
        // from the minutes.
        if (call.system == kTitlePrompt)
            return "予算会議";
        return "## 議題\n- 予算";
    };
    auto untitled = run_minutes_job(chat, lines, {}, false, progress);
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->meeting_title, std::nullopt);
    // One request: when no title is wanted, none is asked for.
    EXPECT_EQ(chat.calls.size(), 1u);

    auto titled = run_minutes_job(chat, lines, {}, true, progress);
    ASSERT_TRUE(titled);
    EXPECT_EQ(titled->meeting_title, "予算会議");

    // The same failure point with two kinds of error. A title that fails is dropped and the
    // finished minutes are kept without one; a cancel ends the job, although the minutes were
    // already there.
    for (auto error : {WorkError::failed("x"), WorkError::cancelled()}) {
        chat.answer = [error](const ChatCall& call) -> std::expected<std::string, WorkError> {
            if (call.system == kTitlePrompt)
                return std::unexpected(error);
            return "## 議題\n- 予算";
        };
        auto result = run_minutes_job(chat, lines, {}, true, progress);
        if (error.kind() == WorkError::Kind::Cancelled) {
            EXPECT_EQ(result.error(), WorkError::cancelled());
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(result->agenda, std::vector<std::string>{"予算"});
            EXPECT_EQ(result->meeting_title, std::nullopt);
        }
    }
}

}  // namespace
}  // namespace sorvenda::minutes_llm
