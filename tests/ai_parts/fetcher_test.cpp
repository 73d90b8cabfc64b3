/*
 * Tests the HTTP fetcher against a DownloadServer that serves a temporary directory and logs the
 * requests it gets. A test sets the server's faults first, then starts a download, reads the body
 * in blocks, and compares bytes and log with what it expects. Two kinds of failure are told apart:
 * an HTTP status, with is_status true and the code kept, and other failures, with is_status false.
 * The tests that need TLS, or no working server, do without the fixture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "ai_parts/fetcher.h"
#include "ai_parts/parts_fixture.h"
#include "fakes/download_server.h"
#include "testing/temp_dir.h"

namespace sorvenda::ai_parts {
namespace {

namespace fs = std::filesystem;
using fakes::DownloadFaults;
using fakes::DownloadServer;

// Reads until read() gives 0 or fails. A failure ends the loop just as the normal end does and is
// not reported, so callers must compare the result with the full expected text.
std::string read_all(RangeBody& body) {
    std::string out;
    char block[7000];
    for (;;) {
        auto n = body.body->read(block);
        if (!n || *n == 0)
            break;
        out.append(block, *n);
    }
    return out;
}

// Members are destroyed in reverse order, so the server goes before the directory it serves. url()
// works only after SetUp, since the server pointer is null until then.
struct FetcherFixture : ::testing::Test {
    testing::TempDir root;
    std::string content = test::pattern_bytes(200'000);
    std::unique_ptr<DownloadServer> server;
    std::shared_ptr<HttpFetcher> fetcher = make_http_fetcher(true);

    void SetUp() override {
        fs::create_directories(root / "minutes");
        testing::write_file_bytes(root / "minutes/f", content);
        server = std::make_unique<DownloadServer>(root.path());
        ASSERT_TRUE(server->ok());
    }
    std::string url() const { return server->base_url() + "/minutes/f"; }
};

TEST_F(FetcherFixture, OffsetZeroSendsNoRange) {
    auto body = fetcher->download_range(url(), 0);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->start, 0u);
    EXPECT_EQ(body->content_length, content.size());
    EXPECT_EQ(read_all(*body), content);
    const auto log = server->requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].range, std::nullopt);
}

// Only a matching range lets the body start at 100. Otherwise the caller gets the file from byte
// 0, and must look at start to know where the bytes belong.
TEST_F(FetcherFixture, RangedAnswersAndTheirFallbacks) {
    struct Case {
        std::string name;
        DownloadFaults faults;
        std::uint64_t start;
        std::vector<std::optional<std::string>> ranges;  // what each request asked
    };
    DownloadFaults ignore;
    ignore.ignore_ranges = true;
    DownloadFaults other;
    other.range_form = DownloadFaults::RangeForm::OtherStart;
    DownloadFaults upper;
    upper.range_form = DownloadFaults::RangeForm::UpperCaseUnit;
    DownloadFaults star;
    star.range_form = DownloadFaults::RangeForm::Star;
    DownloadFaults unsatisfiable;
    unsatisfiable.status = 416;
    // Only ranged requests get the 416, so the second one, sent without a range, can succeed.
    unsatisfiable.status_only_when_ranged = true;
    const std::string asked = "bytes=100-";
    // A server that ignores the range has already sent the whole file, so one request is enough.
    // An answer that starts elsewhere, or whose range cannot be read, is given up and followed by
    // a request without a range, shown here as nullopt.
    const std::vector<Case> cases = {
        {"matching range", {}, 100, {asked}},
        {"range ignored", ignore, 0, {asked}},
        {"another start", other, 0, {asked, std::nullopt}},
        {"upper-case unit", upper, 0, {asked, std::nullopt}},
        {"asterisk", star, 0, {asked, std::nullopt}},
        {"416", unsatisfiable, 0, {asked, std::nullopt}},
    };
    for (const Case& c : cases) {
        server->set_faults(c.faults);
        server->clear_requests();
        auto body = fetcher->download_range(url(), 100);
        ASSERT_TRUE(body.has_value()) << c.name;
        EXPECT_EQ(body->start, c.start) << c.name;
        EXPECT_EQ(read_all(*body), content.substr(c.start)) << c.name;
        const auto log = server->requests();
        ASSERT_EQ(log.size(), c.ranges.size()) << c.name;
        for (std::size_t i = 0; i < log.size(); ++i)
            EXPECT_EQ(log[i].range, c.ranges[i]) << c.name << " request " << i;
    }
}

TEST_F(FetcherFixture, ProxySettingsOfTheEnvironmentAreNotRead) {
    // A proxy that nobody answers at: a client that read these would never reach the server.
    ::setenv("http_proxy", "http://127.0.0.1:9", 1);
    ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
    ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
    // The fetcher is made while the variables are set, so a client that reads them at creation
    // would be caught too.
    auto body = make_http_fetcher(true)->download_range(url(), 0);
    ::unsetenv("http_proxy");
    ::unsetenv("HTTPS_PROXY");
    ::unsetenv("ALL_PROXY");
    // The variables are removed before this check because a failed ASSERT leaves the function at
    // once, and later tests in the process would still see them.
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(read_all(*body), content);
}

// Unlike 416, a 404 to a ranged request brings no second try without the range.
TEST_F(FetcherFixture, ErrorStatusAfterOneRequest) {
    DownloadFaults gone;
    gone.status = 404;
    server->set_faults(gone);
    auto body = fetcher->download_range(url(), 100);
    ASSERT_FALSE(body.has_value());
    EXPECT_EQ(body.error(), (FetchError{true, 404}));
    EXPECT_EQ(server->requests().size(), 1u);
}

// The empty log at the end shows that the plain HTTP address is refused before a request goes out.
TEST_F(FetcherFixture, LocalHttpOnlyWhenAllowed) {
    auto strict = make_http_fetcher(false);
    auto body = strict->download_range(url(), 0);
    ASSERT_FALSE(body.has_value());
    EXPECT_FALSE(body.error().is_status);
    EXPECT_FALSE(strict->fetch_text(server->latest_url(), 4096).has_value());
    EXPECT_TRUE(server->requests().empty());
}

// The 1,000 bytes before the break must still be handed over, and then read() must fail. A return
// of 0 would leave failure unset and make a cut file look complete.
TEST_F(FetcherFixture, BrokenBodyIsAReadFailure) {
    DownloadFaults cut;
    cut.cut_after_bytes = 1000;
    server->set_faults(cut);
    auto body = fetcher->download_range(url(), 0);
    ASSERT_TRUE(body.has_value());
    std::string got;
    char block[4096];
    std::optional<std::string> failure;
    for (;;) {
        auto n = body->body->read(block);
        if (!n) {
            failure = n.error().cause;
            break;
        }
        if (*n == 0)
            break;
        got.append(block, *n);
    }
    EXPECT_EQ(got, content.substr(0, 1000));
    EXPECT_TRUE(failure.has_value());
}

// After 500 bytes nothing more comes, so with the one-second read time-out the loop should end
// through a failed read(). A 0 would mean a normal end.
TEST_F(FetcherFixture, StalledBodyTimesOut) {
    auto quick = make_http_fetcher(
        true, FetcherTimeouts{std::chrono::milliseconds(2000), std::chrono::seconds(1)});
    DownloadFaults stall;
    stall.stall_after_bytes = 500;
    server->set_faults(stall);
    auto body = quick->download_range(url(), 0);
    ASSERT_TRUE(body.has_value());
    std::size_t got = 0;
    char block[4096];
    for (;;) {
        auto n = body->body->read(block);
        if (!n)
            break;
        ASSERT_NE(*n, 0u) << "the stalled body ended as if complete";
        got += *n;
    }
    EXPECT_EQ(got, 500u);
    server->release_stall();
}

// The read time-out is silence, not slowness: a byte every 0.75 s goes on under a 3 s time-out,
// though all of them take longer than that.
TEST_F(FetcherFixture, TrickleUnderTheReadTimeOutGoesOn) {
    testing::write_file_bytes(root / "minutes/slow", "abcde");
    auto patient = make_http_fetcher(
        true, FetcherTimeouts{std::chrono::milliseconds(2000), std::chrono::seconds(3)});
    DownloadFaults trickle;
    trickle.block_bytes = 1;
    // Five one-byte blocks make about 3.75 s in all, but each wait is only a quarter of the
    // time-out.
    trickle.block_delay = std::chrono::milliseconds(750);
    server->set_faults(trickle);
    auto body = patient->download_range(server->base_url() + "/minutes/slow", 0);
    ASSERT_TRUE(body.has_value());
    std::string got;
    char block[16];
    for (;;) {
        auto n = body->body->read(block);
        ASSERT_TRUE(n.has_value()) << n.error().cause << " after " << got.size() << " bytes";
        if (*n == 0)
            break;
        got.append(block, *n);
    }
    EXPECT_EQ(got, "abcde");
}

// Text beyond the limit is dropped without an error: 5,000 bytes come back as the first 4,096.
TEST_F(FetcherFixture, FetchTextCutsAtTheLimit) {
    std::string text(5000, 'a');
    server->set_latest(text);
    EXPECT_EQ(fetcher->fetch_text(server->latest_url(), 4096), std::string(4096, 'a'));
    // A three-byte character across byte 4,096.
    text = std::string(4095, 'a') + "\u3042" + std::string(100, 'a');
    server->set_latest(text);
    // After 4,095 letters there is room for just one of the character's three bytes. The cut text
    // is not valid UTF-8, so the fetch fails, and without a status.
    auto cut = fetcher->fetch_text(server->latest_url(), 4096);
    ASSERT_FALSE(cut.has_value());
    EXPECT_FALSE(cut.error().is_status);
    server->set_latest(R"({"version":2})", 503);
    EXPECT_EQ(fetcher->fetch_text(server->latest_url(), 4096).error(), (FetchError{true, 503}));
}

// The certificate is not handed to the fetcher, so the handshake must fail before any request is
// logged. Both flag values are tried because allowing plain local HTTP must not loosen the
// certificate check.
TEST(Fetcher, UntrustedCertificateIsAConnectionFailure) {
    testing::TempDir root;
    fs::create_directories(root / "minutes");
    testing::write_file_bytes(root / "minutes/f", "secret bytes");
    auto tls = fakes::make_test_certificate(root.path());
    ASSERT_TRUE(tls.has_value()) << "openssl could not make a certificate";
    DownloadServer server(root.path(), *tls);
    ASSERT_TRUE(server.ok());
    for (bool local : {false, true}) {
        auto fetcher = make_http_fetcher(local);
        auto body = fetcher->download_range(server.base_url() + "/minutes/f", 0);
        ASSERT_FALSE(body.has_value());
        EXPECT_FALSE(body.error().is_status);
        EXPECT_FALSE(fetcher->fetch_text(server.latest_url(), 4096).has_value());
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(Fetcher, EveryRedirectMeetsTheUrlRule) {
    testing::TempDir root;
    fs::create_directories(root / "minutes");
    const std::string content = test::pattern_bytes(5'000);
    testing::write_file_bytes(root / "minutes/f", content);
    auto tls = fakes::make_test_certificate(root.path());
    ASSERT_TRUE(tls.has_value()) << "openssl could not make a certificate";
    DownloadServer server(root.path(), *tls);
    ASSERT_TRUE(server.ok());
    // The third argument gives the fetcher the test certificate, so the handshake succeeds. Local
    // HTTP stays off, so the http target below is refused.
    auto fetcher = make_http_fetcher(false, {}, tls->certificate.string());
    const std::string origin = fmt::format("https://127.0.0.1:{}", server.port());

    // Five redirects are followed, each with the range.
    auto body = fetcher->download_range(origin + "/hop/4/files/minutes/f", 100);
    ASSERT_TRUE(body.has_value());
    EXPECT_EQ(body->start, 100u);
    EXPECT_EQ(read_all(*body), content.substr(100));
    auto log = server.requests();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[5].path, "/files/minutes/f");
    for (const auto& request : log)
        EXPECT_EQ(request.range, std::optional<std::string>("bytes=100-")) << request.path;
    server.set_latest(R"({"version":2})");
    EXPECT_EQ(fetcher->fetch_text(origin + "/hop/1/latest.json", 4096), R"({"version":2})");

    // A sixth is not.
    server.clear_requests();
    auto too_many = fetcher->download_range(origin + "/hop/5/files/minutes/f", 0);
    ASSERT_FALSE(too_many.has_value());
    EXPECT_FALSE(too_many.error().is_status);
    // The first request and five followed redirects make six; the sixth redirect is the answer to
    // the last of them and ends the download.
    EXPECT_EQ(server.requests().size(), 6u);

    // A target that the rule refuses is never asked for.
    for (const std::string& target :
         {fmt::format("https://user@127.0.0.1:{}/files/minutes/f", server.port()),
          fmt::format("http://127.0.0.1:{}/files/minutes/f", server.port()),
          fmt::format("https://127.0.0.1:{}/files/minutes/f%20x\\y", server.port())}) {
        server.set_redirect(target);
        server.clear_requests();
        auto refused = fetcher->download_range(origin + "/redirect", 0);
        ASSERT_FALSE(refused.has_value()) << target;
        EXPECT_FALSE(refused.error().is_status);
        EXPECT_EQ(fetcher->fetch_text(origin + "/redirect", 10).error(), FetchError{}) << target;
        for (const auto& request : server.requests())
            EXPECT_EQ(request.path, "/redirect") << target;
    }
}

TEST(Fetcher, RefusedConnectionHasNoStatus) {
    // Local HTTP is allowed so that the address passes the URL rule and the failure comes from the
    // connection itself.
    auto fetcher = make_http_fetcher(true);
    // Port 9 (discard) is closed on a test machine; nothing listens there.
    auto body = fetcher->download_range("http://127.0.0.1:9/files/minutes/f", 0);
    ASSERT_FALSE(body.has_value());
    EXPECT_FALSE(body.error().is_status);
}

// A length is digits with at most a plus sign in front. The largest 64-bit number still fits; one
// more gives nullopt instead of wrapping to 0.
TEST(Fetcher, HeaderNumbers) {
    EXPECT_EQ(parse_content_length("42"), 42u);
    EXPECT_EQ(parse_content_length("+42"), 42u);
    EXPECT_EQ(parse_content_length("4a2"), std::nullopt);
    EXPECT_EQ(parse_content_length(" 42"), std::nullopt);
    EXPECT_EQ(parse_content_length("18446744073709551615"), 18446744073709551615ULL);
    EXPECT_EQ(parse_content_length("18446744073709551616"), std::nullopt);
    EXPECT_EQ(parse_content_length(""), std::nullopt);
    // Here spaces before the unit and the number are skipped, and what follows the digits is not
    // checked, so "bytes 7" gives 7. The unit must be in lower case, which is why the upper-case
    // answer in the ranged test leads to a second request.
    EXPECT_EQ(parse_content_range_start("bytes 100-199/200"), 100u);
    EXPECT_EQ(parse_content_range_start("  bytes   +100 -199/200 "), 100u);
    EXPECT_EQ(parse_content_range_start("bytes100-199/200"), 100u);
    EXPECT_EQ(parse_content_range_start("BYTES 100-199/200"), std::nullopt);
    EXPECT_EQ(parse_content_range_start("bytes */200"), std::nullopt);
    EXPECT_EQ(parse_content_range_start("bytes 7"), 7u);
}

}  // namespace
}  // namespace sorvenda::ai_parts
