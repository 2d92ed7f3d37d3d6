/*
 * Tests the walk over a served directory listing. matchesWildcard filters names against a
 * comma-separated pattern list, and extractListingLinks pulls hrefs out of a page.
 * HttpClientDownloader::forEachFile follows sub-directory links below its base URL and calls back
 * once per matching file. ListingTest runs a local TestHttpServer with the proxy variables cleared
 * and installs pages or handlers before walking. walk gathers each callback's total, path, status
 * and body, and requestedPaths reports what the server actually received.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

using velko::toNarrow;
using velko::toWide;
using velko::net::extractListingLinks;
using velko::net::HostNotFoundException;
using velko::net::HttpClientDownloader;
using velko::net::matchesWildcard;
using velko::net::Metadata;
using velko::test::HttpServerRequest;
using velko::test::HttpServerResponse;
using velko::test::ScopedEnv;
using velko::test::TestHttpServer;

namespace {

// Each comma-separated token must match the whole relative path, sub-directories included, as the
// wildcard cases below show.
const std::wstring kChainPatterns = L"*.p7b,*.crt,*.cer";

// Reads a saved listing page from the directory named by the VELKO_TEST_DATA_DIR macro.
std::string fixture(const std::string& name) {
    return velko::test::readFile(std::string(VELKO_TEST_DATA_DIR) + "/" + name);
}

// Holds one callback's arguments. total is the number of matching files in the whole walk and is
// the same in every call; path is relative to the base URL.
struct Visit {
    uint64_t total;
    std::string path;
    unsigned short status;
    std::string body;
};

class ListingTest : public ::testing::Test {
protected:
    // Cleared for each test so the client connects straight to the local server instead of a proxy
    // named in the environment.
    ScopedEnv httpProxy_{"http_proxy", std::nullopt};
    ScopedEnv allProxy_{"all_proxy", std::nullopt};
    ScopedEnv allProxyUpper_{"ALL_PROXY", std::nullopt};
    TestHttpServer server_;

    void page(const std::string& path, const std::string& html) {
        server_.serve(path, HttpServerResponse::text(html));
    }

    // Every other GET answers with its own path, so each file's body shows
    // which request it came from.
    void echoFiles() {
        server_.handle("GET", "*", [](const HttpServerRequest& r) { return HttpServerResponse::text(r.path); });
    }

    std::vector<Visit> walk(const std::string& base, const std::wstring& patterns = kChainPatterns) {
        // A new client per walk, so no response or visited state carries over between walks in one
        // test. The body is drained inside the callback, where its stream is handed over.
        HttpClientDownloader client(toWide(server_.url(base)));
        std::vector<Visit> visits;
        client.forEachFile(patterns, [&](uint64_t total, const std::wstring& path, const Metadata& m, std::istream& in) {
            std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            visits.push_back({total, toNarrow(path), m.statusCode, body});
        });
        return visits;
    }

    std::vector<std::string> requestedPaths() const {
        std::vector<std::string> paths;
        // target is the path as the request line carried it, percent-escapes included, which the
        // encoded-dot checks below rely on.
        for (const auto& r : server_.requests()) paths.push_back(r.target);
        return paths;
    }
};

std::vector<std::string> paths(const std::vector<Visit>& visits) {
    std::vector<std::string> out;
    for (const auto& v : visits) out.push_back(v.path);
    return out;
}

}  // namespace

// Patterns behave as regular expressions in which "*" spans any characters, including "/", and "."
// is literal. Other regex characters keep their meaning, so "?" makes the character before it
// optional. An unbalanced "[" throws std::regex_error.
TEST(MatchesWildcard, WholeNameAgainstEachToken) {
    struct Case {
        const wchar_t* name;
        const wchar_t* patterns;
        bool matches;
    };
    for (const Case& c : {
             Case{L"a.p7b", L"*.p7b,*.crt,*.cer", true},
             Case{L"sub/d.cer", L"*.p7b,*.crt,*.cer", true},
             Case{L"a.p7b.bak", L"*.p7b", false},  // the whole name must match
             Case{L"a.P7B", L"*.p7b", false},      // case matters
             Case{L"ap7b", L"*.p7b", false},       // "." is literal
             Case{L"", L"*.p7b", false},
             Case{L"", L"*.p7b,", true},  // an empty token matches only an empty name
             Case{L"x", L"*.p7b,", false},
             Case{L"cadeia1.crt", L"cadeia?.crt", false},  // "?" is a quantifier, not one character
             Case{L"cadeia.crt", L"cadeia1?.crt", true},
         })
        EXPECT_EQ(matchesWildcard(c.name, c.patterns), c.matches)
            << toNarrow(c.name) << " vs " << toNarrow(c.patterns);
    EXPECT_THROW(matchesWildcard(L"x", L"[*.crt"), std::regex_error);
}

// Kept: tag and href names in any case, whitespace around "<", "=" and before ">", an empty href,
// and entities. Among entities, &amp; and numeric references are decoded, while an unknown or
// unterminated one stays as written. Dropped: any other attribute beside href, single quotes, a
// and href glued together, and an href the page never closes.
TEST(ExtractListingLinks, OnlyAnchorsThatCarryJustAnHref) {
    const std::string html =
        "<A HREF=\"up.crt\">x</A>"
        "< a\n href = \"spaced.crt\" \t>x</a>"
        "<a class=\"c\" href=\"classed.crt\">no</a>"
        "<a href=\"titled.crt\" title=\"t\">no</a>"
        "<a href='single.crt'>no</a>"
        "<ahref=\"glued.crt\">no</a>"
        "<a href=\"\">empty</a>"
        "<a href=\"R&amp;D.crt\">entity</a>"
        "<a href=\"&#x41;&#66;&bogus;&amp\">refs</a>"
        "<a href=\"open";
    EXPECT_EQ(extractListingLinks(html), (std::vector<std::string>{"up.crt", "spaced.crt", "", "R&D.crt",
                                                                    "AB&bogus;&amp"}));
    EXPECT_TRUE(extractListingLinks("<html><body>no links</body></html>").empty());
}

// Pages as three common servers write them: each lists the same tree.
TEST_F(ListingTest, WalksTheListingsOfCommonServers) {
    echoFiles();
    struct Case {
        std::string server;
        std::vector<std::string> files;
    };
    for (const Case& c : {
             // The orders differ because files come in the order each listing gives them, entering
             // a sub-directory where its link appears. Names are reported as the href holds them,
             // so percent-escapes stay; only the entity in the third fixture is decoded.
             Case{"python", {"a.p7b", "b.crt", "R%26D.crt", "raiz%20v2.cer", "sub/d.cer", "sub/deeper/e.crt"}},
             Case{"nginx", {"sub/deeper/e.crt", "sub/d.cer", "R%26D.crt", "a.p7b", "b.crt", "raiz%20v2.cer"}},
             Case{"apache", {"R&D.crt", "a.p7b", "b.crt", "raiz%20v2.cer", "sub/d.cer", "sub/deeper/e.crt"}},
         }) {
        page("/" + c.server + "/cadeias/", fixture(c.server + "_cadeias.html"));
        page("/" + c.server + "/cadeias/sub/", fixture(c.server + "_sub.html"));
        page("/" + c.server + "/cadeias/sub/deeper/", fixture(c.server + "_deeper.html"));
        // The apache pages link their parents by absolute path.
        if (c.server == "apache") page("/cadeias/", fixture("apache_cadeias.html"));

        const auto visits = walk("/" + c.server + "/cadeias/");
        EXPECT_EQ(paths(visits), c.files) << c.server;
        for (const auto& v : visits) {
            EXPECT_EQ(v.total, c.files.size());
            EXPECT_EQ(v.status, 200);
        }
        if (!visits.empty()) {
            // The echoed body is the request path, base plus reported name, so files are fetched
            // with the name exactly as the listing wrote it.
            EXPECT_EQ(visits[0].body, "/" + c.server + "/cadeias/" + c.files[0]) << c.server;
        }
    }
}

// A base without a final "/" is still treated as a directory. Its links resolve below it, so
// "sub/d.cer" is fetched as /cadeias/sub/d.cer rather than /sub/d.cer.
TEST_F(ListingTest, BaseWithoutFinalSlashStillListsBelowIt) {
    echoFiles();
    page("/cadeias", "<a href=\"a.p7b\">a</a><a href=\"sub/\">s</a>");
    page("/cadeias/sub/", "<a href=\"d.cer\">d</a>");
    const auto visits = walk("/cadeias");
    EXPECT_EQ(paths(visits), (std::vector<std::string>{"a.p7b", "sub/d.cer"}));
    EXPECT_EQ(visits.at(1).body, "/cadeias/sub/d.cer");
}

// Links that lead back, up or away are not walked; each page is read once.
TEST_F(ListingTest, WalkStaysBelowTheBaseAndReadsEachPageOnce) {
    echoFiles();
    // Uses port 1 unless the server itself is on 1, so the link always names a different port on
    // the same host.
    const std::string other = "http://127.0.0.1:" + std::to_string(server_.port() == 1 ? 2 : 1) + "/cadeias/x/";
    page("/cadeias/",
         "<a href=\"./\">.</a>"
         "<a href=\"/cadeias/\">self</a>"
         "<a href=\"../\">up</a>"
         "<a href=\"sub/../\">dots</a>"
         "<a href=\"/\">root</a>"
         "<a href=\"" + server_.url("/cadeias/sub/") + "\">full</a>"
         "<a href=\"" + other + "\">other port</a>"
         "<a href=\"//downloads.velko.example/cadeias/\">other host</a>"
         "<a href=\"mailto:x@velko.example/\">mail</a>"
         "<a href=\"/elsewhere/\">outside</a>"
         "<a href=\"../secret.crt\">outside file</a>"
         "<a href=\"%2e%2e/\">encoded up</a>"
         "<a href=\"sub/%2E%2e/%2e%2E/\">encoded up from sub</a>"
         "<a href=\"%2e%2e/secret.crt\">encoded outside file</a>"
         "<a href=\"sub/\">sub again</a>"
         "<a href=\"a.crt#top\">a</a>");
    page("/cadeias/sub/",
         "<a href=\"../\">up</a><a href=\"/cadeias/\">parent</a><a href=\"/cadeias/sub/\">self</a>"
         "<a href=\"b.crt\">b</a><a href=\"../a.crt\">a again</a><a href=\"loop/\">loop</a>");
    // A server that answers every deeper path with the same page.
    server_.handle("GET", "/cadeias/sub/loop/*",
                   [](const HttpServerRequest&) { return HttpServerResponse::text("<a href=\"loop/\">l</a>"); });

    // The fragment of "a.crt#top" is dropped, and a.crt appears once although both pages link it.
    // Every other link is the page itself, a parent, another origin, or a path outside /cadeias/.
    EXPECT_EQ(paths(walk("/cadeias/")), (std::vector<std::string>{"sub/b.crt", "a.crt"}));
    std::map<std::string, int> pageReads;
    for (const auto& p : requestedPaths()) ++pageReads[p];
    EXPECT_EQ(pageReads["/cadeias/"], 1);
    EXPECT_EQ(pageReads["/cadeias/sub/"], 1);
    EXPECT_EQ(pageReads.count("/"), 0u);
    EXPECT_EQ(pageReads.count("/elsewhere/"), 0u);
    EXPECT_EQ(pageReads.count("/secret.crt"), 0u);
    for (const auto& [target, reads] : pageReads) {
        // Every request stayed under the base and none carries an encoded dot, so encoded ".."
        // segments are resolved before anything is sent.
        EXPECT_EQ(target.rfind("/cadeias/", 0), 0u) << target;
        EXPECT_EQ(target.find("%2"), std::string::npos) << target;
    }
    EXPECT_LT(server_.requests().size(), 50u);  // the endless loop/loop/... stops
}

// A server that answers every path with a page linking two sub-directories
// would be walked 2^depth times; the walk gives up instead.
TEST_F(ListingTest, WalkThatFansOutWithoutEndIsAnError) {
    // Counts pages served; atomic since it is shared with the server's handler.
    std::atomic<int> served{0};
    // Past this many pages the server stops linking, so a walk without a
    // limit ends too, just without the error.
    server_.handle("GET", "/fan/*", [&served](const HttpServerRequest&) {
        return HttpServerResponse::text(++served > 3000 ? "" : "<a href=\"a/\">a</a><a href=\"b/\">b</a>");
    });
    EXPECT_THROW(walk("/fan/"), std::runtime_error);
    // The walk must fail well before 3000 pages, which at two links a page is reached about eleven
    // levels deep.
    EXPECT_LT(served.load(), 3000);
}

TEST_F(ListingTest, NoAnchorsOrNoMatchesMeanNoCallback) {
    page("/empty/", "<html><body><p>Nothing here</p></body></html>");
    // hidden.crt carries a class attribute, readme.txt matches no token, and the empty href
    // matches no token either, so this page yields nothing although it has links.
    page("/other/", "<a href=\"readme.txt\">r</a><a class=\"x\" href=\"hidden.crt\">h</a><a href=\"\">e</a>");
    EXPECT_TRUE(walk("/empty/").empty());
    EXPECT_TRUE(walk("/other/").empty());
    // An error page is scanned like any listing.
    EXPECT_TRUE(walk("/missing/").empty());
}

TEST_F(ListingTest, FailuresEndTheWalk) {
    echoFiles();
    page("/cadeias/", "<a href=\"a.crt\">a</a><a href=\"b.crt\">b</a>");
    HttpClientDownloader client(toWide(server_.url("/cadeias/")));
    int calls = 0;
    // The callback's exception ends the walk at the first file, so b.crt is never handed over.
    EXPECT_THROW(client.forEachFile(kChainPatterns,
                                    [&](uint64_t, const std::wstring&, const Metadata&, std::istream&) {
                                        ++calls;
                                        throw std::runtime_error("callback gives up");
                                    }),
                 std::runtime_error);
    EXPECT_EQ(calls, 1);

    // A sub-directory that cannot be fetched fails the whole walk; the client
    // keeps the page it had open.
    page("/broken/", "<a href=\"a.crt\">a</a><a href=\"gone/\">g</a>");
    server_.handle("GET", "/broken/gone/", [](const HttpServerRequest&) -> HttpServerResponse {
        throw std::runtime_error("no answer at all");
    });
    // The whole tree is listed before the first callback, so the failing sub-directory surfaces
    // before a.crt is handed over. The handler's throw leaves the client without any answer, which
    // is reported as HostNotFoundException.
    HttpClientDownloader broken(toWide(server_.url("/broken/")));
    EXPECT_THROW(broken.forEachFile(kChainPatterns, [](uint64_t, const std::wstring&, const Metadata&,
                                                       std::istream&) { FAIL() << "no callback before the list"; }),
                 HostNotFoundException);
    const std::size_t before = server_.requests().size();
    Metadata m;
    // Answered from the base response the client still holds: status 200, and no new request
    // reaches the server.
    broken.getMetadata(m);
    EXPECT_EQ(m.statusCode, 200);
    EXPECT_EQ(server_.requests().size(), before);

    // A listing page cut short is an error, not a shorter list.
    server_.serve("/cut/", HttpServerResponse::faulty(HttpServerResponse::Fault::CutBody, 5000,
                                                      "<a href=\"a.crt\">a</a>"));
    // Served with a fault and a declared 5000 bytes, the listing read fails with
    // std::ios_base::failure instead of yielding a.crt.
    HttpClientDownloader cut(toWide(server_.url("/cut/")));
    EXPECT_THROW(cut.forEachFile(kChainPatterns, [](uint64_t, const std::wstring&, const Metadata&, std::istream&) {}),
                 std::ios_base::failure);

    // Port 1 on the loopback address, where nothing is expected to listen.
    HttpClientDownloader unreachable(L"http://127.0.0.1:1/cadeias/");
    EXPECT_THROW(unreachable.forEachFile(kChainPatterns,
                                         [](uint64_t, const std::wstring&, const Metadata&, std::istream&) {}),
                 HostNotFoundException);
}

TEST_F(ListingTest, ServedFolderIsWalkedWithItsFiles) {
    velko::test::TempDir dir;
    std::filesystem::create_directories(dir / "sub");
    velko::test::writeFile(dir / "root.p7b", "P7B");
    velko::test::writeFile(dir / "sub" / "leaf.cer", "CER");
    velko::test::writeFile(dir / "notes.txt", "TXT");
    // notes.txt matches no pattern. The sub-directory is reached through the folder's generated
    // listing, and file bodies come back as written.
    server_.serveFolder("/files/", dir.path());
    const auto visits = walk("/files/");
    ASSERT_EQ(paths(visits), (std::vector<std::string>{"root.p7b", "sub/leaf.cer"}));
    EXPECT_EQ(visits[0].body, "P7B");
    EXPECT_EQ(visits[1].body, "CER");
    // All the walk's requests went through one connection.
    EXPECT_EQ(server_.connections(), 1u);
}
