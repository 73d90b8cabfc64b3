/*
 * Runs whole processing jobs against the fixture's fake ports and a meeting store, and checks what
 * is left behind. enqueue_processing either starts a meeting or queues it behind the running one;
 * a single runner thread then takes it through echo removal, recognition, voice grouping and
 * minutes, and ends with a notice and an auto-save. Tests stop a job at a known point by closing
 * the transcriber's gate, wait until it has been entered, act, open the gate, and call wait_idle
 * before they read the results. The other tests cover retry, cancel, shutdown and a rebuild of the
 * minutes alone.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <optional>
#include <thread>

#include "processing/cancel.h"
#include "processing/queue.h"
#include "processing/status.h"
#include "processing_fixture.h"
#include "store/dictionary_entries.h"
#include "store/minutes_rows.h"
#include "store/stage_caches.h"
#include "store/transcript_lines.h"
#include "testing/limits.h"

namespace sorvenda::processing {
namespace {

using namespace std::chrono_literals;
using testing::ProcessingTest;
using transcript::Speaker;

class JobTest : public ProcessingTest {
  protected:
    std::expected<store::MeetingRecord, ProcessingCommandError> start(
        std::int64_t id, PeopleChoice people = PeopleChoice::unchanged()) {
        return enqueue_processing(context(), id, start_request(people));
    }
    // A failed read is reported with EXPECT and gives an empty list, because ASSERT cannot be used
    // in a function that returns a value.
    std::vector<transcript::TranscriptLine> lines_of(std::int64_t id) {
        auto lines = store::read_transcript_lines(store_, id);
        EXPECT_TRUE(lines);
        return lines ? *lines : std::vector<transcript::TranscriptLine>{};
    }
};

TEST_F(JobTest, FullJobCompletesWithLinesMinutesNotificationAndAutoSave) {
    const std::int64_t id = recorded_meeting();
    // Progress as the page would see it, sampled inside every port call.
    std::vector<float> seen;
    std::mutex seen_mutex;
    // Runs on the job's thread inside each recognition call, hence the mutex around the samples.
    // NaN compares false with every number, so it is reported last to show that it does not upset
    // the progress already reached.
    transcriber_->on_call = [&](ports::StageReporter& reporter) {
        reporter.report(0.9f);
        reporter.report(0.2f);  // lower: ignored
        reporter.report(std::nanf(""));
        auto status = processing_status(*slot_, clock_->now());
        ASSERT_TRUE(status);
        std::scoped_lock lock(seen_mutex);
        seen.push_back(status->stages[0].progress);
    };

    EXPECT_FALSE(processing_busy(context()));
    // The gate is closed before the start so that the job cannot finish before the checks for
    // "processing" and "busy" have looked.
    transcriber_->gate.close();
    auto started = start(id);
    ASSERT_TRUE(started) << started.error().message();
    EXPECT_EQ(started->status, store::MeetingStatus::Processing);
    EXPECT_TRUE(processing_busy(context()));
    transcriber_->gate.open();
    wait_idle();
    EXPECT_FALSE(processing_busy(context()));

    EXPECT_EQ(status_of(id), store::MeetingStatus::Completed);
    EXPECT_EQ(echo_->calls.load(), 1);
    // One call for each of the two voices. The own voice is read from its echo-cleaned copy, which
    // is why the echo removal has run once by then.
    EXPECT_EQ(transcriber_->calls.load(), 2);
    ASSERT_EQ(transcriber_->paths.size(), 2u);
    EXPECT_EQ(transcriber_->paths[0].filename(), "own_voice.clean.wav");
    ASSERT_EQ(seen.size(), 2u);
    // The second voice's sample must not lie below the first one's, although each call also
    // reports a lower value and a NaN.
    EXPECT_LE(seen[0], seen[1]);

    const auto lines = lines_of(id);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "こんにちは");
    EXPECT_EQ(lines[0].speaker, Speaker::own());
    EXPECT_EQ(lines[1].text, "はい");
    EXPECT_EQ(lines[1].start_ms, 1700u);  // moved by the 200 ms between the captures
    EXPECT_EQ(lines[1].speaker, Speaker::group(0));
    EXPECT_EQ(lines[2].speaker, Speaker::group(1));

    auto stored = store::read_minutes(store_, id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->content.agenda, std::vector<std::string>{"進め方"});
    auto meeting = store::read_meeting(store_, id);
    // The meeting was recorded without a title of its own, so it takes the one from the minutes,
    // and the notice below already uses it.
    EXPECT_EQ((*meeting)->title, "週次の打ち合わせ");
    // Once a meeting is complete, its cached stage and its work folder are gone; they serve only
    // to resume a job that stopped.
    EXPECT_FALSE(store::read_transcription_stage(store_, id).value().has_value());
    EXPECT_FALSE(
        std::filesystem::exists(recording_files::meeting_folder(dir_.path(), id) / "work"));

    const auto sent = notifier_->sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, "整形処理完了");
    EXPECT_EQ(sent[0].second, "「週次の打ち合わせ」の議事録と文字起こしを読めます。");
    std::scoped_lock lock(saved_->mutex);
    // A single auto-save, made with all three lines.
    EXPECT_EQ(saved_->calls, (std::vector<std::pair<std::int64_t, std::size_t>>{{id, 3}}));
}

TEST_F(JobTest, TranscriptWithoutLinesMakesNoMinutes) {
    // Both voices have no samples, so there is nothing to recognise. The job still completes,
    // without calling a port for echo, speech or minutes, and its notice promises the transcript
    // alone.
    const std::int64_t id = recorded_meeting(0, 0);
    ASSERT_TRUE(start(id));
    wait_idle();
    EXPECT_EQ(status_of(id), store::MeetingStatus::Completed);
    EXPECT_EQ(transcriber_->calls.load(), 0);
    EXPECT_EQ(echo_->calls.load(), 0);
    EXPECT_EQ(minutes_->calls.load(), 0);
    EXPECT_FALSE(store::read_minutes(store_, id).value().has_value());
    const auto sent = notifier_->sent();
    ASSERT_EQ(sent.size(), 1u);
    auto meeting = store::read_meeting(store_, id);
    EXPECT_EQ(sent[0].second, "「" + (*meeting)->title + "」の文字起こしを読めます。");
}

TEST_F(JobTest, RetryResumesFromTheCachedStages) {
    // The title given here counts as the user's own, which is what turns off the wish for a
    // made-up title further down.
    const std::int64_t id = recorded_meeting(16000, 16000, "定例");
    minutes_->fail = ports::WorkError::failed("モデルが答えません");
    ASSERT_TRUE(start(id));
    wait_idle();
    EXPECT_EQ(status_of(id), store::MeetingStatus::Failed);
    auto failure = processing_failure_record(store_, id);
    ASSERT_TRUE(failure && *failure);
    EXPECT_EQ((*failure)->stage, ProcessingStage::Minutes);
    EXPECT_EQ((*failure)->reason, "モデルが答えません");
    // The failure came after the transcript was stored, and the record says so; the notice names
    // the stage and offers to go on from there.
    EXPECT_TRUE((*failure)->transcript_saved);
    ASSERT_EQ(notifier_->sent().size(), 1u);
    EXPECT_EQ(notifier_->sent()[0].first, "整形処理の失敗");
    EXPECT_EQ(notifier_->sent()[0].second,
              "定例：議事録で止まりました。開くと続きから再試行できます。");
    EXPECT_FALSE(minutes_->last_want_title);  // the user's own title stays

    // Retrying a meeting that is not failed is refused; the failed one resumes at the minutes.
    const std::int64_t other = recorded_meeting();
    auto refused = enqueue_processing(context(), other, retry_request());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "この会議は、整形処理が止まった状態ではありません");

    minutes_->fail.reset();
    ASSERT_TRUE(enqueue_processing(context(), id, retry_request()));
    wait_idle();
    EXPECT_EQ(status_of(id), store::MeetingStatus::Completed);
    // Across both runs the recogniser still has its two calls and echo removal and grouping one
    // each, all from the first run. Only the minutes model was asked twice: once to fail, once in
    // the retry.
    EXPECT_EQ(transcriber_->calls.load(), 2);
    EXPECT_EQ(echo_->calls.load(), 1);
    EXPECT_EQ(grouper_->calls.load(), 1);
    EXPECT_EQ(minutes_->calls.load(), 2);
    EXPECT_EQ(lines_of(id).size(), 3u);
}

TEST_F(JobTest, PortErrorsBecomeStageFailures) {
    struct Case {
        const char* name;
        std::function<void(JobTest&)> arrange;
        ProcessingStage stage;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"recognizer not ready",
         [](JobTest& t) { t.transcriber_->fail = ports::WorkError::not_ready(); },
         ProcessingStage::Transcription, "文字起こしの AI モデルのダウンロードが、まだ準備中です"},
        {"grouping disk full", [](JobTest& t) { t.grouper_->fail = ports::WorkError::disk_full(); },
         ProcessingStage::SpeakerAttribution,
         "空き容量が足りなくなりました。空きを作ってから、「再試行」を押してください。"},
        {"minutes model throws", [](JobTest& t) { t.minutes_->throw_text = "壊れた"; },
         ProcessingStage::Minutes,
         "整形処理の途中で思いがけないことが起きて、止まりました（詳細: 壊れた）"},
    };
    // The cases share the fixture's fakes, so each round first clears the failures of the one
    // before and then uses a meeting of its own. The last case throws instead of returning an
    // error; it too has to end as a recorded failure, with the exception's text in the reason.
    for (const Case& c : cases) {
        transcriber_->fail.reset();
        grouper_->fail.reset();
        minutes_->throw_text.reset();
        c.arrange(*this);
        const std::int64_t id = recorded_meeting();
        ASSERT_TRUE(start(id)) << c.name;
        wait_idle();
        auto failure = processing_failure_record(store_, id);
        ASSERT_TRUE(failure && *failure) << c.name;
        EXPECT_EQ((*failure)->stage, c.stage) << c.name;
        EXPECT_EQ((*failure)->reason, c.reason) << c.name;
    }
}

TEST_F(JobTest, OnePersonSkipsVoiceGroupingAndImportedFileGroupsTheOwnVoice) {
    // With one person there is nobody to tell apart, so the grouper is not called and no line
    // carries a group.
    const std::int64_t one = recorded_meeting();
    ASSERT_TRUE(start(one, PeopleChoice::count(1)));
    wait_idle();
    EXPECT_EQ(grouper_->calls.load(), 0);
    for (const auto& line : lines_of(one))
        EXPECT_FALSE(line.speaker.is_group());

    // An imported file has its sound in the own voice and an empty remote one. Grouping therefore
    // has to work on the own voice, which in a recorded meeting is simply the user.
    auto imported = store::insert_imported_meeting(store_, "読み込み", clock_->now(), 60);
    ASSERT_TRUE(imported);
    const auto folder = recording_files::meeting_folder(dir_.path(), *imported);
    std::filesystem::create_directories(folder);
    testing::write_wav(recording_files::voice_wav_path(folder, ports::Voice::Own), 16000);
    testing::write_wav(recording_files::voice_wav_path(folder, ports::Voice::Remote), 0);
    // The fakes count over the whole test, so the earlier meeting's echo removal is noted here and
    // compared below.
    const int echo_before = echo_->calls.load();
    ASSERT_TRUE(start(*imported, PeopleChoice::count(3)));
    wait_idle();
    EXPECT_EQ(status_of(*imported), store::MeetingStatus::Completed);
    EXPECT_EQ(grouper_->calls.load(), 1);
    EXPECT_EQ(grouper_->last_people, std::optional<std::uint8_t>(3));
    EXPECT_EQ(echo_->calls.load(), echo_before);  // no remote voice, no echo removal
    const auto lines = lines_of(*imported);
    ASSERT_EQ(lines.size(), 1u);
    // The blank segment is dropped, but its group still counts towards two distinct groups.
    EXPECT_EQ(lines[0].speaker, Speaker::group(0));
}

TEST_F(JobTest, StartIsRefusedWhileRecordingAndLeavesThePeopleNumber) {
    const std::int64_t id = recorded_meeting();
    // The stored number is 4 and the refused start asks for 2. Finding 4 afterwards shows that the
    // refusal comes before anything is written.
    ASSERT_TRUE(store::write_voice_people(store_, id, 4));
    recording_->store(true);
    auto refused = start(id, PeopleChoice::count(2));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "録音中は整形処理を始められません。録音を止めてから始めてください");
    EXPECT_EQ(store::read_voice_people(store_, id).value(), std::optional<std::uint8_t>(4));
    // Recording is switched off again so that the unknown meeting is refused for its own reason
    // and not for the recording.
    recording_->store(false);

    auto missing = start(9999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "会議が見つかりません");
}

TEST_F(JobTest, QueueTakesMeetingsInOrderOnTheOneThread) {
    transcriber_->gate.close();
    const std::int64_t a = recorded_meeting();
    const std::int64_t b = recorded_meeting();
    const std::int64_t c = recorded_meeting();
    ASSERT_EQ(start(a)->status, store::MeetingStatus::Processing);
    for (std::int64_t id : {b, c})
        ASSERT_EQ(start(id)->status, store::MeetingStatus::Queued);
    // A meeting that is already waiting cannot be queued a second time.
    auto again = start(b);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "この会議は、整形処理を始められる状態ではありません");

    wait_until([&] { return transcriber_->gate.entered() >= 1; });
    transcriber_->gate.open();
    wait_idle();
    for (std::int64_t id : {a, b, c})
        EXPECT_EQ(status_of(id), store::MeetingStatus::Completed);
    // b ran before c: its voices were recognised first.
    std::vector<std::string> order;
    // A file in the work folder has the meeting's folder one level further up: 7/work/x.wav and
    // 7/y.wav both give "7". Each meeting shows up twice in a row, once for each voice, so jobs
    // that overlapped would break the expected order.
    for (const auto& path : transcriber_->paths)
        order.push_back(path.parent_path().filename() == "work"
                            ? path.parent_path().parent_path().filename().string()
                            : path.parent_path().filename().string());
    const std::vector<std::string> expected = {std::to_string(a), std::to_string(a),
                                               std::to_string(b), std::to_string(b),
                                               std::to_string(c), std::to_string(c)};
    EXPECT_EQ(order, expected);
    // Every job ran on the one thread, which lives on, waiting for the next.
    EXPECT_EQ(launched_.load(), 1);
    EXPECT_EQ(finished_->load(), 0);
}

TEST_F(JobTest, AFailedStartRecordsTheStageTheMeetingHadReached) {
    const std::int64_t id = recorded_meeting();
    minutes_->fail = ports::WorkError::failed("だめ");
    ASSERT_TRUE(start(id));
    wait_idle();
    ASSERT_EQ(status_of(id), store::MeetingStatus::Failed);

    // A new runner, whose thread cannot be made.
    runner_->stop();
    runner_ = make_runner();
    fail_launches_.store(1);
    auto retried = enqueue_processing(context(), id, retry_request());
    ASSERT_FALSE(retried);
    EXPECT_EQ(retried.error().kind(), ProcessingCommandError::Kind::StartFailed);
    auto failure = processing_failure_record(store_, id);
    ASSERT_TRUE(failure && *failure);
    // The retry never ran, yet its record names the minutes, where the first run stopped, and not
    // the first stage of a job.
    EXPECT_EQ((*failure)->stage, ProcessingStage::Minutes);
}

TEST_F(JobTest, CancelWhileRunningPausedAndQueued) {
    // Running, in the middle of recognition.
    transcriber_->gate.close();
    const std::int64_t running = recorded_meeting();
    ASSERT_TRUE(start(running));
    const std::int64_t queued = recorded_meeting();
    ASSERT_EQ(start(queued)->status, store::MeetingStatus::Queued);
    wait_until([&] { return transcriber_->gate.entered() >= 1; });

    // The waiting meeting is cancelled while the other still runs, so it goes back to "recorded"
    // without having been started.
    auto cancelled_queued = cancel_meeting_processing(context(), queued);
    ASSERT_TRUE(cancelled_queued);
    EXPECT_EQ(cancelled_queued->status, store::MeetingStatus::Recorded);

    // The gate is still closed here: the cancel has to reach a recognition call that is under way,
    // and it answers with the meeting's final status.
    auto cancelled = cancel_meeting_processing(context(), running);
    ASSERT_TRUE(cancelled) << cancelled.error().message();
    EXPECT_EQ(cancelled->status, store::MeetingStatus::Recorded);
    wait_idle();
    EXPECT_TRUE(lines_of(running).empty());
    EXPECT_FALSE(store::read_transcription_stage(store_, running).value().has_value());
    EXPECT_EQ(status_of(queued), store::MeetingStatus::Recorded);  // not started after the cancel

    // Paused by a recording: the cancel does not wait for the recording to end.
    const std::int64_t paused = recorded_meeting();
    ASSERT_TRUE(start(paused));
    // The gate's count runs on over the whole test. The cancelled meeting entered once and the
    // queued one never did, so the second entry belongs to this meeting.
    wait_until([&] { return transcriber_->gate.entered() >= 2; });
    // Recording is switched on before the gate opens, so the job meets the pause as soon as it
    // leaves the gate.
    recording_->store(true);
    transcriber_->gate.open();
    wait_until([&] {
        auto status = processing_status(*slot_, clock_->now());
        return status && status->paused;
    });
    // Recording is still on during this call; a cancel that waited for the pause to end would hang
    // here.
    auto cancelled_paused = cancel_meeting_processing(context(), paused);
    ASSERT_TRUE(cancelled_paused);
    EXPECT_EQ(cancelled_paused->status, store::MeetingStatus::Recorded);
    recording_->store(false);

    auto not_active = cancel_meeting_processing(context(), 424242);
    ASSERT_FALSE(not_active);
    EXPECT_EQ(not_active.error().message(), "この会議は整形処理中でも順番待ちでもありません");
}

// The pause is polled at its interval, but a cancel wakes the wait at once.
TEST(WaitWhilePaused, ACancelEndsAPausedWaitWithoutWaitingOutThePoll) {
    ProcessingJob job;
    std::atomic<int> looks = 0;
    job.pause_source = [&looks] {
        ++looks;
        return true;
    };
    // The poll is made far longer than the test should take, so a wait that ends soon can only
    // have been woken by the cancel.
    job.pause_poll = 60s;
    std::optional<WaitResult> result;
    std::thread waiter([&] { result = wait_while_paused(job); });
    // The first look at the pause source shows that the waiter has begun, so the cancel does not
    // simply come before the wait.
    while (looks.load() == 0)
        std::this_thread::yield();
    const auto cancelled_at = std::chrono::steady_clock::now();
    {
        // The mark is set under the job's mutex so that it cannot slip in between the waiter's
        // check and its sleep, where the wake-up would be lost.
        std::scoped_lock lock(job.mutex);
        mark_cancel_requested(job);
    }
    waiter.join();
    EXPECT_EQ(result, WaitResult::Cancelled);
    // Half of the 60 s poll leaves 30 s, wide enough for a slow machine and still well short of a
    // full poll.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, job.pause_poll / 2);
}

TEST_F(JobTest, SecondCancelReturnsAtOnceWhileTheFirstWaits) {
    transcriber_->gate.close();
    // The last recognition call runs on until the test lets it; the cancel is then seen at the
    // checkpoint after the transcription stage, where the job is not paused.
    transcriber_->honour_cancel = false;
    // The own voice passes freely and the remote one is held, so the held call is the last of the
    // transcription stage.
    transcriber_->gate_only_remote = true;
    const std::int64_t id = recorded_meeting();
    ASSERT_TRUE(start(id));
    wait_until([&] { return transcriber_->gate.entered() >= 1; });
    // The first cancel waits for the job to end, so it needs a thread of its own; its effect is
    // watched through the status below.
    std::thread first([&] { (void)cancel_meeting_processing(context(), id); });
    wait_until([&] {
        auto status = processing_status(*slot_, clock_->now());
        return status && status->cancelling;
    });
    // The gate opens only after this call. If the second cancel waited as well, the test would
    // never get that far; it answers "processing", the status at that moment.
    auto second = cancel_meeting_processing(context(), id);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->status, store::MeetingStatus::Processing);
    transcriber_->gate.open();
    first.join();
    wait_idle();
    EXPECT_EQ(status_of(id), store::MeetingStatus::Recorded);
    // The job stopped at the checkpoint after transcription, so neither of the later stages was
    // called.
    EXPECT_EQ(grouper_->calls.load(), 0);
    EXPECT_EQ(minutes_->calls.load(), 0);
}

TEST_F(JobTest, CancelAfterCompletionIsJustFinished) {
    const std::int64_t id = recorded_meeting();
    std::atomic<bool> release{false};
    std::atomic<bool> in_auto_save{false};
    // Only this copy of the context gets the holding auto-save. The job is started with it, while
    // the cancel below uses an ordinary context on the same slot and store.
    auto c = context();
    c.auto_save = [&](const store::MeetingStore&, ports::Clock&, std::int64_t,
                      const std::vector<transcript::TranscriptLine>&) {
        in_auto_save.store(true);
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    };
    ASSERT_TRUE(enqueue_processing(c, id, start_request(PeopleChoice::unchanged())));
    // By the time of the auto-save the result is already stored, so a cancel comes too late
    // although the job's thread is still busy.
    wait_until([&] { return in_auto_save.load(); });
    auto refused = cancel_meeting_processing(context(), id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "整形処理はちょうど終わったので、取り消せませんでした");
    release.store(true);
    wait_idle();
    EXPECT_EQ(status_of(id), store::MeetingStatus::Completed);
}

TEST_F(JobTest, CancelRacingCompletionNeverLeavesHalfAMeeting) {
    // The delay grows by 150 µs a round, from 0 to 39 × 150 = 5850 µs. Which side wins in a given
    // round is left open, so the cancel's answer is ignored and only the state left behind is
    // judged.
    for (int round = 0; round < 40; ++round) {
        const std::int64_t id = recorded_meeting();
        ASSERT_TRUE(start(id));
        // Spread the cancels over the whole run.
        std::this_thread::sleep_for(std::chrono::microseconds(round * 150));
        (void)cancel_meeting_processing(context(), id);
        wait_idle();
        const auto status = status_of(id);
        const auto lines = lines_of(id);
        const bool has_minutes = store::read_minutes(store_, id).value().has_value();
        // Two outcomes are allowed: everything stored, or a meeting that is merely recorded, with
        // no lines, minutes or cached stage. Any mixture is a failure.
        if (status == store::MeetingStatus::Completed) {
            EXPECT_EQ(lines.size(), 3u) << round;
            EXPECT_TRUE(has_minutes) << round;
        } else {
            EXPECT_EQ(status, store::MeetingStatus::Recorded) << round;
            EXPECT_TRUE(lines.empty()) << round;
            EXPECT_FALSE(has_minutes) << round;
            EXPECT_FALSE(store::read_transcription_stage(store_, id).value().has_value()) << round;
        }
    }
}

TEST_F(JobTest, CancelledQueuedRetryKeepsCachesOnlyAfterTranscription) {
    struct Case {
        const char* name;
        bool fail_in_minutes;
        bool caches_kept;
    };
    // After a failure in the minutes, the transcription stage is complete and worth keeping for
    // the next retry. After a failure in the transcription itself there is none to keep.
    for (const Case& c :
         {Case{"failed in minutes", true, true}, Case{"failed in transcription", false, false}}) {
        minutes_->fail.reset();
        transcriber_->fail.reset();
        const std::int64_t id = recorded_meeting();
        if (c.fail_in_minutes)
            minutes_->fail = ports::WorkError::failed("x");
        else
            transcriber_->fail = ports::WorkError::failed("x");
        ASSERT_TRUE(start(id));
        wait_idle();
        ASSERT_EQ(status_of(id), store::MeetingStatus::Failed) << c.name;

        transcriber_->fail.reset();
        minutes_->fail.reset();
        transcriber_->gate.close();
        // This meeting occupies the one thread at the closed gate, so the retry has to queue and
        // can be cancelled before it starts.
        const std::int64_t blocker = recorded_meeting();
        ASSERT_TRUE(start(blocker));
        ASSERT_EQ(enqueue_processing(context(), id, retry_request())->status,
                  store::MeetingStatus::Queued);
        auto cancelled = cancel_meeting_processing(context(), id);
        ASSERT_TRUE(cancelled);
        // A cancelled retry goes back to "failed", the state it was queued from, and not to
        // "recorded" like a first start.
        EXPECT_EQ(cancelled->status, store::MeetingStatus::Failed) << c.name;
        EXPECT_EQ(store::read_transcription_stage(store_, id).value().has_value(), c.caches_kept)
            << c.name;
        // Lets the blocking meeting finish, so that the next round begins with an idle runner.
        transcriber_->gate.open();
        wait_idle();
    }
}

TEST_F(JobTest, MinutesRebuildKeepsItsLastFailureForTheMinutesPage) {
    // Two completed meetings: the first without any lines, whose rebuild must fail, and the second
    // with lines, whose rebuild must succeed.
    const std::int64_t empty = recorded_meeting(0, 0);
    ASSERT_TRUE(start(empty));
    wait_idle();
    const std::int64_t full = recorded_meeting();
    ASSERT_TRUE(start(full));
    wait_idle();
    const int minutes_before = minutes_->calls.load();
    // Starts the job directly instead of through the queue. The slot stays locked for the start
    // and is released when the lambda returns, before the test waits for the job.
    const auto rebuild = [&](std::int64_t id) {
        auto slot = slot_->lock();
        ASSERT_TRUE(start_processing_job(context(), *slot, id, 600,
                                         JobKind::minutes_rebuild(minutes::MinutesSpec{})));
    };
    rebuild(empty);
    wait_idle();
    // The lambda returns a copy, so the comparison works on a value taken out and not on the
    // shared one.
    EXPECT_EQ(rebuild_failure_->with([](auto& f) { return f; }),
              (std::optional<ports::RebuildFailure>{
                  {empty, "文字起こしが空なので、議事録を作れません"}}));
    // A rebuild that succeeds clears the failure kept before, though that belonged to another
    // meeting.
    rebuild(full);
    wait_idle();
    EXPECT_EQ(rebuild_failure_->with([](auto& f) { return f; }), std::nullopt);
    // One call more, for the second rebuild; the empty transcript was refused before the model was
    // asked. The meeting's status stays "completed" throughout.
    EXPECT_EQ(minutes_->calls.load(), minutes_before + 1);
    EXPECT_EQ(status_of(full), store::MeetingStatus::Completed);
}

// A notifier that holds one notice until the test lets it go, as a desktop that is slow to answer
// would.
class HeldNotifier final : public ports::Notifier {
  public:
    explicit HeldNotifier(std::string title) : title_(std::move(title)) {}
    void notify(std::string_view title, std::string_view) override {
        // Notices with another title return at once, so one notifier can hold a failure and still
        // let a later completion through.
        if (title != title_)
            return;
        // Set before the loop, so a test that sees it knows the job's thread is inside the notice
        // and stays there until it is released.
        held.store(true);
        while (!released.load())
            std::this_thread::sleep_for(1ms);
    }
    std::atomic<bool> held{false};
    std::atomic<bool> released{false};

  private:
    std::string title_;
};

TEST_F(JobTest, StatusAnswersWhileAFailureIsBeingNotified) {
    auto held = std::make_shared<HeldNotifier>("整形処理の失敗");
    // The notifier is replaced before the first start, so the jobs started below get this one.
    ports_.notifier = held;
    transcriber_->fail = ports::WorkError::failed("だめ");
    const std::int64_t a = recorded_meeting();
    const std::int64_t b = recorded_meeting();
    ASSERT_TRUE(start(a));
    ASSERT_TRUE(start(b));
    wait_until([&] { return held->held.load(); });
    // b has not started: the thread is still in a's notice.
    transcriber_->fail.reset();

    std::atomic<bool> answered{false};
    // The status is asked from a thread of its own, so that an answer blocked by the notice shows
    // up as a time-out of the wait below and does not hang the test there.
    std::thread poll([&] {
        (void)processing_status(*slot_, clock_->now());
        answered.store(true);
    });
    wait_until([&] { return answered.load(); }, sorvenda::testing::limits::slow_wait());
    held->released.store(true);
    poll.join();
    wait_idle();
    // The failure of the first meeting does not hold up the queue: the second one completes once
    // the notice has returned.
    EXPECT_EQ(status_of(a), store::MeetingStatus::Failed);
    EXPECT_EQ(status_of(b), store::MeetingStatus::Completed);
}

// The end of the program while a job runs: the thread is joined, the running meeting stays
// "processing" and the queued one "queued", both for the next start-up to repair.
TEST_F(JobTest, AStopWhileAJobRunsJoinsTheThreadAndLeavesTheMeetingsAsTheyWere) {
    transcriber_->gate.close();
    const std::int64_t a = recorded_meeting();
    const std::int64_t b = recorded_meeting();
    ASSERT_TRUE(start(a));
    ASSERT_EQ(start(b)->status, store::MeetingStatus::Queued);
    wait_until([&] { return transcriber_->gate.entered() >= 1; });

    // The gate is never opened in this test, so the stop itself has to end the recognition call
    // that is held there; otherwise the join would not return.
    stop_processing(context());
    EXPECT_EQ(launched_.load(), 1);
    // As many threads have ended as were launched, so none outlives the stop.
    EXPECT_EQ(finished_->load(), 1);
    EXPECT_EQ(status_of(a), store::MeetingStatus::Processing);
    EXPECT_EQ(status_of(b), store::MeetingStatus::Queued);
    EXPECT_TRUE(lines_of(a).empty());
}

// The end of the program while a finished job is about to hand over to the next queued meeting:
// the finished one keeps its result, the queued one is not started, and the thread is joined.
TEST_F(JobTest, AStopWhileAJobHandsOverStartsNoOtherJob) {
    auto held = std::make_shared<HeldNotifier>("整形処理完了");
    ports_.notifier = held;
    const std::int64_t a = recorded_meeting();
    // Closed until the second meeting is queued; otherwise the first could finish early and the
    // second would start instead of waiting.
    transcriber_->gate.close();
    ASSERT_TRUE(start(a));
    const std::int64_t b = recorded_meeting();
    ASSERT_EQ(start(b)->status, store::MeetingStatus::Queued);
    transcriber_->gate.open();
    wait_until([&] { return held->held.load(); });

    // The stop waits for the runner's thread, which is held in the notice, so it cannot run on the
    // test's own thread.
    std::thread stopping([&] { stop_processing(context()); });
    // The notice is released only once the runner knows that it is stopping. Released earlier, the
    // thread could take up the queued meeting before the stop arrived.
    wait_until([&] { return runner_->stopping(); });
    held->released.store(true);
    stopping.join();
    EXPECT_EQ(finished_->load(), 1);
    EXPECT_EQ(status_of(a), store::MeetingStatus::Completed);
    EXPECT_EQ(status_of(b), store::MeetingStatus::Queued);
    EXPECT_EQ(transcriber_->calls.load(), 2);  // a's two voices only
}

TEST_F(JobTest, MinutesAreMadeFromTheDictionaryCorrectedLines) {
    // One enabled and one disabled entry, each matching a line the fake recogniser gives: the
    // first has to change its line for the minutes, the second must leave its line alone.
    ASSERT_TRUE(store::insert_dictionary_entry(store_, "今日は", {"こんにちは"}, 1));
    auto disabled = store::insert_dictionary_entry(store_, "ハイ!", {"はい"}, 1);
    ASSERT_TRUE(disabled);
    ASSERT_TRUE(store::write_dictionary_enabled(store_, *disabled, false));
    const std::int64_t id = recorded_meeting();
    ASSERT_TRUE(start(id));
    wait_idle();
    ASSERT_EQ(status_of(id), store::MeetingStatus::Completed);

    {
        std::scoped_lock lock(minutes_->mutex);
        ASSERT_EQ(minutes_->last_lines.size(), 3u);
        EXPECT_EQ(minutes_->last_lines[0], (ports::SpeakerLine{"今日は", Speaker::own()}));
        EXPECT_EQ(minutes_->last_lines[1], (ports::SpeakerLine{"はい", Speaker::group(0)}));
    }
    // The stored line keeps what was recognised; the minutes remember what they were made from.
    EXPECT_EQ(lines_of(id)[0].text, "こんにちは");
    auto states = store::read_line_minutes_state(store_, id);
    ASSERT_TRUE(states);
    // The corrected wording is kept beside the line, separate from the recognised text checked
    // above.
    EXPECT_EQ((*states)[0].minutes_tidied, "今日は");
}

// The slot lets one job in until it ended; a second work handed over while one waits would drop
// the first unrun, so the runner stops the program with the reason instead.
TEST(JobRunnerDeathTest, ASecondWorkWhileOneWaitsStopsTheProgram) {
    // The statement starts threads, and this style runs the test program afresh for the child
    // process instead of going on from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            JobRunner runner;
            std::promise<void> started;
            std::promise<void> release;
            auto released = release.get_future();
            ASSERT_TRUE(runner.submit([&] {
                // Signals that the first work has been taken by the thread and no longer waits.
                // The second work then fills the waiting place, and the third is the one that
                // breaks the rule.
                started.set_value();
                // Keeps the thread busy, so that the second work is still waiting when the third
                // is handed over.
                released.wait();
            }));
            started.get_future().wait();
            ASSERT_TRUE(runner.submit([] {}));
            (void)runner.submit([] {});
            release.set_value();
        },
        "待っている仕事があるのに次の仕事が渡されました");
}

}  // namespace
}  // namespace sorvenda::processing
