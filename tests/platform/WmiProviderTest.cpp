/*
 * Tests wmiExecQuery's providers against a fake sysfs tree and per-class table files, both found
 * through environment variables that the fixture points at temporary folders. Win32_PnPEntity rows
 * are built from USB device folders under bus/usb/devices, each with vendor and product files. A
 * .tsv file in the platform root's wmi folder answers for the class its file name names, and
 * replaces the sysfs rows when it names Win32_PnPEntity. The tests read property values through
 * the column helper and check row order, the select list, and the status codes for bad queries,
 * unknown classes and malformed tables.
 */
#include "platform/Wmi.h"

#include <map>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace velko::platform {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// One device folder to write. Each optional text becomes a file only when set, so a device without
// a product file comes back with a null Name.
struct UsbDevice {
    std::string dir, vendor, product;
    std::optional<std::string> name, manufacturer, serial;
};

// Each attribute is written with a trailing newline, but the expected values have none, so the
// provider must strip it before building the texts.
void addDevice(const std::filesystem::path& sysfs, const UsbDevice& d) {
    const auto folder = sysfs / "bus" / "usb" / "devices" / d.dir;
    writeFile(folder / "idVendor", d.vendor + "\n");
    writeFile(folder / "idProduct", d.product + "\n");
    if (d.name) writeFile(folder / "product", *d.name + "\n");
    if (d.manufacturer) writeFile(folder / "manufacturer", *d.manufacturer + "\n");
    if (d.serial) writeFile(folder / "serial", *d.serial + "\n");
}

// One answer reduced to a property per row ("<null>" for null, "<none>" when absent).
std::vector<std::wstring> column(const WmiQueryAnswer& answer, const wchar_t* property) {
    std::vector<std::wstring> values;
    for (const auto& object : answer.objects) {
        const WmiValue* value = object.find(property);
        values.push_back(!value ? L"<none>" : wmiValueText(*value).value_or(L"<null>"));
    }
    return values;
}

// ScopedEnv sets both variables for the test's lifetime. Members are initialized in declaration
// order, so each TempDir exists before its path is exported.
class WmiProviders : public ::testing::Test {
protected:
    TempDir sysfs{"sysfs"};
    TempDir root{"platform"};
    ScopedEnv sysfsEnv{"VELKO_SYSFS_ROOT", sysfs.path().string()};
    ScopedEnv rootEnv{"VELKO_PLATFORM_ROOT", root.path().string()};

    // The devices are written in the order 1-2, 1-1, 3-1, usb1, but the answers list 1-1, 1-2,
    // 3-1, usb1, which is the folder names in sorted order. Device 3-1 has only its numbers, so
    // its Name and Manufacturer come back null.
    void SetUp() override {
        addDevice(sysfs.path(), {"1-2", "f0c1", "0006", "CriptoToken 5110", "Cripto SA", "00A1B2"});
        addDevice(sysfs.path(), {"1-1", "04e6", "5116", "USB Smart Card Reader", "Leitor SA", std::nullopt});
        addDevice(sysfs.path(), {"3-1", "abcd", "ef01", std::nullopt, std::nullopt, std::nullopt});
        addDevice(sysfs.path(), {"usb1", "1d6b", "0002", "xHCI Host Controller", "Linux", "0000:00:14.0"});
        // An interface of a device: no vendor number, not an entity of its own.
        writeFile(sysfs / "bus/usb/devices/1-2:1.0/bInterfaceClass", "0b\n");
    }

    void table(const std::string& file, const std::string& text) { writeFile(root / ("wmi/" + file), text); }
};

// DeviceID is "USB\VID_<vendor>&PID_<product>\<serial>" with the hex in upper case. When there is
// no serial file, the folder name takes the serial's place: 1-1 gives USB\VID_04E6&PID_5116\1-1.
// Status is "OK" and ConfigManagerErrorCode is 0 on all four rows.
TEST_F(WmiProviders, PnpEntitiesComeFromUsbDevicesInSysfs) {
    const auto all = wmiExecQuery(L"SELECT * FROM Win32_PnPEntity");
    ASSERT_EQ(all.status, wbem::NoError);
    EXPECT_EQ(column(all, L"Name"), (std::vector<std::wstring>{L"USB Smart Card Reader", L"CriptoToken 5110", L"<null>",
                                                              L"xHCI Host Controller"}));
    EXPECT_EQ(column(all, L"Manufacturer"), (std::vector<std::wstring>{L"Leitor SA", L"Cripto SA", L"<null>", L"Linux"}));
    EXPECT_EQ(column(all, L"DeviceID"),
              (std::vector<std::wstring>{L"USB\\VID_04E6&PID_5116\\1-1", L"USB\\VID_F0C1&PID_0006\\00A1B2",
                                         L"USB\\VID_ABCD&PID_EF01\\3-1", L"USB\\VID_1D6B&PID_0002\\0000:00:14.0"}));
    EXPECT_EQ(column(all, L"Status"), std::vector<std::wstring>(4, L"OK"));
    EXPECT_EQ(column(all, L"ConfigManagerErrorCode"), std::vector<std::wstring>(4, L"0"));

    // The condition the device identification builds, wildcards and all.
    const auto tokens = wmiExecQuery(
        L"SELECT * FROM Win32_PnPEntity WHERE Name = '' OR Name LIKE 'criptotoken%' OR Name LIKE '%Card Reader'");
    // Name = '' matches no row, not even the one whose Name is null. The LIKE patterns ignore
    // case, so the lower-case prefix still matches. Two rows remain, in the same order as in the
    // unfiltered answer.
    ASSERT_EQ(tokens.status, wbem::NoError);
    EXPECT_EQ(column(tokens, L"Name"), (std::vector<std::wstring>{L"USB Smart Card Reader", L"CriptoToken 5110"}));

    // A query that matches nothing is NoError with an empty list, not an error status.
    EXPECT_TRUE(wmiExecQuery(L"SELECT * FROM Win32_PnPEntity WHERE Name = 'nothing'").objects.empty());
}

// The nested ScopedEnv overrides the fixture's sysfs root for this test only. A root without the
// USB folder gives an empty answer with NoError, not a failure.
TEST_F(WmiProviders, NoUsbFolderMeansNoDevices) {
    ScopedEnv empty("VELKO_SYSFS_ROOT", (root / "no-sysfs").string());
    const auto answer = wmiExecQuery(L"SELECT * FROM Win32_PnPEntity");
    EXPECT_EQ(answer.status, wbem::NoError);
    EXPECT_TRUE(answer.objects.empty());
}

TEST_F(WmiProviders, DeviceTextsAreDecodedFromUtf8) {
    addDevice(sysfs.path(), {"4-1", "0001", "0002", "Leitor \xC3\xA7\xE9", std::nullopt, std::nullopt});
    const auto answer = wmiExecQuery(L"SELECT Name FROM Win32_PnPEntity WHERE DeviceID LIKE 'USB\\\\VID_0001%'");
    ASSERT_EQ(answer.status, wbem::NoError);
    // A valid sequence is one character; a stray byte stands for itself.
    EXPECT_EQ(column(answer, L"Name"), std::vector<std::wstring>{L"Leitor \u00e7\u00e9"});
}

// Keywords, the class and property names all match regardless of case. The answer keeps only the
// two named properties, spelled as the class spells them, and an unnamed one such as DeviceID is
// dropped.
TEST_F(WmiProviders, SelectListKeepsOnlyTheNamedPropertiesInTheClassSpelling) {
    const auto answer = wmiExecQuery(L"select name, STATUS from win32_pnpentity where name like 'CriptoTok%'");
    ASSERT_EQ(answer.status, wbem::NoError);
    ASSERT_EQ(answer.objects.size(), 1u);
    const auto& properties = answer.objects[0].properties();
    ASSERT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties[0].first, L"Name");
    EXPECT_EQ(properties[1].first, L"Status");
    EXPECT_FALSE(answer.objects[0].find(L"DeviceID"));
}

// InvalidQuery covers syntax errors and properties the class does not have, whether in WHERE or in
// the select list. InvalidClass covers a class no provider knows. Every failing answer has no
// objects. The QuickFixEngineering case shows that the property check applies even when that class
// has no table.
TEST_F(WmiProviders, ErrorsCarryTheServiceCodes) {
    struct Case {
        const wchar_t* wql;
        std::uint32_t status;
    };
    const Case cases[] = {
        {L"SELECT * FROM", wbem::InvalidQuery},
        {L"SELECT * FROM Win32_PnPEntity WHERE Name = 'a", wbem::InvalidQuery},
        {L"SELECT * FROM Win32_PnPEntity WHERE Colour = 'red'", wbem::InvalidQuery},
        {L"SELECT Colour FROM Win32_PnPEntity", wbem::InvalidQuery},
        {L"SELECT * FROM Win32_NoSuchClass", wbem::InvalidClass},
        {L"SELECT * FROM Win32_QuickFixEngineering WHERE Colour = 'x'", wbem::InvalidQuery},
    };
    for (const auto& c : cases) {
        const auto answer = wmiExecQuery(c.wql);
        EXPECT_EQ(answer.status, c.status) << std::hex << answer.status;
        EXPECT_TRUE(answer.objects.empty());
    }
}

// Without a table file this class is still known but has no rows: the answer is empty with
// NoError, unlike an unknown class.
TEST_F(WmiProviders, QuickFixEngineeringIsEmptyWithoutATable) {
    const auto answer = wmiExecQuery(L"SELECT * FROM Win32_QuickFixEngineering WHERE HotFixID LIKE 'KB%'");
    EXPECT_EQ(answer.status, wbem::NoError);
    EXPECT_TRUE(answer.objects.empty());
}

TEST_F(WmiProviders, TableFilesAnswerForTheirClass) {
    table("win32_quickfixengineering.tsv",
          "# installed updates\r\n"
          "HotFixID\tName\tDescription\tInstalledOn\tRevision:uint32\tDelta:sint8\r\n"
          "KB2534111\t\\N\tHotfix\t\t7\t-128\r\n"
          "\r\n"
          "KB976902\tSP\\tTab \\\\ back\\slash\tUpdate\t11/21/2010\t\\N\t127\n");
    const auto answer = wmiExecQuery(L"SELECT * FROM Win32_QuickFixEngineering");
    ASSERT_EQ(answer.status, wbem::NoError);
    EXPECT_EQ(column(answer, L"HotFixID"), (std::vector<std::wstring>{L"KB2534111", L"KB976902"}));
    EXPECT_EQ(column(answer, L"Name"), (std::vector<std::wstring>{L"<null>", L"SP\tTab \\ back\\slash"}));
    EXPECT_EQ(column(answer, L"InstalledOn"), (std::vector<std::wstring>{L"", L"11/21/2010"}));
    EXPECT_EQ(column(answer, L"Revision"), (std::vector<std::wstring>{L"7", L"<null>"}));
    EXPECT_EQ(column(answer, L"Delta"), (std::vector<std::wstring>{L"-128", L"127"}));
    EXPECT_TRUE(std::holds_alternative<std::uint64_t>(*answer.objects[0].find(L"Revision")));

    // A class of its own, and a table that overrides the sysfs devices.
    table("Vendor_Thing.tsv", "Id\nx\n");
    // File and class names are compared ignoring case, so Vendor_Thing.tsv answers the query for
    // vendor_thing.
    EXPECT_EQ(column(wmiExecQuery(L"SELECT * FROM vendor_thing"), L"Id"), std::vector<std::wstring>{L"x"});
    table("Upper_Case.TSV", "Id\ny\n");  // the extension's case does not matter either
    EXPECT_EQ(column(wmiExecQuery(L"SELECT * FROM Upper_Case"), L"Id"), std::vector<std::wstring>{L"y"});
    // A table for Win32_PnPEntity takes the place of the sysfs rows, so only its single row, with
    // Status Error, comes back.
    table("Win32_PnPEntity.tsv", "Name\tStatus\nFixture Token\tError\n");
    EXPECT_EQ(column(wmiExecQuery(L"SELECT * FROM Win32_PnPEntity"), L"Status"), std::vector<std::wstring>{L"Error"});
    // The table's header is the class's schema, even without rows.
    table("Empty_Class.tsv", "Name\n");
    // Empty_Class has no rows, yet its header still makes Name a known property. Only the query
    // that names Other is invalid.
    EXPECT_EQ(wmiExecQuery(L"SELECT * FROM Empty_Class WHERE Name = 'x'").status, wbem::NoError);
    EXPECT_EQ(wmiExecQuery(L"SELECT * FROM Empty_Class WHERE Other = 'x'").status, wbem::InvalidQuery);
}

// Each malformed text is written over the same Broken.tsv in turn. Each of these gives
// ProviderFailure: no header line, a row with fewer or more fields than the header, an unknown
// type, or an empty column name. So do duplicate column names (compared ignoring case, A and a)
// and a value that does not parse or falls outside its type's range (256 for uint8, -1 for uint32,
// -129 for sint8).
TEST_F(WmiProviders, MalformedTablesFailAsTheProvider) {
    const std::map<std::string, std::string> bad = {
        {"no header", "# only a comment\n"},
        {"short row", "A\tB\nonly-one\n"},
        {"long row", "A\nx\ty\n"},
        {"unknown type", "A:float\n1.5\n"},
        {"empty name", "A\t\nx\ty\n"},
        {"duplicate name", "A\ta\n1\t2\n"},
        {"not a number", "A:uint32\nseven\n"},
        {"out of range", "A:uint8\n256\n"},
        {"negative unsigned", "A:uint32\n-1\n"},
        {"signed out of range", "A:sint8\n-129\n"},
    };
    for (const auto& [what, text] : bad) {
        table("Broken.tsv", text);
        EXPECT_EQ(wmiExecQuery(L"SELECT * FROM Broken").status, wbem::ProviderFailure) << what;
    }
}

}  // namespace
}  // namespace velko::platform
