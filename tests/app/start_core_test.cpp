/*
 * Checks what start_core does with the data folder it finds: it takes the folder's lock, opens the
 * database, and puts right what an earlier run left half done. Most tests follow one path:
 * open_previous_run gives a store in which meetings are put into an interrupted state, files are
 * laid beside it, the store is closed by its scope, and then the core is started and the rows,
 * files and log are compared. Other tests make the start fail and check that the message names the
 * cause and that nothing was changed. The store must be closed and any lock released before the
 * next start, since the folder admits one holder at a time.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "app/start_core.h"
#include "core_fixture.h"
#include "recording_files/recording_files.h"
#include "small_disk.h"
#include "store/meetings.h"
#include "store/stage_caches.h"
#include "store/status_transitions.h"
#include "testing/limits.h"

namespace sorvenda::app {
namespace {

namespace fs = std::filesystem;
using recording_files::Voice;
using sorvenda::testing::read_file_bytes;
using sorvenda::testing::write_file_bytes;
using store::MeetingStatus;

// Writes a number as eight bytes, lowest first, whatever the machine's own byte order. Two of
// these make one timing record of 16 bytes: a time and then a sample position.
std::string le64(std::uint64_t v) {
    std::string out(8, '\0');
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// Reads four bytes, lowest first, by going from the last one down: 00 7D 00 00 gives 32,000.
// Access through at() throws on a file that is too short, so a missing header fails the test
// instead of reading past the end.
std::uint32_t le32_at(const std::string& bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

// A WAV file as a crash leaves it: the header of an empty recording, then the samples.
void write_crashed_wav(const fs::path& path, std::uint64_t samples) {
    // The size fields in this header say zero whatever follows it, so a repair has to work out the
    // true count from the file's length.
    const auto header = recording_files::wav_header(0);
    std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
    // A sample takes two bytes, so 16,000 samples add 32,000 bytes after the header.
    bytes.append(samples * 2, '\x01');
    write_file_bytes(path, bytes);
}

// Adds shortcuts for reading a meeting back after the start and for bringing one into the state a
// stopped program leaves it in.
class StartCoreTest : public testing::CoreTest {
  protected:
    // A missing or unreadable meeting is recorded as a failure, and a status is still returned so
    // that the caller has nothing to dereference.
    MeetingStatus status_of(const CoreState& core, std::int64_t id) {
        auto meeting = store::read_meeting(core.store, id);
        EXPECT_TRUE(meeting && *meeting);
        return meeting && *meeting ? (*meeting)->status : MeetingStatus::Recording;
    }
    // Answers -1 for a missing or unreadable meeting. No real recording has that length, so the
    // caller's comparison fails without a check here.
    std::int64_t duration_of(const CoreState& core, std::int64_t id) {
        auto meeting = store::read_meeting(core.store, id);
        return meeting && *meeting ? (*meeting)->duration_seconds : -1;
    }
    // Inserts the row that a live recording has, without files; a test that needs files writes
    // them itself.
    std::int64_t recording_meeting(const store::MeetingStore& db) {
        auto id = store::insert_recording_meeting(db, "会議", 1'700'000'000);
        EXPECT_TRUE(id);
        return id.value_or(0);
    }
    // The row passes through the same steps as in the program: recording, then recorded with 60
    // seconds, then processing. mark_processing is given the status the row is expected to have,
    // and answers true when it made the move.
    std::int64_t processing_meeting(const store::MeetingStore& db) {
        const auto id = recording_meeting(db);
        EXPECT_TRUE(store::mark_recorded(db, id, 60));
        EXPECT_EQ(store::mark_processing(db, id, MeetingStatus::Recorded), true);
        return id;
    }
};

TEST_F(StartCoreTest, FirstStartCreatesTheDataFolderAndTheDatabaseWithEmptySlots) {
    // The folder must not exist yet, or the checks below would not show that the start made it.
    ASSERT_FALSE(fs::exists(data_dir()));
    auto core = start();
    EXPECT_TRUE(fs::is_regular_file(data_dir() / "sorvenda.sqlite3"));
    // Reached through the folder's held descriptor.
    EXPECT_TRUE(fs::equivalent(core->data_dir, data_dir()));
    // The slots come in two kinds, an optional without a value and a null pointer, and both have
    // to be empty before any work begins.
    EXPECT_FALSE(core->processing->lock()->has_value());
    EXPECT_FALSE(core->rebuild_failure->lock()->has_value());
    EXPECT_EQ(*core->recording->lock(), nullptr);
    EXPECT_EQ(*core->stopped_notice->lock(), nullptr);
    EXPECT_FALSE(core->picked_audio_file->lock()->has_value());
    EXPECT_EQ(*core->meeting_prompt->lock(), nullptr);
    EXPECT_EQ(core->finished_recordings.load(), 0u);
    // Compares the pointers, so the core must hold the very clock that was passed in; tests that
    // move the time rely on that.
    EXPECT_EQ(core->ports.clock, clock_);
    EXPECT_FALSE(fs::exists(data_dir() / "meetings"));  // nothing to repair, nothing made
}

TEST_F(StartCoreTest, ADataFolderBelowAFileSaysWhichFileIsInTheWay) {
    write_file_bytes(dir_ / "file", "x");
    const std::string in_the_way =
        "「" + (dir_ / "file").string() +
        "」がフォルダではなくファイルなので、その中にフォルダを作れません。そのファイルを別の場所"
        "に移すか、環境変数 SORVENDA_DATA_DIR で別のフォルダをデータフォルダに選んでから、もう一"
        "度起動してください。";
    // A path that runs through a regular file cannot be created and fails with error 20. The core
    // and the folder lock open with different sentences but end with the same advice, so both are
    // checked against one text.
    auto core = start_core(dir_ / "file" / "data", test_ports());
    ASSERT_FALSE(core);
    EXPECT_EQ(core.error().kind(), store::StoreError::Kind::Folder);
    EXPECT_EQ(core.error().message(),
              "会議の保存先のフォルダを作れません: Not a directory (os error 20)。" + in_the_way);
    // What the program's start says before the core: which folder.
    auto lock = lock_data_folder(dir_ / "file" / "data");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), "データフォルダ「" + (dir_ / "file" / "data").string() +
                                "」を作れません: Not a directory (os error 20)。" + in_the_way);
    // The file in the way keeps its content after both attempts.
    EXPECT_EQ(read_file_bytes(dir_ / "file"), "x");
}

// A start where nothing can be written: a disk mounted read-only, or one that is full. The text
// names the file, the cause and what to do, and the start touches nothing.
TEST_F(StartCoreTest, AReadOnlyOrFullDiskSaysWhichFileWhyAndWhatToDo) {
    const fs::path disk_folder = dir_ / "disk";
    const std::string read_only_advice =
        "は、読み込み専用のディスク（または読み込み専用でつないだ場所）にあるので、書き込めませ"
        "ん。読み書きできるようにつなぎ直すか、環境変数 SORVENDA_DATA_DIR で書き込めるフォルダを"
        "データフォルダに選んでから、もう一度起動してください。";
    // The four disks fail at different steps. ReadOnlyEmpty has a data folder but no database,
    // ReadOnlyKept has a database with a meeting in it, and ReadOnlyNoFolder cannot even get its
    // data folder. FullFirstStart has the folder but no room left for the database's first bytes.
    enum class Disk { ReadOnlyEmpty, ReadOnlyKept, ReadOnlyNoFolder, FullFirstStart };
    struct Case {
        Disk disk;
        std::string says;
    };
    const fs::path data = disk_folder / "data";
    // Called only once the data folder exists, because canonical throws on a missing path. The
    // case without a folder has no {file} in its text and so does not need it.
    const auto file = [&] { return (fs::canonical(data) / store::kDatabaseFileName).string(); };
    const std::vector<Case> cases = {
        {Disk::ReadOnlyEmpty,
         "会議の保存先を扱えません: unable to open database file。会議の保存先"
         "のファイル「{file}」" +
             read_only_advice},
        {Disk::ReadOnlyKept,
         "会議の保存先を扱えません: unable to open database file。会議の保存先"
         "のファイル「{file}」" +
             read_only_advice},
        {Disk::ReadOnlyNoFolder,
         "会議の保存先のフォルダを作れません: Read-only file system (os error 30)。その場所" +
             read_only_advice},
        {Disk::FullFirstStart,
         "会議の保存先を扱えません: database or disk is full。会議の保存先のファイル「{file}」の"
         "あるディスクに空きがないので、書き込めません。要らないファイルを消して空きを作ってから"
         "、もう一度起動してください。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.disk));
        // Mounted anew for each case and unmounted when the loop body ends, so no case sees what
        // an earlier one left. The core and the lock are declared later and are therefore
        // destroyed before the unmount.
        const testing::SmallDisk disk(disk_folder, "8m");
        if (!disk.mounted())
            GTEST_SKIP() << "a small file system cannot be mounted (" << disk.refusal()
                         << "); a read-only or full disk cannot be made without it (file modes "
                            "do not hold for root)";
        // The folder has to be made while the disk can still be written, before it is filled or
        // turned read-only.
        if (c.disk != Disk::ReadOnlyNoFolder)
            fs::create_directories(data);
        if (c.disk == Disk::ReadOnlyKept) {
            auto db = store::open_store(data / store::kDatabaseFileName);
            ASSERT_TRUE(db);
            // The store is moved into a temporary that ends with this statement. The database must
            // be closed by then, since Linux refuses to make a file system read-only while a file
            // on it is open for writing.
            ASSERT_TRUE(store::insert_recording_meeting(store::MeetingStore(std::move(*db)), "会議",
                                                        1'700'000'000));
        }
        if (c.disk == Disk::FullFirstStart)
            disk.fill();
        else
            ASSERT_TRUE(disk.remount_read_only()) << std::strerror(errno);
        // Listed after the disk is prepared, so any difference in the second list was made by the
        // start.
        std::vector<std::string> before;
        for (const auto& entry : fs::recursive_directory_iterator(disk_folder))
            before.push_back(entry.path().string());

        auto core = start_core(data, test_ports());
        ASSERT_FALSE(core);
        std::string says = c.says;
        // The six characters of {file} give way to the resolved path, which is known only now that
        // the folder exists.
        if (auto at = says.find("{file}"); at != std::string::npos)
            says.replace(at, 6, file());
        EXPECT_EQ(core.error().message(), says);
        // With no data folder, the lock that the program takes before starting the core meets the
        // same error, and its sentence names the folder itself.
        if (c.disk == Disk::ReadOnlyNoFolder) {
            auto lock = lock_data_folder(data);
            ASSERT_FALSE(lock);
            EXPECT_EQ(lock.error(), "データフォルダ「" + data.string() +
                                        "」を作れません: Read-only file system (os error 30)。そ"
                                        "の場所" +
                                        read_only_advice);
        }
        std::vector<std::string> after;
        for (const auto& entry : fs::recursive_directory_iterator(disk_folder))
            after.push_back(entry.path().string());
        if (c.disk == Disk::FullFirstStart) {
            // What SQLite made of the file it could not fill, and nothing else; with room again
            // the start goes on.
            EXPECT_EQ(after.size(), before.size() + 1);
            // Deleting the filler frees the disk, and the next start has to cope with the database
            // file that the failed attempt left behind.
            disk.make_room();
            EXPECT_TRUE(start_core(data, test_ports()));
        } else {
            EXPECT_EQ(after, before);
        }
    }
}

// What a running program is busy with: a job's work folder and a live recording's files.
TEST_F(StartCoreTest, AStartOnADataFolderThatAnotherProgramHoldsTouchesNothing) {
    std::int64_t processing = 0;
    std::int64_t recording = 0;
    {
        // The inner scope closes the previous run's store, so the folder is free when the lock is
        // taken below.
        auto db = open_previous_run();
        processing = processing_meeting(db);
        recording = recording_meeting(db);
    }
    fs::create_directories(folder(processing) / "work");
    write_file_bytes(folder(processing) / "work" / "own_voice.clean.wav", "in use");
    fs::create_directories(folder(recording));
    // Both recording files are left in a state that a repair would change: a header that says zero
    // over 16,000 samples, and a timing file too short for one record. If they stay the same, the
    // repair did not run.
    write_crashed_wav(recording_files::voice_wav_path(folder(recording), Voice::Own), 16'000);
    write_file_bytes(recording_files::timing_file_path(folder(recording), Voice::Own), "torn");
    const std::string database = read_file_bytes(data_dir() / store::kDatabaseFileName);

    // One process plays both programs here, so the lock has to refuse a second holder even inside
    // the process that already has it.
    auto first = lock_data_folder(data_dir());
    ASSERT_TRUE(first) << first.error();
    auto second = start_core(data_dir(), test_ports());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(),
              "会議の保存先のフォルダを作れません: " + std::string(kDataFolderInUse));
    EXPECT_EQ(read_file_bytes(folder(processing) / "work" / "own_voice.clean.wav"), "in use");
    // The data size at byte 40 is still 0; a repair would have written 32,000 there.
    EXPECT_EQ(
        le32_at(read_file_bytes(recording_files::voice_wav_path(folder(recording), Voice::Own)),
                40),
        0u);
    EXPECT_EQ(read_file_bytes(recording_files::timing_file_path(folder(recording), Voice::Own)),
              "torn");
    EXPECT_EQ(read_file_bytes(data_dir() / store::kDatabaseFileName), database);
    // The refused start must not have released the lock that the first holder still has.
    EXPECT_FALSE(lock_data_folder(data_dir()));

    // Once the first program ends, the folder is free, and a core holds it for its own life.
    first->reset();
    // With the folder free, the same start does its repairs: the processing meeting becomes
    // Failed, which it was not while the lock was held.
    auto core = start();
    EXPECT_EQ(status_of(*core, processing), MeetingStatus::Failed);
    const int flags = ::fcntl(core->data_folder_lock.get(), F_GETFD);
    EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC) != 0);  // no child inherits it
    auto while_running = lock_data_folder(data_dir());
    ASSERT_FALSE(while_running);
    EXPECT_EQ(while_running.error(), kDataFolderInUse);
    // Destroying the core gives the folder back, so the next lock succeeds at once.
    core.reset();
    EXPECT_TRUE(lock_data_folder(data_dir()));
}

// The lock is the folder's own: a file removed from the folder or put into it frees nothing.
TEST_F(StartCoreTest, TheDataFolderStaysHeldWhateverIsDoneToTheFilesInIt) {
    auto core = start();
    // Tries both ways in, the bare lock and a whole start, because each words the refusal
    // differently. The lambda returns nothing, as the ASSERT macros inside it require.
    const auto refused = [&] {
        auto second = lock_data_folder(data_dir());
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error(), kDataFolderInUse);
        auto started = start_core(data_dir(), test_ports());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message(),
                  "会議の保存先のフォルダを作れません: " + std::string(kDataFolderInUse));
    };
    const fs::path lock_file = data_dir() / "sorvenda.lock";
    fs::remove(lock_file);  // as someone tidying the folder would
    refused();
    write_file_bytes(lock_file, "");  // a new one in its place, as a restore would
    refused();
    // After all that was done to the files, the folder is still released with the core and can be
    // held again.
    core.reset();
    EXPECT_TRUE(lock_data_folder(data_dir()));
}

// SQLite opens these by name by itself: a FIFO there would hold the start for ever, a link would
// be followed or written through (a backup made with hard links leaves the database one). Each
// refuses the start with a sentence naming the file and what to do, and stays as it is.
TEST_F(StartCoreTest, AStoreFileThatIsALinkOrNoFileRefusesTheStartNamingItAndStays) {
    // The target for links at the names beside the database. Its content is compared after each
    // case to show that nothing was written through the link.
    const fs::path outside = dir_ / "outside";
    write_file_bytes(outside, "not ours");
    // The returned store is dropped at once. The call is made for the database file it leaves on
    // disk, which the cases below link, move aside and put back.
    open_previous_run();
    const fs::path database = data_dir() / store::kDatabaseFileName;
    const fs::path aside = dir_ / "aside.sqlite3";
    const std::string before = read_file_bytes(database);
    enum class Put { HardLink, SymbolicLink, Fifo, Folder };
    struct Case {
        Put put;
        std::string_view says;
    };
    // These texts begin right after the file's name in the message, and are joined with the name
    // and the link's target further down.
    const std::vector<Case> cases = {
        {Put::HardLink, "は、ほかの名前でも開けるハードリンクになっているので、使えません"},
        {Put::SymbolicLink, "を指すシンボリックリンクになっているので、使えません"},
        {Put::Fifo, "が、ふつうのファイルではない（名前付きパイプやデバイスなど）ので、使えません"},
        {Put::Folder, "の場所にフォルダがあるので、使えません"},
    };
    // Four names with four kinds of entry make sixteen starts. The empty suffix is the database
    // itself; the others are the files SQLite keeps beside it.
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        for (const Case& c : cases) {
            const std::string name = std::string(store::kDatabaseFileName) + suffix;
            SCOPED_TRACE(name + " " + std::string(c.says));
            const fs::path entry = data_dir() / name;
            const bool own = *suffix == '\0';
            // The database itself: a hard link is a second name of it, the rest take its place.
            if (own && c.put == Put::HardLink)
                fs::create_hard_link(database, aside);
            else if (own)
                fs::rename(database, aside);
            // A hard link to the database was already made above, with the real file still in
            // place, so in that case no branch here applies. A symbolic link at the database's
            // name points to the database that was moved aside, so following it would open real
            // meetings.
            if (c.put == Put::HardLink && !own)
                fs::create_hard_link(outside, entry);
            else if (c.put == Put::SymbolicLink)
                fs::create_symlink(own ? aside : outside, entry);
            else if (c.put == Put::Fifo)
                ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
            else if (c.put == Put::Folder)
                fs::create_directory(entry);
            // symlink_status looks at the entry itself; status would follow a link and report the
            // kind of its target.
            const auto kept = fs::symlink_status(entry).type();
            // The start runs on another thread so that a blocked open shows up as a timeout
            // instead of stopping the whole test run.
            auto started = std::async(std::launch::async,
                                      [&] { return start_core(data_dir(), test_ports()); });
            if (started.wait_for(sorvenda::testing::limits::scaled(std::chrono::seconds(20))) !=
                std::future_status::ready) {
                // Lets a blocked open go, and takes the FIFO away before SQLite opens it again,
                // so that the test ends with its failure.
                const int writer = ::open(entry.c_str(), O_RDWR | O_NONBLOCK);
                fs::remove(entry);
                ::close(writer);
                FAIL() << "the start waits on " << name;
            }
            auto core = started.get();
            ASSERT_FALSE(core);
            // Only the folder is resolved and the name is added afterwards. Resolving the full
            // path would follow the link under test and name its target instead.
            const std::string shown = (fs::canonical(data_dir()) / name).string();
            // A link names where it points.
            const std::string points = c.put == Put::SymbolicLink
                                           ? "は、「" + (own ? aside : outside).string() + "」"
                                           : "";
            // rfind from position 0 tests for a prefix: the file, the link's target if there is
            // one, and the reason have to open the message. The advice that follows is compared in
            // full by the tests for hard and symbolic links.
            EXPECT_EQ(
                core.error().message().rfind(
                    "会議の保存先のファイル「" + shown + "」" + points + std::string(c.says), 0),
                0u)
                << core.error().message();
            EXPECT_EQ(fs::symlink_status(entry).type(), kept);
            EXPECT_EQ(read_file_bytes(outside), "not ours");
            // Puts the folder back for the next case. With a hard-linked database the entry is the
            // real file, so only its second name is removed; otherwise the entry goes first and a
            // database moved aside returns to its name.
            if (own && c.put == Put::HardLink) {
                fs::remove(aside);
            } else {
                fs::remove(entry);
                if (own)
                    fs::rename(aside, database);
            }
            // The same bytes after each case show that the refused start wrote nothing, and that
            // the next case begins from the same database.
            EXPECT_EQ(read_file_bytes(database), before);
        }
    }
    // A regular file there is SQLite's own business: the start goes on.
    write_file_bytes(data_dir() / (std::string(store::kDatabaseFileName) + "-journal"), "");
    EXPECT_TRUE(start_core(data_dir(), test_ports()));
}

// The command quoted 「…」 in `text` after `lead`: what the user is told to run.
std::string quoted_command(const std::string& text, std::string_view lead) {
    // The search includes the opening quote, so the lead is matched only at the start of a
    // quotation and not inside a file name. A text without such a command gives an empty string.
    const auto at = text.find(std::string("「") + std::string(lead));
    if (at == std::string::npos)
        return {};
    const auto begin = at + std::string("「").size();
    // The command runs from after the opening quote to the next closing one: with the lead "mv ",
    // a text holding 「mv a b」 gives "mv a b". The quotes take several bytes in UTF-8, which is why
    // their size is asked for and not written as 1.
    return text.substr(begin, text.find("」", begin) - begin);
}

// Runs `command` in a shell, answering what it wrote; "exit N" when it failed.
std::string shell_output(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    std::string out;
    char buffer[512];
    // fread answers 0 at the end of the output, which ends the loop; a shorter last piece is still
    // added by its true length.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    // pclose answers a wait status, not the bare exit code, so on Linux a command that exits with
    // 1 shows as "exit 256". Zero means success in both.
    const int status = ::pclose(pipe);
    return status == 0 ? out : out + "exit " + std::to_string(status);
}

// What a backup made with hard links is told: the whole sentence, with what to do, and the
// commands it gives do what it says.
TEST_F(StartCoreTest, AHardLinkedDatabaseSaysWhichFileHowToFindItsOtherNameAndWhatToDo) {
    // The data folder on a file system of its own, so that the search walks only that.
    const testing::SmallDisk disk(data_dir(), "8m");
    if (!disk.mounted())
        GTEST_SKIP() << "a small file system cannot be mounted (" << disk.refusal()
                     << "): the search the text gives would walk the whole disk";
    {
        // The scope closes the store before the file is linked, so the bytes read below are those
        // of a database at rest. The title is looked for again after the copy.
        auto db = open_previous_run();
        ASSERT_TRUE(store::insert_recording_meeting(db, "残す会議", 1'700'000'000));
    }
    // A name with a space and a quote, as a user's folders have.
    const fs::path backup = data_dir() / "it's a backup";
    fs::create_directories(backup);
    fs::create_hard_link(data_dir() / store::kDatabaseFileName, backup / "copy.sqlite3");
    const std::string before = read_file_bytes(backup / "copy.sqlite3");
    // The second name alone is enough to refuse the start; the database is otherwise sound.
    auto core = start_core(data_dir(), test_ports());
    ASSERT_FALSE(core);
    const std::string file = (fs::canonical(data_dir()) / store::kDatabaseFileName).string();
    const std::string text = core.error().message();
    // The two commands are cut out of the message and put back into the expected text, so the
    // comparison covers the sentences around them. What the commands do is shown by running them.
    const std::string find = quoted_command(text, "find ");
    const std::string copy = quoted_command(text, "cp ");
    EXPECT_EQ(text, "会議の保存先のファイル「" + file +
                        "」は、ほかの名前でも開けるハードリンクになっているので、使えません（バック"
                        "アップの道具が作ることがあります）。このまま書き込むと、ほかの名前のファ"
                        "イルまで書き換わってしまいます。ほかの名前は「" +
                        find +
                        "」で探せます。このファイルをコピーして、そのコピーと置き換える（「" +
                        copy + "」）か、ほかの名前のほうを消してから、もう一度お試しください。");
    // The search names both names of the file, and nothing else.
    const std::string found = shell_output(find + " 2>/dev/null");
    EXPECT_NE(found.find(file + "\n"), std::string::npos) << find << "\n" << found;
    EXPECT_NE(found.find(fs::canonical(backup / "copy.sqlite3").string() + "\n"), std::string::npos)
        << find << "\n"
        << found;
    // Two lines mean two names. Error output was dropped above, so folders that the search may not
    // enter do not count.
    EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 2) << found;
    // The copy leaves the database a file of its own, with its meetings, and the backup as it was.
    EXPECT_EQ(shell_output(copy), "") << copy;
    // With its link broken by the copy the database is accepted, and the meeting saved before is
    // still the only one.
    auto started = start_core(data_dir(), test_ports());
    ASSERT_TRUE(started) << started.error().message();
    auto meetings = store::read_meetings((*started)->store);
    ASSERT_TRUE(meetings && meetings->size() == 1u);
    EXPECT_EQ(meetings->front().title, "残す会議");
    // One remaining name shows that the two files have parted, and the equal bytes show that the
    // backup was not rewritten.
    EXPECT_EQ(fs::hard_link_count(backup / "copy.sqlite3"), 1u);
    EXPECT_EQ(read_file_bytes(backup / "copy.sqlite3"), before);
}

// A database that is a link to the file elsewhere: the user is told where the meetings are, and
// the command given puts them back in the folder; a link to nothing says so.
TEST_F(StartCoreTest, ASymbolicLinkedDatabaseSaysWhereTheMeetingsAreAndHowToKeepThem) {
    {
        // The store has to be closed before its file is moved and linked, and the saved title
        // shows later whether the right database came back.
        auto db = open_previous_run();
        ASSERT_TRUE(store::insert_recording_meeting(db, "残す会議", 1'700'000'000));
    }
    const fs::path database = data_dir() / store::kDatabaseFileName;
    const fs::path moved = dir_ / "elsewhere" / "sorvenda.sqlite3";
    fs::create_directories(moved.parent_path());
    fs::rename(database, moved);
    // The link's text is relative to the folder it lies in, while the message is expected to give
    // the full path, which the user can use from anywhere.
    fs::create_symlink("../elsewhere/sorvenda.sqlite3", database);
    const std::string file = (fs::canonical(data_dir()) / store::kDatabaseFileName).string();
    const std::string target = (dir_ / "elsewhere" / "sorvenda.sqlite3").string();

    auto core = start_core(data_dir(), test_ports());
    ASSERT_FALSE(core);
    const std::string text = core.error().message();
    // Taken from the message and run below, so the advice is tested as the user would follow it.
    const std::string move = quoted_command(text, "mv ");
    EXPECT_EQ(text, "会議の保存先のファイル「" + file + "」は、「" + target +
                        "」を指すシンボリックリンクになっているので、使えません。今までの会議は、"
                        "リンクの先の「" +
                        target +
                        "」に入っています。リンクを消すだけでは、会議が一つもない新しい保存先で始"
                        "まってしまいます。会議を残すには、リンクの先のファイルをこの場所へ移して"
                        "（「" +
                        move + "」でリンクと置き換わります）から、もう一度お試しください。");
    // No output and no "exit" text means that the move succeeded without asking about the link it
    // replaces.
    EXPECT_EQ(shell_output(move), "") << move;
    EXPECT_FALSE(fs::is_symlink(database));
    {
        // The scope ends this core, which releases the folder and closes the database before the
        // file is moved away below.
        auto started = start_core(data_dir(), test_ports());
        ASSERT_TRUE(started) << started.error().message();
        auto meetings = store::read_meetings((*started)->store);
        ASSERT_TRUE(meetings && meetings->size() == 1u);
        EXPECT_EQ(meetings->front().title, "残す会議");
    }

    // A link whose target is gone: nothing is there to keep, and the user is told so.
    fs::rename(database, dir_ / "aside.sqlite3");
    // With the database moved aside first, the link points to a file that never existed. The start
    // must not answer by making a new database at that target.
    fs::create_symlink(dir_ / "gone.sqlite3", database);
    core = start_core(data_dir(), test_ports());
    ASSERT_FALSE(core);
    const std::string gone = (dir_ / "gone.sqlite3").string();
    EXPECT_EQ(core.error().message(),
              "会議の保存先のファイル「" + file + "」は、「" + gone +
                  "」を指すシンボリックリンクになっているので、使えません。リンクの先の「" + gone +
                  "」には、何もありません。会議の入ったファイルを「" + gone +
                  "」に戻してから、もう一度お試しください。リンクを消すと、会議が一つもない新し"
                  "い保存先で始まります。");
}

// Special files where a recording's files go: the start answers and opens none of them for
// blocking (a FIFO would hold the repair for ever).
TEST_F(StartCoreTest, AFifoInARecordingsFolderNeitherHangsTheStartNorIsWrittenThrough) {
    std::int64_t id = 0;
    {
        auto db = open_previous_run();
        id = recording_meeting(db);
    }
    fs::create_directories(folder(id));
    // This voice is an ordinary file that can be repaired; the FIFOs stand for its timing file and
    // for the other voice, so the start meets one at two different steps.
    write_crashed_wav(recording_files::voice_wav_path(folder(id), Voice::Own), 16'000);
    const auto fifo = recording_files::timing_file_path(folder(id), Voice::Own);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto remote_fifo = recording_files::voice_wav_path(folder(id), Voice::Remote);
    ASSERT_EQ(::mkfifo(remote_fifo.c_str(), 0600), 0);

    // The capture keeps the repair's log lines out of the test output and begins and ends on the
    // thread that starts the core. Its text is not compared here.
    auto started = std::async(std::launch::async, [&] {
        ::testing::internal::CaptureStderr();
        auto core = start();
        ::testing::internal::GetCapturedStderr();
        return core;
    });
    // On a timeout both FIFOs get another end, for a blocked reader or writer alike. Without that,
    // the future's destructor would wait for the thread and the failure would never be reported.
    if (started.wait_for(sorvenda::testing::limits::scaled(std::chrono::seconds(20))) !=
        std::future_status::ready) {
        // Lets a blocked open go so that the test ends with its failure.
        for (const auto& path : {fifo, remote_fifo})
            ::close(::open(path.c_str(), O_RDWR | O_NONBLOCK));
        FAIL() << "the start waits on a FIFO";
    }
    auto core = started.get();
    // The FIFOs do not keep the meeting in its running state: it still becomes Recorded, and both
    // FIFOs remain where they were.
    EXPECT_EQ(status_of(*core, id), MeetingStatus::Recorded);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_fifo(remote_fifo));
}

TEST_F(StartCoreTest, AProcessingMeetingWhoseFolderIsALinkKeepsTheTargetsWorkFolder) {
    std::int64_t id = 0;
    {
        auto db = open_previous_run();
        id = processing_meeting(db);
    }
    const fs::path elsewhere = dir_ / "elsewhere";
    // The target has a folder named "work", just like the one removed from a meeting that was
    // being processed. If the removal went through the link, the file inside would be lost.
    fs::create_directories(elsewhere / "work");
    write_file_bytes(elsewhere / "work" / "keep", "not ours");
    fs::create_directories(folder(id).parent_path());
    fs::create_directory_symlink(elsewhere, folder(id));
    auto core = start();
    // The row moves to Failed even though the meeting's folder is a link; the link itself is not
    // removed either.
    EXPECT_EQ(status_of(*core, id), MeetingStatus::Failed);
    EXPECT_EQ(read_file_bytes(elsewhere / "work" / "keep"), "not ours");
    EXPECT_TRUE(fs::is_symlink(folder(id)));
}

TEST_F(StartCoreTest, RecordingsLeftRunningGetRepairedFilesAndTheirTrueDuration) {
    // The longer voice is rounded to the nearest second: 24,000 samples are 1.5 seconds and give
    // 2, 7,999 give 0, 8,000 give 1 from either voice, and 23,999 give 1.
    const struct {
        std::uint64_t own, remote;
        std::int64_t seconds;
    } cases[] = {{24'000, 16'000, 2}, {7'999, 0, 0}, {8'000, 0, 1}, {0, 8'000, 1}, {23'999, 1, 1}};
    std::vector<std::int64_t> ids;
    {
        auto db = open_previous_run();
        for (const auto& c : cases) {
            const auto id = recording_meeting(db);
            ids.push_back(id);
            fs::create_directories(folder(id));
            write_crashed_wav(recording_files::voice_wav_path(folder(id), Voice::Own), c.own);
            write_crashed_wav(recording_files::voice_wav_path(folder(id), Voice::Remote), c.remote);
            // One record inside the file, one past its end, and a torn last record.
            write_file_bytes(recording_files::timing_file_path(folder(id), Voice::Own),
                             le64(10) + le64(c.own / 2) + le64(20) + le64(c.own + 100) + "torn");
        }
    }
    // One start repairs all five meetings, so a repair that stopped after the first row would fail
    // the later ones.
    auto core = start();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(status_of(*core, ids[i]), MeetingStatus::Recorded);
        EXPECT_EQ(duration_of(*core, ids[i]), cases[i].seconds);
        const auto own =
            read_file_bytes(recording_files::voice_wav_path(folder(ids[i]), Voice::Own));
        // The data size at byte 40 is two bytes a sample, and the size at byte 4 is 36 more, for
        // the 44-byte header less its first eight bytes. For 24,000 samples they are 48,000 and
        // 48,036.
        EXPECT_EQ(le32_at(own, 40), cases[i].own * 2);
        EXPECT_EQ(le32_at(own, 4), cases[i].own * 2 + 36);
        const auto remote =
            read_file_bytes(recording_files::voice_wav_path(folder(ids[i]), Voice::Remote));
        EXPECT_EQ(le32_at(remote, 40), cases[i].remote * 2);
        // One record of 16 bytes is left: the position past the end and the four torn bytes are
        // cut off. In the row without own samples the position is 0, equal to the length, and the
        // record is kept.
        EXPECT_EQ(read_file_bytes(recording_files::timing_file_path(folder(ids[i]), Voice::Own)),
                  le64(10) + le64(cases[i].own / 2));
    }
}

TEST_F(StartCoreTest, ARecordingWhoseFolderWasDeletedGetsEmptyValidFilesBack) {
    std::int64_t id = 0;
    {
        auto db = open_previous_run();
        id = recording_meeting(db);
    }
    // The meeting's row is there but no folder was made for it, so the start has to make the
    // folder as well as the files for both voices.
    auto core = start();
    EXPECT_EQ(status_of(*core, id), MeetingStatus::Recorded);
    EXPECT_EQ(duration_of(*core, id), 0);
    for (Voice voice : {Voice::Own, Voice::Remote}) {
        const auto wav = read_file_bytes(recording_files::voice_wav_path(folder(id), voice));
        const auto header = recording_files::wav_header(0);
        // A bare header is a valid recording of no samples, and the empty timing file matches it;
        // later steps can open both without a special case.
        EXPECT_EQ(wav, std::string(reinterpret_cast<const char*>(header.data()), header.size()));
        EXPECT_EQ(read_file_bytes(recording_files::timing_file_path(folder(id), voice)), "");
    }
}

TEST_F(StartCoreTest, AnOwnVoiceThatCannotBeRepairedIsLoggedOnceAndLeavesTheRemoteVoiceAlone) {
    std::int64_t id = 0;
    {
        auto db = open_previous_run();
        id = recording_meeting(db);
        fs::create_directories(
            recording_files::voice_wav_path(folder(id), Voice::Own));  // not a file
        // These 48,000 samples would make three seconds. The expected duration of 0 and the
        // unchanged header below show that the repair ended at the own voice.
        write_crashed_wav(recording_files::voice_wav_path(folder(id), Voice::Remote), 48'000);
    }
    ::testing::internal::CaptureStderr();
    auto core = start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string expected_start =
        "録音の復元でファイルを確定できません（会議 " + std::to_string(id) + "）: ";
    // Only the start and the end of the line are compared: the meeting and error 21, which is what
    // opening a folder for writing gives. The middle may carry the system's wording.
    EXPECT_TRUE(err.starts_with(expected_start)) << err;
    EXPECT_TRUE(err.ends_with("(os error 21)\n")) << err;
    // One line break means one log line, so the remote voice adds no message of its own.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    // A failed repair does not leave the meeting running; it becomes Recorded with the length that
    // could be established, which is none.
    EXPECT_EQ(status_of(*core, id), MeetingStatus::Recorded);
    EXPECT_EQ(duration_of(*core, id), 0);
    const auto remote = read_file_bytes(recording_files::voice_wav_path(folder(id), Voice::Remote));
    EXPECT_EQ(le32_at(remote, 40), 0u);  // not repaired
}

TEST_F(StartCoreTest, RepairFollowsNoLinkAndLeavesTheirTargetsUntouched) {
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    // Named as the repair would look for it inside the meeting's folder, so following the folder
    // link would find this file and rewrite its header.
    write_crashed_wav(elsewhere / "own_voice.wav", 16'000);
    write_crashed_wav(dir_ / "target.wav", 16'000);
    const std::string folder_target = read_file_bytes(elsewhere / "own_voice.wav");
    const std::string file_target = read_file_bytes(dir_ / "target.wav");
    std::int64_t linked_folder = 0;
    std::int64_t linked_file = 0;
    {
        auto db = open_previous_run();
        linked_folder = recording_meeting(db);
        linked_file = recording_meeting(db);
        // The first meeting has a link where its folder belongs, and the second has a real folder
        // with a link where its own voice belongs. The two fail at different steps and with
        // different errors.
        fs::create_directories(folder(linked_folder).parent_path());
        fs::create_directory_symlink(elsewhere, folder(linked_folder));
        fs::create_directories(folder(linked_file));
        fs::create_symlink(dir_ / "target.wav",
                           recording_files::voice_wav_path(folder(linked_file), Voice::Own));
    }
    ::testing::internal::CaptureStderr();
    auto core = start();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The linked folder is repaired as missing; the linked file cannot be repaired.
    EXPECT_NE(err.find("（会議 " + std::to_string(linked_folder) +
                       "）: No such file or directory (os error 2)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("（会議 " + std::to_string(linked_file) +
                       "）: Too many levels of symbolic links (os error 40)\n"),
              std::string::npos)
        << err;
    // Both meetings end as Recorded with no duration. The 16,000 samples behind the links would
    // have given one second if they had been counted.
    for (const auto id : {linked_folder, linked_file}) {
        EXPECT_EQ(status_of(*core, id), MeetingStatus::Recorded);
        EXPECT_EQ(duration_of(*core, id), 0);
    }
    EXPECT_TRUE(fs::is_symlink(folder(linked_folder)));
    EXPECT_EQ(read_file_bytes(elsewhere / "own_voice.wav"), folder_target);
    // Exactly one entry with the original name means that no missing voice or timing file was
    // created behind the folder link.
    EXPECT_EQ(fs::directory_iterator(elsewhere)->path().filename(), "own_voice.wav");
    EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
    EXPECT_EQ(read_file_bytes(dir_ / "target.wav"), file_target);
}

TEST_F(StartCoreTest, MeetingsLeftProcessingFailAtTheirReachedStageWithCachesKept) {
    std::int64_t fresh = 0, transcribed = 0, at_minutes = 0;
    const std::vector<transcript::StageSegment> own{
        {.start_ms = 0, .end_ms = 900, .text = "おはよう"}};
    {
        // The three meetings stop at different points: one has saved nothing, one has a saved
        // transcription, and one has also been marked as having reached the minutes.
        auto db = open_previous_run();
        fresh = processing_meeting(db);
        transcribed = processing_meeting(db);
        ASSERT_EQ(store::save_transcription_stage(db, transcribed, own, {}), true);
        at_minutes = processing_meeting(db);
        ASSERT_EQ(store::save_transcription_stage(db, at_minutes, own, {}), true);
        ASSERT_EQ(store::mark_minutes_reached(db, at_minutes), true);
        for (auto id : {fresh, transcribed, at_minutes}) {
            // The nested folder checks that the work folder is removed with all it holds, while a
            // file beside it in the meeting's folder stays.
            fs::create_directories(folder(id) / "work" / "deep");
            write_file_bytes(folder(id) / "work" / "deep" / "own_voice.clean.wav", "x");
            write_file_bytes(folder(id) / "notes.txt", "keep");
        }
    }
    auto core = start();
    // The recorded stage is the one to do next, not the last one finished: a saved transcription
    // puts the failure at speaker attribution. The saved result is kept, so a retry can go on from
    // there.
    const struct {
        std::int64_t id;
        store::ProcessingStage stage;
        bool cached;
    } expected[] = {{fresh, store::ProcessingStage::Transcription, false},
                    {transcribed, store::ProcessingStage::SpeakerAttribution, true},
                    {at_minutes, store::ProcessingStage::Minutes, true}};
    for (const auto& e : expected) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(status_of(*core, e.id), MeetingStatus::Failed);
        auto failure = store::read_failure(core->store, e.id);
        ASSERT_TRUE(failure && *failure);
        EXPECT_EQ((*failure)->stage, e.stage);
        EXPECT_EQ((*failure)->reason, "アプリが閉じられたので、整形処理が途中で止まりました");
        auto cache = store::read_transcription_stage(core->store, e.id);
        ASSERT_TRUE(cache);
        // The read itself must succeed in all three cases; a meeting without a saved transcription
        // answers with an empty optional, not with an error.
        EXPECT_EQ(cache->has_value(), e.cached);
        if (e.cached) {
            EXPECT_EQ((*cache)->own, own);
        }
        EXPECT_FALSE(fs::exists(folder(e.id) / "work"));
        EXPECT_EQ(read_file_bytes(folder(e.id) / "notes.txt"), "keep");
    }
}

TEST_F(StartCoreTest, QueuedMeetingsGoBackToScheduledRecordedOrFailed) {
    std::int64_t from_schedule = 0, plain = 0, failed_before = 0, scheduled = 0;
    {
        auto db = open_previous_run();
        // This meeting was queued from a schedule, and the time set here is what marks it as
        // scheduled when it goes back.
        from_schedule = recording_meeting(db);
        ASSERT_TRUE(store::mark_recorded(db, from_schedule, 5));
        ASSERT_EQ(store::mark_scheduled(db, from_schedule, 1'700'003'600), true);
        ASSERT_EQ(store::mark_queued(db, from_schedule, MeetingStatus::Scheduled), true);

        // Queued by hand straight after recording: with neither a schedule nor an earlier failure,
        // it goes back to Recorded.
        plain = recording_meeting(db);
        ASSERT_TRUE(store::mark_recorded(db, plain, 5));
        ASSERT_EQ(store::mark_queued(db, plain, MeetingStatus::Recorded), true);

        // Queued for another try after a failure. Its old stage and reason stay stored while it
        // waits, so it can return to Failed with the same reason.
        failed_before = processing_meeting(db);
        ASSERT_EQ(
            store::mark_failed(db, failed_before, store::ProcessingStage::Minutes, "前の失敗"),
            true);
        ASSERT_EQ(store::mark_queued(db, failed_before, MeetingStatus::Failed), true);

        // Scheduled but not queued, as a control: the start must leave this meeting alone.
        scheduled = recording_meeting(db);
        ASSERT_TRUE(store::mark_recorded(db, scheduled, 5));
        ASSERT_EQ(store::mark_scheduled(db, scheduled, 1'700'007'200), true);
    }
    auto core = start();
    EXPECT_EQ(status_of(*core, from_schedule), MeetingStatus::Scheduled);
    auto record = store::read_meeting(core->store, from_schedule);
    // The planned time has to survive with the status, or the meeting would wait without a moment
    // at which to begin.
    EXPECT_EQ((*record)->scheduled_at, std::optional<std::int64_t>(1'700'003'600));
    EXPECT_EQ(status_of(*core, plain), MeetingStatus::Recorded);
    EXPECT_EQ(status_of(*core, failed_before), MeetingStatus::Failed);
    auto failure = store::read_failure(core->store, failed_before);
    ASSERT_TRUE(failure && *failure);
    EXPECT_EQ((*failure)->reason, "前の失敗");
    EXPECT_EQ(status_of(*core, scheduled), MeetingStatus::Scheduled);

    // These three statuses belong to a running program, so after a start no row may still carry
    // one.
    for (auto status : {MeetingStatus::Recording, MeetingStatus::Processing, MeetingStatus::Queued})
        EXPECT_EQ(store::read_meeting_ids_with_status(core->store, status)->size(), 0u);
}

TEST_F(StartCoreTest, OnlyImportStagingFilesAreRemovedFromTheMeetingsFolder) {
    const fs::path meetings = data_dir() / "meetings";
    // A folder whose name begins like a staging file must stay, content included; the removal is
    // for files.
    fs::create_directories(meetings / ".importing-folder");
    fs::create_directories(meetings / "7");
    // The rule is the prefix with its dash, at the top of the meetings folder. The bare prefix
    // ".importing-" matches with nothing after it, while ".importing" without the dash, the prefix
    // in the middle of a name, and a match inside a meeting's folder do not.
    write_file_bytes(meetings / ".importing-abc.wav", "partial");
    write_file_bytes(meetings / ".importing-", "partial");
    write_file_bytes(meetings / ".importing", "not ours");
    write_file_bytes(meetings / "x.importing-abc", "not ours");
    write_file_bytes(meetings / "7" / ".importing-inside", "not at the top");
    write_file_bytes(meetings / ".importing-folder" / "a", "inside a folder");
    auto core = start();
    EXPECT_FALSE(fs::exists(meetings / ".importing-abc.wav"));
    EXPECT_FALSE(fs::exists(meetings / ".importing-"));
    EXPECT_TRUE(fs::exists(meetings / ".importing"));
    EXPECT_TRUE(fs::exists(meetings / "x.importing-abc"));
    EXPECT_TRUE(fs::exists(meetings / "7" / ".importing-inside"));
    EXPECT_TRUE(fs::exists(meetings / ".importing-folder" / "a"));
}

TEST_F(StartCoreTest, AnImportThatNeverGotItsAudioDisappearsAndNothingElseDoes) {
    std::int64_t unfinished = 0, finished = 0, completed = 0, online = 0, unreadable = 0;
    {
        auto db = open_previous_run();
        // Four imports begin alike and differ only in what is done to them below. An import counts
        // as finished when its own voice file is there.
        unfinished = *store::insert_imported_meeting(db, "取り込み", 1'700'000'000, 30);
        finished = *store::insert_imported_meeting(db, "取り込み", 1'700'000'000, 30);
        completed = *store::insert_imported_meeting(db, "取り込み", 1'700'000'000, 30);
        unreadable = *store::insert_imported_meeting(db, "取り込み", 1'700'000'000, 30);
        // Not an import, so it stays although it has no voice file either.
        online = recording_meeting(db);
        ASSERT_TRUE(store::mark_recorded(db, online, 5));
        // The status is set directly, without the steps between. This import has no audio on disk,
        // and its completed status is what protects it.
        sql(db, "UPDATE meetings SET status = 'completed' WHERE id = " + std::to_string(completed));
        fs::create_directories(folder(unfinished));
        // Another voice's file does not count: with the own voice missing, the row and the folder
        // are both removed.
        write_file_bytes(folder(unfinished) / "remote_voice.wav", "x");
        fs::create_directories(folder(finished));
        write_crashed_wav(recording_files::voice_wav_path(folder(finished), Voice::Own), 10);
        fs::create_directories(folder(unreadable));
        // A link to itself: looking at the file fails, but not because it is missing.
        fs::create_symlink("own_voice.wav",
                           recording_files::voice_wav_path(folder(unreadable), Voice::Own));
    }
    ::testing::internal::CaptureStderr();
    auto core = start();
    const std::string err = ::testing::internal::GetCapturedStderr();

    // The read succeeds and finds no row, which is different from a failed read.
    EXPECT_EQ(*store::read_meeting(core->store, unfinished), std::nullopt);
    EXPECT_FALSE(fs::exists(folder(unfinished)));
    for (auto id : {finished, completed, online, unreadable})
        EXPECT_NE(*store::read_meeting(core->store, id), std::nullopt) << id;
    EXPECT_TRUE(fs::exists(recording_files::voice_wav_path(folder(finished), Voice::Own)));
    // The whole log is compared, so the removed import and the untouched meetings add no line.
    // Looking at the linked file fails with error 40, which does not prove that the audio is
    // missing, so that meeting is kept.
    EXPECT_EQ(err, "取り込んだ会議の音声を確かめられません（会議 " + std::to_string(unreadable) +
                       "）: Too many levels of symbolic links (os error 40)\n");
}

TEST_F(StartCoreTest, RepairsThatCannotBeWrittenAreLoggedAndTheStartGoesOn) {
    std::int64_t recording = 0, processing = 0, queued = 0;
    {
        auto db = open_previous_run();
        recording = recording_meeting(db);
        processing = processing_meeting(db);
        queued = recording_meeting(db);
        ASSERT_TRUE(store::mark_recorded(db, queued, 5));
        ASSERT_EQ(store::mark_queued(db, queued, MeetingStatus::Recorded), true);
        // The trigger makes SQLite refuse any change to a meeting's row while reads still work. It
        // is created last, because the steps above change rows themselves.
        sql(db,
            "CREATE TRIGGER refuse BEFORE UPDATE ON meetings BEGIN "
            "SELECT RAISE(ABORT, 'refused'); END;");
    }
    ::testing::internal::CaptureStderr();
    // start_core is called directly so that its result can be checked after the capture has ended;
    // a refused repair must not become a failed start.
    auto core = start_core(data_dir(), test_ports());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(core) << core.error().message();
    const std::string cause = "会議の保存先を扱えません: refused\n";
    // The three lines are looked for one by one, so their order in the log is free. Each names its
    // meeting and the kind of repair that failed, followed by the same cause.
    EXPECT_NE(err.find("録音の復元で会議を保存できません（会議 " + std::to_string(recording) +
                       "）: " + cause),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("途中で止まった整形処理を失敗にできません（会議 " +
                       std::to_string(processing) + "）: " + cause),
              std::string::npos)
        << err;
    EXPECT_NE(
        err.find("順番待ちの会議を戻せません（会議 " + std::to_string(queued) + "）: " + cause),
        std::string::npos)
        << err;
    // The rows stay as they were; the moves are kept for the tick to write.
    EXPECT_EQ(status_of(**core, recording), MeetingStatus::Recording);
    EXPECT_EQ(status_of(**core, processing), MeetingStatus::Processing);
    EXPECT_EQ(status_of(**core, queued), MeetingStatus::Queued);
}

}  // namespace
}  // namespace sorvenda::app
