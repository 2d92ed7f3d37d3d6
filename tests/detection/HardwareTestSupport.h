#pragma once

// Fixtures shared by the device-identification and token-detection tests: the
// plug-and-play devices the management service reports, the installer
// catalogue served over HTTP.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/TestHttpServer.h"

namespace velko::test {

// Win32_PnPEntity answers exactly these devices (Name, Status) while the
// object lives; with malformed set, every query of the class fails.
class PnpDevices {
public:
    explicit PnpDevices(const std::vector<std::string>& names, bool malformed = false)
        : env_("VELKO_PLATFORM_ROOT", root_.path().string()) {
        std::string table = "Name\tStatus\n";
        for (const std::string& name : names) {
            std::string cell;
            for (const char c : name) cell += c == '\\' ? std::string("\\\\") : std::string(1, c);
            table += cell + "\tOK\n";
        }
        writeFile(root_ / "wmi/Win32_PnPEntity.tsv", malformed ? "Name\tStatus\nonly one cell\n" : table);
    }

private:
    TempDir root_{"pnp"};
    ScopedEnv env_;
};

// Serves the catalogue document at <base>/config.txt and makes that base the
// download base while the object lives.
class CatalogueServer {
public:
    explicit CatalogueServer(const std::string& json, int status = 200)
        : env_("VELKO_DOWNLOAD_BASE_URL", server_.url("/area")) {
        server_.serve("/area/config.txt", HttpServerResponse::text(json, status, "text/plain"));
    }
    TestHttpServer& server() { return server_; }

private:
    TestHttpServer server_;
    ScopedEnv env_;
};

}  // namespace velko::test
