#pragma once

#include <cstddef>
#include <istream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "detection/CatalogueRecords.h"
#include "signer/HardwareRepository.h"

namespace velko::installer::application {

using detection::Hardware;
using detection::RegistryUninstall;

// One variant of an application: the computers it fits and how to fetch,
// launch and later recognise it.
struct Installer {
    std::string operatingSystem;
    std::vector<std::string> versions;
    unsigned short architecture = 0;
    RegistryUninstall registryUninstall;
    std::string location;    // below the download base
    std::string parameters;  // command line of the installer
};

// The installer catalogue: the supported devices and, per application group,
// its installer variants, each list in document order.
struct InstallerCatalogue {
    std::vector<Hardware> hardwares;
    std::unordered_map<std::string, std::vector<Installer>> installers;

    // Reads a whole JSON document; all or nothing. Throws the property-tree
    // errors (json_parser_error for invalid JSON, ptree_bad_path "No such node
    // (<member>)" for a missing required member, ptree_bad_data for an
    // architecture that is not a 16-bit number), or InstallerCatalogueException
    // for a document above maxBytes or nested deeper than maxDepth.
    static InstallerCatalogue read(std::istream& in);

    // Limits that keep a hostile or broken download from exhausting memory or
    // the reader's stack; real catalogues are a few kilobytes and four levels deep.
    static constexpr std::size_t maxBytes = 8u * 1024u * 1024u;
    static constexpr int maxDepth = 64;
};

// A catalogue that could not be fetched or is too large or too deeply nested
// to be read. The message is for the user.
class InstallerCatalogueException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Downloads the catalogue from the download base + "/config.txt" (time-out
// 60000 ms, redirects followed) and reads it. Throws HostNotFoundException when
// the server cannot be reached, InstallerCatalogueException when it answers
// with a status other than 200, and whatever read throws.
InstallerCatalogue fetchInstallerCatalogue();

// The entry's PKCS#11 module path for an operating-system family (the family
// text of the OS probe); "" when the entry names none for it.
std::string modulePathFor(const Hardware& hardware, const std::string& family);

// Opens the token through the catalogue's module path. Only an absolute path
// reaches the loader: a relative one would be looked for along the library
// search path and in the working folder, so it is refused like a file that is
// no module (std::runtime_error "Module not loaded"). Otherwise as the
// HardwareRepository constructor.
signer::HardwareRepository openCatalogueModule(const std::string& path);

}  // namespace velko::installer::application
