/*
 * Checks how a later start of the program finds the one already running and passes it its
 * arguments. The message tests call the encoder and decoder directly; the socket tests go through
 * claim(), which runs claim_or_hand_over on a temporary folder. A first claim answers First and
 * carries a listener on a Unix socket; while that listener lives, later claims answer HandedOver
 * and their arguments arrive in Received through the callback. Both ends live in the one test
 * process, so a test keeps the first result in scope for as long as it expects hand-overs.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "testing/limits.h"
#include "testing/temp_dir.h"

namespace sorvenda::platform {
namespace {

using namespace std::chrono_literals;
using sorvenda::testing::TempDir;

// What the first start's callback received, for the test thread to wait on.
class Received {
  public:
    // The callback holds a pointer to this object, so a listener that was given it has to end
    // before the object does. The lock and the notice let it run on a different thread from the
    // one in wait_for.
    SecondStartCallback callback() {
        return [this](std::vector<std::string> args, std::string working_dir) {
            std::scoped_lock lock(mutex_);
            hand_overs_.push_back({std::move(args), std::move(working_dir)});
            changed_.notify_all();
        };
    }
    // Every hand-over so far once there are at least `count` (waits up to 5 s).
    std::vector<HandOver> wait_for(std::size_t count) {
        std::unique_lock lock(mutex_);
        // The answer of the wait is not looked at: after a time-out the caller gets the shorter
        // list, and its comparison fails showing what did arrive. A surplus is returned too, so
        // comparing with the whole list also catches hand-overs nobody expected.
        changed_.wait_for(lock, sorvenda::testing::limits::slow_wait(),
                          [&] { return hand_overs_.size() >= count; });
        return hand_overs_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<HandOver> hand_overs_;  // guarded by mutex_
};

class SingleInstanceTest : public ::testing::Test {
  protected:
    // The map holds nothing but XDG_RUNTIME_DIR, so each claim works inside this test's temporary
    // folder and cannot meet a program the user is really running.
    base::Environment env() const {
        return base::Environment::from_map({{"XDG_RUNTIME_DIR", dir_.path().string()}});
    }
    std::filesystem::path folder() const { return dir_ / "jp.sorvenda.app"; }
    std::filesystem::path socket_file() const { return folder() / "instance.sock"; }

    std::expected<ClaimResult, SingleInstanceError> claim(
        const std::vector<std::string>& args, const std::filesystem::path& working_dir = "/w",
        SingleInstanceTimeouts timeouts = {}) {
        return claim_or_hand_over(env(), args, working_dir, received_.callback(), timeouts);
    }

    // As fixture members these outlive the claim results, which are locals of the test bodies: a
    // listener still finds its folder and its callback's target when it ends.
    TempDir dir_;
    Received received_;
};

// A client that speaks to the socket directly, so that a test can send bytes encode_hand_over
// would not produce. It checks with EXPECT because ASSERT returns without a value, which a
// function returning int cannot do. The caller closes the descriptor.
int connect_raw(const std::filesystem::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Bounds a later recv to five seconds, so a listener that neither answers nor closes cannot
    // hang the test.
    timeval five_seconds{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five_seconds, sizeof five_seconds);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    return fd;
}

TEST(HandOverMessage, RoundTrip) {
    // The edges that have to survive: no arguments, an empty argument between others, multi-byte
    // text, an argument that is a single NUL character (lost if strings ended at NUL), and exactly
    // the allowed number of arguments. One more than that is refused in the next test.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"/usr/bin/sorvenda"},
        {"/usr/bin/sorvenda", "", "sorvenda://settings", "日本語 の\u3000引数",
         std::string(1, '\0')},
        std::vector<std::string>(kMaxHandOverArguments, "x"),
    };
    for (const auto& args : cases) {
        auto bytes = encode_hand_over(args, "/home/ユーザー");
        ASSERT_TRUE(bytes);
        EXPECT_EQ(decode_hand_over(*bytes), (HandOver{args, "/home/ユーザー"})) << args.size();
    }
}

TEST(HandOverMessage, LimitsAndMalformedBytes) {
    const auto too_many =
        encode_hand_over(std::vector<std::string>(kMaxHandOverArguments + 1, ""), "");
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message(), "起動引数が大きすぎて渡せません");
    // A single argument that fills the whole byte limit by itself is refused, since the message
    // also has to carry its length fields.
    EXPECT_FALSE(
        encode_hand_over(std::vector<std::string>{std::string(kMaxHandOverBytes, 'a')}, ""));

    const std::string good = *encode_hand_over(std::vector<std::string>{"a", "bc"}, "/w");
    // Numbers are four bytes, lowest first. "Count only" says 0 arguments but lacks the working
    // folder's length; "length past the end" promises 255 bytes and has none. "Too many arguments"
    // reads 01 10 00 00 as 0x1001 = 4097, followed by 4097 zero lengths and one for the folder, so
    // it is complete and nothing but its count can get it refused.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"count only", std::string("\x00\x00\x00\x00", 4)},
        {"cut short", good.substr(0, good.size() - 1)},
        {"trailing byte", good + "x"},
        {"length past the end", std::string("\x01\x00\x00\x00\xff\x00\x00\x00", 8)},
        {"too many arguments",
         std::string("\x01\x10\x00\x00", 4) + std::string(4097 * 4 + 4, '\0')},
        {"huge count", std::string("\xff\xff\xff\xff", 4)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode_hand_over(c.bytes), std::nullopt) << c.what;
}

TEST(SingleInstanceFolder, FromEnvironment) {
    // The fallback lies in the shared /tmp, so it carries the effective user id to keep users
    // apart: /tmp/jp.sorvenda.app-1000 for user 1000. A variable that is set but empty counts as
    // unset.
    const auto fallback = "/tmp/jp.sorvenda.app-" + std::to_string(::geteuid());
    EXPECT_EQ(single_instance_folder(base::Environment::from_map({{"XDG_RUNTIME_DIR", "/run/u"}})),
              "/run/u/jp.sorvenda.app");
    EXPECT_EQ(single_instance_folder(base::Environment::from_map({})), fallback);
    EXPECT_EQ(single_instance_folder(base::Environment::from_map({{"XDG_RUNTIME_DIR", ""}})),
              fallback);
}

// A socket bound to `path` (its file made) and not listening; -1 when that fails.
int bound_socket(const std::filesystem::path& path) {
    // Closing this descriptor does not remove the file that bind made, which is how a test gets a
    // socket file nobody serves.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(SingleInstanceTest, SecondStartHandsItsArgumentsToTheFirst) {
    auto first = claim({"/usr/bin/sorvenda"});
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_EQ(first->claim, Claim::First);
    ASSERT_TRUE(first->listener);
    EXPECT_EQ(first->listener->socket_path(), socket_file());
    struct stat st {};
    // lstat looks at the folder entry itself and would not follow a symbolic link. The mask below
    // drops the file type bits and leaves the permissions.
    ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    const std::vector<std::string> args = {"/usr/bin/sorvenda", "", "sorvenda://settings",
                                           "会議 の\u3000メモ"};
    auto second = claim(args, "/home/ユーザー/作業");
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->claim, Claim::HandedOver);
    EXPECT_FALSE(second->listener);

    auto third = claim({"/usr/bin/sorvenda", "--autostart"});
    ASSERT_TRUE(third) << third.error().message();
    EXPECT_EQ(third->claim, Claim::HandedOver);

    // Both hand-overs are compared as one list, so their order counts as well as their content;
    // the second one shows the default working folder "/w".
    EXPECT_EQ(received_.wait_for(2),
              (std::vector<HandOver>{{args, "/home/ユーザー/作業"},
                                     {{"/usr/bin/sorvenda", "--autostart"}, "/w"}}));
}

TEST_F(SingleInstanceTest, EndedListenerRemovesItsSocketAndTheNextStartIsFirst) {
    {
        // The claim result owns the listener, so the end of this block is what ends it and should
        // take the socket file away.
        auto first = claim({"a"});
        ASSERT_TRUE(first && first->claim == Claim::First);
        ASSERT_TRUE(std::filesystem::exists(socket_file()));
    }
    EXPECT_FALSE(std::filesystem::exists(socket_file()));
    auto again = claim({"a"});
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->claim, Claim::First);
}

TEST_F(SingleInstanceTest, StaleSocketFileIsReplaced) {
    std::filesystem::create_directory(folder());
    // Set explicitly because create_directory leaves the mode to the umask, and a folder others
    // can enter is refused before its socket matters.
    std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
    ::close(bound_socket(socket_file()));
    ASSERT_TRUE(std::filesystem::is_socket(socket_file()));

    auto first = claim({"a"});
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->claim, Claim::First);
    auto second = claim({"b"});
    ASSERT_TRUE(second) << second.error().message();
    EXPECT_EQ(second->claim, Claim::HandedOver);
    EXPECT_EQ(received_.wait_for(1), (std::vector<HandOver>{{{"b"}, "/w"}}));
}

TEST_F(SingleInstanceTest, FolderThatIsNotPrivateIsRefused) {
    const auto elsewhere = dir_ / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    std::filesystem::permissions(elsewhere, std::filesystem::perms::owner_all);
    // Mode 0701 gives others nothing but the search bit, and that is already too much. The
    // symbolic link points to a folder of mode 0700, so a check that followed the link would
    // accept it.
    const struct {
        const char* what;
        void (*make)(const std::filesystem::path& folder, const std::filesystem::path& elsewhere);
    } cases[] = {
        {"mode 0755",
         [](const auto& f, const auto&) {
             std::filesystem::create_directory(f);
             std::filesystem::permissions(f, std::filesystem::perms(0755));
         }},
        {"mode 0701",
         [](const auto& f, const auto&) {
             std::filesystem::create_directory(f);
             std::filesystem::permissions(f, std::filesystem::perms(0701));
         }},
        {"symlink to a private folder",
         [](const auto& f, const auto& e) { std::filesystem::create_directory_symlink(e, f); }},
        {"regular file",
         [](const auto& f, const auto&) { sorvenda::testing::write_file_bytes(f, ""); }},
    };
    for (const auto& c : cases) {
        // Clears what the case before left; for the symbolic link this removes the link and leaves
        // its target in place.
        std::filesystem::remove_all(folder());
        c.make(folder(), elsewhere);
        auto result = claim({"a"});
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(
            result.error().message(),
            "起動の受け渡しに使うフォルダーが自分だけのものではありません: " + folder().string())
            << c.what;
        // The refusal has to come before a socket is made, or one would appear in the link's
        // target.
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "instance.sock")) << c.what;
    }
}

TEST_F(SingleInstanceTest, MalformedMessagesAreDroppedAndTheListenerGoesOn) {
    // The short receive limit lets the case that never finishes end after 200 ms, while the
    // acknowledgement limit stays long so that the good claim at the end has time.
    auto first =
        claim({"a"}, "/w",
              {.acknowledgement = sorvenda::testing::limits::scaled(5000ms), .receive = 200ms});
    ASSERT_TRUE(first && first->claim == Claim::First);

    const std::string good = *encode_hand_over(std::vector<std::string>{"x"}, "/w");
    // With shut_down the sending side is closed and the listener sees the end of the message,
    // while the answer can still be read. The last case sends a complete message but leaves its
    // end open, so it is the time-out that drops it.
    const struct {
        const char* what;
        std::string bytes;
        bool shut_down;
    } cases[] = {
        {"nothing", "", true},
        {"cut short", good.substr(0, good.size() - 2), true},
        {"trailing bytes", good + "zz", true},
        {"huge count", std::string("\xff\xff\xff\xff", 4), true},
        {"over the size limit", std::string(kMaxHandOverBytes + 10, '\0'), true},
        {"never finished (time-out)", good, false},
    };
    for (const auto& c : cases) {
        // MSG_NOSIGNAL matters for the oversized message: the listener may close while it is still
        // being sent, and SIGPIPE would end the test program.
        const int fd = connect_raw(socket_file());
        (void)::send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        if (c.shut_down)
            ::shutdown(fd, SHUT_WR);
        char answer = 0;
        EXPECT_LE(::recv(fd, &answer, 1, 0), 0) << c.what;  // closed without an acknowledgement
        ::close(fd);
    }

    auto next = claim({"after"});
    ASSERT_TRUE(next) << next.error().message();
    EXPECT_EQ(next->claim, Claim::HandedOver);
    // The list holds this hand-over alone, so none of the malformed messages reached the callback.
    EXPECT_EQ(received_.wait_for(1), (std::vector<HandOver>{{{"after"}, "/w"}}));
}

TEST_F(SingleInstanceTest, ListenerThatNeverAnswersTimesOut) {
    // A socket that listens but never accepts: the second start gives up instead of hanging.
    std::filesystem::create_directory(folder());
    std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
    const int fd = bound_socket(socket_file());
    ASSERT_GE(fd, 0);
    // With a backlog the kernel completes the connection without an accept, so the claim gets past
    // connecting and is left waiting for its acknowledgement.
    ASSERT_EQ(::listen(fd, 4), 0);

    auto result = claim({"a"}, "/w", {.acknowledgement = 200ms, .receive = 200ms});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), SingleInstanceError::Kind::NoAnswer);
    EXPECT_EQ(result.error().message(), kSingleInstanceNoAnswer);
    ::close(fd);
}

}  // namespace
}  // namespace sorvenda::platform
