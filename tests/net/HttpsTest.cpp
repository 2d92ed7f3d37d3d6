/*
 * Checks that the HTTPS downloader verifies servers against the certificate bundle named by
 * VELKO_CA_BUNDLE, and that redirects reached over https stay on https. The fixture runs a TLS
 * test server with the test PKI's server identity and writes the root and intermediate
 * certificates as PEM files into a temporary folder. fetch runs one download and reduces it to
 * "status body". Proxy variables are unset so that requests go straight to the local servers.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>

#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPki.h"

using velko::toWide;
using velko::net::HostNotFoundException;
using velko::net::HttpClientDownloader;
using velko::net::Metadata;
using velko::test::HttpServerResponse;
using velko::test::ScopedEnv;
using velko::test::TempDir;
using velko::test::TestHttpServer;
using velko::test::testPki;

namespace {

class HttpsTest : public ::testing::Test {
protected:
    HttpsTest()
        : server_(TestHttpServer::TlsIdentity{testPki().tlsServer().certPem(), testPki().tlsServer().keyPem()}) {
        server_.serve("/secret", HttpServerResponse::text("over TLS"));
        testPki().root().writeCertPem(dir_ / "root.pem");
        testPki().intermediate().writeCertPem(dir_ / "intermediate.pem");
    }

    // Metadata is read before the body stream is taken. The result joins the status code and the
    // whole body with one space, so status 200 with body "over TLS" gives "200 over TLS".
    std::string fetch(const std::string& url) {
        HttpClientDownloader client(toWide(url));
        Metadata m;
        client.getMetadata(m);
        std::istream& in = client.getStream();
        return std::to_string(m.statusCode) + " " +
               std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    // These are declared before dir_ and server_, so the proxy variables are unset before the
    // server starts. Members are destroyed in reverse order, so the variables are restored only
    // after the server is gone.
    ScopedEnv httpsProxy_{"https_proxy", std::nullopt};
    ScopedEnv httpsProxyUpper_{"HTTPS_PROXY", std::nullopt};
    ScopedEnv allProxy_{"all_proxy", std::nullopt};
    TempDir dir_;
    TestHttpServer server_;
};

}  // namespace

// Peers are verified: a server whose authority the client does not trust is
// unreachable, not quietly accepted.
TEST_F(HttpsTest, ServerIsTrustedOnlyThroughItsAuthority) {
    const std::string url = server_.url("/secret");
    {
        ScopedEnv noBundle("VELKO_CA_BUNDLE", std::nullopt);
        EXPECT_THROW(fetch(url), HostNotFoundException);  // the system store does not know the test root
    }
    {
        // Trusting only the intermediate certificate is not enough, so the fetch still fails.
        ScopedEnv otherAuthority("VELKO_CA_BUNDLE", (dir_ / "intermediate.pem").string());
        EXPECT_THROW(fetch(url), HostNotFoundException);
    }
    ScopedEnv trusted("VELKO_CA_BUNDLE", (dir_ / "root.pem").string());
    EXPECT_EQ(fetch(url), "200 over TLS");
    // Reaching the same server under the host name localhost also passes verification.
    EXPECT_EQ(fetch("https://localhost:" + std::to_string(server_.port()) + "/secret"), "200 over TLS");
}

// What comes over https may be run or trusted: redirects stay on https, while
// plain http requests still follow any redirect.
TEST_F(HttpsTest, RedirectsFromHttpsStayOnHttps) {
    ScopedEnv trusted("VELKO_CA_BUNDLE", (dir_ / "root.pem").string());
    // http_proxy is unset as well, because this test also makes plain http requests.
    ScopedEnv httpProxy("http_proxy", std::nullopt);
    TestHttpServer plain;
    plain.serve("/secret", HttpServerResponse::text("in the clear"));
    plain.serve("/up", HttpServerResponse::redirect(302, server_.url("/secret")));
    server_.serve("/down", HttpServerResponse::redirect(302, plain.url("/secret")));
    server_.serve("/along", HttpServerResponse::redirect(301, server_.url("/secret")));

    EXPECT_EQ(fetch(server_.url("/along")), "200 over TLS");
    EXPECT_EQ(fetch(plain.url("/up")), "200 over TLS");
    // A redirect from https to plain http is refused and surfaces as HostNotFoundException, so the
    // plain server never receives "/secret".
    EXPECT_THROW(fetch(server_.url("/down")), HostNotFoundException);
    EXPECT_EQ(plain.requests().size(), 1u);  // only "/up"
}
