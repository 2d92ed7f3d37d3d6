#include "installer/InstallerCatalogue.h"

#include <sstream>
#include <string_view>

// The JSON reader pulls in the old bind header, which otherwise announces its
// deprecated global placeholders in every build.
#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "foundation/Globals.h"
#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"
#include "platform/Utf8.h"

namespace velko::installer::application {
namespace {

using boost::property_tree::ptree;

// The reader of the property tree recurses once per nesting level, and it
// spends a few hundred bytes on every value, so that 8 MiB of "0," would take
// more than a gigabyte: depth and the number of values are measured on the
// raw text first.
void checkShape(std::string_view text) {
    int depth = 0;
    std::size_t values = 1;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > InstallerCatalogue::maxDepth)
                throw InstallerCatalogueException(
                    "A lista de instaladores passa do limite de " + std::to_string(InstallerCatalogue::maxDepth) +
                    " listas ou objetos encaixados");
            ++values;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        } else if (c == ',') {
            ++values;
        }
        if (values > InstallerCatalogue::maxValues)
            throw InstallerCatalogueException("A lista de instaladores passa do limite de " +
                                              std::to_string(InstallerCatalogue::maxValues) + " valores");
    }
}

std::string readCapped(std::istream& in) {
    std::string text;
    char buffer[64 * 1024];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > InstallerCatalogue::maxBytes)
            throw InstallerCatalogueException("A lista de instaladores passa do limite de " +
                                              std::to_string(InstallerCatalogue::maxBytes / (1024 * 1024)) +
                                              " MiB");
    }
    // A transfer that broke off must not pass for a short document.
    if (in.bad()) throw InstallerCatalogueException("A lista de instaladores chegou incompleta");
    return text;
}

// Each element's text, in order; a plain value has no elements.
std::vector<std::string> texts(const ptree& node) {
    std::vector<std::string> out;
    out.reserve(node.size());
    for (const auto& element : node) out.push_back(element.second.data());
    return out;
}

void readOptionalTexts(const ptree& node, const char* member, std::vector<std::string>& out) {
    if (const auto child = node.get_child_optional(member)) out = texts(*child);
}

// Decimal digits only, as many as come (leading zeros included): the stream
// conversion the tree would use also takes a sign, so "-1" would turn into
// 65535.
unsigned short readArchitecture(const ptree& node) {
    const std::string text = node.get<std::string>("architecture");
    unsigned long value = 0;
    bool valid = !text.empty();
    for (const char c : text) {
        if (c < '0' || c > '9' || value > 0xFFFF) {
            valid = false;
            break;
        }
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!valid || value > 0xFFFF)
        throw boost::property_tree::ptree_bad_data("conversion of data to type \"unsigned short\" failed", text);
    return static_cast<unsigned short>(value);
}

void readHardwares(const ptree& node, std::vector<Hardware>& hardwares) {
    for (const auto& element : node) {
        const ptree& item = element.second;
        const std::string type = item.get<std::string>("type");
        const std::string model = item.get<std::string>("model");
        const std::string manufacturer = item.get<std::string>("manufacturer");
        Hardware& hardware = hardwares.emplace_back(manufacturer, model, type);
        hardware.requires = texts(item.get_child("requires"));
        readOptionalTexts(item, "atrs", hardware.atrs);
        readOptionalTexts(item, "usbNames", hardware.usbNames);
        if (const auto library = item.get_child_optional("library"))
            for (const auto& [family, path] : *library) hardware.library[family] = path.data();
        if (const auto unauthorized = item.get_optional<bool>("unauthorizedV2"))
            hardware.unauthorizedV2 = *unauthorized;
    }
}

// Compared with the registry's uninstall entries, which are read as the
// characters they hold: decoding the document's UTF-8 here is what lets a
// name with accents match at all.
void readRegistryUninstall(const ptree& node, RegistryUninstall& out) {
    out.company = platform::fromUtf8(node.get<std::string>("company"));
    out.softwareName = platform::fromUtf8(node.get<std::string>("softwareName"));
    out.requiredVersion = platform::fromUtf8(node.get<std::string>("requiredVersion"));
}

void readInstallers(const ptree& node, std::unordered_map<std::string, std::vector<Installer>>& installers) {
    for (const auto& [group, variants] : node) {
        std::vector<Installer>& list = installers[group];
        for (const auto& element : variants) {
            const ptree& item = element.second;
            Installer installer;
            installer.operatingSystem = item.get<std::string>("operatingSystem");
            installer.versions = texts(item.get_child("versions"));
            installer.architecture = readArchitecture(item);
            readRegistryUninstall(item.get_child("registryUninstall"), installer.registryUninstall);
            installer.location = item.get<std::string>("location");
            installer.parameters = item.get<std::string>("parameters");
            list.push_back(std::move(installer));
        }
    }
}

}  // namespace

InstallerCatalogue InstallerCatalogue::read(std::istream& in) {
    const std::string text = readCapped(in);
    checkShape(text);
    std::istringstream json(text);
    ptree root;
    boost::property_tree::read_json(json, root);

    InstallerCatalogue catalogue;
    readHardwares(root.get_child("hardwares"), catalogue.hardwares);
    readInstallers(root.get_child("installers"), catalogue.installers);
    return catalogue;
}

InstallerCatalogue fetchInstallerCatalogue() {
    net::HttpClientDownloader client(prefixWithDownloadBase(L"/config.txt"));
    client.setTimeout(60000);
    net::Metadata metadata;
    client.getMetadata(metadata);
    // An error page is no catalogue: reading it would only report a JSON
    // syntax error that hides what the server said.
    if (metadata.statusCode != 200)
        throw InstallerCatalogueException("O servidor respondeu HTTP " + std::to_string(metadata.statusCode) +
                                          " ao pedido da lista de instaladores");
    return InstallerCatalogue::read(client.getStream());
}

std::string modulePathFor(const Hardware& hardware, const std::string& family) {
    const auto found = hardware.library.find(family);
    return found == hardware.library.end() ? std::string() : found->second;
}

signer::HardwareRepository openCatalogueModule(const std::string& path) {
    if (path.empty() || path.front() != '/') throw std::runtime_error("Module not loaded");
    return signer::HardwareRepository(toWide(path));
}

}  // namespace velko::installer::application
