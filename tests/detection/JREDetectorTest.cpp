#include "detection/JREDetector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/TextConversion.h"
#include "tests/detection/LogWatch.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPki.h"

using velko::detection::JRE_INSTANCE;
using velko::detection::JREDetector;
using velko::test::HttpServerResponse;
using velko::test::ScopedEnv;

TEST(JreVersionFromUrl, Table) {
    struct Case {
        std::wstring url, version;
    };
    const Case cases[] = {
        {L"", L""},
        {L"https://dl.example/jre-8u71-windows-x64.exe", L"1.8.0_71"},
        {L"https://dl.example/jre-11u2-windows-i586.exe?x=1", L"1.11.0_2"},
        {L"https://dl.example/jre-x/jre-8u401-windows.exe", L"1.8.0_401"},  // the first complete match counts
        {L"https://dl.example/jre-8u71-jre-9u1-x.exe", L"1.8.0_71"},
        {L"https://dl.example/JRE-8u71-windows.exe", L""},
        {L"https://dl.example/jre-8u71.exe", L""},
        {L"https://dl.example/jre-8u-windows.exe", L""},
        {L"https://dl.example/jre-u71-windows.exe", L""},
        {L"https://dl.example/jre-8U71-windows.exe", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(velko::detection::jreVersionFromUrl(c.url), c.version) << velko::toNarrow(c.url);
}

TEST(OfflineInstallerLink, PageScan) {
    struct Case {
        const char* what;
        std::string page;
        std::optional<std::string> link;
    };
    const std::string offline = "<a title=\"Download Java software for Windows Offline\" ";
    const Case cases[] = {
        {"plain", "<html>\n" + offline + "href=\"/dl?BundleId=245029_d3c5\">x</a>\n</html>", "/dl?BundleId=245029_d3c5"},
        {"blanks around =", offline + "href \t= \"https://a.example/AutoDL?BundleId=1_a\">\r\n",
         "https://a.example/AutoDL?BundleId=1_a"},
        {"first link without BundleId skipped", offline + "href=\"/help\" href=\"/x?BundleId=7z\"", "/x?BundleId=7z"},
        {"first matching line wins",
         offline + "href=\"/one?BundleId=1a\">\n" + offline + "href=\"/two?BundleId=2b\">", "/one?BundleId=1a"},
        {"link on another line", offline + ">\n<a href=\"/dl?BundleId=3c\">", std::nullopt},
        {"no offline mention", "<a title=\"Windows Online\" href=\"/dl?BundleId=3c\">", std::nullopt},
        {"BundleId must not open the value", offline + "href=\"BundleId=3\">", std::nullopt},
        {"BundleId must not close the value", offline + "href=\"/dl?BundleId\">", std::nullopt},
        {"single quotes", offline + "href='/dl?BundleId=3c'>", std::nullopt},
        {"unterminated value", offline + "href=\"/dl?BundleId=3c", std::nullopt},
        {"case-sensitive", offline + "HREF=\"/dl?BundleId=3c\" href=\"/dl?bundleid=3c\"", std::nullopt},
        {"empty page", "", std::nullopt},
        // A long line is cut, a long page is read no further than the cap.
        {"beyond the line cap", offline + std::string(1024 * 1024, ' ') + "href=\"/dl?BundleId=3c\"", std::nullopt},
        {"beyond the page cap",
         std::string(velko::detection::maxVendorPageSize, '\n') + offline + "href=\"/dl?BundleId=3c\"", std::nullopt},
        {"one long run without quotes", offline + "href=\"" + std::string(512 * 1024, 'B') + "BundleId=1\"",
         "" + std::string(512 * 1024, 'B') + "BundleId=1"},
    };
    for (const Case& c : cases) {
        std::istringstream page(c.page);
        EXPECT_EQ(velko::detection::findOfflineInstallerLink(page), c.link) << c.what;
    }
}

namespace {

const std::string kDownloadPage = "/en/download/manual.jsp";
const std::string kInstallerUrl = "https://downloads.example/java/jre-8u71-windows-x64.exe";

std::string offlineLine(const std::string& link) {
    return "<html><body>\n<a title=\"Download Java software for Windows Offline\" href=\"" + link +
           "\">Windows Offline</a>\n</body></html>\n";
}

struct Found {
    std::wstring version, path;
    bool isLatest;
    bool operator==(const Found& o) const { return version == o.version && path == o.path && isLatest == o.isLatest; }
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << velko::toNarrow(f.version) << " @ " << velko::toNarrow(f.path) << (f.isLatest ? " (latest)" : "");
}

std::vector<Found> instancesOf(const JREDetector& detector) {
    std::vector<Found> found;
    detector.forEachInstance([&](const JRE_INSTANCE& i) { found.push_back({i.version, i.path, i.isLatest}); });
    return found;
}

std::string vendorKey(bool wow64, const std::string& version, const std::string& javaHome, bool msi = true) {
    const std::string key = std::string("[HKEY_LOCAL_MACHINE\\SOFTWARE\\") + (wow64 ? "Wow6432Node\\" : "") +
                            "JavaSoft\\Java Runtime Environment\\" + version + "]";
    return key + "\n\"JavaHome\"=\"" + javaHome + "\"\n\n" + (msi ? key.substr(0, key.size() - 1) + "\\MSI]\n\n" : "");
}

std::string uninstallEntry(const std::string& id, const std::string& contact, const std::string& version,
                           const std::string& location) {
    std::string entry = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + id +
                        "]\n\"Contact\"=\"" + contact + "\"\n\"InstallLocation\"=\"" + location + "\"\n";
    if (!version.empty()) entry += "\"DisplayVersion\"=\"" + version + "\"\n";
    return entry + "\n";
}

velko::test::TestHttpServer::TlsIdentity tlsIdentity() {
    return {velko::test::testPki().tlsServer().certPem(), velko::test::testPki().tlsServer().keyPem()};
}

// A machine (registry under a fresh platform root, no JAVA_HOME) and the
// vendor's site on a local https server that the client trusts.
class JavaMachine : public ::testing::Test {
protected:
    JavaMachine() { velko::test::testPki().writeCaFiles(ca.path()); }

    void writeRegistry(const std::string& body) {
        velko::test::writeFile(root / "registry" / "java.reg", "Windows Registry Editor Version 5.00\n\n" + body);
    }
    // The page links the given link; /AutoDL redirects to location.
    void servePage(const std::string& link, const std::string& location = kInstallerUrl) {
        server.serve(kDownloadPage, HttpServerResponse::text(offlineLine(link)));
        server.serve("/AutoDL", HttpServerResponse::redirect(302, location));
    }
    // What the vendor's uninstall entries name as their contact: its home
    // page in http form, though the site is read over https.
    std::string contact() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

    velko::test::TempDir root{"velko-java"};
    ScopedEnv platformRoot{"VELKO_PLATFORM_ROOT", root.path().string()};
    ScopedEnv javaHome{"JAVA_HOME", std::nullopt};
    velko::test::TempDir ca;
    ScopedEnv trust{"VELKO_CA_BUNDLE", (ca / "root.pem").string()};
    velko::test::TestHttpServer server{tlsIdentity()};
    ScopedEnv vendor{"VELKO_JAVA_VENDOR_URL", server.url("")};
    std::ostringstream diagnostics;
};

}  // namespace

TEST_F(JavaMachine, RuntimesFromRegistryAndEnvironment) {
    const std::string contact = this->contact();
    writeRegistry(vendorKey(false, "1.8.0_71", "C:\\\\Program Files\\\\Java\\\\jre1.8.0_71\\\\") +
                  vendorKey(false, "1.8.0_60", "C:\\\\Program Files\\\\Java\\\\jre1.8.0_60", false) +
                  vendorKey(true, "1.7.0_80", "C:\\\\Program Files (x86)\\\\Java\\\\jre7") +
                  // Same folder as the first: reported once, with the version found first.
                  uninstallEntry("{A}", contact, "8.0.710.15", "C:\\\\Program Files\\\\Java\\\\jre1.8.0_71\\\\") +
                  uninstallEntry("{B}", contact + "/", "1.8.0_71", "C:\\\\Java\\\\slash") +
                  // The contact is the home page in http form, not the site's https address.
                  uninstallEntry("{D}", server.url(""), "1.8.0_71", "C:\\\\Java\\\\https") +
                  uninstallEntry("{C}", contact, "1.8.0_45", "C:\\\\Java\\\\jre45"));
    ScopedEnv home("JAVA_HOME", "/opt/java/jdk\\");
    servePage("/AutoDL?BundleId=245029_d3c5");

    velko::test::LogWatch log;
    const JREDetector detector(diagnostics);

    const std::vector<Found> expected = {
        {L"1.8.0_71", L"C:\\Program Files\\Java\\jre1.8.0_71", true},
        {L"1.7.0_80", L"C:\\Program Files (x86)\\Java\\jre7", false},
        {L"1.8.0_45", L"C:\\Java\\jre45", false},
        {L"(UNDEFINED)", L"/opt/java/jdk", false},
    };
    EXPECT_EQ(instancesOf(detector), expected);
    EXPECT_EQ(detector.getLatestVersion(), L"1.8.0_71");
    EXPECT_EQ(detector.getDownloadUrl(), velko::toWide(kInstallerUrl));
    EXPECT_FALSE(detector.isOutdated());
    EXPECT_EQ(log.appended(), "");
    EXPECT_EQ(diagnostics.str(), "");

    // The relative link was taken against the page; its redirect was not followed.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "/AutoDL?BundleId=245029_d3c5");
}

TEST_F(JavaMachine, OnlyTheVersionFoundFirstForAFolderIsCompared) {
    writeRegistry(vendorKey(false, "1.8.0_60", "C:\\\\Java\\\\jre8") +
                  uninstallEntry("{A}", contact(), "1.8.0_71", "C:\\\\Java\\\\jre8"));
    ScopedEnv home("JAVA_HOME", "C:\\Java\\jre8");
    servePage("/AutoDL?BundleId=1_a");

    const JREDetector detector(diagnostics);
    EXPECT_EQ(instancesOf(detector), (std::vector<Found>{{L"1.8.0_60", L"C:\\Java\\jre8", false}}));
    EXPECT_TRUE(detector.isOutdated());
}

// No latest version known, for whatever reason: nothing is latest, Java is
// not called up to date, and only an unreadable site is logged.
TEST_F(JavaMachine, WithoutALatestVersionNothingIsUpToDate) {
    // A site reached without TLS, as anyone on the way could answer it.
    velko::test::TestHttpServer plain;
    plain.serve(kDownloadPage, HttpServerResponse::text(offlineLine(server.url("/AutoDL?BundleId=1_a"))));
    plain.serve("/AutoDL", HttpServerResponse::redirect(302, kInstallerUrl));
    server.serve("/plain", HttpServerResponse::text("no redirect here"));

    // Runtimes whose version texts are what an unknown latest version looks
    // like, and one whose key names no site.
    writeRegistry(uninstallEntry("{A}", contact(), "", "C:\\\\Java\\\\empty") +
                  uninstallEntry("{B}", contact(), "--", "C:\\\\Java\\\\dashes") +
                  vendorKey(false, "1.8.0_60", "C:\\\\Java\\\\jre8"));

    // The page itself redirecting to user information, which the client
    // refuses: the page is not read, as with a site that is down.
    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    const auto pageRedirectsTo = [&](const std::string& target) {
        return [this, target] { server.serve(kDownloadPage, HttpServerResponse::redirect(302, target)); };
    };

    struct Case {
        const char* what;
        std::function<void()> site;
        std::wstring latest, downloadUrl;
        bool logged;
        std::optional<std::string> vendorUrl = std::nullopt;
    };
    const Case cases[] = {
        {"page without the link", [&] { server.serve(kDownloadPage, HttpServerResponse::text("<html></html>")); },
         L"", L"", false},
        {"link answered without a redirect", [&] { servePage(server.url("/plain?BundleId=1_a")); }, L"", L"", false},
        {"redirect to plain http", [&] { servePage("/AutoDL?BundleId=1_a", "http://downloads.example/jre-8u71-x.exe"); },
         L"", L"", false},
        {"link to plain http", [&] { servePage(plain.url("/AutoDL?BundleId=1_a")); }, L"", L"", false},
        {"redirect target with user information",
         [&] { servePage("/AutoDL?BundleId=1_a", "https://u:senha@downloads.example/jre-8u999-x.exe"); }, L"", L"",
         false},
        {"redirect target whose user information curl finds past a third slash",
         [&] { servePage("/AutoDL?BundleId=1_a", "https:///u:senha@downloads.example/jre-8u999-x.exe"); }, L"", L"",
         false},
        {"redirect target longer than the client opens",
         [&] {
             servePage("/AutoDL?BundleId=1_a",
                       "https://downloads.example/" + std::string(8192, 'a') + "/jre-8u999-x.exe");
         },
         L"", L"", false},
        {"link that is no web address", [&] { servePage("javascript:go('BundleId=1_a')"); }, L"", L"", false},
        {"redirect target without a version",
         [&] { servePage("/AutoDL?BundleId=1_a", "https://downloads.example/java-latest.exe"); }, L"",
         L"https://downloads.example/java-latest.exe", false},
        {"error page", [&] { server.serve(kDownloadPage, HttpServerResponse::text(offlineLine("/AutoDL?BundleId=1"), 500)); },
         L"--", L"", true},
        {"page cut short",
         [&] {
             server.serve(kDownloadPage,
                          HttpServerResponse::faulty(HttpServerResponse::Fault::CutBody, 100000, "<html>\n<p>"));
         },
         L"--", L"", true},
        {"link's host down", [&] { servePage("https://127.0.0.1:1/AutoDL?BundleId=1_a"); }, L"--", L"", true},
        {"vendor host down", [] {}, L"--", L"", true, "https://127.0.0.1:1"},
        {"vendor site over plain http", [&] { servePage("/AutoDL?BundleId=1_a"); }, L"--", L"", true, plain.url("")},
        {"vendor site without a scheme", [&] { servePage("/AutoDL?BundleId=1_a"); }, L"--", L"", true,
         "127.0.0.1:" + std::to_string(plain.port())},
        {"page redirecting to a user and password", pageRedirectsTo("https://u:p@" + host + "/seguido"), L"--", L"",
         true},
        {"page redirecting to a user and password, scheme-relative", pageRedirectsTo("//u:p@" + host + "/seguido"),
         L"--", L"", true},
        {"page redirecting to a password alone", pageRedirectsTo("https://:p@" + host + "/seguido"), L"--", L"",
         true},
        {"page redirecting to empty user information", pageRedirectsTo("https://@" + host + "/seguido"), L"--", L"",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.site();
        std::optional<ScopedEnv> otherVendor;
        if (c.vendorUrl) otherVendor.emplace("VELKO_JAVA_VENDOR_URL", *c.vendorUrl);
        velko::test::LogWatch log;
        const JREDetector detector(diagnostics);
        EXPECT_EQ(detector.getLatestVersion(), c.latest);
        EXPECT_EQ(detector.getDownloadUrl(), c.downloadUrl);
        EXPECT_TRUE(detector.isOutdated());
        // The installed runtimes are reported whatever the site said.
        const std::vector<Found> found = instancesOf(detector);
        EXPECT_EQ(std::count(found.begin(), found.end(), Found{L"1.8.0_60", L"C:\\Java\\jre8", false}), 1);
        for (const Found& f : found) EXPECT_FALSE(f.isLatest) << f;
        EXPECT_EQ(velko::test::occurrences(log.appended(), "\nEm: JREDetector, 167"), c.logged ? 1u : 0u);
    }
    // Nothing that plain http said was asked for, let alone followed.
    EXPECT_TRUE(plain.requests().empty());
    for (const auto& request : server.requests()) EXPECT_NE(request.target, "/seguido");

    // And the sound case: a relative Location is taken against the link it
    // answered.
    server.serve("/AutoDL", HttpServerResponse::redirect(302, "/files/jre-8u401-windows-x64.exe"));
    server.serve(kDownloadPage, HttpServerResponse::text(offlineLine(server.url("/AutoDL?BundleId=9_z"))));
    const JREDetector detector(diagnostics);
    EXPECT_EQ(detector.getDownloadUrl(), velko::toWide(server.url("/files/jre-8u401-windows-x64.exe")));
    EXPECT_EQ(detector.getLatestVersion(), L"1.8.0_401");
    EXPECT_TRUE(detector.isOutdated());  // no runtime of that version
}

TEST(JavaVendorSite, BuiltInOverHttpsAndItsHomePageInHttpForm) {
    struct Case {
        std::optional<std::string> setting;
        std::wstring site, homePage;
    };
    const Case cases[] = {
        {std::nullopt, L"https://www.java.example", L"http://www.java.example"},
        {"", L"https://www.java.example", L"http://www.java.example"},
        {"https://127.0.0.1:8443/", L"https://127.0.0.1:8443", L"http://127.0.0.1:8443"},
        {"https://vendor.example:8443/java/", L"https://vendor.example:8443/java", L"http://vendor.example:8443"},
        {"vendor.example", L"vendor.example", L"http://vendor.example"},
    };
    for (const Case& c : cases) {
        ScopedEnv vendor("VELKO_JAVA_VENDOR_URL", c.setting);
        EXPECT_EQ(velko::detection::javaVendorUrl(), c.site) << c.setting.value_or("(unset)");
        EXPECT_EQ(velko::detection::javaVendorHomePage(), c.homePage) << c.setting.value_or("(unset)");
    }
}
