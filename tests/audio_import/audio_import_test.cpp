/*
 * Runs whole audio imports against a real store in a temporary folder. A test writes a WAV file or
 * has ffmpeg make one, imports it through an ImportContext, then reads back both the meeting row
 * and the files in the meeting's folder. The context's clock, UTC offset, recording check, sample
 * limit and append function can be replaced, which makes times predictable and lets a test cause a
 * failure at a chosen point. Failing imports are checked for their error and for leaving neither a
 * row nor a file. A few plain tests cover the start time, title, display name and duration rules
 * on their own.
 */
#include "audio_import/audio_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>

#include "audio_import/audio_files.h"
#include "audio_import/import_resampler.h"
#include "recording_files/recording_files.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"

namespace sorvenda::audio_import {
namespace {

using sorvenda::testing::read_file_bytes;
using sorvenda::testing::write_file_bytes;
using test::run_ffmpeg;
using test::sine;
using test::wav_bytes;
using test::wav_samples;

constexpr std::int64_t kNow = 2'000'000'000;
// Seconds east of UTC: 9 * 3600.
constexpr std::int32_t kJapan = 32400;

// The header takes a byte count, and a 16-bit mono sample is two bytes. Zero samples gives the
// header of an empty recording.
std::string header_bytes(std::uint64_t samples) {
    const auto h = recording_files::wav_header(samples * 2);
    return std::string(reinterpret_cast<const char*>(h.data()), h.size());
}

// The second entry is the modification time; the first, the access time, is set along with it.
// Call it after the file's last write, since writing sets the time again. A failed assertion here
// leaves this helper but not the calling test.
void set_modified(const std::filesystem::path& path, std::int64_t unix_seconds) {
    const timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Gives each test its own data folder, input folder and store. Sources go into in_, while the
// import writes below data_, so a leftover in the meetings folder cannot be a test's own input.
class ImportTest : public ::testing::Test {
  protected:
    // store_ is initialised through open(), which already reads data_. That works because data_ is
    // declared before store_; moving the members would break it.
    ImportTest() : store_(open()) { std::filesystem::create_directories(in_); }

    store::MeetingStore open() {
        std::filesystem::create_directories(data_);
        auto conn = store::open_store(data_ / "sorvenda.sqlite3");
        // A constructor has no result to return and fatal gtest assertions cannot be used in one,
        // so a store that will not open is reported by throwing.
        if (!conn)
            throw std::runtime_error(conn.error().message());
        return store::MeetingStore(std::move(*conn));
    }

    // Builds a fresh context per call, with the sample limit and the append function left at their
    // defaults. The recording check goes through this to recording_, so a test can swap that
    // function without rebuilding anything.
    ImportContext context() {
        return ImportContext{
            .data_dir = data_,
            .store = store_,
            .now = [] { return kNow; },
            .utc_offset = [] { return kJapan; },
            .recording_in_progress = [this] { return recording_(); },
        };
    }
    std::expected<store::MeetingRecord, ImportError> import(const std::filesystem::path& source) {
        return import_audio_file(context(), source);
    }

    // The assertion ends only this helper: a test goes on after a failed batch, though it is
    // marked as failed.
    void sql(const std::string& batch) {
        auto r = store_.locked(
            [&](store::Connection& c) { return store::from_db(c.execute_batch(batch)); });
        ASSERT_TRUE(r) << r.error().message();
    }
    std::int64_t meeting_rows() {
        auto r = store_.locked([&](store::Connection& c) {
            return store::from_db(c.query_one<std::int64_t>(
                "SELECT COUNT(*) FROM meetings", [](store::Row& row) { return row.int64(0); }));
        });
        // Two layers are unwrapped: the query may fail, or give no row. Either way the result is
        // -1, which no expected count equals, so a broken query cannot pass for an empty table.
        return r && *r ? **r : -1;
    }
    // Names in the meetings folder: staging files and meeting folders alike.
    std::vector<std::string> meetings_entries() {
        std::vector<std::string> names;
        // With an error code the iterator does not throw when the folder is missing; the list is
        // then empty. Imports that fail before the folder is made can therefore use the same
        // check. The order of the names is unspecified.
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(data_ / "meetings", ec))
            names.push_back(e.path().filename().string());
        return names;
    }
    // Looks at the table and the folder together, as a failed import could leave a trace in
    // either. It expects a completely empty store, so a test that imported something successfully
    // has to delete it first.
    void expect_nothing_left() {
        EXPECT_EQ(meeting_rows(), 0);
        EXPECT_EQ(meetings_entries(), std::vector<std::string>{});
    }
    std::filesystem::path write_input(const std::string& name, const std::string& bytes) {
        write_file_bytes(in_ / name, bytes);
        return in_ / name;
    }
    // The imported sound is stored as the meeting's own voice; the remote voice file gets no
    // samples.
    std::filesystem::path own_voice(std::int64_t id) {
        return recording_files::meeting_folder(data_, id) / "own_voice.wav";
    }

    // The order of these members matters: data_ and in_ are built from dir_, and store_ opens a
    // file inside data_. Destruction runs backwards, so the store goes before the temporary folder
    // object.
    sorvenda::testing::TempDir dir_;
    std::filesystem::path data_ = dir_ / "data";
    std::filesystem::path in_ = dir_ / "in";
    store::MeetingStore store_;
    std::function<bool()> recording_ = [] { return false; };
};

TEST_F(ImportTest, SixteenKilohertzWavPassesThroughWithRoundedDuration) {
    struct Case {
        std::size_t samples;
        std::int64_t duration_seconds;
    };
    // At 16'000 samples a second, 168'000 samples are 10.5 s and round up to 11; one sample fewer
    // rounds down to 10.
    for (const Case c : {Case{160'000, 10}, Case{168'000, 11}, Case{167'999, 10}}) {
        SCOPED_TRACE(c.samples);
        const auto samples = sine(c.samples, 440.0, 16000.0);
        const auto src = write_input("会議メモ.wav", wav_bytes(samples, 16000));
        auto meeting = import(src);
        ASSERT_TRUE(meeting) << meeting.error().message();
        EXPECT_EQ(meeting->duration_seconds, c.duration_seconds);
        EXPECT_EQ(meeting->status, store::MeetingStatus::Recorded);
        EXPECT_EQ(meeting->form, store::MeetingForm::File);
        EXPECT_EQ(meeting->title, "会議メモ");
        EXPECT_EQ(meeting->scheduled, std::nullopt);

        const std::filesystem::path folder = recording_files::meeting_folder(data_, meeting->id);
        const std::string own = read_file_bytes(folder / "own_voice.wav");
        EXPECT_EQ(own.substr(0, 44), header_bytes(c.samples));
        // The samples must come back bit for bit, since input already at 16 kHz and mono needs no
        // resampling or mixing.
        EXPECT_EQ(wav_samples(own), samples);
        // An import has no second speaker track, yet the file exists: a valid header announcing
        // zero samples.
        EXPECT_EQ(read_file_bytes(folder / "remote_voice.wav"), header_bytes(0));
        EXPECT_FALSE(std::filesystem::exists(folder / "own_voice.timing"));
        EXPECT_FALSE(std::filesystem::exists(folder / "remote_voice.timing"));

        auto stored = store::read_meeting(store_, meeting->id);
        // The outer check is for a failed read, the inner one for a meeting that does not exist.
        // The stored row must then equal the record the import returned.
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ(**stored, *meeting);
    }
    // Only the three meeting folders: no staging file stays behind.
    auto entries = meetings_entries();
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"1", "2", "3"}));
}

// One input format. The defaults describe a 5 s, 1000 Hz tone, which becomes 5 * 16'000 = 80'000
// samples whatever the source rate.
struct FormatCase {
    std::string name;
    std::vector<std::string> ffmpeg_args;  // between the input and the output
    std::string source = "sine=frequency=1000:sample_rate=48000:duration=5";
    std::size_t expected_samples = 80'000;
    // In output samples. Zero demands the exact count; the MP3 and AAC cases allow 1200, or 75 ms,
    // because those codecs may add padding at the ends.
    std::size_t tolerance = 0;
    std::vector<std::string> extra_inputs = {};
};

class ImportFormatTest : public ImportTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(ImportFormatTest, DecodesToSixteenKilohertzMono) {
    const FormatCase& c = GetParam();
    std::vector<std::string> args = {"-f", "lavfi", "-i", c.source};
    // ffmpeg applies options to the file that follows them, so the order is fixed: every input
    // first, then the output options, then the output path.
    args.insert(args.end(), c.extra_inputs.begin(), c.extra_inputs.end());
    args.insert(args.end(), c.ffmpeg_args.begin(), c.ffmpeg_args.end());
    const std::filesystem::path src = in_ / c.name;
    args.push_back(src.string());
    ASSERT_TRUE(run_ffmpeg(args)) << "ffmpeg could not make " << c.name;

    auto meeting = import(src);
    ASSERT_TRUE(meeting) << meeting.error().message();
    const auto samples = wav_samples(read_file_bytes(own_voice(meeting->id)));
    EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(c.expected_samples),
                static_cast<double>(c.tolerance));
    // The header is compared with the number of samples really stored, so it must be right even
    // where the count may vary within the tolerance.
    EXPECT_EQ(read_file_bytes(own_voice(meeting->id)).substr(0, 44), header_bytes(samples.size()));
    // Catches a wrong rate that the count alone might not explain: sound at 44.1 kHz read as 48
    // kHz would come out near 1088 Hz.
    EXPECT_NEAR(test::tone_frequency_hz(samples), 1000.0, 10.0);
    EXPECT_EQ(meeting->duration_seconds, 5);
}

// A one-second red picture, used as a second input. It has to be defined above the test suite that
// uses it, because variables at namespace scope in one file are initialised from top to bottom.
const std::string kCover = "color=c=red:s=32x32:d=1";

INSTANTIATE_TEST_SUITE_P(
    Formats, ImportFormatTest,
    ::testing::Values(
        FormatCase{.name = "stereo48k.flac", .ffmpeg_args = {"-ac", "2", "-c:a", "flac"}},
        FormatCase{
            .name = "stereo44k.mp3",
            .ffmpeg_args = {"-ar", "44100", "-ac", "2", "-c:a", "libmp3lame", "-b:a", "128k"},
            .tolerance = 1200},
        FormatCase{.name = "stereo44k.m4a",
                   .ffmpeg_args = {"-ar", "44100", "-ac", "2", "-c:a", "aac", "-b:a", "128k"},
                   .tolerance = 1200},
        FormatCase{.name = "s24_44k.wav",
                   .ffmpeg_args = {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s24le"}},
        FormatCase{.name = "u8_8k.wav", .ffmpeg_args = {"-ar", "8000", "-c:a", "pcm_u8"}},
        FormatCase{.name = "f32_22k.wav",
                   .ffmpeg_args = {"-ar", "22050", "-ac", "2", "-c:a", "pcm_f32le"}},
        // An MP3 without a tag starts with a frame header.
        FormatCase{.name = "untagged.mp3",
                   .ffmpeg_args = {"-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"},
                   .tolerance = 1200},
        // Cover art is a picture stream; only the sound is imported.
        FormatCase{.name = "cover.mp3",
                   .ffmpeg_args = {"-map", "1", "-map", "0", "-c:v", "png", "-disposition:0",
                                   "attached_pic", "-c:a", "libmp3lame"},
                   .tolerance = 1200,
                   .extra_inputs = {"-f", "lavfi", "-i", kCover}},
        // A video track ahead of the sound.
        FormatCase{
            .name = "video_first.m4a",
            .ffmpeg_args = {"-map", "1", "-map", "0", "-c:v", "mpeg4", "-c:a", "aac", "-f", "mp4"},
            .tolerance = 1200,
            .extra_inputs = {"-f", "lavfi", "-i", kCover}}),
    [](const auto& info) {
        std::string n = info.param.name;
        // Test names in gtest may hold only letters, digits and underscores, so stereo48k.flac
        // becomes stereo48k_flac.
        std::replace(n.begin(), n.end(), '.', '_');
        return n;
    });

TEST_F(ImportTest, StereoIsTheMeanOfItsChannels) {
    // A tone on the left, silence on the right: the mix carries half the tone's amplitude.
    const auto src = in_ / "left.flac";
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "aevalsrc=0.5*sin(2*PI*500*t)|0:s=48000:d=2",
                            "-c:a", "flac", src.string()}));
    auto meeting = import(src);
    ASSERT_TRUE(meeting) << meeting.error().message();
    const auto samples = wav_samples(read_file_bytes(own_voice(meeting->id)));
    // Two seconds at 16 kHz. Asserting the size first also makes sure there is an element for
    // max_element to point at.
    ASSERT_EQ(samples.size(), 32'000u);
    const auto peak = *std::max_element(samples.begin(), samples.end());
    // (0.5 + 0) / 2 = 0.25 of full scale, about 8192. The 1 % margin leaves room for resampling;
    // summing without dividing would give twice as much, and taking the right channel alone would
    // give silence.
    EXPECT_NEAR(peak, 0.25 * 32767, 0.01 * 32767);
}

// At 16 kHz the import passes the mix through unfiltered, so every output sample shows the
// down-mix of its frame: the channels summed in float from 0 in order, then divided by their count.
TEST_F(ImportTest, EveryFrameIsTheMeanOfItsChannelsInFloat) {
    struct Case {
        const char* name;
        std::uint16_t channels;
        std::vector<std::string> ffmpeg_args;  // empty: the WAV file as written
    };
    const Case cases[] = {
        {"mono.wav", 1, {}},
        {"stereo.wav", 2, {}},
        {"three.wav", 3, {}},
        {"stereo_s32.wav", 2, {"-c:a", "pcm_s32le"}},
        {"stereo_f32.wav", 2, {"-c:a", "pcm_f32le"}},
        {"stereo_u8.wav", 2, {"-c:a", "pcm_u8"}},
        {"stereo.flac", 2, {"-c:a", "flac"}},
    };
    constexpr std::size_t kFrames = 20'011;
    for (const auto& c : cases) {
        std::vector<std::int16_t> interleaved(kFrames * c.channels);
        // The fixed start value gives the same sample sequence for every case and every run, so a
        // failing frame can be found again.
        std::uint32_t state = 11;
        for (auto& v : interleaved) {
            state = state * 1664525u + 1013904223u;
            // Takes the upper 16 bits of the state, which covers the full range of a sample,
            // negative values included.
            v = static_cast<std::int16_t>(state >> 16);
        }
        const bool u8 = std::string_view(c.name).ends_with("u8.wav");
        // The prefix keeps the plain file apart from the converted one, which gets the bare case
        // name; ffmpeg cannot read and write the same file.
        const auto plain =
            write_input(std::string("plain_") + c.name, wav_bytes(interleaved, 16000, c.channels));
        auto src = plain;
        if (!c.ffmpeg_args.empty()) {
            src = in_ / c.name;
            std::vector<std::string> args = {"-i", plain.string()};
            args.insert(args.end(), c.ffmpeg_args.begin(), c.ffmpeg_args.end());
            args.push_back(src.string());
            ASSERT_TRUE(run_ffmpeg(args)) << c.name;
        }
        auto meeting = import(src);
        ASSERT_TRUE(meeting) << c.name << ": " << meeting.error().message();
        const auto got = wav_samples(read_file_bytes(own_voice(meeting->id)));
        ASSERT_EQ(got.size(), kFrames) << c.name;
        for (std::size_t i = 0; i < kFrames; ++i) {
            float sum = 0.0f;
            for (std::size_t ch = 0; ch < c.channels; ++ch) {
                // Channels lie side by side, so frame 5 of a three-channel file occupies entries
                // 15 to 17. For the 8-bit case a sample of -300 becomes -300 >> 8 = -2, then -2 /
                // 128 = -0.015625.
                const std::int16_t v = interleaved[i * c.channels + ch];
                // 8-bit keeps the top byte of each sample, as FFmpeg converts it.
                sum +=
                    u8 ? static_cast<float>((v >> 8)) / 128.0f : static_cast<float>(v) / 32768.0f;
            }
            // Exact equality, with no tolerance: float sums are rounded at each step, so adding in
            // another order or dividing each channel first could change a sample.
            ASSERT_EQ(got[i], pcm16_from_float(sum / static_cast<float>(c.channels)))
                << c.name << " frame " << i;
        }
    }
}

TEST_F(ImportTest, StartsWhenTheFileWasLastWrittenMinusItsLength) {
    const auto src = write_input("a.wav", wav_bytes(sine(160'000, 440.0, 16000.0), 16000));
    // Set after the file is written, because writing stamps it with the real clock. The 160'000
    // samples last 10 s, so the meeting starts at 1'700'000'000 - 10.
    set_modified(src, 1'700'000'000);
    auto meeting = import(src);
    ASSERT_TRUE(meeting) << meeting.error().message();
    EXPECT_EQ(meeting->started_at, 1'699'999'990);

    // A modification time later than the current time is not believed, and the meeting then starts
    // now.
    set_modified(src, kNow + 60);
    meeting = import(src);
    ASSERT_TRUE(meeting) << meeting.error().message();
    EXPECT_EQ(meeting->started_at, kNow);
}

TEST(ImportedStartedAt, FallsBackToNow) {
    // A result is accepted only if the file time is not after now and the start is above zero. A
    // file time equal to now still counts; 3600 - 3600 = 0 falls back to now, while 3601 - 3600 =
    // 1 is kept.
    EXPECT_EQ(imported_started_at(1'700'000'000, 3600, kNow), 1'699'996'400);
    EXPECT_EQ(imported_started_at(kNow, 3600, kNow), kNow - 3600);
    EXPECT_EQ(imported_started_at(kNow + 1, 3600, kNow), kNow);
    EXPECT_EQ(imported_started_at(3600, 3600, kNow), kNow);
    EXPECT_EQ(imported_started_at(3601, 3600, kNow), 1);
    EXPECT_EQ(imported_started_at(std::nullopt, 10, kNow), kNow);
}

TEST(ImportedMeetingTitle, IsTheStemOrTheAutomaticTitle) {
    const std::int64_t started_at = 1'700'000'000;  // 2023-11-15 07:13 in Japan
    const std::string automatic = "11月15日 07:13 の会議";
    struct Case {
        std::string path;
        std::string title;
    };
    // ASCII, so 150 characters are 150 bytes; the title is cut to the first 100.
    const std::string long_stem(150, 'x');
    // Only the last extension is dropped, and a name that merely begins with a dot has none. A
    // stem of blanks, the wide U+3000 space among them, or a path without a file name gives the
    // automatic title. A byte that is not valid UTF-8 turns into U+FFFD.
    for (const Case& c : {
             Case{"/in/会議メモ.m4a", "会議メモ"},
             Case{"/in/ \u3000 .wav", automatic},
             Case{"/in/" + long_stem + ".mp3", std::string(100, 'x')},
             Case{"/in/週次.定例.flac", "週次.定例"},
             Case{"/in/.hidden", ".hidden"},
             Case{"/in/noext", "noext"},
             Case{"/in/bad\xff.wav", "bad\uFFFD"},
             Case{"/", automatic},
         }) {
        EXPECT_EQ(imported_meeting_title(c.path, started_at, kJapan), c.title) << c.path;
    }
}

TEST(AudioFileDisplayName, IsTheLastComponent) {
    // Unlike the meeting title, the displayed name keeps its extension. A trailing slash is
    // ignored, and a path with no real last name, such as the root or one ending in two dots,
    // gives an empty string.
    EXPECT_EQ(audio_file_display_name("/in/会議メモ.m4a"), "会議メモ.m4a");
    EXPECT_EQ(audio_file_display_name("/in/dir/"), "dir");
    EXPECT_EQ(audio_file_display_name("rel.wav"), "rel.wav");
    EXPECT_EQ(audio_file_display_name("/in/bad\xfe.mp3"), "bad\uFFFD.mp3");
    EXPECT_EQ(audio_file_display_name("/"), "");
    EXPECT_EQ(audio_file_display_name(""), "");
    EXPECT_EQ(audio_file_display_name("/in/.."), "");
}

TEST(ImportDuration, RoundsHalfASecondUp) {
    EXPECT_EQ(import_duration_seconds(0), 0);
    EXPECT_EQ(import_duration_seconds(7'999), 0);
    // 8'000 samples are exactly half a second and round up. The last line is four hours: 14'400 *
    // 16'000 = 230'400'000.
    EXPECT_EQ(import_duration_seconds(8'000), 1);
    EXPECT_EQ(import_duration_seconds(230'400'000), 14'400);
}

const std::string kUnsupported =
    "このファイルは読み込めません。読み込める形式は WAV・MP3・M4A（AAC）・FLAC です。ほかの形式のときは、読める形式で書き出し直してから、もう一度選んでください。";

TEST_F(ImportTest, FilesThatAreNotAcceptedAudioLeaveNothing) {
    // Begins like a WAV file, but the form type after the size is AVI, so checking the first four
    // bytes alone would let it through.
    std::string riff_avi = "RIFF";
    test::put_le(riff_avi, 100, 4);
    riff_avi += "AVI LIST";
    struct Case {
        std::string name;
        std::string bytes;
    };
    // The contents decide, not the extension: each name looks like audio. Two cases pass an
    // explicit length of 4 because their bytes include a zero, at which a plain C string would
    // end.
    for (const Case& c : {
             Case{"text.mp3", "これは音声ではありません。\n"},
             Case{"movie.wav", riff_avi + std::string(100, '\0')},
             Case{"one.mp3", "\xFF"},
             Case{"empty.wav", ""},
             Case{"layer2.mp3", std::string("\xFF\xFD\x90\x00", 4) + std::string(500, '\x55')},
             Case{"reserved.mp3", std::string("\xFF\xE9\x90\x00", 4) + std::string(500, '\x55')},
         }) {
        SCOPED_TRACE(c.name);
        auto result = import(write_input(c.name, c.bytes));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), ImportError::Kind::Unsupported);
        EXPECT_EQ(result.error().message(), kUnsupported);
        // Runs inside the loop, so a trace left by one case is blamed on that case and not on a
        // later one.
        expect_nothing_left();
    }
}

// Ends where the detail begins. The detail comes from the failure itself, so the tests can compare
// it separately or leave it open.
const std::string kUndecodablePrefix =
    "ファイルの音声を読み取れませんでした。壊れているか、対応していない作りかもしれません。読み込める形式は WAV・MP3・M4A（AAC）・FLAC です。（詳細: ";

TEST_F(ImportTest, DamagedOrEmptyFilesFailWithTheirErrorAndLeaveNothing) {
    // Has the opening of a WAV file and then filler, so it gets past the format check that gives
    // Unsupported and fails later, when it is read.
    std::string riff_junk = "RIFF";
    test::put_le(riff_junk, 4000, 4);
    riff_junk += "WAVE" + std::string(4000, '\x37');

    const auto m4a = in_ / "whole.m4a";
    ASSERT_TRUE(run_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=1000:duration=5", "-c:a", "aac", m4a.string()}));
    const std::string m4a_bytes = read_file_bytes(m4a);
    const auto flac = in_ / "whole.flac";
    ASSERT_TRUE(run_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=1000:duration=5", "-c:a", "flac", flac.string()}));
    const std::string flac_bytes = read_file_bytes(flac);

    struct Case {
        std::string name;
        std::string bytes;
        ImportError::Kind kind;
    };
    // These inputs are recognised as a known format first and fail afterwards. silent.wav stands
    // apart: it is a well-formed file with zero samples, so nothing is damaged and the answer is
    // NoAudio.
    for (const Case& c : {
             Case{"junk.wav", riff_junk, ImportError::Kind::Undecodable},
             Case{"tag_only.mp3", std::string("ID3\x04\x00\x00\x00\x00\x00\x00", 10),
                  ImportError::Kind::Undecodable},
             // The sample table of an M4A file comes after its audio: without it there is
             // nothing to read.
             Case{"cut.m4a", m4a_bytes.substr(0, m4a_bytes.size() / 2),
                  ImportError::Kind::Undecodable},
             Case{"cut.flac", flac_bytes.substr(0, 20), ImportError::Kind::Undecodable},
             Case{"silent.wav", wav_bytes({}, 16000), ImportError::Kind::NoAudio},
         }) {
        SCOPED_TRACE(c.name);
        auto result = import(write_input(c.name, c.bytes));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), c.kind) << result.error().message();
        if (c.kind == ImportError::Kind::Undecodable)
            EXPECT_TRUE(result.error().message().starts_with(kUndecodablePrefix))
                << result.error().message();
        else
            EXPECT_EQ(result.error().message(),
                      "音声が入っていないファイルです。別のファイルを選んでください。");
        expect_nothing_left();
    }
}

TEST_F(ImportTest, AFileCutInItsAudioKeepsWhatIsThere) {
    // The end of the file ends the stream: the audio before the cut is imported.
    const auto mp3 = in_ / "whole.mp3";
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=1000:duration=10", "-c:a",
                            "libmp3lame", mp3.string()}));
    const std::string bytes = read_file_bytes(mp3);
    auto meeting = import(write_input("half.mp3", bytes.substr(0, bytes.size() / 2)));
    ASSERT_TRUE(meeting) << meeting.error().message();
    // Half the bytes of a 10 s file at a constant bit rate hold about half the sound, which rounds
    // to 5 s.
    EXPECT_EQ(meeting->duration_seconds, 5);

    const std::string wav = wav_bytes(sine(16'000, 440.0, 16000.0), 16000);
    // Keeps the 44-byte header, 8'001 whole samples and one odd byte, 16'047 bytes in all. The
    // header still announces 16'000 samples; the import must go by what is there and drop the half
    // sample.
    meeting = import(write_input("half.wav", wav.substr(0, 44 + 8'001 * 2 + 1)));
    ASSERT_TRUE(meeting) << meeting.error().message();
    EXPECT_EQ(wav_samples(read_file_bytes(own_voice(meeting->id))).size(), 8'001u);
}

TEST_F(ImportTest, AFileNeverMakesTheDecoderOpenAnotherFile) {
    // Behind an ID3 tag, FFmpeg would take a concat list for its own demuxer and read the file it
    // names, relative to the working folder.
    write_input("secret.wav", wav_bytes(sine(16'000, 440.0, 16000.0), 16000));
    const auto list = write_input("list.mp3", std::string("ID3\x04\x00\x00\x00\x00\x00\x00", 10) +
                                                  "ffconcat version 1.0\nfile secret.wav\n" +
                                                  std::string(64, ' '));
    const auto cwd = std::filesystem::current_path();
    // The list names its file without a folder, so the working folder must be in_ for the name to
    // lead anywhere. It is a process-wide setting and is put back before the first assertion,
    // which could leave the test early.
    std::filesystem::current_path(in_);
    auto result = import(list);
    std::filesystem::current_path(cwd);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ImportError::Kind::Undecodable);
    expect_nothing_left();
}

TEST_F(ImportTest, AFileThatCannotBeOpenedOrReadIsOpenFailed) {
    const std::string prefix =
        "ファイルを開けませんでした。ファイルがあるか、ほかのアプリで使っていないかを確かめて、もう一度選んでください（詳細: ";
    // The input folder exists but this name does not, so the open itself fails and the system's
    // text for the error ends up in the message.
    auto missing = import(in_ / "gone.wav");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ImportError::Kind::OpenFailed);
    EXPECT_EQ(missing.error().message(), prefix + "No such file or directory (os error 2)）");
    expect_nothing_left();

    // A folder opens but cannot be read.
    auto folder = import(in_);
    ASSERT_FALSE(folder);
    // A folder is reported with the system's own error, not with the "not a regular file" text
    // that pipes and devices get.
    EXPECT_EQ(folder.error().message(), prefix + "Is a directory (os error 21)）");
    expect_nothing_left();
}

TEST_F(ImportTest, AFifoOrOtherNonRegularFileIsRefusedAtOnceAndLeavesNothing) {
    const std::string refused =
        "ファイルを開けませんでした。ファイルがあるか、ほかのアプリで使っていないかを確かめて、もう一度選んでください（詳細: not a regular file）";
    const auto fifo = in_ / "pipe.wav";
    // Opening a FIFO for reading normally waits until someone opens it for writing, which nobody
    // does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // nobody writes to it

    std::promise<std::expected<store::MeetingRecord, ImportError>> done;
    auto result = done.get_future();
    // The import runs on its own thread so that a blocked open cannot hang the test. The thread
    // uses fifo and done by reference, so it must be joined before either goes out of scope.
    std::thread importer([&] { done.set_value(import(fifo)); });
    const auto started = std::chrono::steady_clock::now();
    if (result.wait_for(sorvenda::testing::limits::slow_wait()) != std::future_status::ready) {
        // Blocked in the open: a writer that goes away at once lets it see the end and finish.
        const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // A non-blocking open for writing fails when no reader is there, and then there is nothing
        // to close.
        if (writer >= 0)
            ::close(writer);
        // FAIL returns from the test, and destroying a thread that is still joinable ends the
        // whole program, so the join has to come first.
        importer.join();
        FAIL() << "the import of a FIFO blocked";
    }
    importer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    const auto fifo_result = result.get();
    ASSERT_FALSE(fifo_result);
    EXPECT_EQ(fifo_result.error().kind(), ImportError::Kind::OpenFailed);
    EXPECT_EQ(fifo_result.error().message(), refused);
    expect_nothing_left();  // no ".importing-" staging file, no meeting

    // A character device reads as an endless or an empty stream: refused the same way.
    for (const char* device : {"/dev/zero", "/dev/null"}) {
        auto device_result = import(device);
        ASSERT_FALSE(device_result) << device;
        EXPECT_EQ(device_result.error().message(), refused) << device;
        expect_nothing_left();
    }
}

TEST_F(ImportTest, MoreThanTheLimitIsTooLongAndLeavesNothing) {
    ImportContext ctx = context();
    // Lowers the limit to one second of output, so the test needs no four-hour file. The message
    // still speaks of 4 hours, since its text does not follow this value.
    ctx.sample_limit = 16'000;
    const auto exact = write_input("exact.wav", wav_bytes(sine(16'000, 440.0, 16000.0), 16000));
    auto accepted = import_audio_file(ctx, exact);
    // Exactly the limit is still accepted; only more than that is too long.
    ASSERT_TRUE(accepted) << accepted.error().message();
    EXPECT_EQ(accepted->duration_seconds, 1);
    // Removes the accepted meeting's row and folder, because expect_nothing_left at the end looks
    // for a completely empty store.
    ASSERT_TRUE(store::delete_meeting_rows(store_, accepted->id));
    std::filesystem::remove_all(recording_files::meeting_folder(data_, accepted->id));

    // Resampled input counts by its output: 44.1 kHz for just over a second.
    const auto over = write_input("over.wav", wav_bytes(sine(44'101, 440.0, 44100.0), 44100));
    auto refused = import_audio_file(ctx, over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ImportError::Kind::TooLong);
    EXPECT_EQ(
        refused.error().message(),
        "音声が長すぎます。読み込めるのは 4 時間までです。区切ってから、もう一度選んでください。");
    expect_nothing_left();
}

// Plays a file error on the n-th append (1 is the header).
AppendBytes failing_append(int on_call, int error) {
    // Held through a shared pointer, so copies of the returned function go on counting together,
    // and the count can change although the lambda itself is not mutable.
    auto calls = std::make_shared<int>(0);
    return [=](int fd, std::span<const std::byte> bytes) -> std::expected<void, base::IoError> {
        // The chosen call fails before it writes anything. Calls before and after it go to the
        // real append_all.
        if (++*calls == on_call)
            return std::unexpected(base::IoError::from_errno(error));
        return append_all(fd, bytes);
    };
}

TEST_F(ImportTest, AFullDiskWhileWritingIsDiskFullAndLeavesNothing) {
    // Called just for the path: the empty file is overwritten by ffmpeg, which run_ffmpeg starts
    // with -y.
    const auto src = write_input("a.flac", "");
    ASSERT_TRUE(run_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=1000:duration=3", "-c:a", "flac", src.string()}));
    const std::string disk_full =
        "空き容量が足りないので、読み込めませんでした。空きを作ってから、もう一度読み込んでください。";
    struct Case {
        int on_call;
        int error;
        std::string text;
    };
    // The error is placed at the header and at two later appends, so cleaning up is tested with
    // nothing and with some sound already written. A full disk and an exceeded quota share one
    // message; another I/O error is reported as a failed save with its detail.
    for (
        const Case& c : {
            Case{1, ENOSPC, disk_full},
            Case{3, ENOSPC, disk_full},
            Case{5, EDQUOT, disk_full},
            Case{
                3, EIO,
                "読み込んだ音声を保存できませんでした。もう一度試してください（詳細: Input/output error (os error 5)）"},
        }) {
        SCOPED_TRACE(c.on_call);
        ImportContext ctx = context();
        ctx.append = failing_append(c.on_call, c.error);
        auto result = import_audio_file(ctx, src);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.text);
        expect_nothing_left();
    }
}

TEST_F(ImportTest, AFullDatabaseIsDiskFullAndLeavesNothing) {
    // Every new meeting row makes the database grow past its page limit: SQLite's own
    // "database or disk is full".
    sql("CREATE TABLE filler (b BLOB);"
        "CREATE TRIGGER fill AFTER INSERT ON meetings BEGIN"
        "  INSERT INTO filler VALUES (zeroblob(200000));"
        "END;");
    // Counted after the table and trigger exist, as creating them takes pages too.
    auto pages = store_.locked([](store::Connection& c) {
        return store::from_db(c.query_one<std::int64_t>("PRAGMA page_count",
                                                        [](store::Row& r) { return r.int64(0); }));
    });
    ASSERT_TRUE(pages && *pages);
    // Leaves room for two more pages. The trigger's 200'000 bytes need more than that even at
    // SQLite's largest page size of 65'536, so the insert must fail. The limit belongs to the
    // connection and is not saved in the file, so it is set through the same store that the import
    // uses.
    sql("PRAGMA max_page_count = " + std::to_string(**pages + 2));

    auto result = import(write_input("a.wav", wav_bytes(sine(16'000, 440.0, 16000.0), 16000)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ImportError::Kind::DiskFull);
    expect_nothing_left();
}

TEST_F(ImportTest, OtherDatabaseFailuresAreStoreErrors) {
    // The trigger's own text must appear as the detail in the message. By contrast with the full
    // database, this failure has nothing to do with space and so must not be reported as DiskFull.
    sql("CREATE TRIGGER refuse BEFORE INSERT ON meetings BEGIN SELECT RAISE(ABORT, 'nope'); END;");
    auto result = import(write_input("a.wav", wav_bytes(sine(16'000, 440.0, 16000.0), 16000)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ImportError::Kind::Store);
    EXPECT_EQ(result.error().message(),
              "会議を記録できませんでした。もう一度試してください（詳細: nope）");
    expect_nothing_left();
}

TEST_F(ImportTest, AMeetingsFolderThatCannotBeMadeLeavesNothing) {
    // A plain file where the meetings folder belongs makes it impossible to create that folder.
    // The last check shows that the import neither replaces nor removes it.
    write_file_bytes(data_ / "meetings", "in the way");
    auto result = import(write_input("a.wav", wav_bytes(sine(16'000, 440.0, 16000.0), 16000)));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ImportError::Kind::SaveFailed);
    EXPECT_EQ(meeting_rows(), 0);
    EXPECT_EQ(read_file_bytes(data_ / "meetings"), "in the way");
}

// A store restored from a backup gives ids again whose folders hold other meetings' recordings.
TEST_F(ImportTest, AnImportAfterARestoredStoreLeavesEveryEntryInTheWayAsItWas) {
    const auto old_folder = recording_files::meeting_folder(data_, 1);
    std::filesystem::create_directories(old_folder);
    const std::vector<std::pair<std::string, std::string>> old_files{
        {"own_voice.wav", "the only copy"},
        {"own_voice.timing", "old timing"},
        {"remote_voice.wav", "old remote"},
        {"remote_voice.timing", "old remote timing"}};
    for (const auto& [name, bytes] : old_files)
        write_file_bytes(old_folder / name, bytes);
    // Id 1 is blocked by a folder and id 2 by a plain file, so both kinds of obstacle are met in
    // one import.
    write_file_bytes(recording_files::meeting_folder(data_, 2), "a plain file");

    auto meeting = import(write_input("a.wav", wav_bytes(sine(16'000, 440.0, 16000.0), 16000)));
    ASSERT_TRUE(meeting) << meeting.error().message();
    // The empty store would give 1 first. Both taken ids are passed over, and the single row
    // counted next shows that the skipped attempts left none behind.
    EXPECT_EQ(meeting->id, 3);
    EXPECT_EQ(meeting_rows(), 1);
    for (const auto& [name, bytes] : old_files)
        EXPECT_EQ(read_file_bytes(old_folder / name), bytes) << name;
    // Comparing the four old files would not reveal an added one, so the entries are counted too.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(old_folder),
                            std::filesystem::directory_iterator()),
              4);
    EXPECT_EQ(read_file_bytes(recording_files::meeting_folder(data_, 2)), "a plain file");
    // One second of sound: the 44-byte header and 16'000 samples of two bytes.
    EXPECT_EQ(read_file_bytes(own_voice(3)).size(), 44u + 32'000u);
}

TEST_F(ImportTest, ARecordingRefusesOrStopsTheImport) {
    const auto src = write_input("a.wav", wav_bytes(sine(48'000, 440.0, 48000.0), 48000));

    recording_ = [] { return true; };
    auto refused = import(src);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), ImportError::Kind::RecordingInProgress);
    EXPECT_EQ(
        refused.error().message(),
        "録音中は録音ファイルを読み込めません。録音を止めてから、もう一度読み込んでください。");
    expect_nothing_left();

    // The recording starts after the third packet: the import gives up at the next one.
    int checks = 0;
    // The first four answers are no and the fifth is yes: one check before the import starts, then
    // one for each packet. A yes to the very first gives RecordingInProgress, as above; a later
    // one gives RecordingStarted.
    recording_ = [&checks] { return ++checks > 4; };
    auto stopped = import(src);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind(), ImportError::Kind::RecordingStarted);
    EXPECT_EQ(
        stopped.error().message(),
        "録音を始めたので、読み込みをやめました。録音を止めてから、もう一度読み込んでください。");
    // Exactly five: the import checks often enough to notice, and does not ask again once it has
    // been told to stop.
    EXPECT_EQ(checks, 5);
    expect_nothing_left();
}

TEST_F(ImportTest, ASampleRateChangeIsUndecodable) {
    // Two MP3 streams of different rates, one after the other in one file.
    const auto a = in_ / "a.mp3";
    const auto b = in_ / "b.mp3";
    // Written without tags, so that in the joined file the frames of the second stream follow
    // directly on those of the first.
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=44100", "-c:a",
                            "libmp3lame", "-write_xing", "0", "-id3v2_version", "0", a.string()}));
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1:sample_rate=32000", "-c:a",
                            "libmp3lame", "-write_xing", "0", "-id3v2_version", "0", b.string()}));
    auto result = import(write_input("joined.mp3", read_file_bytes(a) + read_file_bytes(b)));
    ASSERT_FALSE(result);
    // The rate goes from 44.1 kHz to 32 kHz. The sound before the change is discarded along with
    // the rest, unlike a file that is merely cut short.
    EXPECT_EQ(result.error().message(), kUndecodablePrefix + "途中で音の周波数が変わっています）");
    expect_nothing_left();
}

}  // namespace
}  // namespace sorvenda::audio_import
