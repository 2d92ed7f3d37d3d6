/*
 * Tests how InstallerCatalogue::read turns a JSON document into hardware records and named
 * installer groups, how it fails, and how fetchInstallerCatalogue and the module-path helpers
 * behave. readText feeds a string through an istringstream, and readFailure turns each kind of
 * failure into one "kind: message" string, "" on success, so table-driven cases compare a single
 * value. withHardware and withInstaller build minimal documents around one hardware entry or one
 * edited installer variant. The read tests cover member order and duplicates, value conversions,
 * missing members and the size, nesting and value-count limits; the fetch tests use a local HTTP
 * server.
 */
#include "installer/InstallerCatalogue.h"

#include <unistd.h>

#include <functional>
#include <optional>
#include <sstream>

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser/error.hpp>
#include <gtest/gtest.h>

#include "net/HttpClientDownloader.h"
#include "tests/detection/HardwareTestSupport.h"
#include "tests/support/SoftHsmToken.h"

namespace velko::installer::application {
namespace {

using test::CatalogueServer;
using test::HttpServerResponse;

InstallerCatalogue readText(const std::string& json) {
    std::istringstream in(json);
    return InstallerCatalogue::read(in);
}

// "<kind>: <message>" of the read's failure, "" when it succeeds.
std::string readFailure(const std::string& json) {
    try {
        readText(json);
        return "";
    } catch (const boost::property_tree::json_parser::json_parser_error& e) {
        return std::string("json: ") + e.what();
    } catch (const boost::property_tree::ptree_bad_path& e) {
        return std::string("path: ") + e.what();
    } catch (const boost::property_tree::ptree_bad_data& e) {
        return std::string("data: ") + e.what();
    } catch (const InstallerCatalogueException& e) {
        return std::string("limit: ") + e.what();
    }
}

// One complete installer variant. withInstaller edits it as text, so each replaceFrom must appear
// in it exactly as written.
const std::string kInstaller =
    R"({"operatingSystem":"Windows","versions":["10","11"],"architecture":64,"location":"/drivers/a.exe",)"
    R"("parameters":"/S","registryUninstall":{"company":"Maker","softwareName":"Driver","requiredVersion":"1.2"}})";

// A catalogue with one hardware entry and one installer group around the
// given members.
std::string withHardware(const std::string& members) {
    // members goes right after the required "requires" list, so it must begin with a comma, as
    // every case row does; "" leaves only the required members.
    return R"({"hardwares":[{"type":"token","model":"M","manufacturer":"F","requires":[])" + members +
           R"(}],"installers":{}})";
}

std::string withInstaller(const std::string& replaceFrom, const std::string& replaceTo) {
    std::string installer = kInstaller;
    // If replaceFrom is absent, find gives npos and replace throws out_of_range, so a mistyped
    // edit fails loudly rather than leaving kInstaller unchanged.
    installer.replace(installer.find(replaceFrom), replaceFrom.size(), replaceTo);
    return R"({"hardwares":[],"installers":{"g":[)" + installer + "]}}";
}

TEST(InstallerCatalogue, ReadsEveryRecordInDocumentOrder) {
    // The document repeats the "Linux" key inside library and the "driver" group, mixes an escaped
    // and a literal é, gives one architecture as a text, and carries an unknown "ignored" member
    // that the read passes over.
    const std::string json = std::string(R"({
      "hardwares": [
        {"type":"token","model":"T1","manufacturer":"Maker A","requires":["driver","middleware"],
         "atrs":["3b 02 14 50"],"usbNames":["Token%","Token One"],
         "library":{"Windows":"C:\\m.dll","Linux":"/first.so","Linux":"/usr/lib/m.so"},
         "unauthorizedV2":true,"ignored":{"x":1}},
        {"type":"smartCard","model":"C2","manufacturer":"Maker B","requires":[]}
      ],
      "installers": {
        "driver": [)") + kInstaller + R"(,
          {"operatingSystem":"Linux","versions":[],"architecture":"32","location":"b","parameters":"",
           "registryUninstall":{"company":"Caf\u00e9 Café","softwareName":"S\u0141","requiredVersion":"2"}}],
        "empty": [],
        "driver": [)" + kInstaller + R"(]
      }
    })";
    const InstallerCatalogue catalogue = readText(json);

    ASSERT_EQ(catalogue.hardwares.size(), 2u);
    const Hardware& first = catalogue.hardwares[0];
    EXPECT_EQ(first.manufacturer, "Maker A");
    EXPECT_EQ(first.model, "T1");
    EXPECT_EQ(first.type, "token");
    EXPECT_EQ(first.requires, (std::vector<std::string>{"driver", "middleware"}));
    EXPECT_EQ(first.atrs, (std::vector<std::string>{"3b 02 14 50"}));
    EXPECT_EQ(first.usbNames, (std::vector<std::string>{"Token%", "Token One"}));
    // Of the two "Linux" members the later one is kept; the map orders Linux before Windows
    // whatever the document order.
    EXPECT_EQ(first.library, (std::map<std::string, std::string>{{"Linux", "/usr/lib/m.so"}, {"Windows", "C:\\m.dll"}}));
    EXPECT_TRUE(first.unauthorizedV2);

    // Optional members absent: empty lists and map, version 2 allowed.
    const Hardware& second = catalogue.hardwares[1];
    EXPECT_EQ(second.model, "C2");
    EXPECT_TRUE(second.requires.empty() && second.atrs.empty() && second.usbNames.empty());
    EXPECT_TRUE(second.library.empty());
    EXPECT_FALSE(second.unauthorizedV2);

    ASSERT_EQ(catalogue.installers.size(), 2u);
    EXPECT_TRUE(catalogue.installers.at("empty").empty());
    // The group named twice gathers both members' variants, first member first.
    const auto& driver = catalogue.installers.at("driver");
    ASSERT_EQ(driver.size(), 3u);
    EXPECT_EQ(driver[0].operatingSystem, "Windows");
    EXPECT_EQ(driver[0].versions, (std::vector<std::string>{"10", "11"}));
    EXPECT_EQ(driver[0].architecture, 64);
    EXPECT_EQ(driver[0].location, "/drivers/a.exe");
    EXPECT_EQ(driver[0].parameters, "/S");
    EXPECT_EQ(driver[0].registryUninstall.company, L"Maker");
    EXPECT_EQ(driver[0].registryUninstall.softwareName, L"Driver");
    EXPECT_EQ(driver[0].registryUninstall.requiredVersion, L"1.2");
    EXPECT_EQ(driver[1].operatingSystem, "Linux");
    EXPECT_EQ(driver[1].architecture, 32);  // a JSON string of digits
    // The uninstall texts are matched against the registry's characters: an
    // escape and sent UTF-8 both read as the character.
    EXPECT_EQ(driver[1].registryUninstall.company, L"Caf\u00E9 Caf\u00E9");
    EXPECT_EQ(driver[1].registryUninstall.softwareName, L"S\u0141");
    EXPECT_EQ(driver[2].operatingSystem, "Windows");
}

TEST(InstallerCatalogue, ValueConversions) {
    struct Case {
        std::string members;
        std::function<void(const Hardware&)> check;
    };
    // These rows show unauthorizedV2 is read by conversion, not by JSON type: the number 1 reads
    // true, while the texts "yes" and "false" both read false.
    const Case cases[] = {
        {R"(,"unauthorizedV2":"yes")", [](const Hardware& h) { EXPECT_FALSE(h.unauthorizedV2); }},
        {R"(,"unauthorizedV2":1)", [](const Hardware& h) { EXPECT_TRUE(h.unauthorizedV2); }},
        {R"(,"unauthorizedV2":"false")", [](const Hardware& h) { EXPECT_FALSE(h.unauthorizedV2); }},
        // Wrong JSON types: an object where a text belongs reads empty, a
        // plain value where a list belongs reads as no elements, a nested
        // element as an empty text.
        {R"(,"atrs":"3b","usbNames":["a",{"b":1},["c"],7])",
         [](const Hardware& h) {
             EXPECT_TRUE(h.atrs.empty());
             // The number 7 keeps its digits as text, so only the object and the nested list lose
             // their values.
             EXPECT_EQ(h.usbNames, (std::vector<std::string>{"a", "", "", "7"}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.members);
        const InstallerCatalogue catalogue = readText(withHardware(c.members));
        ASSERT_EQ(catalogue.hardwares.size(), 1u);
        c.check(catalogue.hardwares[0]);
    }
    // "requires" given as a plain text is accepted, unlike a missing "requires", and a type given
    // as an object reads as "".
    EXPECT_EQ(readText(R"({"hardwares":[{"type":{"a":1},"model":"M","manufacturer":"F","requires":"x"}],
                           "installers":{}})")
                  .hardwares[0]
                  .type,
              "");
}

TEST(InstallerCatalogue, FailuresProduceNoCatalogue) {
    struct Case {
        std::string json;
        std::string failure;
    };
    // One object plus 63 lists nest 64 deep, exactly the limit; the row with 64 brackets goes one
    // level further.
    const std::string deep = std::string(R"({"hardwares":[],"installers":{},"x":)") + std::string(63, '[') +
                             std::string(63, ']') + "}";
    const Case cases[] = {
        {R"({"installers":{}})", "path: No such node (hardwares)"},
        {R"({"hardwares":[]})", "path: No such node (installers)"},
        {R"({"hardwares":[{"model":"M","manufacturer":"F","requires":[]}],"installers":{}})",
         "path: No such node (type)"},
        {R"({"hardwares":[{"type":"t","model":"M","manufacturer":"F"}],"installers":{}})",
         "path: No such node (requires)"},
        {withInstaller(R"("location":"/drivers/a.exe",)", ""), "path: No such node (location)"},
        {withInstaller(R"("requiredVersion":"1.2")", R"("v":"1.2")"), "path: No such node (requiredVersion)"},
        {withInstaller(R"("architecture":64)", R"("architecture":"x64")"),
         "data: conversion of data to type \"unsigned short\" failed"},
        // A sign or a value beyond 16 bits is no architecture number either.
        {withInstaller(R"("architecture":64)", R"("architecture":-1)"),
         "data: conversion of data to type \"unsigned short\" failed"},
        {withInstaller(R"("architecture":64)", R"("architecture":65536)"),
         "data: conversion of data to type \"unsigned short\" failed"},
        {withInstaller(R"("architecture":64)", R"("architecture":65535)"), ""},
        {"<html><body>Not Found</body></html>", "json: <unspecified file>(1): expected value"},
        {R"({"hardwares":[],)" "\n" R"("installers":{},})", "json: <unspecified file>(2): expected key string"},
        // Nesting: 64 levels are read, one more is refused before parsing;
        // brackets inside texts do not count.
        {deep, ""},
        {R"({"hardwares":[],"installers":{},"x":")" + std::string(100, '[') + R"("})", ""},
        {std::string(R"({"hardwares":[],"installers":{},"x":)") + std::string(64, '[') + std::string(64, ']') + "}",
         "limit: A lista de instaladores passa do limite de 64 listas ou objetos encaixados"},
        {std::string(100000, '['), "limit: A lista de instaladores passa do limite de 64 listas ou objetos encaixados"},
    };
    for (const Case& c : cases) {
        // Only the first 200 characters go into the trace, since some documents run to 100000.
        SCOPED_TRACE(c.json.substr(0, 200));
        EXPECT_EQ(readFailure(c.json), c.failure);
    }
}

// Any run of decimal digits whose value fits in 16 bits, however many
// leading zeros it has; the value alone decides.
TEST(InstallerCatalogue, ArchitectureIsTheValueOfItsDigits) {
    struct Case {
        std::string text;
        std::optional<unsigned short> architecture;
    };
    // Forty leading zeros change nothing: 65535 still reads and 65536 still fails. An empty text,
    // a hex prefix and a leading space each fail the conversion.
    const Case cases[] = {
        {"000064", 64},
        {"0", 0},
        {std::string(40, '0') + "65535", 65535},
        {std::string(40, '0') + "65536", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"0x40", std::nullopt},
        {" 64", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The digits go in as a JSON string, so this tests conversion from text, not parsing of
        // JSON numbers.
        const std::string json = withInstaller(R"("architecture":64)", R"("architecture":")" + c.text + "\"");
        if (c.architecture) {
            EXPECT_EQ(readText(json).installers.at("g").at(0).architecture, *c.architecture);
        } else {
            EXPECT_EQ(readFailure(json), "data: conversion of data to type \"unsigned short\" failed");
        }
    }
}

TEST(InstallerCatalogue, DocumentsAboveTheSizeLimitAreRefused) {
    std::string json = R"({"hardwares":[],"installers":{}})";
    // Trailing spaces pad the document to exactly maxBytes, which is read; one byte more is
    // refused with the limit message.
    json.resize(InstallerCatalogue::maxBytes, ' ');
    EXPECT_EQ(readFailure(json), "");
    json.push_back(' ');
    EXPECT_EQ(readFailure(json), "limit: A lista de instaladores passa do limite de 8 MiB");
}

// Well inside the size limit, a document of tiny values would still cost the
// reader a gigabyte; its values are counted first. Commas in texts are text.
TEST(InstallerCatalogue, DocumentsWithTooManyValuesAreRefused) {
    const auto withList = [](std::size_t zeros) {
        // withList(n) has 2n-1 characters with zeros at the even positions, so withList(3) is
        // "0,0,0" and the list holds n values.
        std::string list(2 * zeros - 1, ',');
        for (std::size_t i = 0; i < list.size(); i += 2) list[i] = '0';
        return R"({"hardwares":[],"installers":{},"x":[)" + list + "]}";
    };
    // The document's own members and lists are 6 values besides the zeros.
    const std::size_t fits = InstallerCatalogue::maxValues - 6;
    // fits values are read, and one more is refused with a message quoting maxValues.
    EXPECT_EQ(readFailure(withList(fits)), "");
    EXPECT_EQ(readFailure(withList(fits + 1)), "limit: A lista de instaladores passa do limite de " +
                                                   std::to_string(InstallerCatalogue::maxValues) + " valores");
    // Three times maxValues commas inside one string would be far past the limit if counted as
    // separators; the document still reads.
    const std::string commas(3 * InstallerCatalogue::maxValues, ',');
    EXPECT_EQ(readFailure(R"({"hardwares":[],"installers":{},"x":")" + commas + R"("})"), "");
}

TEST(InstallerCatalogueFetch, ReadsTheDocumentAtTheDownloadBase) {
    CatalogueServer area(withHardware(""));
    const InstallerCatalogue catalogue = fetchInstallerCatalogue();
    ASSERT_EQ(catalogue.hardwares.size(), 1u);
    EXPECT_EQ(catalogue.hardwares[0].model, "M");
    // The first request shows the catalogue is looked for as config.txt under /area on the server.
    EXPECT_EQ(area.server().requests().at(0).path, "/area/config.txt");
}

TEST(InstallerCatalogueFetch, FollowsRedirects) {
    CatalogueServer area("");
    // The catalogue text is empty and its usual path now answers 302, so the result only parses if
    // the fetch follows to /moved/config.txt.
    area.server().serve("/area/config.txt", HttpServerResponse::redirect(302, "/moved/config.txt"));
    area.server().serve("/moved/config.txt", HttpServerResponse::text(withHardware(""), 200, "text/plain"));
    EXPECT_EQ(fetchInstallerCatalogue().hardwares.size(), 1u);
}

TEST(InstallerCatalogueFetch, AnErrorPageIsReportedByItsStatus) {
    CatalogueServer area("<html><body>Not Found</body></html>", 404);
    try {
        fetchInstallerCatalogue();
        FAIL() << "no exception";
    } catch (const InstallerCatalogueException& e) {
        // The 404 body is HTML that would fail as JSON; the message names the status instead, so a
        // non-200 answer is reported rather than parsed.
        EXPECT_STREQ(e.what(), "O servidor respondeu HTTP 404 ao pedido da lista de instaladores");
    }
}

TEST(InstallerCatalogueFetch, AnOversizedBodyIsNotReadWhole) {
    CatalogueServer area("");
    // A generated 64 MiB body must end in InstallerCatalogueException, the type the read limits
    // throw.
    area.server().serve("/area/config.txt", HttpServerResponse::generated(64ull * 1024 * 1024));
    EXPECT_THROW(fetchInstallerCatalogue(), InstallerCatalogueException);
}

TEST(InstallerCatalogueFetch, UnreachableServer) {
    std::string base;
    {
        // The server is destroyed at the end of the block, so the base URL names a port nothing
        // answers on; the fetch reports that as HostNotFoundException.
        test::TestHttpServer gone;
        base = gone.url("/area");
    }
    test::ScopedEnv env("VELKO_DOWNLOAD_BASE_URL", base);
    EXPECT_THROW(fetchInstallerCatalogue(), net::HostNotFoundException);
}

TEST(CatalogueModule, OnlyAnAbsolutePathReachesTheLoader) {
    Hardware hardware("F", "M", "token");
    hardware.library = {{"Linux", "/usr/lib/m.so"}};
    // The path is looked up by family; a family missing from library gives "".
    EXPECT_EQ(modulePathFor(hardware, "Linux"), "/usr/lib/m.so");
    EXPECT_EQ(modulePathFor(hardware, "Windows"), "");

    // Relative to the working folder this names a real module, which the
    // loader would happily open.
    const std::filesystem::path module = test::softHsmModulePath();
    const std::filesystem::path previous = std::filesystem::current_path();
    // Moving to the folder above the module's folder makes the relative name point at a real
    // module. The "./" form and the empty string are tried too, and each must be refused with
    // "Module not loaded".
    std::filesystem::current_path(module.parent_path().parent_path());
    const std::string relative = (module.parent_path().filename() / module.filename()).string();
    for (const std::string& path : {relative, std::string("./") + relative, std::string()}) {
        SCOPED_TRACE(path);
        try {
            openCatalogueModule(path);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Module not loaded");
        }
    }
    // The original working folder is restored so that later tests resolve relative paths as
    // before.
    std::filesystem::current_path(previous);
}

}  // namespace
}  // namespace velko::installer::application
