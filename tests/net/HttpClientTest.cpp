/*
 * Tests HttpClientDownloader against a local TestHttpServer. The tests cover how URLs are parsed
 * and refused, how getMetadata and getStream share one request per client, how metadata follows
 * redirects, how POST bodies go out, and how broken, trickling, late and stopped transfers end.
 * The request is sent on the first getMetadata or getStream, not at construction, and its response
 * is kept for later calls. Failures before any headers come out as HostNotFoundException, while
 * failures in the body set badbit on the returned stream. The stop tests use the process-wide
 * requestStop and withdrawStopRequest, so the order of their cases matters.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <boost/lexical_cast.hpp>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/Globals.h"
#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

using velko::toWide;
using velko::net::HostNotFoundException;
using velko::net::HttpClientDownloader;
using velko::net::joinUrlPath;
using velko::net::Metadata;
using velko::test::HttpServerRequest;
using velko::test::HttpServerResponse;
using velko::test::ScopedEnv;
using velko::test::TestHttpServer;

namespace {

// Reads in 64 KiB chunks. The final short read fails, but gcount still holds what it got, so that
// tail is appended before the loop ends on a read of zero bytes. It throws only if the caller
// enabled stream exceptions.
std::string readAll(std::istream& in) {
    std::string out;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) out.append(chunk, static_cast<std::size_t>(in.gcount()));
    return out;
}

// A port on 127.0.0.1 where nobody listens.
unsigned short closedPort() {
    // Binding to port 0 lets the system pick a free port, and getsockname reports which one.
    // Closing the socket then leaves nothing listening there, so a connection to it is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Proxies from the environment of the machine running the tests must not
// stand between the client and the local servers.
class HttpClientTest : public ::testing::Test {
protected:
    ScopedEnv httpProxy_{"http_proxy", std::nullopt};
    ScopedEnv httpsProxy_{"https_proxy", std::nullopt};
    ScopedEnv httpsProxyUpper_{"HTTPS_PROXY", std::nullopt};
    ScopedEnv allProxy_{"all_proxy", std::nullopt};
    ScopedEnv allProxyUpper_{"ALL_PROXY", std::nullopt};
    ScopedEnv noProxy_{"no_proxy", std::nullopt};
    ScopedEnv noProxyUpper_{"NO_PROXY", std::nullopt};
    TestHttpServer server_;

    std::wstring url(const std::string& path) const { return toWide(server_.url(path)); }
};

}  // namespace

// A slash goes between the two only when both are non-empty and base does not already end in one.
// Nothing is removed, so "/a/" plus "/b" keeps both slashes.
TEST(JoinUrlPath, JoinsWithOneSlashUnlessRelIsRooted) {
    struct Case {
        const wchar_t* base;
        const wchar_t* rel;
        const wchar_t* joined;
    };
    for (const Case& c : {Case{L"/a", L"b", L"/a/b"}, Case{L"/a/", L"b", L"/a/b"}, Case{L"", L"b", L"b"},
                          Case{L"/a", L"", L"/a"}, Case{L"/a/", L"/b", L"/a//b"}, Case{L"", L"", L""}})
        EXPECT_EQ(joinUrlPath(c.base, c.rel), c.joined) << velko::toNarrow(c.base) << " + " << velko::toNarrow(c.rel);
}

TEST_F(HttpClientTest, UrlsReachTheServerAsTheirPathAndQuery) {
    // Echoes target: the path and query exactly as the request line carried them.
    server_.handle("GET", "*", [](const HttpServerRequest& r) { return HttpServerResponse::text(r.target); });
    const std::string hostPort = "127.0.0.1:" + std::to_string(server_.port());
    struct Case {
        std::string url;
        std::string target;
    };
    for (const Case& c : {
             // The scheme is matched in any case, and a URL without one uses http. A missing path
             // becomes "/", the query passes unchanged, and a space and a byte above 127 are
             // percent-encoded.
             Case{"http://" + hostPort + "/x", "/x"},
             Case{"HTTP://" + hostPort + "/x?y=1", "/x?y=1"},
             Case{hostPort + "/x", "/x"},  // no scheme: plain http
             Case{"http://" + hostPort, "/"},
             // A URL inside the query does not make the scheme "http://host/x?r=https".
             Case{"http://" + hostPort + "/x?r=https://y.example/z", "/x?r=https://y.example/z"},
             Case{"http://" + hostPort + "/a b\xE9", "/a%20b%E9"},
         }) {
        HttpClientDownloader client(toWide(c.url));
        EXPECT_EQ(readAll(client.getStream()), c.target) << c.url;
    }
}

TEST(HttpClientUrl, RejectsWhatItCannotFetch) {
    // Returns the constructor's exception text, or "accepted" when construction succeeds, so each
    // case checks the exact message.
    auto message = [](const std::wstring& url) -> std::string {
        try {
            HttpClientDownloader client(url);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "accepted";
    };
    EXPECT_EQ(message(L"ftp://h/x"), "Only http or https supported");
    EXPECT_EQ(message(L"file:///etc/passwd"), "Only http or https supported");
    EXPECT_EQ(message(L"http://h:80\n/x"), "Irregular URL");
    // A port above 65535 is not reported as irregular; its conversion throws
    // boost::bad_lexical_cast straight out of the constructor.
    EXPECT_THROW(HttpClientDownloader(L"http://h:65536/x"), boost::bad_lexical_cast);
    EXPECT_EQ(message(L"https://h:8443/x"), "accepted");  // no request before the first read

    // URLs come from web pages and Location headers: a long one is refused
    // plainly, and one of any length never overflows the stack.
    const std::wstring longest = L"http://h/" + std::wstring(velko::UrlPattern::maxLength - 9, L'a');
    EXPECT_EQ(message(longest), "accepted");
    EXPECT_EQ(message(longest + L"a"), "URL longa demais (mais de 8192 caracteres)");
    EXPECT_EQ(message(L"http://h/" + std::wstring(30000, L'a')), "URL longa demais (mais de 8192 caracteres)");
}

TEST_F(HttpClientTest, UrlWithUserInformationIsRefusedBeforeAnythingIsSent) {
    // Read by a splitter that stops at ":", "user:pw@127.0.0.1" names the
    // host "user"; the library would connect to 127.0.0.1 with credentials.
    server_.serve("/x", HttpServerResponse::text("reached"));
    const std::string authority = server_.url().substr(std::string("http://").size());
    // Both the user:password form and the bare user form must be refused with
    // std::invalid_argument.
    for (const std::string& url : {"http://user:pw@" + authority + "/x", "http://user@" + authority + "/x"}) {
        try {
            HttpClientDownloader client(toWide(url));
            client.getStream();
            ADD_FAILURE() << url << " was fetched";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "Irregular URL") << url;
        }
    }
    // Nothing reached the server, not even a connection, so the refusal comes before connecting.
    EXPECT_TRUE(server_.requests().empty());
    EXPECT_EQ(server_.connections(), 0u);
}

// The same refusal for a URL that a server names: curl would follow it and
// send the credentials along, to whichever host the server chose.
TEST_F(HttpClientTest, RedirectToUserInformationIsRefusedBeforeItIsFollowed) {
    server_.serve("/x", HttpServerResponse::text("reached"));
    const std::string authority = server_.url().substr(std::string("http://").size());
    // The forms are full credentials, a scheme-relative Location, an empty user with a password,
    // and an empty user-information part before "@".
    const std::string forms[] = {"http://u:p@" + authority + "/x", "//u:p@" + authority + "/x",
                                 "http://:p@" + authority + "/x", "http://@" + authority + "/x"};
    for (std::size_t i = 0; i < std::size(forms); ++i) {
        const std::string from = "/jump" + std::to_string(i);
        server_.serve(from, HttpServerResponse::redirect(302, forms[i]));
        // Both calls that send, each with a client of its own.
        for (bool viaMetadata : {false, true}) {
            SCOPED_TRACE(forms[i] + (viaMetadata ? " (metadata)" : " (stream)"));
            const std::size_t before = server_.requests().size();
            // A fresh client per call, so getMetadata and getStream are each shown to refuse on
            // their own first request.
            HttpClientDownloader client(url(from));
            try {
                Metadata metadata;
                if (viaMetadata) client.getMetadata(metadata);
                else client.getStream();
                ADD_FAILURE() << "followed";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "Irregular URL");
            }
            const auto requests = server_.requests();
            // Only the redirecting request reached the server. The refused Location was never
            // fetched, and no request carried an Authorization header.
            EXPECT_EQ(requests.size(), before + 1);
            for (std::size_t r = before; r < requests.size(); ++r)
                EXPECT_EQ(requests[r].header("Authorization"), "") << requests[r].target;
        }
    }
}

TEST_F(HttpClientTest, UnreachableServerNamesHostPortAndPath) {
    // The message is the host, port and path followed by ": Unreachable".
    EXPECT_STREQ(HostNotFoundException(L"h:80/x").what(), "h:80/x: Unreachable");
    const unsigned short port = closedPort();
    HttpClientDownloader client(toWide("http://127.0.0.1:" + std::to_string(port) + "/x"));
    try {
        client.getStream();
        FAIL() << "no exception";
    } catch (const HostNotFoundException& e) {
        EXPECT_EQ(std::string(e.what()), "127.0.0.1:" + std::to_string(port) + "/x: Unreachable");
    }
    Metadata metadata;
    // A second call on the same client fails again instead of filling in empty metadata.
    EXPECT_THROW(client.getMetadata(metadata), HostNotFoundException);
}

TEST_F(HttpClientTest, SamePathKeepsTheOpenResponse) {
    const std::string body = TestHttpServer::generatedBytes(0, 100000);
    server_.serve("/file", HttpServerResponse::text(body, 200, "application/octet-stream"));
    HttpClientDownloader client(url("/file"));
    Metadata metadata;
    client.getMetadata(metadata);  // sends the request for the base URL
    EXPECT_EQ(metadata.statusCode, 200);
    EXPECT_EQ(metadata.contentLength, body.size());
    // After getMetadata, getStream reads the same response from its first body byte.
    std::istream& first = client.getStream();
    std::string start(10, '\0');
    first.read(start.data(), 10);
    HttpClientDownloader copy = client;  // copies share the implementation and its open response
    std::istream& second = copy.getStream();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(start + readAll(second), body);
    // The metadata, the partial read and the copy's read all came from one request.
    EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(HttpClientTest, MetadataComesFromTheFinalResponse) {
    HttpServerResponse dated = HttpServerResponse::text("0123456789");
    dated.headers.emplace_back("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT");
    server_.serve("/dated", dated);
    server_.serve("/moved", HttpServerResponse::redirect(302, "/hop"));
    server_.serve("/hop", HttpServerResponse::redirect(301, server_.url("/dated")));
    server_.serve("/choices", HttpServerResponse::redirect(300, "/dated"));
    server_.serve("/proxy-hint", HttpServerResponse::redirect(305, "/dated"));
    HttpServerResponse created = HttpServerResponse::text("made", 201);
    created.headers.emplace_back("Location", "/orders/7");
    server_.serve("/created", created);
    HttpServerResponse chunked = HttpServerResponse::text("in pieces");
    chunked.chunked = true;
    server_.serve("/chunked", chunked);

    // Redirects 301, 302, 300 and 305 are all followed, including the hop to an absolute URL, and
    // the metadata is that of the final 200. A 201 with Location is not followed and reports that
    // Location. A chunked body has no length header, so contentLength is 0 although the body reads
    // in full.
    struct Case {
        std::string path;
        Metadata expected;
        std::string body;
    };
    for (const Case& c : {
             Case{"/dated", {10, 200, L"Wed, 21 Oct 2015 07:28:00 GMT", L""}, "0123456789"},
             Case{"/moved", {10, 200, L"Wed, 21 Oct 2015 07:28:00 GMT", L""}, "0123456789"},
             Case{"/choices", {10, 200, L"Wed, 21 Oct 2015 07:28:00 GMT", L""}, "0123456789"},
             Case{"/proxy-hint", {10, 200, L"Wed, 21 Oct 2015 07:28:00 GMT", L""}, "0123456789"},
             Case{"/created", {4, 201, L"", L"/orders/7"}, "made"},
             Case{"/missing", {9, 404, L"", L""}, "Not Found"},  // an error page is a response like any other
             Case{"/chunked", {0, 200, L"", L""}, "in pieces"},
         }) {
        HttpClientDownloader client(url(c.path));
        Metadata m;
        client.getMetadata(m);
        EXPECT_EQ(m.contentLength, c.expected.contentLength) << c.path;
        EXPECT_EQ(m.statusCode, c.expected.statusCode) << c.path;
        EXPECT_EQ(m.lastModified, c.expected.lastModified) << c.path;
        EXPECT_EQ(m.location, c.expected.location) << c.path;
        EXPECT_EQ(readAll(client.getStream()), c.body) << c.path;
    }
}

TEST_F(HttpClientTest, PostSendsBodyAndContentTypeOnly) {
    // Echoes method, Content-Type, body length and Expect before the bar, and User-Agent after it,
    // so one string shows each header the client sent.
    server_.handle("POST", "/orders", [](const HttpServerRequest& r) {
        return HttpServerResponse::text(r.method + " " + r.header("content-type") + " " +
                                        std::to_string(r.body.size()) + " " + r.header("expect") + "|" +
                                        r.header("user-agent"));
    });
    const std::string big = TestHttpServer::generatedBytes(0, 3 * 1024 * 1024);

    HttpClientDownloader client(url("/orders"));
    // setMethod(1) yields a POST, as the echoed method shows.
    client.setMethod(1);
    client.setContentType(L"application/json");
    client.setBody(std::vector<char>(big.begin(), big.end()));
    EXPECT_EQ(readAll(client.getStream()),
              "POST application/json " + std::to_string(big.size()) + " |QuelmarApplication");
    EXPECT_EQ(server_.requests().back().body, big);

    HttpClientDownloader bare(url("/orders"));
    bare.setMethod(1);
    bare.setBody({'{', '}'});
    EXPECT_EQ(readAll(bare.getStream()), "POST  2 |QuelmarApplication");  // no content type of curl's own

    // An empty body is an empty body, not a cue to read one from elsewhere.
    HttpClientDownloader empty(url("/orders"));
    empty.setMethod(1);
    EXPECT_EQ(readAll(empty.getStream()), "POST  0 |QuelmarApplication");
    EXPECT_EQ(server_.requests().back().body, "");
}

TEST_F(HttpClientTest, LargeBodyStreamsIntact) {
    // 40 MiB is compared piecewise against generatedBytes at each offset, so a byte dropped or
    // repeated anywhere fails at its position, not only at the end.
    constexpr uint64_t size = 40ull * 1024 * 1024;
    server_.serve("/big", HttpServerResponse::generated(size));
    HttpClientDownloader client(url("/big"));
    Metadata m;
    client.getMetadata(m);
    EXPECT_EQ(m.contentLength, size);
    std::istream& in = client.getStream();
    std::vector<char> chunk(1 << 20);
    uint64_t offset = 0;
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const auto n = static_cast<std::size_t>(in.gcount());
        ASSERT_EQ(std::string(chunk.data(), n), TestHttpServer::generatedBytes(offset, n)) << "at " << offset;
        offset += n;
    }
    EXPECT_EQ(offset, size);
    // A complete body ends in eof without badbit, unlike the broken transfers below.
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.bad());
}

// A transfer that breaks off must not pass for a complete, shorter body.
TEST_F(HttpClientTest, BrokenTransferIsAReadError) {
    using Fault = HttpServerResponse::Fault;
    const std::string start = TestHttpServer::generatedBytes(0, 30000);
    server_.serve("/cut", HttpServerResponse::faulty(Fault::CutBody, 100000, start));
    server_.serve("/reset", HttpServerResponse::faulty(Fault::Reset, 100000, start));
    server_.serve("/stall", HttpServerResponse::faulty(Fault::Stall, 100000, start));
    // Each fault breaks the 100000-byte transfer after start in its own way. setTimeout(700)
    // bounds how long the client waits for more.
    for (const char* path : {"/cut", "/reset", "/stall"}) {
        HttpClientDownloader client(url(path));
        client.setTimeout(700);
        Metadata m;
        try {
            client.getMetadata(m);
        } catch (const HostNotFoundException&) {
            // A reset may overtake the headers; then the request itself failed.
            EXPECT_STREQ(path, "/reset");
            continue;
        }
        EXPECT_EQ(m.contentLength, 100000u) << path;
        const auto began = std::chrono::steady_clock::now();
        std::istream& in = client.getStream();
        const std::string got = readAll(in);
        // Whatever arrived is a prefix of the 30000 bytes sent, and the stream ends with badbit
        // within 10 seconds.
        EXPECT_TRUE(in.bad()) << path;
        EXPECT_LE(got.size(), start.size()) << path;
        EXPECT_EQ(got, start.substr(0, got.size())) << path;
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10)) << path;
    }

    // With exceptions enabled the stream says what happened.
    HttpClientDownloader client(url("/cut"));
    std::istream& in = client.getStream();
    in.exceptions(std::ios::badbit);
    try {
        readAll(in);
        FAIL() << "no exception";
    } catch (const std::ios_base::failure& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(server_.port()) + "/cut"),
                  std::string::npos)
            << e.what();
    }
}

// A body that keeps trickling in, a byte now and then, is given up once less
// than the low-speed minimum arrives within a time-out, rather than holding
// the reader for ever.
TEST_F(HttpClientTest, TricklingBodyFallsBelowTheLowSpeedLimit) {
    using Fault = HttpServerResponse::Fault;
    const std::string start = TestHttpServer::generatedBytes(0, 5000);
    server_.serve("/trickle", HttpServerResponse::faulty(Fault::Trickle, 1000000, start));
    HttpClientDownloader client(url("/trickle"));
    client.setTimeout(1000);  // at least 100 bytes a second; the server sends 20
    const auto began = std::chrono::steady_clock::now();
    std::istream& in = client.getStream();
    // Small reads, so that what arrived before the failure is kept.
    std::string got;
    char chunk[1000];
    while (in.read(chunk, sizeof chunk)) got.append(chunk, sizeof chunk);
    EXPECT_TRUE(in.bad());
    EXPECT_GE(got.size(), start.size() - sizeof chunk);
    EXPECT_EQ(got.substr(0, std::min(got.size(), start.size())), start.substr(0, std::min(got.size(), start.size())));
    // Fewer than 100 trickled bytes beyond start were taken before the transfer was dropped.
    EXPECT_LT(got.size(), start.size() + 100);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

TEST_F(HttpClientTest, LateAnswerWithinTheTimeOutIsNoFailure) {
    server_.handle("GET", "*", [](const HttpServerRequest& r) {
        // Sleeps as many milliseconds as the path names, so /400 answers after 0.4 s and /1200
        // after 1.2 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(r.path.substr(1))));
        return HttpServerResponse::text("late but whole");
    });
    HttpClientDownloader patient(url("/400"));
    patient.setTimeout(1500);
    std::istream& in = patient.getStream();
    EXPECT_EQ(readAll(in), "late but whole");
    EXPECT_FALSE(in.bad());

    HttpClientDownloader hasty(url("/1200"));
    hasty.setTimeout(300);
    const auto began = std::chrono::steady_clock::now();
    // The 300 ms time-out passes before the 1.2 s answer, so the request fails as unreachable well
    // before the server would reply.
    EXPECT_THROW(hasty.getStream(), HostNotFoundException);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1100));
}

// A transfer that must finish still ends, as a broken one, one time-out after
// the stop when its server keeps sending without end, fast enough for the
// low-speed limit: it would keep the program alive for hours.
TEST_F(HttpClientTest, UnstoppableTransferEndsOneTimeOutAfterTheStop) {
    using Clock = std::chrono::steady_clock;
    HttpServerResponse endless =
        HttpServerResponse::faulty(HttpServerResponse::Fault::Trickle, std::uint64_t{1} << 40, "start");
    endless.trickleStep = 12;  // 240 bytes a second
    const auto senderEnd = std::make_shared<std::atomic<bool>>(false);
    // Shared with the server's sender, so the stopper thread can end the stream if the reader
    // never gives up.
    endless.trickleEnd = senderEnd;
    server_.serve("/endless", endless);
    const std::chrono::milliseconds timeOut(1000);
    HttpClientDownloader client(url("/endless"));
    client.setTimeout(static_cast<unsigned int>(timeOut.count()));
    // Not stoppable: the stop alone does not end this transfer, only the time-out counted from the
    // stop.
    client.setStoppable(false);
    std::istream& in = client.getStream();

    Clock::time_point stopped;
    std::promise<void> readerDone;
    // The stopper takes the reader's future by move, so it can tell whether reading ended in time.
    std::thread stopper([&, done = readerDone.get_future()] {
        std::this_thread::sleep_for(2 * timeOut);  // longer than the low-speed window
        stopped = Clock::now();
        velko::requestStop();
        // A reader that never ends would hold the test: the sender gives up.
        if (done.wait_for(timeOut + std::chrono::seconds(10)) != std::future_status::ready) senderEnd->store(true);
    });
    // Small reads, so that what arrived before the failure is counted.
    std::size_t got = 0;
    char chunk[100];
    while (in.read(chunk, sizeof chunk)) got += sizeof chunk;
    const auto ended = Clock::now();
    readerDone.set_value();
    stopper.join();
    EXPECT_TRUE(in.bad());
    // At 240 bytes a second over the 2 s before the stop, about 480 bytes arrive, so more than 400
    // shows data kept flowing.
    EXPECT_GT(got, 400u);  // it kept coming before the stop
    EXPECT_GE(ended - stopped, timeOut);
    // The reader ends no earlier than one time-out after the stop, and within a second beyond it.
    EXPECT_LT(ended - stopped, timeOut + std::chrono::milliseconds(1000));
}

TEST_F(HttpClientTest, ProxyAsksForCredentialsAndItsAnswerIsTheResponse) {
    // A second server acting as proxy answers every plain request and every CONNECT with 407.
    TestHttpServer proxy;
    proxy.handle("GET", "*", [](const HttpServerRequest&) {
        HttpServerResponse r = HttpServerResponse::text("credentials please", 407);
        r.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"proxy\"");
        return r;
    });
    proxy.handle("CONNECT", "*", [](const HttpServerRequest&) {
        HttpServerResponse r = HttpServerResponse::text("", 407);
        r.headers.emplace_back("Proxy-Authenticate", "Basic realm=\"proxy\"");
        return r;
    });
    ScopedEnv viaProxy("http_proxy", proxy.url());
    ScopedEnv viaProxyTls("https_proxy", proxy.url());

    // The host never has to resolve. With http_proxy set, the request goes to the proxy, and its
    // 407 answer, body included, is the response.
    HttpClientDownloader plain(L"http://downloads.velko.example/x");
    Metadata m;
    plain.getMetadata(m);
    EXPECT_EQ(m.statusCode, 407);
    EXPECT_EQ(readAll(plain.getStream()), "credentials please");

    HttpClientDownloader tls(L"HTTPS://downloads.velko.example/x");
    tls.getMetadata(m);
    // For https the proxy refuses the CONNECT tunnel, so the 407 becomes the metadata and the
    // empty body becomes the stream.
    EXPECT_EQ(m.statusCode, 407);
    EXPECT_EQ(readAll(tls.getStream()), "");

    const auto seen = proxy.requests();
    ASSERT_EQ(seen.size(), 2u);
    // A plain request through a proxy carries the full URL as its target.
    EXPECT_EQ(seen[0].target, "http://downloads.velko.example/x");
    EXPECT_EQ(seen[1].method, "CONNECT");
    EXPECT_EQ(seen[1].target, "downloads.velko.example:443");  // https without a port means 443
}

// Once the program's stop is requested, a transfer nobody waits for any more
// ends at once as a broken one, whether its answer has not begun, its body
// stalls, or it was not even sent yet; a transfer that must finish (an
// issuing request already sent) runs on.
TEST_F(HttpClientTest, StopRequestEndsStoppableTransfersOnly) {
    using Fault = HttpServerResponse::Fault;
    using Clock = std::chrono::steady_clock;
    const std::string start = TestHttpServer::generatedBytes(0, 30000);
    server_.serve("/stall", HttpServerResponse::faulty(Fault::Stall, 100000, start));
    server_.handle("GET", "/late", [](const HttpServerRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        return HttpServerResponse::text("late but whole");
    });
    // The stop comes from another thread while the reader waits, as the
    // window's does.
    auto stopAfter = [](std::chrono::milliseconds delay) {
        return std::thread([delay] {
            std::this_thread::sleep_for(delay);
            velko::requestStop();
        });
    };
    // Each stop comes 300 ms in, and prompt allows 700 ms more for the transfer to end.
    const auto delay = std::chrono::milliseconds(300);
    const auto prompt = delay + std::chrono::milliseconds(700);

    {
        SCOPED_TRACE("no answer yet");
        HttpClientDownloader client(url("/late"));
        std::thread stopper = stopAfter(delay);
        const auto began = Clock::now();
        // The server answers only after 1200 ms, so ending before prompt shows that the stop, not
        // the answer, ended the wait.
        EXPECT_THROW(client.getStream(), HostNotFoundException);
        EXPECT_LT(Clock::now() - began, prompt);
        stopper.join();
        // The stop is global, so it is withdrawn before the next case.
        velko::withdrawStopRequest();
    }
    {
        SCOPED_TRACE("stalled body");
        HttpClientDownloader client(url("/stall"));
        std::istream& in = client.getStream();
        std::thread stopper = stopAfter(delay);
        const auto began = Clock::now();
        const std::string got = readAll(in);
        EXPECT_LT(Clock::now() - began, prompt);
        EXPECT_TRUE(in.bad());
        EXPECT_EQ(got, start.substr(0, got.size()));
        // No withdrawal here: the next case relies on the stop still being requested.
        stopper.join();
    }
    {
        SCOPED_TRACE("requested after the stop");
        const std::size_t before = server_.requests().size();
        HttpClientDownloader client(url("/stall"));
        EXPECT_THROW(client.getStream(), HostNotFoundException);
        // With the stop already requested, no request is sent at all.
        EXPECT_EQ(server_.requests().size(), before);
        velko::withdrawStopRequest();
    }
    {
        SCOPED_TRACE("not stoppable");
        HttpClientDownloader client(url("/late"));
        client.setStoppable(false);
        std::thread stopper = stopAfter(delay);
        std::istream& in = client.getStream();
        // Not stoppable, so the late answer arrives whole despite the stop 300 ms in.
        EXPECT_EQ(readAll(in), "late but whole");
        EXPECT_FALSE(in.bad());
        stopper.join();
    }
}
