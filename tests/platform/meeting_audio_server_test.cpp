/*
 * Runs the meeting audio server on the loopback address and talks to it over HTTP with httplib
 * clients. Tests write generated WAV files into a temporary data folder, hand the server a
 * callback that returns the folder, and request the path part of what url_for gives. The fixture's
 * tests use a fast pace and look at addresses, ranges and refusals. The later ones start their own
 * servers, some at a very slow pace, to see that requests run side by side, that only the first
 * two pieces come at once, and that held replies block neither stopping nor new requests.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/meeting_audio_server.h"
#include "recording_files/recording_files.h"
#include "testing/limits.h"
#include "testing/temp_dir.h"

namespace sorvenda::platform {
namespace {

using sorvenda::testing::TempDir;
using sorvenda::testing::write_file_bytes;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A WAV file of `size_bytes` in all: the header, then samples whose bytes differ by position.
std::string wav_bytes(std::uint64_t size_bytes, unsigned seed) {
    // The header states the length of the samples alone. The subtraction is unsigned, so
    // size_bytes must be at least kWavHeaderBytes.
    const auto header = recording_files::wav_header(size_bytes - recording_files::kWavHeaderBytes);
    std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
    // The pattern repeats every 251 bytes, which does not divide a power of two, so bytes sent
    // from an offset wrong by a mebibyte do not match. With seed 1, byte 100 is (700 + 1) % 251 =
    // 199; another seed shifts the pattern, which tells the voices apart.
    for (std::uint64_t i = bytes.size(); i < size_bytes; ++i)
        bytes += static_cast<char>((i * 7 + seed) % 251);
    return bytes;
}

void write_voice(const std::filesystem::path& data, std::int64_t meeting,
                 recording_files::Voice voice, const std::string& bytes) {
    const auto folder = recording_files::meeting_folder(data, meeting);
    // Does nothing when the folder exists, as for the second voice of a meeting.
    std::filesystem::create_directories(folder);
    write_file_bytes(recording_files::voice_wav_path(folder, voice), bytes);
}

std::string path_of(const std::string& url) {
    const auto host_end = url.find('/', std::string_view("http://").size());
    return url.substr(host_end);
}

// What the tests read of a reply, copied so that it outlives the client. A status of -1 means that
// no reply came.
struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;

    // An absent header reads as an empty string, and of a repeated one only one value is returned;
    // tests that must tell these apart count in `headers`.
    std::string header(const std::string& name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// httplib's 5 s time-outs are missed by a loaded machine under ThreadSanitizer.
void be_patient(httplib::Client& client) {
    client.set_read_timeout(sorvenda::testing::limits::processing_wait());
    client.set_write_timeout(sorvenda::testing::limits::processing_wait());
}

// Makes a new client for each call, so requests share no connection. A method other than HEAD and
// POST is sent as GET.
Reply request(std::uint16_t port, const std::string& method, const std::string& path,
              const std::optional<std::string>& range = std::nullopt) {
    httplib::Client client("127.0.0.1", port);
    be_patient(client);
    httplib::Headers headers;
    if (range)
        headers.emplace("Range", *range);
    httplib::Result result = method == "HEAD" ? client.Head(path.c_str(), headers)
                             : method == "POST"
                                 ? client.Post(path.c_str(), headers, "x", "text/plain")
                                 : client.Get(path.c_str(), headers);
    // -1 is no HTTP status, so the caller's check of the status fails and shows that the exchange
    // itself broke down.
    if (!result)
        return Reply{-1, {}, {}};
    return Reply{result->status, result->body, result->headers};
}

class MeetingAudioServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        own_ = wav_bytes(1000, 1);
        remote_ = wav_bytes(1000, 2);
        big_ = wav_bytes(3 * kMiB, 3);
        write_voice(data_.path(), 12, recording_files::Voice::Own, own_);
        write_voice(data_.path(), 12, recording_files::Voice::Remote, remote_);
        write_voice(data_.path(), 7, recording_files::Voice::Own, big_);
        // Fast enough that the replies of several pieces below take no noticeable time.
        auto started = MeetingAudioServer::start(
            [dir = data_.path()] { return std::optional(dir); }, 64 * kMiB);
        // A fatal failure in SetUp keeps the test body from running, so the tests can use server_
        // without checking it.
        ASSERT_TRUE(started.has_value()) << started.error().message();
        server_ = std::move(*started);
    }

    // With an empty name this gives the path up to and including the slash after the secret, to
    // which tests add names they encoded by hand.
    std::string path_for(std::string_view audio_path) const {
        return path_of(server_->url_for(audio_path));
    }

    // Members are destroyed in reverse order, so the server goes before the folder it reads from.
    // The strings hold the files' contents for comparison with the replies.
    TempDir data_;
    std::string own_, remote_, big_;
    std::unique_ptr<MeetingAudioServer> server_;
};

TEST_F(MeetingAudioServerTest, UrlNamesTheLoopbackPortAndEncodesThePath) {
    const std::string url = server_->url_for("12-own");
    const std::string prefix =
        "http://127.0.0.1:" + std::to_string(server_->port()) + "/meeting-audio/";
    ASSERT_TRUE(url.starts_with(prefix)) << url;
    // The 7 is the length of "/12-own", so what is left between the prefix and the name is the
    // secret.
    const std::string secret = url.substr(prefix.size(), url.size() - prefix.size() - 7);
    EXPECT_EQ(url.substr(url.size() - 7), "/12-own");
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    // The slash within the name is encoded too, which keeps the name one path segment; "ü" becomes
    // its two UTF-8 bytes, while "~", "." and "_" stay as they are.
    EXPECT_TRUE(server_->url_for("a b/ü%~._").ends_with(secret + "/a%20b%2F%C3%BC%25~._"));
}

TEST_F(MeetingAudioServerTest, EachRunHasItsOwnSecret) {
    auto other = MeetingAudioServer::start([] { return std::optional<std::filesystem::path>(); });
    ASSERT_TRUE(other.has_value()) << other.error().message();
    // Cuts off the host and port, which differ between two running servers anyway, so that the
    // comparison rests on the secret.
    const auto strip_port = [](const std::string& url) { return url.substr(url.find("/meeting")); };
    EXPECT_NE(strip_port((*other)->url_for("12-own")), strip_port(server_->url_for("12-own")));
    EXPECT_NE((*other)->port(), server_->port());
}

// One request and the reply it should get. `body_size` is also the expected Content-Length, so a
// HEAD case gives the size of the range although no body comes.
struct RangeCase {
    const char* method;
    const char* audio_path;
    std::optional<std::string> range;
    int status;
    const char* content_range;
    std::uint64_t body_start;  // into the voice's file
    std::uint64_t body_size;
};

TEST_F(MeetingAudioServerTest, AnswersRangesAsAudioReplies) {
    // A voice that exists is answered with 206 even without a range, and a range that cannot be
    // used counts as none, also when its number does not fit 64 bits. 416 is for readable numbers
    // that select nothing: a start after the end, or at the file's size. A suffix counts from the
    // end: "bytes=-2097153" of 3145728 bytes starts at 3145728 - 2097153 = 1048575.
    const std::vector<RangeCase> cases = {
        {"GET", "12-own", std::nullopt, 206, "bytes 0-999/1000", 0, 1000},
        {"GET", "12-remote", std::nullopt, 206, "bytes 0-999/1000", 0, 1000},
        {"GET", "12-own", "bytes=10-", 206, "bytes 10-999/1000", 10, 990},
        {"GET", "12-own", "bytes=-100", 206, "bytes 900-999/1000", 900, 100},
        {"GET", "12-own", "bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
        // A list of ranges is served from byte 0, not as httplib's multipart reply.
        {"GET", "12-own", "bytes=0-1,5-6", 206, "bytes 0-999/1000", 0, 1000},
        // httplib refuses these with a 416 of its own before any handler runs.
        {"GET", "12-own", "items=0-1", 206, "bytes 0-999/1000", 0, 1000},
        {"GET", "12-own", "Bytes=10-19", 206, "bytes 0-999/1000", 0, 1000},
        {"GET", "12-own", "bytes=5-x", 206, "bytes 0-999/1000", 0, 1000},
        {"GET", "12-own", "bytes=99999999999999999999-", 206, "bytes 0-999/1000", 0, 1000},
        {"GET", "12-own", "bytes=500-100", 416, "bytes */1000", 0, 0},
        {"GET", "12-own", "bytes=1000-", 416, "bytes */1000", 0, 0},
        // More than one piece: the reply still holds the whole range, since the web view's player
        // takes the first reply's length for the file's.
        {"GET", "7-own", std::nullopt, 206, "bytes 0-3145727/3145728", 0, 3 * kMiB},
        {"GET", "7-own", "bytes=1048576-3145000", 206, "bytes 1048576-3145000/3145728", kMiB,
         3145000 - kMiB + 1},
        {"GET", "7-own", "bytes=-2097153", 206, "bytes 1048575-3145727/3145728", kMiB - 1,
         2 * kMiB + 1},
        {"GET", "7-own", "bytes=2097152-", 206, "bytes 2097152-3145727/3145728", 2 * kMiB, kMiB},
        {"HEAD", "12-own", "bytes=10-", 206, "bytes 10-999/1000", 10, 990},
        {"HEAD", "12-own", "items=0-1", 206, "bytes 0-999/1000", 0, 1000},
        // Not a recording: the audio reply's 404, headers and all.
        {"GET", "99-own", std::nullopt, 404, "", 0, 0},
        {"GET", "12-Own", std::nullopt, 404, "", 0, 0},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.method << " " << c.audio_path << " " << c.range.value_or("(no range)"));
        const Reply reply = request(server_->port(), c.method, path_for(c.audio_path), c.range);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("Content-Type"), "audio/wav");
        EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
        EXPECT_EQ(reply.header("Content-Range"), c.content_range);
        // Counted because header() would hide a second Content-Length.
        EXPECT_EQ(reply.headers.count("Content-Length"), 1u);
        EXPECT_EQ(reply.header("Content-Length"), std::to_string(c.body_size));
        // Without this header a browser does not let a page of another origin read the reply from
        // a script.
        EXPECT_EQ(reply.headers.count("Access-Control-Allow-Origin"), 0u);
        // The 404 and 416 cases pick a file here too, but their size of 0 makes the expected body
        // empty.
        const std::string& file = std::string_view(c.audio_path).starts_with("7-")     ? big_
                                  : std::string_view(c.audio_path).ends_with("remote") ? remote_
                                                                                       : own_;
        const std::string expected =
            std::string(c.method) == "HEAD" ? "" : file.substr(c.body_start, c.body_size);
        // Compared inside EXPECT_TRUE so that a failure prints the size and not megabytes of
        // samples.
        EXPECT_TRUE(reply.body == expected) << "body of " << reply.body.size() << " bytes";
    }
}

TEST_F(MeetingAudioServerTest, ThePathIsDecodedOnce) {
    const std::string root = path_for("");
    // "%2D" is the hyphen, so this names the same voice as "12-own".
    EXPECT_EQ(request(server_->port(), "GET", root + "12%2Down").body, own_);
    EXPECT_EQ(request(server_->port(), "GET", root + "12%2Dremote").body, remote_);
    // Decoded once this is "12%2Down", which names no voice; decoding it again would give "12-own"
    // and a 206.
    EXPECT_EQ(request(server_->port(), "GET", root + "12%252Down").status, 404);
}

TEST_F(MeetingAudioServerTest, AnythingButTheSecretPathIsABareNotFound) {
    const std::string good = path_for("12-own");
    const std::string root = path_for("");
    const std::string secret = root.substr(std::string_view("/meeting-audio/").size(), 64);
    std::string wrong = secret;
    // Changes the last digit alone, so a comparison that stopped early would let it pass. The
    // choice between '0' and '1' makes sure that the digit really changes.
    wrong[63] = wrong[63] == '0' ? '1' : '0';
    struct Case {
        const char* method;
        std::string path;
        std::optional<std::string> range;
    };
    // The secret comes with a wrong digit, one digit short, one too long, without a name after it
    // and not at all; then come other paths, a very long one, and the right path with the wrong
    // method. Those with a range are there because httplib would answer such a range itself, and a
    // 416 would stand out from the other refusals.
    const std::vector<Case> cases = {
        {"GET", "/meeting-audio/" + wrong + "/12-own", std::nullopt},
        {"GET", "/meeting-audio/" + wrong + "/12-own", "items=0-1"},
        {"GET", "/meeting-audio/" + secret.substr(0, 63) + "/12-own", std::nullopt},
        {"GET", "/meeting-audio/" + secret + "0/12-own", std::nullopt},
        {"GET", "/meeting-audio/" + secret, std::nullopt},
        {"GET", "/meeting-audio/12-own", std::nullopt},
        {"GET", "/meeting-audio/", std::nullopt},
        {"GET", "/12-own", std::nullopt},
        {"GET", "/", std::nullopt},
        {"GET", "/other" + good, std::nullopt},
        {"GET", "/meeting-audio/" + std::string(7000, 'a'), std::nullopt},
        {"POST", good, std::nullopt},
        {"POST", good, "bytes=0-1,2-3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.method << " " << c.path.substr(0, 120) << " "
                                          << c.range.value_or("(no range)"));
        const Reply reply = request(server_->port(), c.method, c.path, c.range);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "");
        // A voice that is not found under the right secret does carry the audio headers. Here
        // their absence is checked, so the reply does not show that audio is served at all.
        EXPECT_EQ(reply.headers.count("Content-Type"), 0u);
        EXPECT_EQ(reply.headers.count("Accept-Ranges"), 0u);
        EXPECT_EQ(reply.headers.count("Content-Range"), 0u);
    }
}

TEST(MeetingAudioServer, WithoutTheCoreEveryVoiceIsNotFound) {
    TempDir data;
    // The file exists, so the 404 below can only come from the callback giving no folder.
    write_voice(data.path(), 12, recording_files::Voice::Own, wav_bytes(1000, 1));
    auto server = MeetingAudioServer::start([] { return std::optional<std::filesystem::path>(); });
    ASSERT_TRUE(server.has_value()) << server.error().message();
    for (const std::optional<std::string>& range :
         {std::optional<std::string>(), std::optional<std::string>("items=0-1")}) {
        const Reply reply =
            request((*server)->port(), "GET", path_of((*server)->url_for("12-own")), range);
        EXPECT_EQ(reply.status, 404);
        EXPECT_EQ(reply.body, "");
        // Shows that the request got as far as the audio reply, unlike the bare 404 for a wrong
        // path.
        EXPECT_EQ(reply.header("Accept-Ranges"), "bytes");
    }
}

TEST(MeetingAudioServer, AnswersRequestsConcurrently) {
    TempDir data;
    const std::string own = wav_bytes(1000, 1);
    write_voice(data.path(), 12, recording_files::Voice::Own, own);
    // Each request waits inside the server until the other one has arrived too: a server that
    // answered one request at a time would keep the first waiting until its bound runs out.
    std::mutex mutex;
    // These are declared before the server because its callback refers to them from the server's
    // threads and they must outlive it.
    std::condition_variable arrived;
    int inside = 0;
    int met = 0;
    auto server = MeetingAudioServer::start([&]() -> std::optional<std::filesystem::path> {
        std::unique_lock lock(mutex);
        ++inside;
        arrived.notify_all();
        // The first request waits with `inside` at 1. The second raises it to 2, finds the
        // condition true at once and counts itself; the first then wakes and counts itself too.
        if (arrived.wait_for(lock, sorvenda::testing::limits::slow_wait(),
                             [&] { return inside >= 2; }))
            ++met;
        return data.path();
    });
    ASSERT_TRUE(server.has_value()) << server.error().message();
    const std::string path = path_of((*server)->url_for("12-own"));
    // Each thread writes a reply of its own, and both are read only after the joins, so they need
    // no lock.
    Reply first, second;
    std::thread one([&] { first = request((*server)->port(), "GET", path); });
    std::thread two([&] { second = request((*server)->port(), "GET", path, "bytes=-100"); });
    one.join();
    two.join();
    EXPECT_EQ(first.body, own);
    EXPECT_EQ(second.body, own.substr(900));
    std::scoped_lock lock(mutex);
    // Answering one at a time would give 1: the first wait would run out uncounted, and the second
    // would then find `inside` at 2.
    EXPECT_EQ(met, 2);
}

TEST(MeetingAudioServer, SendsTwoPiecesAtOnceAndTheRestAtThePace) {
    TempDir data;
    // Two pieces of 2 MiB and a rest of 1 MiB, so just the last one is paced. At 1024 bytes a
    // second a piece of 2 MiB takes 2097152 / 1024 = 2048 s, the 34 minutes named below.
    const std::string big = wav_bytes(5 * kMiB, 3);
    write_voice(data.path(), 7, recording_files::Voice::Own, big);
    {
        // At a mebibyte a second, the third piece is due 2 s after the first.
        auto server = MeetingAudioServer::start([&] { return std::optional(data.path()); }, kMiB);
        ASSERT_TRUE(server.has_value()) << server.error().message();
        httplib::Client client("127.0.0.1", (*server)->port());
        be_patient(client);
        // Taken before the client connects, so the time to connect can only lengthen `took`.
        const auto asked = std::chrono::steady_clock::now();
        std::string body;
        // With a receiver httplib hands the content over as it comes and leaves result->body
        // empty, so it is gathered here.
        const auto result = client.Get(path_of((*server)->url_for("7-own")),
                                       [&](const char* data, std::size_t size) {
                                           body.append(data, size);
                                           return true;
                                       });
        const auto took = std::chrono::steady_clock::now() - asked;
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, 206);
        EXPECT_TRUE(body == big) << "body of " << body.size() << " bytes";
        // Just under the 2 s that are due. There is no upper bound, so a slow machine does not
        // fail this check.
        EXPECT_GE(took, std::chrono::milliseconds(1950));
    }
    // The first two pieces are not paced: at a kilobyte a second a paced second piece would come
    // after 34 minutes, yet both come within a read time-out a loaded machine meets.
    auto server = MeetingAudioServer::start([&] { return std::optional(data.path()); }, 1024);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    httplib::Client client("127.0.0.1", (*server)->port());
    be_patient(client);
    std::uint64_t received = 0;
    client.Get(path_of((*server)->url_for("7-own")), [&](const char*, std::size_t size) {
        received += size;
        // False cancels the transfer once both pieces are in; otherwise the client would wait for
        // the third. The result of Get is not looked at, since a cancelled request counts as an
        // error.
        return received < 4 * kMiB;
    });
    EXPECT_GE(received, 4 * kMiB);
}

TEST(MeetingAudioServer, StoppingEndsAPacedReplyAtOnce) {
    TempDir data;
    write_voice(data.path(), 7, recording_files::Voice::Own, wav_bytes(5 * kMiB, 3));
    // At a kilobyte a second the third piece would be due after 34 minutes.
    auto server = MeetingAudioServer::start([&] { return std::optional(data.path()); }, 1024);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    std::mutex mutex;
    std::condition_variable got_two;
    std::uint64_t received = 0;
    // Port and path are copied into the thread's function, because the server is reset while the
    // thread still runs.
    std::thread reader([&, port = (*server)->port(), path = path_of((*server)->url_for("7-own"))] {
        httplib::Client client("127.0.0.1", port);
        be_patient(client);
        client.Get(path, [&](const char*, std::size_t size) {
            std::scoped_lock lock(mutex);
            received += size;
            got_two.notify_all();
            // Going on asking for more leaves it to the server to end this reply.
            return true;
        });
    });
    {
        std::unique_lock lock(mutex);
        // After this the server is holding back the third piece, which is the state that stopping
        // has to deal with. It is an EXPECT because returning here would destroy a thread that is
        // not joined, and that ends the process.
        EXPECT_TRUE(got_two.wait_for(lock, sorvenda::testing::limits::slow_wait(), [&] {
            return received >= 4 * kMiB;
        })) << received;
    }
    const auto stopping = std::chrono::steady_clock::now();
    // Destroys the server while the reply is still waiting; sitting out the pace would take far
    // longer than the 30 s allowed.
    server->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(30));
    // Joined before `received` is read without the lock.
    reader.join();
    // The last mebibyte did not come: the reply was cut off, not finished in a hurry.
    EXPECT_LT(received, 5 * kMiB) << received;
}

// The player lets a reply go at every seek; the paced replies it left still hold their workers for
// a while, and a new request must not wait for them.
TEST(MeetingAudioServer, RepliesThePlayerLetGoLeaveRoomForTheNextRequest) {
    TempDir data;
    write_voice(data.path(), 7, recording_files::Voice::Own, wav_bytes(5 * kMiB, 3));
    const std::string small = wav_bytes(1000, 1);
    write_voice(data.path(), 8, recording_files::Voice::Own, small);
    // At a kilobyte a second the third piece would be due after 34 minutes.
    auto server = MeetingAudioServer::start([&] { return std::optional(data.path()); }, 1024);
    ASSERT_TRUE(server.has_value()) << server.error().message();
    const auto port = (*server)->port();
    const std::string long_path = path_of((*server)->url_for("7-own"));
    // Each round takes two pieces, cancels, and closes its connection as the client goes out of
    // scope, so up to 24 abandoned replies can be waiting for their third piece at the end.
    for (int seek = 0; seek < 24; ++seek) {
        httplib::Client client("127.0.0.1", port);
        be_patient(client);
        std::uint64_t received = 0;
        client.Get(long_path, [&](const char*, std::size_t size) {
            received += size;
            return received < 4 * kMiB;
        });
        // Each round has to be served as well while earlier replies may still be held.
        ASSERT_GE(received, 4 * kMiB) << "seek " << seek;
    }
    // be_patient is left out here, since the short read time-out is the check itself.
    httplib::Client client("127.0.0.1", port);
    // Below the half minute a paced reply may hold its worker.
    client.set_read_timeout(std::chrono::seconds(20));
    const auto reply = client.Get(path_of((*server)->url_for("8-own")));
    ASSERT_TRUE(reply) << httplib::to_string(reply.error());
    EXPECT_TRUE(reply->body == small);
}

TEST(MeetingAudioServer, StartFailuresNameTheServerAndTheCause) {
    // The errors come straight from their factory functions, and no server is started. All four
    // share the same beginning; the last two end with the text of the IoError they were given.
    const struct {
        AudioServerError error;
        std::string text;
    } cases[] = {
        {AudioServerError::no_server(), "再生用の音声サーバーを開けません: サーバーを作れません"},
        {AudioServerError::no_free_port(),
         "再生用の音声サーバーを開けません: 127.0.0.1 に空きポートがありません"},
        {AudioServerError::no_random_bytes(base::IoError::from_errno(ENOSYS)),
         "再生用の音声サーバーを開けません: " + base::IoError::from_errno(ENOSYS).text()},
        {AudioServerError::no_thread(base::IoError::other("Resource temporarily unavailable")),
         "再生用の音声サーバーを開けません: Resource temporarily unavailable"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.message(), c.text);
}

}  // namespace
}  // namespace sorvenda::platform
