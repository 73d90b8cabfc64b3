/*
 * Runs http_request against real loopback servers and checks the reply or the exact error.
 * RawServer plays back bytes with pauses, DeafServer delays or refuses reading, and ScriptedWatch
 * is asked during waits whether to go on, pause or stop. The number of times it was asked shows
 * how much of the time budget was spent, so many tests compare `calls`. The last tests need no
 * server: they pin the bytes of a chat request and the text taken from a chat reply.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "base/strict_json.h"
#include "minutes_llm/http_client.h"
#include "minutes_llm/raw_server.h"

namespace sorvenda::minutes_llm {
namespace {

using namespace std::chrono_literals;
using ports::WorkError;
using testing::RawServer;
using testing::RawStep;

constexpr std::string_view kUnreadable = "議事録の AI モデルの返事を読めません";

// Answers from a list, then not paused; counts how often it was asked.
class ScriptedWatch final : public RequestWatch {
  public:
    // Taken from the front: false goes on, true means paused, an error ends the request with that
    // error.
    std::deque<std::expected<bool, WorkError>> answers;
    int calls = 0;
    // Runs before the answer is taken, so a test can note how things stand at the moment of the
    // look.
    std::function<void()> on_call;
    std::expected<bool, WorkError> watch() override {
        ++calls;
        if (on_call)
            on_call();
        if (answers.empty())
            return false;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Wraps a reason as the client does for a reply it can't read, so that the cases below give the
// reason alone.
std::string unreadable(std::string_view reason) {
    return fmt::format("{}（詳細: {}）", kUnreadable, reason);
}

// One reply as it goes over the wire and its result. With `close_after` false the connection stays
// open, so a reply that is read must have ended by its own framing. `expected` holds an error as
// plain text, which is compared as a failed WorkError.
struct FramingCase {
    const char* name;
    std::vector<RawStep> steps;
    bool close_after;
    std::expected<HttpReply, std::string> expected;
};

TEST(HttpRequest, ReadsEveryFramingAndRefusesBrokenReplies) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // Rows to know before changing the parser: chunk sizes are hex, so "a" announces 10 bytes;
    // status 65536 is one more than 16 bits hold; chunk size 10000000000000000 has 17 hex digits
    // and is 2^64, one more than 64 bits hold. A length of "5x" is not read as 5: the five bytes
    // that follow do not complete the reply, and the close then cuts it.
    const std::vector<FramingCase> cases = {
        {"head split over reads",
         {{"HTTP/1.1 200 OK\r\nContent-Le", 30ms}, {"ngth: 5\r\n\r", 30ms}, {"\nhello"}},
         false,
         HttpReply{200, "hello"}},
        {"chunk extension ignored",
         {{ok + "Transfer-Encoding: chunked\r\n\r\n5;name=x\r\nhel"},
          {"lo\r\n3\r\n!!!\r\n0\r\n\r\n"}},
         false,
         HttpReply{200, "hello!!!"}},
        {"complete at the last chunk without its CRLF",
         {{ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n"}},
         false,
         HttpReply{200, "hello"}},
        {"mixed-case names, chunked after another coding",
         {{ok + "transfer-ENCODING: gzip, Chunked\r\n\r\na\r\n0123456789\r\n0\r\n"}},
         false,
         HttpReply{200, "0123456789"}},
        {"content length stops the body",
         {{ok + "content-length: 3\r\n\r\nhello"}},
         false,
         HttpReply{200, "hel"}},
        {"chunked wins over a length",
         {{ok + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n"}},
         false,
         HttpReply{200, "ab"}},
        {"close-delimited body",
         {{ok + "Server: x\r\n\r\npart one, ", 150ms}, {"part two"}},
         true,
         HttpReply{200, "part one, part two"}},
        {"status with a plus and leading zeros",
         {{"HTTP/1.1  +0404 Not Found\r\n\r\n"}},
         true,
         HttpReply{404, ""}},
        {"short content length cut by a close",
         {{ok + "Content-Length: 10\r\n\r\nhello"}},
         true,
         std::unexpected(unreadable("HTTP の返事が途中で切れました"))},
        {"non-numeric content length cut by a close",
         {{ok + "Content-Length: 5x\r\n\r\nhello"}},
         true,
         std::unexpected(unreadable("HTTP の返事が途中で切れました"))},
        {"chunked body cut by a close",
         {{ok + "Transfer-Encoding: chunked\r\n\r\n5\r\nhel"}},
         true,
         std::unexpected(unreadable("HTTP の返事が途中で切れました"))},
        {"head cut by a close",
         {{"HTTP/1.1 200 OK\r\nServer"}},
         true,
         std::unexpected(unreadable("HTTP の返事が途中で切れました"))},
        {"nothing before the close",
         {},
         true,
         std::unexpected(unreadable("HTTP の返事が途中で切れました"))},
        {"status not a number",
         {{"HTTP/1.1 OK\r\nServer: x\r\n\r\n"}},
         false,
         std::unexpected(unreadable("HTTP の返事を読めません: HTTP/1.1 OK\r\nServer: x"))},
        {"status missing",
         {{"HTTP/1.1\r\n\r\n"}},
         false,
         std::unexpected(unreadable("HTTP の返事を読めません: HTTP/1.1"))},
        {"status past 16 bits",
         {{"HTTP/1.1 65536 Big\r\n\r\n"}},
         false,
         std::unexpected(unreadable("HTTP の返事を読めません: HTTP/1.1 65536 Big"))},
        {"bad chunk size",
         {{ok + "Transfer-Encoding: chunked\r\n\r\nzz;x\r\n"}},
         false,
         std::unexpected(unreadable("HTTP の分割の長さを読めません: zz;x"))},
        {"chunk size past 64 bits",
         {{ok + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n"}},
         false,
         std::unexpected(unreadable("HTTP の分割の長さを読めません: 10000000000000000"))},
        {"lone plus as chunk size",
         {{ok + "Transfer-Encoding: chunked\r\n\r\n+\r\n"}},
         false,
         std::unexpected(unreadable("HTTP の分割の長さを読めません: +"))},
    };
    for (const auto& c : cases) {
        RawServer server(c.steps, c.close_after);
        ScriptedWatch watch;
        // 3000 ms is far above the pauses in the steps, 150 ms at the longest, so no case ends by
        // the budget.
        auto reply = http_request(server.port(), "GET", "/health", std::nullopt, 3000ms, watch);
        if (c.expected) {
            ASSERT_TRUE(reply.has_value()) << c.name << ": " << reply.error().debug();
            EXPECT_EQ(*reply, *c.expected) << c.name;
        } else {
            ASSERT_FALSE(reply.has_value()) << c.name;
            EXPECT_EQ(reply.error(), WorkError::failed(c.expected.error())) << c.name;
        }
    }
}

// However it is framed, an answer is held only up to the limit; one that ends at it is read.
TEST(HttpRequest, AnAnswerPastTheSizeLimitFailsInEveryFraming) {
    const std::string ok = "HTTP/1.1 200 OK\r\n";
    // The body alone already has the size of the limit, so any head in front of it takes the reply
    // past it.
    const std::string past(kMaxReplyBytes, 'x');
    const std::string length_head = ok + fmt::format("Content-Length: {}\r\n\r\n", past.size());
    // Leaves room for the head, since head and body count together. The head is measured with the
    // larger length, which fits as long as both lengths have the same number of digits; the ASSERT
    // on `exact` checks that.
    const std::string at_limit(kMaxReplyBytes - length_head.size(), 'y');
    struct Case {
        const char* name;
        std::string bytes;
        bool close_after;
    };
    // The chunk size is fixed hex text, 400000 being 4,194,304, and does not follow kMaxReplyBytes
    // by itself.
    const std::vector<Case> cases = {
        {"head without an end", ok + "Server: " + past, true},
        {"length", length_head + past, false},
        {"one chunk", ok + "Transfer-Encoding: chunked\r\n\r\n400000\r\n" + past, false},
        {"close-delimited", ok + "\r\n" + past, true},
    };
    for (const auto& c : cases) {
        RawServer server({{c.bytes}}, c.close_after);
        ScriptedWatch watch;
        auto reply = http_request(server.port(), "GET", "/health", std::nullopt, 3000ms, watch);
        ASSERT_FALSE(reply.has_value()) << c.name;
        // The size is what gets reported, also for the head without an end, which would otherwise
        // count as cut off by the close.
        EXPECT_EQ(reply.error(), WorkError::failed(unreadable("HTTP の返事が大きすぎます")))
            << c.name;
    }
    const std::string exact =
        ok + fmt::format("Content-Length: {}\r\n\r\n", at_limit.size()) + at_limit;
    // Guards the test itself: one byte less or more and the request below would no longer stand on
    // the edge.
    ASSERT_EQ(exact.size(), kMaxReplyBytes);
    RawServer server({{exact}}, false);
    ScriptedWatch watch;
    auto reply = http_request(server.port(), "GET", "/health", std::nullopt, 3000ms, watch);
    ASSERT_TRUE(reply.has_value()) << reply.error().debug();
    EXPECT_EQ(reply->body, at_limit);
}

TEST(HttpRequest, SendsTheFixedHeadAndTheBody) {
    {
        RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}, false);
        ScriptedWatch watch;
        // Without a body the head still carries Content-Length: 0.
        ASSERT_TRUE(http_request(server.port(), "GET", "/health", std::nullopt, 3000ms, watch));
        EXPECT_EQ(
            server.received(),
            fmt::format("GET /health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: "
                        "close\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n",
                        server.port()));
    }
    RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}, false);
    ScriptedWatch watch;
    // Not plain ASCII, so that bytes and characters differ: 11 characters but 17 bytes, and
    // Content-Length has to say 17.
    const std::string body = "{\"a\":\"日本語\"}";
    ASSERT_TRUE(http_request(server.port(), "POST", "/v1/chat/completions", body, 3000ms, watch));
    EXPECT_EQ(server.received(),
              fmt::format("POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: "
                          "close\r\nContent-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
                          server.port(), body.size(), body));
}

TEST(HttpRequest, SilenceFailsOnTheFirstReadPastTheBudget) {
    // 300 ms of budget in 100 ms reads: three silent reads are within it, the fourth is not.
    RawServer server({}, false);
    ScriptedWatch watch;
    auto reply = http_request(server.port(), "GET", "/health", std::nullopt, 300ms, watch);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), WorkError::failed("議事録の AI の返事が、時間内に届きませんでした"));
    EXPECT_EQ(watch.calls, 4);
}

TEST(HttpRequest, PausedReadsAreNotCountedAndDataDoesNotResetTheCount) {
    {
        RawServer server({}, false);
        ScriptedWatch watch;
        // Five paused looks come first. They add to `calls` but spend none of the 300 ms, hence 5
        // + 16 = 21 looks in all.
        for (int i = 0; i < 5; ++i)
            watch.answers.push_back(true);
        auto reply = http_request(server.port(), "GET", "/health", std::nullopt, 300ms, watch,
                                  {3000ms, 20ms});
        ASSERT_FALSE(reply.has_value());
        // 20 ms reads: 15 unpaused silent reads fit 300 ms, the 16th does not.
        EXPECT_EQ(watch.calls, 5 + 16);
    }
    // Bytes between silences count nothing and take nothing back.
    RawServer server({{"HTTP/1.1 200 OK\r\n", 250ms}, {"Server: x\r\n", 250ms}}, false);
    ScriptedWatch watch;
    auto reply = http_request(server.port(), "GET", "/health", std::nullopt, 300ms, watch);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), WorkError::failed("議事録の AI の返事が、時間内に届きませんでした"));
    EXPECT_EQ(watch.calls, 4);
}

// A request to `port` whose watch says go on once and then cancels ends as cancelled, after
// exactly those two looks.
void expect_cancelled_at_the_second_look(std::uint16_t port) {
    ScriptedWatch watch;
    // After these two answers the list is empty and the watch would say go on, so a request that
    // missed the error would show as a third call.
    watch.answers = {false, std::unexpected(WorkError::cancelled())};
    auto reply = http_request(port, "GET", "/health", std::nullopt, 3000ms, watch);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), WorkError::cancelled());
    EXPECT_EQ(watch.calls, 2);
}

// Bytes that keep coming neither keep the watch from being asked nor stop the budget: the time
// of a trickle counts as silence does.
TEST(HttpRequest, ATrickleIsWatchedAndSpendsTheBudget) {
    // The head promises 100 bytes and 20 follow, so the body never completes. The gaps of 50 ms
    // are shorter than a 100 ms read, so a client that asked the watch on silent reads alone would
    // not ask during the trickle, which lasts about a second.
    std::vector<RawStep> trickle = {{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 50ms}};
    for (int i = 0; i < 20; ++i)
        trickle.push_back({" ", 50ms});
    {
        RawServer server(trickle, true);
        ScriptedWatch watch;
        auto reply = http_request(server.port(), "GET", "/health", std::nullopt, 300ms, watch);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(),
                  WorkError::failed("議事録の AI の返事が、時間内に届きませんでした"));
    }
    RawServer server(trickle, true);
    // Here the budget is 3000 ms, longer than the whole trickle, so it is the watch that has to
    // end the request.
    expect_cancelled_at_the_second_look(server.port());
}

TEST(HttpRequest, TheWatchsErrorEndsTheRequest) {
    RawServer server({}, false);
    // The same two looks with no bytes at all; the watch's error comes back unchanged.
    expect_cancelled_at_the_second_look(server.port());
}

// Accepts one connection and reads nothing of it for `deaf_for` (none: never), then reads and
// drops all it gets and answers nothing. Its receive buffer is small, so that a request of a few
// megabytes fills it and the client's at once.
class DeafServer {
  public:
    explicit DeafServer(std::optional<std::chrono::milliseconds> deaf_for) {
        thread_ = std::thread([this, deaf_for] { serve(deaf_for); });
    }
    ~DeafServer() {
        // Set before the join, because both the accept and the serving loop go by this flag; a
        // join without it would wait for a thread that has no reason to end.
        stop_ = true;
        thread_.join();
    }

    std::uint16_t port() const { return listener_.port(); }
    bool hearing() const { return hearing_.load(); }

  private:
    void serve(std::optional<std::chrono::milliseconds> deaf_for) {
        const int fd = listener_.accept_one(stop_);
        // Counted from the accepted connection and not from the construction. No value becomes 24
        // hours, which no test reaches.
        const auto hearing = std::chrono::steady_clock::now() + deaf_for.value_or(24h);
        std::vector<char> sink(1 << 16);
        while (!stop_ && fd >= 0) {
            if (std::chrono::steady_clock::now() < hearing) {
                // Short sleeps instead of one long one, so that the destructor's stop is seen
                // within about 10 ms.
                std::this_thread::sleep_for(10ms);
                continue;
            }
            // Set before the first read: while it is false, nothing of the request has been taken
            // yet.
            hearing_ = true;
            pollfd p{fd, POLLIN, 0};
            // The poll waits 20 ms at most, so `stop_` is looked at again. A recv of 0 or less
            // means that the client closed or the connection failed, and ends the loop.
            if (::poll(&p, 1, 20) > 0 && ::recv(fd, sink.data(), sink.size(), 0) <= 0)
                break;
        }
        // Negative when no connection was accepted.
        if (fd >= 0)
            ::close(fd);
    }

    testing::LoopbackListener listener_{4096};
    // This flag and the next are shared between the test's thread and the serving thread, hence
    // atomic.
    std::atomic<bool> stop_ = false;
    std::atomic<bool> hearing_ = false;
    std::thread thread_;
};

// Far more than the two socket buffers take while nobody reads.
const std::string kBigBody(std::size_t{8} << 20, 'x');

// A server that stops reading holds the request no longer than it would hold its answer: the
// write is watched as the read is.
TEST(HttpRequest, AWriteTheServerDoesNotTakeAnswersTheWatch) {
    {
        // Never reads, so the 8 MiB body can't be sent to the end and both looks have to come from
        // the write.
        DeafServer server(std::nullopt);
        ScriptedWatch watch;
        watch.answers = {false, std::unexpected(WorkError::cancelled())};
        auto reply =
            http_request(server.port(), "POST", "/v1/chat/completions", kBigBody, 3000ms, watch);
        ASSERT_FALSE(reply.has_value());
        EXPECT_EQ(reply.error(), WorkError::cancelled());
        EXPECT_EQ(watch.calls, 2);
    }
    // Paused waits count nothing; the unpaused ones spend the budget.
    DeafServer server(std::nullopt);
    ScriptedWatch watch;
    // Three paused looks, then an empty list that says go on: four unpaused waits pass the 300 ms,
    // 3 + 4 = 7 looks.
    watch.answers = {true, true, true};
    auto reply =
        http_request(server.port(), "POST", "/v1/chat/completions", kBigBody, 300ms, watch);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), WorkError::failed("議事録の AI の返事が、時間内に届きませんでした"));
    EXPECT_EQ(watch.calls, 3 + 4);
}

// What the write waited is not given back to the read: a server that takes the request late and
// then stays silent fails at the fourth look of the whole request, the write's looks included.
TEST(HttpRequest, TheWriteAndTheReadSpendOneBudget) {
    // Deaf for 250 ms, which is room for about two looks of the write. With a budget of its own
    // the read would add four more and make six; with a shared one the total stays four.
    DeafServer server(250ms);
    ScriptedWatch watch;
    int while_deaf = 0;
    // Counts the looks taken before the server began to read.
    watch.on_call = [&] { while_deaf += server.hearing() ? 0 : 1; };
    auto reply =
        http_request(server.port(), "POST", "/v1/chat/completions", kBigBody, 300ms, watch);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(), WorkError::failed("議事録の AI の返事が、時間内に届きませんでした"));
    // Proves that the write was watched at all. No exact number is asked for, as it hangs on the
    // timing of two threads.
    EXPECT_GE(while_deaf, 1);
    EXPECT_EQ(watch.calls, 4);
}

TEST(HttpRequest, NothingListeningCannotBeReached) {
    std::uint16_t port = 0;
    {
        // Borrows a port that was just in use and gives it back at the end of the block, so that
        // nothing should be listening there.
        RawServer closed({}, true);
        port = closed.port();
    }
    ScriptedWatch watch;
    auto reply = http_request(port, "GET", "/health", std::nullopt, 3000ms, watch);
    ASSERT_FALSE(reply.has_value());
    // The detail carries the system's own text and number; 111 is ECONNREFUSED on Linux.
    EXPECT_EQ(reply.error(),
              WorkError::failed(
                  "議事録の AI モデルへつなげません（詳細: Connection refused (os error 111)）"));
}

TEST(ChatRequest, BodyIsCompactSortedAndRawUtf8) {
    EXPECT_EQ(chat_request_body("指示\n\"引用\"\\\x01", "自分: こんにちは", 400),
              R"({"chat_template_kwargs":{"enable_thinking":false},"max_tokens":400,)"
              R"("messages":[{"content":"指示\n\"引用\"\\\u0001","role":"system"},)"
              R"({"content":"自分: こんにちは","role":"user"}],"temperature":0.2})");
}

// A long text is written in pieces; together they are the JSON writer's bytes, also where a
// character or an escape falls on the edge of a piece.
TEST(ChatRequest, ALongTextWrittenInPiecesIsTheWritersText) {
    using Json = nlohmann::ordered_json;
    std::string mixed;
    // A unit is 12 bytes: three for the kana, four for the emoji and five of one byte, four of
    // which need an escape.
    while (mixed.size() < 300'000)
        mixed += "あ\"\n😀x\\\x01";
    // Plain text, the mix, and the mix moved by one byte, so that the edges of the pieces fall at
    // other places within a unit.
    for (const std::string& text : {std::string(200'000, 'a'), mixed, "b" + mixed}) {
        // ordered_json keeps the order of insertion, so the keys have to be put in already sorted
        // to match the request.
        Json body = Json::object();
        body["chat_template_kwargs"] = Json::object({{"enable_thinking", false}});
        body["max_tokens"] = 400;
        body["messages"] = Json::array({Json::object({{"content", "指示"}, {"role", "system"}}),
                                        Json::object({{"content", text}, {"role", "user"}})});
        body["temperature"] = 0.2;
        EXPECT_EQ(chat_request_body("指示", text, 400), base::dump_json_compact(body))
            << text.size();
    }
}

TEST(ChatRequest, ReplyTextIsTheFirstChoiceTrimmed) {
    // One message for the various shapes without usable text: null, a number, blanks, no choices,
    // choices that are no list, and a top level that is no object.
    const std::string nothing = "議事録の AI が、何も返しませんでした。もう一度試してください";
    struct Case {
        HttpReply reply;
        std::expected<std::string, std::string> expected;
    };
    // The first row is trimmed of an ideographic space too, and its second choice is ignored. The
    // 500 row holds a readable body, which shows that the status decides first.
    const std::vector<Case> cases = {
        {{200, R"({"choices":[{"message":{"content":"\u3000 ## 議題\n- 予算 \n"}},{}]})"},
         "## 議題\n- 予算"},
        {{500, R"({"choices":[{"message":{"content":"x"}}]})"},
         std::unexpected("議事録の AI モデルがエラーを返しました（詳細: HTTP 500）")},
        {{200, R"({"choices":[{"message":{"content":null}}]})"}, std::unexpected(nothing)},
        {{200, R"({"choices":[{"message":{"content":5}}]})"}, std::unexpected(nothing)},
        {{200, R"({"choices":[{"message":{"content":" \n\t"}}]})"}, std::unexpected(nothing)},
        {{200, R"({"choices":[]})"}, std::unexpected(nothing)},
        {{200, R"({"choices":{"message":"x"}})"}, std::unexpected(nothing)},
        {{200, R"([1])"}, std::unexpected(nothing)},
    };
    for (const auto& c : cases) {
        auto text = chat_reply_text(c.reply);
        if (c.expected) {
            EXPECT_EQ(text, *c.expected) << c.reply.body;
        } else {
            ASSERT_FALSE(text.has_value()) << c.reply.body;
            EXPECT_EQ(text.error(), WorkError::failed(c.expected.error())) << c.reply.body;
        }
    }
    auto not_json = chat_reply_text({200, "<html>"});
    ASSERT_FALSE(not_json.has_value());
    // The rest of the text is the detail after the colon and is not pinned, so that the check
    // doesn't hang on the JSON parser's wording.
    EXPECT_TRUE(not_json.error().failed_text().starts_with(fmt::format("{}（詳細: ", kUnreadable)))
        << not_json.error().failed_text();
}

}  // namespace
}  // namespace sorvenda::minutes_llm
