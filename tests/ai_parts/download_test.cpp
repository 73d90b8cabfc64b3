/*
 * Runs the AI parts download against a local server that can be told to misbehave, then checks the
 * final state, the files on disk and the requests the server logged. DownloadFixture owns the
 * server and the manager; a test builds the manager, usually with use(), before it starts a run,
 * and prepares files and faults around that. The download works on its own thread, so tests poll
 * its state with a time limit rather than expect results at once. OutsideFixture adds a folder
 * beyond the data folder and checks that links planted on a part's path never lead a write there.
 * The last test covers the manager's destructor in a child process.
 */
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "ai_parts/download.h"
#include "ai_parts/manager.h"
#include "ai_parts/parts_fixture.h"
#include "ai_parts/parts_state.h"
#include "fakes/download_server.h"
#include "testing/limits.h"

namespace sorvenda::ai_parts {
namespace {

namespace fs = std::filesystem;
using fakes::DownloadFaults;
using fakes::DownloadServer;
using test::PartsFixture;
using test::ServedFile;

// Polls every 5 ms. The condition is tested before the clock, so one that already holds gives true
// even with a limit of zero.
bool wait_for(
    const std::function<bool()>& done,
    std::chrono::milliseconds limit = sorvenda::testing::limits::scaled(std::chrono::seconds(20))) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// `manager` is declared after `server` and so is destroyed before it.
struct DownloadFixture : ::testing::Test, PartsFixture {
    std::unique_ptr<DownloadServer> server;
    std::shared_ptr<PartsManager> manager;

    void SetUp() override {
        server = std::make_unique<DownloadServer>(served);
        ASSERT_TRUE(server->ok());
    }
    // Ends the worker while the server and the folders still exist, also when an ASSERT left the
    // test early. Tests that never made a manager have nothing to stop.
    void TearDown() override {
        if (manager)
            stop_parts_download(*manager);
    }
    // The manifest takes its addresses from the running server, so a test that swaps the server
    // must do so before this call. Stall tests pass a short or a very long read time-out; the
    // connect time-out stays fixed.
    void use(const std::vector<ServedFile>& files, std::uint32_t version = 1,
             std::chrono::milliseconds read_timeout =
                 sorvenda::testing::limits::scaled(std::chrono::seconds(2))) {
        manager = PartsFixture::manager(
            manifest_for(files, server->base_url(), version, server->latest_url()),
            make_http_fetcher(
                true, FetcherTimeouts{sorvenda::testing::limits::scaled(std::chrono::seconds(2)),
                                      read_timeout}));
    }
    // The worker changes the status while tests poll it, hence the lock.
    DownloadStatus status() const {
        std::scoped_lock lock(manager->state_mutex);
        return manager->state.status;
    }
    // Starts or resumes the download and waits until it leaves Downloading, whether by completion,
    // failure or pause. EXPECT is used because ASSERT cannot return from a function with a result;
    // after a time-out the caller gets a state still marked Downloading.
    PartsState run_to_end() {
        start_ai_parts(manager);
        EXPECT_TRUE(wait_for([&] { return status() != DownloadStatus::Downloading; }));
        return get_ai_parts(*manager);
    }
    // Matches by the end of the path, so the server's prefix does not matter. A chunk such as
    // minutes/a.000 does not count as minutes/a.
    std::size_t requests_for(std::string_view path) const {
        std::size_t n = 0;
        for (const auto& r : server->requests())
            n += r.path.ends_with(path) ? 1 : 0;
        return n;
    }
};

const std::string kProgram = "transcriber/sorvenda-asr/sorvenda-asr";

TEST_F(DownloadFixture, ChunkedAndWholeFilesCompleteAndARestartSkipsThem) {
    const std::string program = test::pattern_bytes(300'000, 1);
    // Served as three chunks, 1,000,000 + 1,000,000 + 500,000 bytes, which must join into one
    // file; the program is served whole.
    const std::string model = test::pattern_bytes(2'500'000, 2);
    use({{kProgram, program, {}}, {"minutes/model.gguf", model, {1'000'000, 1'000'000, 500'000}}});
    const auto state = run_to_end();
    ASSERT_EQ(state.state, DownloadStatus::Complete) << to_json(state).dump();
    EXPECT_EQ(testing::read_file_bytes(ai() / kProgram), program);
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/model.gguf"), model);
    // The program has to be executable once placed, not just correct in content.
    struct stat st {};
    ASSERT_EQ(::stat((ai() / kProgram).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // The record of placed files belongs to an unfinished run; a complete one leaves only the
    // version record.
    EXPECT_FALSE(fs::exists(ai() / "parts-placed.json"));
    EXPECT_EQ(testing::read_file_bytes(ai() / "parts-version.json"), R"({"version":1})");
    // Neither part files nor chunk files such as model.gguf.000 may stay behind.
    for (const auto& entry : fs::recursive_directory_iterator(ai())) {
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
        EXPECT_EQ(entry.path().string().find(".gguf."), std::string::npos) << entry.path();
    }
    EXPECT_EQ(state.files_done, 2u);
    EXPECT_EQ(state.done_bytes, state.total_bytes);
    EXPECT_EQ(state.done_label, state.total_label);

    // The log is cleared so that it shows the second run alone, which must finish without asking
    // the server for anything.
    server->clear_requests();
    const auto again = run_to_end();
    EXPECT_EQ(again.state, DownloadStatus::Complete);
    EXPECT_TRUE(server->requests().empty());
    EXPECT_FALSE(fs::exists(ai() / "parts-placed.json"));
    EXPECT_EQ(testing::read_file_bytes(ai() / "parts-version.json"), R"({"version":1})");
}

TEST_F(DownloadFixture, PlacedRecordKeepsWhatARunThatFailedPlaced) {
    use({{"minutes/a", "first file", {}}, {"minutes/b", "second file", {}}});
    // The manifest already lists the file, so removing it from the served folder makes its request
    // answer 404 after minutes/a was placed.
    fs::remove(served / "minutes/b");
    const auto state = run_to_end();
    ASSERT_EQ(state.state, DownloadStatus::Failed);
    EXPECT_EQ(state.failure->kind, DownloadFailureKind::Status);
    EXPECT_EQ(
        state.failure->message,
        "ダウンロード元が応答しませんでした（HTTP 404）。時間をおいてから、「ダウンロードの再開」を押してください。続くときは、ソルベダを新しいバージョンへ更新してください。");
    // Only the finished file is recorded, and the version record is absent because the set is
    // incomplete.
    EXPECT_EQ(testing::read_file_bytes(ai() / "parts-placed.json"),
              R"({"version":1,"files":["minutes/a"]})");
    EXPECT_FALSE(fs::exists(ai() / "parts-version.json"));

    // With the file served again, the next run has only minutes/b left to fetch.
    testing::write_file_bytes(served / "minutes/b", "second file");
    server->clear_requests();
    EXPECT_EQ(run_to_end().state, DownloadStatus::Complete);
    EXPECT_EQ(requests_for("minutes/a"), 0u);  // placed: skipped without reading it
    EXPECT_FALSE(fs::exists(ai() / "parts-placed.json"));
}

TEST_F(DownloadFixture, PauseMidFileThenOneRangedRequestAfterTheRehash) {
    const std::string big = test::pattern_bytes(4'000'000, 3);
    use({{"minutes/big", big, {}}});
    // The delay for each block stretches the transfer so that the pause lands in the middle of the
    // file.
    DownloadFaults slow;
    slow.block_delay = std::chrono::milliseconds(5);
    server->set_faults(slow);
    start_ai_parts(manager);
    ASSERT_TRUE(wait_for([&] { return manager->done_bytes.load() > 500'000; }));
    pause_ai_parts(*manager);
    ASSERT_TRUE(wait_for([&] { return status() == DownloadStatus::Paused; }));
    // The exact length depends on timing, so it is read from disk and used below as the expected
    // resume point.
    const auto held = regular_file_length(ai() / "minutes/big.part");
    ASSERT_TRUE(held.has_value());
    ASSERT_GT(*held, 0u);
    ASSERT_LT(*held, big.size());
    // Progress must equal what the part file holds, neither ahead of the disk nor behind it.
    EXPECT_EQ(get_ai_parts(*manager).done_bytes, *held);

    server->set_faults({});
    server->clear_requests();
    EXPECT_EQ(run_to_end().state, DownloadStatus::Complete);
    const auto log = server->requests();
    ASSERT_EQ(log.size(), 1u);
    // With 700,000 bytes held, the request would be "bytes=700000-": the held bytes are kept and
    // the rest comes in one answer.
    EXPECT_EQ(log[0].range, fmt::format("bytes={}-", *held));
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/big"), big);
}

TEST_F(DownloadFixture, IgnoredRangeRestartsThePartFileAndTakesBackItsBytes) {
    const std::string big = test::pattern_bytes(3'000'000, 4);
    use({{"minutes/big", big, {}}});
    fs::create_directories(ai() / "minutes");
    // A third of the file is already there, so the run asks for a range, but the server answers
    // with the whole file.
    testing::write_file_bytes(ai() / "minutes/big.part", big.substr(0, 1'000'000));
    DownloadFaults ignore;
    ignore.ignore_ranges = true;
    ignore.block_delay = std::chrono::milliseconds(2);
    server->set_faults(ignore);
    // If the 1,000,000 held bytes were not taken back, progress would climb to 4,000,000 of
    // 3,000,000. The final value alone could hide a passing overshoot, so a second thread samples
    // during the run.
    std::atomic<bool> sampling{true};
    std::atomic<std::uint64_t> highest{0};
    std::atomic<std::uint64_t> highest_snapshot{0};
    std::thread sampler([&] {
        while (sampling) {
            // Only the sampler writes these maxima, so a separate load and store lose nothing.
            highest = std::max(highest.load(), manager->done_bytes.load());
            // The snapshot is sampled as well as the raw counter, since both must stay within the
            // file's size.
            highest_snapshot = std::max(highest_snapshot.load(), get_ai_parts(*manager).done_bytes);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const auto state = run_to_end();
    sampling = false;
    // Joined before the first ASSERT: a failing one returns at once, and destroying a joinable
    // thread ends the program.
    sampler.join();
    ASSERT_EQ(state.state, DownloadStatus::Complete);
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/big"), big);
    EXPECT_EQ(manager->done_bytes.load(), big.size());
    EXPECT_LE(highest.load(), big.size());
    EXPECT_LE(highest_snapshot.load(), big.size());
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(DownloadFixture, FiveEmptyAnswersAreRetriedAndTheSixthFails) {
    use({{"minutes/a", test::pattern_bytes(20'000), {}}});
    DownloadFaults empty;
    // Each faulty answer breaks off before any content; after five of them the server answers
    // normally, so the sixth request succeeds.
    empty.cut_after_bytes = 0;
    empty.cut_answers = 5;
    server->set_faults(empty);
    EXPECT_EQ(run_to_end().state, DownloadStatus::Complete);
    EXPECT_EQ(server->requests().size(), 6u);

    // Both the file and the version record go, so the next run has to download again.
    fs::remove(ai() / "minutes/a");
    fs::remove(ai() / "parts-version.json");
    // With -1 the cuts do not run out, so the sixth empty answer in a row ends the run.
    empty.cut_answers = -1;
    server->set_faults(empty);
    server->clear_requests();
    const auto state = run_to_end();
    ASSERT_EQ(state.state, DownloadStatus::Failed);
    EXPECT_EQ(state.failure->kind, DownloadFailureKind::Network);
    EXPECT_EQ(
        state.failure->message,
        "インターネットに接続できませんでした。接続を確かめてから、「ダウンロードの再開」を押してください。ダウンロードした分は残っています。");
    EXPECT_EQ(server->requests().size(), 6u);
}

TEST_F(DownloadFixture, BrokenAnswersThatBroughtDataAreNotCounted) {
    const std::string bytes = test::pattern_bytes(20'000, 5);
    use({{"minutes/a", bytes, {}}});
    DownloadFaults cut;
    // Ten answers bring 1,000 bytes each and the eleventh the last 10,000. Ten breaks are more
    // than the five empty answers a run survives, so progress must keep them from counting.
    cut.cut_after_bytes = 1000;
    cut.cut_answers = 10;
    server->set_faults(cut);
    EXPECT_EQ(run_to_end().state, DownloadStatus::Complete);
    EXPECT_EQ(server->requests().size(), 11u);
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/a"), bytes);
}

TEST_F(DownloadFixture, RefusedConnectionWaitsAndAStartRetriesAtOnce) {
    // The port is remembered because the manifest holds it and the later server must listen on the
    // same one.
    const int port = server->port();
    server.reset();  // nothing listens on the port now
    const std::string bytes = test::pattern_bytes(10'000, 6);
    manager = PartsFixture::manager(
        manifest_for({{"minutes/a", bytes, {}}}, fmt::format("http://127.0.0.1:{}/files", port)),
        make_http_fetcher(true));
    // The wait is far longer than the ten seconds allowed below, so finishing in time shows that
    // the second start cut it short.
    manager->connection_wait_ms = 60'000;
    start_ai_parts(manager);
    ASSERT_TRUE(wait_for([&] { return get_ai_parts(*manager).waiting_for_connection; }));
    // While nothing arrives, there is no speed from which to give a remaining time.
    EXPECT_EQ(get_ai_parts(*manager).remaining_seconds, std::nullopt);
    server = std::make_unique<DownloadServer>(served, std::nullopt, port);
    ASSERT_TRUE(server->ok());
    const auto started = std::chrono::steady_clock::now();
    // Starting again during the wait wakes the existing run, which then finds the server.
    start_ai_parts(manager);
    ASSERT_TRUE(
        wait_for([&] { return status() == DownloadStatus::Complete; }, std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_FALSE(get_ai_parts(*manager).waiting_for_connection);
}

TEST_F(DownloadFixture, DigestMismatchDeletesThePartFile) {
    use({{"minutes/a", test::pattern_bytes(50'000, 7), {}}});
    DownloadFaults wrong;
    // One wrong byte inside the 50,000 leaves the length right, so only the digest can reveal it.
    wrong.corrupt_at = 40'000;
    server->set_faults(wrong);
    const auto state = run_to_end();
    ASSERT_EQ(state.state, DownloadStatus::Failed);
    EXPECT_EQ(state.failure->kind, DownloadFailureKind::Hash);
    // A part file with bad content must not be kept, or a later run would resume from it. Its
    // bytes also leave the progress count, hence the zero below.
    EXPECT_FALSE(fs::exists(ai() / "minutes/a.part"));
    EXPECT_FALSE(fs::exists(ai() / "minutes/a"));
    EXPECT_EQ(manager->done_bytes.load(), 0u);
}

TEST_F(DownloadFixture, MoreThanTheFileIsAHashFailure) {
    use({{"minutes/a", test::pattern_bytes(50'000, 8), {}}});
    DownloadFaults more;
    // The answer runs to 50,010 bytes for a file of 50,000. The surplus counts as wrong content
    // rather than as a network failure.
    more.extra_bytes = 10;
    server->set_faults(more);
    const auto state = run_to_end();
    ASSERT_EQ(state.state, DownloadStatus::Failed);
    EXPECT_EQ(state.failure->kind, DownloadFailureKind::Hash);
    EXPECT_FALSE(fs::exists(ai() / "minutes/a.part"));
}

TEST_F(DownloadFixture, FolderInATargetsPlaceIsAStorageFailureAndStays) {
    use({{"minutes/a", "bytes", {}}});
    fs::create_directories(ai() / "minutes/a");
    // The file inside shows whether the folder was emptied or removed to make room.
    testing::write_file_bytes(ai() / "minutes/a/keep", "kept");
    const auto state = run_to_end();
    ASSERT_EQ(state.state, DownloadStatus::Failed);
    EXPECT_EQ(state.failure->kind, DownloadFailureKind::Storage);
    EXPECT_TRUE(state.failure->message.starts_with(
        "AI モデルをこのパソコンへ書き込めませんでした。保存先の空きと権限を確かめて、もう一度試してください（詳細: "))
        << state.failure->message;
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/a/keep"), "kept");
    // The obstacle is found before any transfer, so no data is fetched in vain.
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(DownloadFixture, CompleteUnplacedTargetIsAdoptedOrReplaced) {
    const std::string bytes = test::pattern_bytes(30'000, 9);
    // Both files expect the same 30,000 bytes. The copy of minutes/b on disk has the right length
    // but other content, so length alone cannot decide; no record names either as placed.
    use({{"minutes/a", bytes, {}}, {"minutes/b", bytes, {}}});
    fs::create_directories(ai() / "minutes");
    testing::write_file_bytes(ai() / "minutes/a", bytes);                            // right
    testing::write_file_bytes(ai() / "minutes/b", test::pattern_bytes(30'000, 10));  // wrong
    EXPECT_EQ(run_to_end().state, DownloadStatus::Complete);
    // The right copy is kept without a request, the wrong one is fetched once.
    EXPECT_EQ(requests_for("minutes/a"), 0u);
    EXPECT_EQ(requests_for("minutes/b"), 1u);
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/b"), bytes);
}

TEST_F(DownloadFixture, PartFileOfFullLengthIsOnlyVerified) {
    const std::string bytes = test::pattern_bytes(30'000, 11);
    use({{"minutes/a", bytes, {}}});
    fs::create_directories(ai() / "minutes");
    // Nothing remains to fetch: asking for a range from byte 30,000 would be past the end, so the
    // run must go straight to the digest check.
    testing::write_file_bytes(ai() / "minutes/a.part", bytes);
    EXPECT_EQ(run_to_end().state, DownloadStatus::Complete);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(DownloadFixture, ChunkedPartFileIsCutBackToWholeChunks) {
    const std::string model = test::pattern_bytes(30'000, 12);
    use({{"minutes/m", model, {10'000, 10'000, 10'000}}});
    fs::create_directories(ai() / "minutes");
    // Of 25,000 bytes, two whole chunks make 20,000; the 5,000 bytes of the third are dropped and
    // that chunk is fetched anew.
    testing::write_file_bytes(ai() / "minutes/m.part", model.substr(0, 25'000));
    // A leftover file of the first chunk, whose content the part file already holds; it must not
    // lead to another request.
    testing::write_file_bytes(ai() / "minutes/m.000", model.substr(0, 10'000));
    EXPECT_EQ(run_to_end().state, DownloadStatus::Complete);
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/m"), model);
    const auto log = server->requests();
    ASSERT_EQ(log.size(), 1u);
    // Chunk files count from 000, so 002 is the third.
    EXPECT_TRUE(log[0].path.ends_with("minutes/m.002"));
}

TEST_F(DownloadFixture, UntrustedCertificateWritesNothing) {
    auto tls = fakes::make_test_certificate(dir.path());
    ASSERT_TRUE(tls.has_value());
    // The server is replaced before use(), so the manifest takes the address of the new one, whose
    // certificate the fetcher does not trust.
    server = std::make_unique<DownloadServer>(served, *tls);
    ASSERT_TRUE(server->ok());
    use({{"minutes/a", "secret", {}}});
    start_ai_parts(manager);
    // A refused certificate is treated like a missing connection: the run waits instead of
    // failing, so the test pauses it to reach an end.
    ASSERT_TRUE(wait_for([&] { return get_ai_parts(*manager).waiting_for_connection; }));
    pause_ai_parts(*manager);
    ASSERT_TRUE(wait_for([&] { return status() == DownloadStatus::Paused; }));
    EXPECT_FALSE(fs::exists(ai() / "minutes/a"));
    // The part file may be absent or empty; either way no content was stored.
    EXPECT_EQ(regular_file_length(ai() / "minutes/a.part").value_or(0), 0u);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(DownloadFixture, RecordingHoldsTheRunAndAPauseEndsTheWait) {
    use({{"minutes/a", "bytes", {}}});
    *recording = true;
    start_ai_parts(manager);
    ASSERT_TRUE(wait_for([&] { return get_ai_parts(*manager).waiting_for_recording; }));
    // A second start during the wait reports the run already under way and does not get round the
    // recording.
    EXPECT_EQ(start_ai_parts(manager).state, DownloadStatus::Downloading);
    pause_ai_parts(*manager);
    ASSERT_TRUE(wait_for([&] { return status() == DownloadStatus::Paused; }));
    // The recording held the run before its first request.
    EXPECT_TRUE(server->requests().empty());
    *recording = false;
    // The pause left the manager usable: once the recording is over, a new start completes.
    EXPECT_EQ(run_to_end().state, DownloadStatus::Complete);
}

// A pause or the owner's stop ends a wait for a recording or for the connection at once, however
// long that wait would otherwise last.
TEST_F(DownloadFixture, PauseOrStopEndsALongWaitAtOnce) {
    enum class Held { Recording, Connection };
    enum class Ask { Pause, Stop };
    struct Case {
        const char* name;
        Held held;
        Ask ask;
    };
    const Case cases[] = {
        {"pause during a recording", Held::Recording, Ask::Pause},
        {"stop during a recording", Held::Recording, Ask::Stop},
        {"pause without a connection", Held::Connection, Ask::Pause},
        {"stop without a connection", Held::Connection, Ask::Stop},
    };
    const int port = server->port();
    server.reset();  // nothing listens on the port now
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        manager =
            PartsFixture::manager(manifest_for({{"minutes/a", "bytes", {}}},
                                               fmt::format("http://127.0.0.1:{}/files", port)),
                                  make_http_fetcher(true));
        // Both waits are set to 30 seconds, well above the ten allowed below, so a wait that
        // merely ran out would fail the test.
        manager->wait_steps.recording_poll = std::chrono::seconds(30);
        manager->connection_wait_ms = 30'000;
        *recording = c.held == Held::Recording;
        start_ai_parts(manager);
        // The request to end the wait is made only once the run is really in it; otherwise the
        // case could pass without testing the wait.
        ASSERT_TRUE(wait_for([&] {
            const PartsState s = get_ai_parts(*manager);
            return c.held == Held::Recording ? s.waiting_for_recording : s.waiting_for_connection;
        }));
        const auto asked = std::chrono::steady_clock::now();
        if (c.ask == Ask::Pause) {
            pause_ai_parts(*manager);
            // A pause only asks the worker to stop, so its effect is polled for; after the stop
            // below the thread is joined and the status can be read at once.
            EXPECT_TRUE(wait_for([&] { return status() == DownloadStatus::Paused; },
                                 std::chrono::seconds(10)));
        } else {
            stop_parts_download(*manager);
            EXPECT_EQ(status(), DownloadStatus::Paused);
        }
        EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
        // After a pause the worker may still be winding down; it is joined before the next case
        // replaces the manager.
        stop_parts_download(*manager);
    }
}

// The owner stops and joins a running download before it lets the manager go, so the
// "ai-parts" thread never holds the last reference (it could not join itself).
TEST_F(DownloadFixture, TheOwnersStopJoinsARunningThreadSoItNeverHoldsTheLastReference) {
    use({{"minutes/a", test::pattern_bytes(2'000'000, 13), {}}});
    DownloadFaults slow;
    // Slow blocks keep the 2,000,000 bytes in transit, so the stop meets a running thread.
    slow.block_delay = std::chrono::milliseconds(5);
    server->set_faults(slow);
    start_ai_parts(manager);
    stop_parts_download(*manager);
    EXPECT_NE(get_ai_parts(*manager).state, DownloadStatus::Downloading);
    // The weak pointer observes without keeping the manager alive: if the worker still held a
    // share after the stop, it would not have expired.
    std::weak_ptr<PartsManager> held = manager;
    manager.reset();
    EXPECT_TRUE(held.expired());
}

TEST_F(DownloadFixture, ServerErrorEndsTheRunWithItsStatus) {
    use({{"minutes/a", "bytes", {}}});
    DownloadFaults busy;
    // The HTTP status has to reach the user's message; the test looks for that fragment alone, not
    // the full wording.
    busy.status = 503;
    server->set_faults(busy);
    const auto state = run_to_end();
    ASSERT_EQ(state.state, DownloadStatus::Failed);
    EXPECT_NE(state.failure->message.find("（HTTP 503）"), std::string::npos);
}

// Nothing outside the data folder is read or written, whatever stands on a part's path.
struct OutsideFixture : DownloadFixture {
    fs::path outside = dir / "outside";
    void SetUp() override {
        DownloadFixture::SetUp();
        fs::create_directories(outside);
        // Exactly 16 bytes, so a part of 16 bytes can be made whose length matches the file behind
        // a link.
        testing::write_file_bytes(outside / "file", "sixteen bytes!!!");
    }
    // Comparing the full listing also catches files that were added, not only a changed one. It
    // expects the content written by SetUp().
    void expect_outside_untouched() {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::recursive_directory_iterator(outside))
            entries.push_back(entry.path());
        EXPECT_EQ(entries, std::vector<fs::path>{outside / "file"});
        EXPECT_EQ(testing::read_file_bytes(outside / "file"), "sixteen bytes!!!");
    }
    // An ASSERT here leaves only this helper, so the calling test goes on. The message is compared
    // up to the detail, which varies with the cause.
    void expect_storage_failure(const PartsState& state) {
        ASSERT_EQ(state.state, DownloadStatus::Failed) << to_json(state).dump();
        EXPECT_EQ(state.failure->kind, DownloadFailureKind::Storage);
        EXPECT_TRUE(state.failure->message.starts_with(
            "AI モデルをこのパソコンへ書き込めませんでした。保存先の空きと権限を確かめて、もう一度試してください（詳細: "))
            << state.failure->message;
    }
};

TEST_F(OutsideFixture, LinkInPlaceOfAFolderIsAStorageFailure) {
    use({{"transcriber/voice/a.bin", test::pattern_bytes(5'000, 21), {}},
         {"transcriber/voice/b.bin", test::pattern_bytes(5'000, 22), {}}});
    fs::create_directories(ai() / "transcriber");
    // The folder both files belong in is a link, so following it would put them outside.
    fs::create_directory_symlink(outside, ai() / "transcriber/voice");
    expect_storage_failure(run_to_end());
    expect_outside_untouched();
    // The link is refused but left as it was, and nothing is requested for either file.
    EXPECT_TRUE(fs::is_symlink(ai() / "transcriber/voice"));
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(OutsideFixture, LinkAtTheAiFolderIsAStorageFailure) {
    use({{"minutes/a", "bytes", {}}});
    // The same rule holds for the top folder itself, not only for folders below it.
    fs::create_directory_symlink(outside, ai());
    expect_storage_failure(run_to_end());
    expect_outside_untouched();
}

TEST_F(OutsideFixture, LinkAtAChunkedFilesPartFileIsNeverWrittenThrough) {
    const std::string model = test::pattern_bytes(30'000, 23);
    use({{"minutes/model.gguf", model, {10'000, 10'000, 10'000}}});
    fs::create_directories(ai() / "minutes");
    // A chunked file is gathered in its part file, so opening this link for writing would alter
    // the outside file. The run must fail instead.
    fs::create_symlink(outside / "file", ai() / "minutes/model.gguf.part");
    expect_storage_failure(run_to_end());
    expect_outside_untouched();
    EXPECT_FALSE(fs::exists(ai() / "minutes/model.gguf"));
}

TEST_F(OutsideFixture, FifoAtAChunkedFilesPartFileFailsWithoutBlocking) {
    use({{"minutes/model.gguf", test::pattern_bytes(30'000, 24), {10'000, 10'000, 10'000}}});
    fs::create_directories(ai() / "minutes");
    // Opening a FIFO normally blocks until its other end is opened, and nobody opens it here. A
    // blocked worker would show as a time-out in the wait below.
    ASSERT_EQ(::mkfifo((ai() / "minutes/model.gguf.part").c_str(), 0644), 0);
    start_ai_parts(manager);
    ASSERT_TRUE(wait_for([&] { return status() != DownloadStatus::Downloading; }));
    expect_storage_failure(get_ai_parts(*manager));
    // For a chunked file the FIFO is refused and left in place, not removed.
    EXPECT_TRUE(fs::is_fifo(ai() / "minutes/model.gguf.part"));
}

TEST_F(OutsideFixture, FifoAtAWholeFilesPartFileIsReplaced) {
    const std::string bytes = test::pattern_bytes(30'000, 25);
    use({{"minutes/a", bytes, {}}});
    fs::create_directories(ai() / "minutes");
    // For a file served whole, unlike a chunked one, the FIFO at the part path gives way and the
    // download completes.
    ASSERT_EQ(::mkfifo((ai() / "minutes/a.part").c_str(), 0644), 0);
    ASSERT_EQ(run_to_end().state, DownloadStatus::Complete);
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/a"), bytes);
}

TEST_F(OutsideFixture, LinksAtAChunkFileAndAtTargetsAreReplacedNotFollowed) {
    const std::string model = test::pattern_bytes(30'000, 26);
    // As long as the outside file but different in content: a length check through the link would
    // take it for the finished part.
    const std::string whole = test::pattern_bytes(16, 27);
    use({{"minutes/m", model, {10'000, 10'000, 10'000}}, {"minutes/w", whole, {}}});
    fs::create_directories(ai() / "minutes");
    // A link at a chunk file, and one at a target that points at a file of the target's length.
    fs::create_symlink(outside / "file", ai() / "minutes/m.001");
    fs::create_symlink(outside / "file", ai() / "minutes/w");
    ASSERT_EQ(run_to_end().state, DownloadStatus::Complete);
    expect_outside_untouched();
    // The link itself was replaced by a regular file; its target was not written.
    EXPECT_FALSE(fs::is_symlink(ai() / "minutes/w"));
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/m"), model);
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/w"), whole);
}

TEST_F(OutsideFixture, RecordsAreReplacedAndNotReadOrWrittenThroughLinks) {
    use({{"minutes/a", "first file", {}}, {"minutes/b", "second file", {}}});
    fs::create_directories(ai() / "minutes");
    // "wrong file" and "first file" are both ten bytes long, so the length does not give the wrong
    // one away.
    testing::write_file_bytes(ai() / "minutes/a", "wrong file");
    // An outside record that names this version: read through the link, it would keep the wrong
    // file as placed.
    testing::write_file_bytes(outside / "file", R"({"version":1})");
    fs::create_symlink(outside / "file", ai() / "parts-version.json");
    fs::create_symlink(outside / "file", ai() / "parts-placed.json");
    ASSERT_EQ(run_to_end().state, DownloadStatus::Complete);
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/a"), "first file");
    // The outside record still reads as written above, while the run's own record is a new regular
    // file in place of the link.
    EXPECT_EQ(testing::read_file_bytes(outside / "file"), R"({"version":1})");
    EXPECT_FALSE(fs::is_symlink(ai() / "parts-version.json"));
    EXPECT_EQ(testing::read_file_bytes(ai() / "parts-version.json"), R"({"version":1})");
    // symlink_status looks at the entry itself, so a remaining link would be seen whatever it
    // points at.
    EXPECT_FALSE(fs::exists(fs::symlink_status(ai() / "parts-placed.json")));
    // No hidden temporary file may remain from replacing the records.
    for (const auto& entry : fs::directory_iterator(ai()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}

// A server that keeps sending the beginning of the file again never gets anywhere.
TEST_F(DownloadFixture, ShortWholeAnswersEndWithTheConnectionFailure) {
    use({{"minutes/a", test::pattern_bytes(20'000, 28), {}}});
    DownloadFaults portal;
    // Ranges are ignored and each answer stops after 1,000 of 20,000 bytes, so every retry
    // delivers the same beginning. Data does arrive, yet the file never grows past its first 1,000
    // bytes.
    portal.ignore_ranges = true;
    portal.cut_after_bytes = 1000;
    server->set_faults(portal);
    const auto state = run_to_end();
    ASSERT_EQ(state.state, DownloadStatus::Failed) << to_json(state).dump();
    EXPECT_EQ(state.failure->kind, DownloadFailureKind::Network);
    EXPECT_EQ(
        state.failure->message,
        "インターネットに接続できませんでした。接続を確かめてから、「ダウンロードの再開」を押してください。ダウンロードした分は残っています。");
    // The first answer moved the file forward; six more did not.
    EXPECT_EQ(server->requests().size(), 7u);
    // The failure keeps what was stored, as the message promises.
    EXPECT_EQ(regular_file_length(ai() / "minutes/a.part"), 1000u);
}

TEST_F(DownloadFixture, AnswersThatStallAfterTheSameDataEndWithTheConnectionFailure) {
    // The read time-out of 300 ms is shorter than the server's stall of 1,500 ms, so the fetcher
    // gives up on each answer first.
    use({{"minutes/a", test::pattern_bytes(20'000, 29), {}}}, 1, std::chrono::milliseconds(300));
    DownloadFaults stall;
    stall.ignore_ranges = true;
    stall.stall_after_bytes = 1000;
    stall.stall_limit = std::chrono::milliseconds(1500);
    server->set_faults(stall);
    const auto state = run_to_end();
    ASSERT_EQ(state.state, DownloadStatus::Failed) << to_json(state).dump();
    EXPECT_EQ(state.failure->kind, DownloadFailureKind::Network);
    // As with answers cut short: one that moved the file forward, then six that did not.
    EXPECT_EQ(server->requests().size(), 7u);
}

TEST_F(DownloadFixture, PauseDuringAStalledAnswerTakesEffectAtOnce) {
    // The stalled answer would last until the read time-out.
    use({{"minutes/a", test::pattern_bytes(20'000, 30), {}}}, 1, std::chrono::seconds(60));
    DownloadFaults stall;
    stall.stall_after_bytes = 1000;
    server->set_faults(stall);
    start_ai_parts(manager);
    // The server stalls at 1,000 bytes, so reaching that count means the data before the stall has
    // arrived.
    ASSERT_TRUE(wait_for([&] { return manager->done_bytes.load() >= 1000; }));
    // Gives the fetcher time to settle into the blocked read that the pause must interrupt.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto asked = std::chrono::steady_clock::now();
    pause_ai_parts(*manager);
    ASSERT_TRUE(wait_for([&] { return status() == DownloadStatus::Paused; }));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
    // Lets the server's own side of the stalled answer end.
    server->release_stall();
}

TEST_F(DownloadFixture, ServerThatKeepsSendingMoreKeepsGoing) {
    const std::string bytes = test::pattern_bytes(8'000, 31);
    use({{"minutes/a", bytes, {}}}, 1, std::chrono::milliseconds(300));
    DownloadFaults stall;
    stall.stall_after_bytes = 1000;  // every ranged answer brings 1,000 bytes more, then stalls
    stall.stall_limit = std::chrono::milliseconds(1500);
    server->set_faults(stall);
    ASSERT_EQ(run_to_end().state, DownloadStatus::Complete);
    // 8,000 bytes at 1,000 an answer take eight requests. That is more than the six fruitless ones
    // that end a run, so each step forward must clear the count.
    EXPECT_EQ(server->requests().size(), 8u);
    EXPECT_EQ(testing::read_file_bytes(ai() / "minutes/a"), bytes);
}

// A manager whose last hold is its own worker's cannot join that thread in its destructor: it
// stops the program with the reason instead of destroying a joinable thread without a word.
TEST(PartsManagerDeathTest, ItsLastHoldGoingOnItsOwnWorkerStopsTheProgram) {
    // This style runs the test's binary anew for the child process, which suits a test that starts
    // threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto manager = std::make_shared<PartsManager>();
            PartsManager& m = *manager;
            std::promise<void> handed;
            std::thread worker([held = std::move(manager), ready = handed.get_future()]() mutable {
                // The worker must not let go before its own handle is stored in the manager; only
                // then does the destructor run on the thread it would have to join.
                ready.wait();
                held.reset();
            });
            {
                std::scoped_lock lock(m.worker_mutex);
                m.worker = std::move(worker);
            }
            handed.set_value();
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        "自分のダウンロードのスレッドの上で片付けられました");
}

}  // namespace
}  // namespace sorvenda::ai_parts
