/*
 * Tests detectHardware against a catalogue served over HTTP and a faked list of attached device
 * names, with the catalogued token driven by a PKCS#11 module whose faults each test configures.
 * tokenCatalogue builds every catalogue used here except the last case of
 * ModuleThatCannotBeLoaded, and expectRecord compares the returned HardwareDetection field by
 * field. The cases cover no matching device, the flags each configured fault produces, a module
 * that reports no token, module paths that cannot be loaded, and a catalogue request that fails.
 */
#include "installer/HardwareDetection.h"

#include <optional>

#include <gtest/gtest.h>

#include "detection/OsProbe.h"
#include "installer/InstallerCatalogue.h"
#include "tests/detection/HardwareTestSupport.h"
#include "tests/detection/LogWatch.h"
#include "tests/support/SoftHsmToken.h"

namespace velko::installer::application {
namespace {

using test::CatalogueServer;
using test::PnpDevices;

// The module path comes from a build-time macro and is absolute, unlike the relative paths
// ModuleThatCannotBeLoaded shows refused.
const std::string kFaultModule = VELKO_P11FAULT_MODULE;

// A catalogue whose one token is recognised by the device name "Token X" and
// driven by the module at modulePath for this machine's family.
std::string tokenCatalogue(const std::string& modulePath, bool unauthorizedV2 = false) {
    // The library map is keyed by the family getOsVersion reports, so the module is found on
    // whichever family runs the test.
    const std::string family = detection::getOsVersion().operatingSystem;
    return R"({"hardwares":[{"type":"token","model":"Model X","manufacturer":"Maker","requires":[],)"
           R"("usbNames":["Token X"],"library":{")" + family + R"(":")" + modulePath + R"("},)"
           R"("unauthorizedV2":)" + (unauthorizedV2 ? "true" : "false") + "}],\"installers\":{}}";
}

struct Expected {
    bool pinLocked, v2Supported, moduleUsable;
};

void expectRecord(const HardwareDetection& d, const std::string& library, Expected e) {
    EXPECT_EQ(d.manufacturer, "Maker");
    EXPECT_EQ(d.model, "Model X");
    EXPECT_EQ(d.type, "token");
    EXPECT_EQ(d.library, library);
    EXPECT_EQ(d.pinLocked, e.pinLocked);
    EXPECT_EQ(d.v2Supported, e.v2Supported);
    EXPECT_EQ(d.moduleUsable, e.moduleUsable);
}

TEST(DetectHardware, NothingAttached) {
    CatalogueServer area(tokenCatalogue(kFaultModule));
    PnpDevices devices({"Keyboard"});
    const HardwareDetection d = detectHardware();
    EXPECT_EQ(d.manufacturer + d.model + d.library + d.type, "");
    EXPECT_FALSE(d.pinLocked || d.v2Supported || d.moduleUsable);
}

TEST(DetectHardware, TokenStates) {
    struct Case {
        const char* name;
        std::string faults;
        bool unauthorizedV2;
        Expected expected;
    };
    // Each row gives the module's fault string and the catalogue's version 2 bar. In the barred
    // row v2Supported is false by the catalogue's flag, and the check below shows the key sizes
    // are not even queried.
    const Case cases[] = {
        {"usable", "", false, {false, true, true}},
        {"locked PIN", "pin-locked", false, {true, true, true}},
        {"1024-bit keys only", "max-rsa=1024", false, {false, false, true}},
        {"barred from version 2", "max-rsa=2048", true, {false, false, true}},
    };
    test::SoftHsmToken token;
    // Token, module and attached devices stay the same for every row; each iteration serves its
    // own catalogue, sets its faults and zeroes the call counts, so the checks count only this
    // row's calls.
    test::P11Fault fault(kFaultModule);
    PnpDevices devices({"Keyboard", "Token X"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CatalogueServer area(tokenCatalogue(kFaultModule, c.unauthorizedV2));
        fault.configure(c.faults);
        fault.resetCalls();
        expectRecord(detectHardware(), kFaultModule, c.expected);
        // A device the catalogue bars is not asked for its key sizes.
        if (c.unauthorizedV2) {
            EXPECT_EQ(fault.calls("C_GetMechanismInfo"), 0u);
        }
        // Nobody logs in, and the session is over when the detection returns.
        EXPECT_EQ(fault.calls("C_Login"), 0u);
        EXPECT_EQ(fault.calls("C_OpenSession"), fault.calls("C_CloseSession"));
    }
}

TEST(DetectHardware, ModuleWithoutTokenIsLoggedAndReportedUnusable) {
    test::SoftHsmToken token;
    test::P11Fault fault(kFaultModule);
    fault.configure("no-token");
    CatalogueServer area(tokenCatalogue(kFaultModule));
    PnpDevices devices({"Token X"});
    const test::LogWatch log;
    // With "no-token" the record still names the matched hardware and its library, but every flag
    // is false, and the error is logged once instead of thrown.
    expectRecord(detectHardware(), kFaultModule, {false, false, false});
    EXPECT_EQ(test::occurrences(log.appended(),
                                "[ERRO]: Error during initialization: No Slots Found\nEm: EnvironmentAnalysis, 364"),
              1u)
        << log.appended();
}

TEST(DetectHardware, ModuleThatCannotBeLoaded) {
    // The first path is absolute but names no file; the other two are relative. All three must
    // fail with the same message.
    const std::string cases[] = {
        "/nonexistent/libmodule.so",
        "libvelko_p11fault.so",                    // relative: never handed to the loader
        "tests/support/p11fault/libvelko_p11fault.so",
    };
    PnpDevices devices({"Token X"});
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        CatalogueServer area(tokenCatalogue(path));
        try {
            detectHardware();
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Module not loaded");
        }
    }
    // No module for this machine's family.
    CatalogueServer area(
        R"({"hardwares":[{"type":"token","model":"M","manufacturer":"F","requires":[],"usbNames":["Token X"],)"
        R"("library":{"Another":"/x.so"}}],"installers":{}})");
    // Without a library entry for the running family there is no path to load, and detection
    // throws a runtime_error as well.
    EXPECT_THROW(detectHardware(), std::runtime_error);
}

TEST(DetectHardware, CatalogueFailuresLeave) {
    CatalogueServer area("{}", 500);
    EXPECT_THROW(detectHardware(), InstallerCatalogueException);
}

}  // namespace
}  // namespace velko::installer::application
