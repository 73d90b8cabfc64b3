/*
 * Checks how slices of recorded voice files are served for byte ranges, and where playback of the
 * two voices starts. A request goes from path text to a meeting number and a voice, from there to
 * that voice's file, and then to one slice of it with a status and a content range. Tests that
 * need files build them in a temporary folder. Refused links are compared with the whole reply for
 * a meeting that is missing, and the access time of the link's target shows whether it was read.
 * Start positions are checked against timing files written with known clock offsets.
 */
#include "recording_files/playback.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "recording_files/buffered_file.h"
#include "recording_files/file_bytes.h"
#include "recording_files/recording_files.h"
#include "testing/temp_dir.h"

namespace sorvenda::recording_files {
namespace {

using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;
using test::timing_bytes;

// Bytes that differ from position to position, so a body shows where it was read from.
std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    // The i / 251 term breaks the 256-byte period that i * 7 alone would have: byte 0 is 0, but
    // byte 256 is (1792 + 1) & 0xFF = 1, so a body read 256 bytes off does not match.
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// One request and the reply it must get. A 416 case has body_size 0, so its expected body is the
// empty slice at position 0.
struct RangeCase {
    std::optional<std::string_view> range;
    std::size_t file_size;
    std::uint16_t status;
    std::optional<std::string_view> content_range;
    std::uint64_t body_start;  // where the body comes from in the file
    std::size_t body_size;
};

TEST(ServeWavRange, AnswersEveryRangeForm) {
    // The small file fits in one reply. The large one is longer than the 2,097,152 bytes that a
    // reply carries at most, so it shows where a reply is cut.
    constexpr std::size_t kSmall = 1000;
    constexpr std::size_t kLarge = 5'000'000;
    const RangeCase cases[] = {
        {std::nullopt, kLarge, 206, "bytes 0-2097151/5000000", 0, 2'097'152},
        {"bytes=0-", kLarge, 206, "bytes 0-2097151/5000000", 0, 2'097'152},
        {"bytes=4000000-", kLarge, 206, "bytes 4000000-4999999/5000000", 4'000'000, 1'000'000},
        {"bytes=100-2097251", kLarge, 206, "bytes 100-2097251/5000000", 100, 2'097'152},
        {"bytes=100-2097252", kLarge, 206, "bytes 100-2097251/5000000", 100, 2'097'152},
        {std::nullopt, kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=-500", kSmall, 206, "bytes 500-999/1000", 500, 500},
        {"bytes=-1000", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=-2000", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=-0", kSmall, 416, "bytes */1000", 0, 0},
        {"bytes=1000-", kSmall, 416, "bytes */1000", 0, 0},
        {"bytes=999-", kSmall, 206, "bytes 999-999/1000", 999, 1},
        {"bytes=500-100", kSmall, 416, "bytes */1000", 0, 0},
        {"bytes=500-500", kSmall, 206, "bytes 500-500/1000", 500, 1},
        {"bytes=10-5000", kSmall, 206, "bytes 10-999/1000", 10, 990},
        {"bytes=0-99,200-299", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=5-x", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=x-5", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=-x", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=-", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=10", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=+-5", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=5--9", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=99999999999999999999-", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=0-99999999999999999999", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"bytes=18446744073709551615-", kSmall, 416, "bytes */1000", 0, 0},
        {"  bytes= 10 - 19 ", kSmall, 206, "bytes 10-19/1000", 10, 10},
        {"\u3000bytes=10-19\t", kSmall, 206, "bytes 10-19/1000", 10, 10},
        {"bytes=+10-+19", kSmall, 206, "bytes 10-19/1000", 10, 10},
        {"bytes=010-019", kSmall, 206, "bytes 10-19/1000", 10, 10},
        {"Bytes=10-19", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"items=10-19", kSmall, 206, "bytes 0-999/1000", 0, 1000},
        {"", kSmall, 206, "bytes 0-999/1000", 0, 1000},
    };
    TempDir dir;
    const std::string small = patterned(kSmall);
    const std::string large = patterned(kLarge);
    write_file_bytes(dir / "small.wav", small);
    write_file_bytes(dir / "large.wav", large);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.range.value_or("(none)"));
        // The size also picks the file, so kSmall and kLarge must stay different.
        const bool is_small = c.file_size == kSmall;
        const auto reply = serve_wav_range(dir / (is_small ? "small.wav" : "large.wav"), c.range);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.content_range, c.content_range);
        const std::string& file = is_small ? small : large;
        EXPECT_EQ(reply.body.size(), c.body_size);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings on a mismatch,
        // and these can be 2 MiB long.
        EXPECT_TRUE(reply.body == file.substr(c.body_start, c.body_size));
    }
}

// A recording without samples is still a file of 44 bytes, so it is served whole as bytes 0-43.
// The same file does not count as recorded audio, since nothing follows the header and the remote
// voice's file is absent.
TEST(ServeWavRange, HeaderOnlyFileIsServed) {
    TempDir dir;
    write_file_bytes(dir / "own_voice.wav", test::as_string(wav_header(0)));
    const auto reply = serve_wav_range(dir / "own_voice.wav", std::nullopt);
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.content_range, "bytes 0-43/44");
    EXPECT_EQ(reply.body, test::as_string(wav_header(0)));
    EXPECT_FALSE(has_recorded_audio(dir / "own_voice.wav", dir / "remote_voice.wav"));
}

// An empty file has no first byte to name in a content range, so it is answered as 404 and not as
// 416, with or without a range.
TEST(ServeWavRange, NotFoundForMissingEmptyAndNonRegularFiles) {
    TempDir dir;
    write_file_bytes(dir / "empty.wav", "");
    std::filesystem::create_directory(dir / "folder.wav");
    // Opening a FIFO for reading normally blocks until a writer appears, so code that opens it the
    // plain way would stall this test instead of failing it.
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);  // nobody writes: must not hang
    // The whole reply is compared, so a 404 must carry neither a body nor a content range.
    const AudioReply not_found{.status = 404, .body = {}, .content_range = std::nullopt};
    for (const char* name : {"missing.wav", "empty.wav", "folder.wav", "fifo.wav"}) {
        EXPECT_EQ(serve_wav_range(dir / name, std::nullopt), not_found) << name;
        EXPECT_EQ(serve_wav_range(dir / name, "bytes=0-1"), not_found) << name;
    }
}

// Uses serve_open_wav_range, which takes an open descriptor and a size from the caller, because
// that lets the test pass a size that disagrees with the file.
TEST(ServeWavRange, ReadFailureIsAnEmpty500) {
    TempDir dir;
    write_file_bytes(dir / "own_voice.wav", patterned(100));
    auto file = base::open_fd(dir / "own_voice.wav", O_RDONLY);
    ASSERT_TRUE(file);
    // The file got shorter after its size was read.
    const AudioReply failed{.status = 500, .body = {}, .content_range = std::nullopt};
    // With a size of 200 the range 50-149 is valid and promises 100 bytes, but the file has only
    // 50 left after position 50. The reply must be an error and not a body shorter than its
    // content range says.
    EXPECT_EQ(serve_open_wav_range(file->get(), 200, "bytes=50-149"), failed);
    // A descriptor that cannot be read.
    auto write_only = base::open_fd(dir / "own_voice.wav", O_WRONLY);
    ASSERT_TRUE(write_only);
    // Here the size is right and the read itself fails, because the descriptor was opened with
    // O_WRONLY.
    EXPECT_EQ(serve_open_wav_range(write_only->get(), 100, std::nullopt), failed);
    // The same file read properly.
    EXPECT_EQ(serve_open_wav_range(file->get(), 100, "bytes=50-149").status, 206);
}

// Content-Length comes from the body ("abc" gives 3, an empty body 0). Content-Range is the only
// header that can be left out, and it depends on whether the reply has a content range, not on the
// status. The order matters because the lists are compared element by element.
TEST(AudioResponseHeaders, SameHeadersInOrderForEveryStatus) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(
        audio_response_headers({.status = 206, .body = "abc", .content_range = "bytes 0-2/3"}),
        (Headers{{"Content-Type", "audio/wav"},
                 {"Accept-Ranges", "bytes"},
                 {"Content-Length", "3"},
                 {"Content-Range", "bytes 0-2/3"}}));
    EXPECT_EQ(audio_response_headers({.status = 416, .body = {}, .content_range = "bytes */3"}),
              (Headers{{"Content-Type", "audio/wav"},
                       {"Accept-Ranges", "bytes"},
                       {"Content-Length", "0"},
                       {"Content-Range", "bytes */3"}}));
    // Replies without a content range drop that header entirely; it is not sent with an empty
    // value.
    for (const std::uint16_t status : {404, 500}) {
        EXPECT_EQ(audio_response_headers({.status = status, .body = {}, .content_range = {}}),
                  (Headers{{"Content-Type", "audio/wav"},
                           {"Accept-Ranges", "bytes"},
                           {"Content-Length", "0"}}));
    }
}

// The accepted form is one optional slash, decimal digits, a dash and the exact word "own" or
// "remote". Leading zeros are fine (007 is 7). The number must fit a signed 64-bit integer, so
// 9223372036854775807 passes and the next one is refused instead of wrapping. Signs, other letter
// case, a trailing slash and percent escapes are refused; "%6Fwn" is not decoded to "own".
TEST(ParseAudioRequest, AcceptsOnlyDigitsDashAndAVoice) {
    struct Case {
        std::string_view path;
        std::optional<AudioRequest> request;
    } cases[] = {
        {"/12-own", AudioRequest{12, Voice::Own}},
        {"12-own", AudioRequest{12, Voice::Own}},
        {"/007-remote", AudioRequest{7, Voice::Remote}},
        {"/0-own", AudioRequest{0, Voice::Own}},
        {"/9223372036854775807-remote", AudioRequest{9'223'372'036'854'775'807, Voice::Remote}},
        {"/9223372036854775808-own", std::nullopt},
        {"/99999999999999999999-own", std::nullopt},
        {"/12-Own", std::nullopt},
        {"/-own", std::nullopt},
        {"/12-own/", std::nullopt},
        {"//12-own", std::nullopt},
        {"/+12-own", std::nullopt},
        {"/1a-own", std::nullopt},
        {"/12", std::nullopt},
        {"/12-", std::nullopt},
        {"/12-own-own", std::nullopt},
        {"/12-%6Fwn", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_audio_request(c.path), c.request) << c.path;
}

// One byte outside space to '~' and tab makes the whole text unusable; it is not stripped out. DEL
// and newline fall outside, and so do the UTF-8 bytes of U+3000, although serve_wav_range itself
// skips that character as a blank when it is given one.
TEST(UsableRangeText, OnlyVisibleAsciiAndTabs) {
    EXPECT_EQ(usable_range_text("bytes=0-9"), "bytes=0-9");
    EXPECT_EQ(usable_range_text("\tbytes=0-9 ~"), "\tbytes=0-9 ~");
    EXPECT_EQ(usable_range_text(""), "");
    EXPECT_EQ(usable_range_text("bytes=0-9\x7f"), std::nullopt);
    EXPECT_EQ(usable_range_text("bytes=0-9\n"), std::nullopt);
    EXPECT_EQ(usable_range_text("bytes=\u3000"), std::nullopt);
}

// The files hold plain text without a WAV header, which shows that the bytes are served as they
// are, without a look at the format.
TEST(AnswerAudioRequest, ServesTheVoiceFileOfTheMeetingFolder) {
    TempDir dir;
    const auto folder = meeting_folder(dir.path(), 12);
    std::filesystem::create_directories(folder);
    write_file_bytes(folder / "own_voice.wav", "own-bytes");
    write_file_bytes(folder / "remote_voice.wav", "remote-bytes");

    auto own = answer_audio_request(dir.path(), "/12-own", std::nullopt);
    EXPECT_EQ(own.status, 206);
    EXPECT_EQ(own.body, "own-bytes");
    // 0012 parses to 12 and so reaches the same folder. In "remote-bytes" (12 characters) position
    // 7 is the 'b', so "bytes=7-" gives the last five bytes, 7-11.
    auto remote = answer_audio_request(dir.path(), "/0012-remote", "bytes=7-");
    EXPECT_EQ(remote.status, 206);
    EXPECT_EQ(remote.body, "bytes");
    EXPECT_EQ(remote.content_range, "bytes 7-11/12");

    // An unknown meeting and a path that does not parse give the same status, so a caller cannot
    // tell them apart by it.
    for (const char* path : {"/13-own", "/12-Own", "/12-own/", "/x"})
        EXPECT_EQ(answer_audio_request(dir.path(), path, std::nullopt).status, 404) << path;
}

// Marks the file as not read since it was written: under relatime (and strictatime) a later read
// moves its access time; opening it, or looking at it, does not.
void mark_unread(const std::filesystem::path& path) {
    // Sets the access time to 1000 seconds after the epoch and leaves the modification time alone
    // through UTIME_OMIT. The access time is then older than the last write, which is the
    // condition under which relatime updates it on the next read.
    const timespec times[2] = {{1000, 0}, {0, UTIME_OMIT}};
    // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Works only after mark_unread. A file that cannot be examined counts as read, so a check that
// nothing was read also fails if the file has vanished.
bool was_read(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || st.st_atim.tv_sec != 1000;
}

TEST(AnswerAudioRequest, AVoiceFileThatIsALinkIsServedAsMissing) {
    TempDir dir;
    write_file_bytes(dir / "secret", patterned(1000));
    mark_unread(dir / "secret");
    const auto folder = meeting_folder(dir.path(), 12);
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(dir / "secret", folder / "remote_voice.wav");
    // This link points nowhere, so the own voice covers a dangling link and the remote voice a
    // link to a readable file.
    std::filesystem::create_symlink(dir / "nowhere", folder / "own_voice.wav");

    // The reference reply comes from meeting 13, which has no folder. Comparing whole replies
    // means that a link may not differ from a missing file in status, body or content range.
    const AudioReply missing = answer_audio_request(dir.path(), "/13-remote", std::nullopt);
    EXPECT_EQ(missing.status, 404);
    for (const char* range : {"bytes=0-", "bytes=10-19"}) {
        EXPECT_EQ(answer_audio_request(dir.path(), "/12-remote", range), missing) << range;
        EXPECT_EQ(answer_audio_request(dir.path(), "/12-own", range), missing) << range;
        // Calls the lower function directly, so the refusal must not depend on the path handling
        // in answer_audio_request.
        EXPECT_EQ(serve_wav_range(folder / "remote_voice.wav", range), missing) << range;
    }
    EXPECT_EQ(answer_audio_request(dir.path(), "/12-remote", std::nullopt), missing);
    // The replies alone would not show a read whose result was thrown away; the access time does.
    EXPECT_FALSE(was_read(dir / "secret"));
}

TEST(AnswerAudioRequest, AMeetingFolderThatIsALinkIsMissing) {
    TempDir dir;
    const auto elsewhere = dir / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    write_file_bytes(elsewhere / "own_voice.wav", patterned(1000));
    write_file_bytes(elsewhere / "remote_voice.wav", patterned(1000));
    mark_unread(elsewhere / "own_voice.wav");
    mark_unread(elsewhere / "remote_voice.wav");
    // Only the parent is made here. Creating the meeting folder itself would occupy the name that
    // the link needs.
    std::filesystem::create_directories(dir / "meetings");
    std::filesystem::create_directory_symlink(elsewhere, meeting_folder(dir.path(), 12));

    const AudioReply missing = answer_audio_request(dir.path(), "/13-own", std::nullopt);
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(answer_audio_request(dir.path(), "/12-own", std::nullopt), missing);
    EXPECT_EQ(answer_audio_request(dir.path(), "/12-remote", "bytes=0-9"), missing);
    // These checks must come before the files are served through the real folder below, since that
    // read moves the access time.
    EXPECT_FALSE(was_read(elsewhere / "own_voice.wav"));
    EXPECT_FALSE(was_read(elsewhere / "remote_voice.wav"));

    // The same files in a real folder are served (and read).
    std::filesystem::remove(meeting_folder(dir.path(), 12));
    // The remove above took away only the link, not the folder behind it. A rename keeps the files
    // themselves, so their access times still stand at the marked value.
    std::filesystem::rename(elsewhere, meeting_folder(dir.path(), 12));
    EXPECT_EQ(answer_audio_request(dir.path(), "/12-own", std::nullopt).status, 206);
    // The counter-check for was_read: on a mount that does not record access times this line
    // fails, and the "not read" checks above would prove nothing.
    EXPECT_TRUE(was_read(meeting_folder(dir.path(), 12) / "own_voice.wav"));
}

TEST(HasRecordedAudio, LinksCountAsAbsent) {
    TempDir dir;
    // One byte more than the 44-byte header, the shortest file that counts as audio. If the link
    // were followed, the answer would be true.
    write_file_bytes(dir / "45.wav", std::string(45, '\0'));
    const auto folder = meeting_folder(dir.path(), 3);
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(dir / "45.wav", folder / "own_voice.wav");
    const auto paths = recording_file_paths(dir.path(), 3);
    EXPECT_FALSE(has_recorded_audio(paths.own_voice, paths.remote_voice));

    // A meeting folder that is a link to a folder holding audio.
    std::filesystem::create_directories(dir / "elsewhere");
    write_file_bytes(dir / "elsewhere" / "own_voice.wav", std::string(45, '\0'));
    std::filesystem::create_directory_symlink(dir / "elsewhere", meeting_folder(dir.path(), 4));
    const auto linked = recording_file_paths(dir.path(), 4);
    EXPECT_FALSE(has_recorded_audio(linked.own_voice, linked.remote_voice));
    // The same file under its real path counts, so the false result above comes from the linked
    // folder and not from the content.
    EXPECT_TRUE(has_recorded_audio(dir / "elsewhere" / "own_voice.wav", linked.remote_voice));
}

// The limit is strictly more than 44 bytes, and one voice above it is enough. A directory counts
// as absent, whatever size the file system reports for it.
TEST(HasRecordedAudio, EitherVoiceLongerThanItsHeader) {
    TempDir dir;
    write_file_bytes(dir / "44.wav", std::string(44, '\0'));
    write_file_bytes(dir / "45.wav", std::string(45, '\0'));
    std::filesystem::create_directory(dir / "folder.wav");
    struct Case {
        const char* own;
        const char* remote;
        bool audio;
    } cases[] = {
        {"45.wav", "missing.wav", true},     {"missing.wav", "45.wav", true},
        {"44.wav", "45.wav", true},          {"44.wav", "44.wav", false},
        {"missing.wav", "44.wav", false},    {"missing.wav", "missing.wav", false},
        {"folder.wav", "folder.wav", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_recorded_audio(dir / c.own, dir / c.remote), c.audio) << c.own << c.remote;
}

// Timing files whose clocks put position t of the own voice at t + own_offset and of the remote
// voice at t + remote_offset.
void write_offsets(const std::filesystem::path& data, std::int64_t meeting,
                   std::uint64_t own_offset, std::uint64_t remote_offset) {
    const auto folder = meeting_folder(data, meeting);
    std::filesystem::create_directories(folder);
    // A record pairs a clock in microseconds with a sample count. 16,000 samples are one second,
    // so a clock of 1,000,000 + own_offset puts sample zero at exactly own_offset.
    write_file_bytes(timing_file_path(folder, Voice::Own),
                     timing_bytes({{1'000'000 + own_offset, 16'000}}));
    write_file_bytes(timing_file_path(folder, Voice::Remote),
                     timing_bytes({{1'000'000 + remote_offset, 16'000}}));
}

// The remote position is own_ms plus (own_offset - remote_offset) / 1000, rounded toward zero and
// held at 0. Offsets 250,000 and 0 give 5,000 + 250 = 5,250. Offsets 0 and 1,500 give -1 ms, so
// 4,999; rounding down would give 4,998, and would turn -999 µs into -1 ms. Offsets 0 and
// 10,000,000 at 3,000 ms would land at -7,000 and give 0.
TEST(PlaybackStart, ShiftsTheRemoteVoiceByTheClockDifference) {
    struct Case {
        std::uint64_t own_offset, remote_offset, own_ms, remote_ms;
    } cases[] = {
        {250'000, 0, 5'000, 5'250},                            // remote starts later in its file
        {0, 250'000, 5'000, 4'750}, {0, 1'500, 5'000, 4'999},  // −1,500 µs: −1 ms
        {999, 0, 5'000, 5'000},                                // +999 µs: 0 ms
        {0, 999, 5'000, 5'000},                                // −999 µs: 0 ms
        {0, 10'000'000, 3'000, 0},                             // never below 0
        {0, 3'000'000, 3'000, 0},   {0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.own_offset);
        SCOPED_TRACE(c.remote_offset);
        TempDir dir;
        write_offsets(dir.path(), 4, c.own_offset, c.remote_offset);
        EXPECT_EQ(playback_start(dir.path(), 4, c.own_ms),
                  (PlaybackPositions{c.own_ms, c.remote_ms}));
    }
}

TEST(PlaybackStart, NoShiftWithoutUsableTimingFiles) {
    TempDir dir;
    // A meeting that does not exist, and one imported from a file (no timing files).
    EXPECT_EQ(playback_start(dir.path(), 99, 1234), (PlaybackPositions{1234, 1234}));
    std::filesystem::create_directories(meeting_folder(dir.path(), 5));
    EXPECT_EQ(playback_start(dir.path(), 5, 1234), (PlaybackPositions{1234, 1234}));

    // One voice's timing file unreadable: both lists count as empty.
    write_offsets(dir.path(), 6, 0, 500'000);
    const auto folder = meeting_folder(dir.path(), 6);
    std::filesystem::remove(timing_file_path(folder, Voice::Own));
    // A directory in the file's place makes the read fail, which differs from a missing file,
    // whose list is simply empty. The file had to be removed first to free the name.
    std::filesystem::create_directory(timing_file_path(folder, Voice::Own));
    EXPECT_EQ(playback_start(dir.path(), 6, 1234), (PlaybackPositions{1234, 1234}));

    // Timing files reached through a link, the meeting folder's or their own: not followed.
    write_offsets(dir.path(), 7, 0, 500'000);
    std::filesystem::create_directory_symlink(meeting_folder(dir.path(), 7),
                                              meeting_folder(dir.path(), 8));
    // The counter-check for the linked cases: read directly, these files shift the remote voice by
    // -500 ms, 1234 to 734. An unshifted result for meetings 8 and 9 therefore means that the link
    // was refused.
    EXPECT_EQ(playback_start(dir.path(), 7, 1234), (PlaybackPositions{1234, 734}));
    EXPECT_EQ(playback_start(dir.path(), 8, 1234), (PlaybackPositions{1234, 1234}));
    const auto folder_9 = meeting_folder(dir.path(), 9);
    // Meeting 9 is a real folder and only the two timing files in it are links, so this case does
    // not rest on the folder check.
    std::filesystem::create_directories(folder_9);
    for (const Voice voice : {Voice::Own, Voice::Remote})
        std::filesystem::create_symlink(timing_file_path(meeting_folder(dir.path(), 7), voice),
                                        timing_file_path(folder_9, voice));
    EXPECT_EQ(playback_start(dir.path(), 9, 1234), (PlaybackPositions{1234, 1234}));

    // Huge positions saturate instead of wrapping.
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    // kMax milliseconds do not fit in 64 bits once converted to microseconds. Meeting 99 has no
    // timing files, so no shift applies and both positions must come back unchanged.
    EXPECT_EQ(playback_start(dir.path(), 99, kMax), (PlaybackPositions{kMax, kMax}));
}

// The text is compared exactly, so the key order and the absence of spaces are part of the format.
TEST(PlaybackPositions, SerialisesOwnThenRemote) {
    EXPECT_EQ(serialize_playback_positions({.own_ms = 5000, .remote_ms = 0}),
              R"({"own_ms":5000,"remote_ms":0})");
}

}  // namespace
}  // namespace sorvenda::recording_files
