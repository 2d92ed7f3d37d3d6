/*
 * Checks WmiConnection and WmiResult against table files under the platform root. A test writes
 * wmi/<Class>.tsv and then queries that class. The header names the columns, some with a ":type"
 * suffix, and a \N cell reads back as empty. A query returns a cursor that starts before the first
 * row. next advances it, and getString reads a property of the current row as text. getString
 * gives an empty string when there is no current row, no such property or a null. Results are
 * move-only and outlive their connection. Failed queries throw runtime_error with a fixed message
 * ending in a hex code.
 */
#include "foundation/WmiConnection.h"

#include <stdexcept>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"

namespace velko {
namespace {

using test::ScopedEnv;
using test::TempDir;
using test::writeFile;

// Copying is ruled out at compile time, and both moves must be noexcept.
static_assert(!std::is_copy_constructible_v<WmiResult> && !std::is_copy_assignable_v<WmiResult>,
              "a copied result would let go of its objects twice");
static_assert(std::is_nothrow_move_constructible_v<WmiResult> && std::is_nothrow_move_assignable_v<WmiResult>);

class WmiConnectionTest : public ::testing::Test {
protected:
    TempDir root{"platform"};
    // Members are built in order, so the temporary folder exists before VELKO_PLATFORM_ROOT points
    // at it. The variable is restored before the folder is removed.
    ScopedEnv rootEnv{"VELKO_PLATFORM_ROOT", root.path().string()};

    void SetUp() override {
        writeFile(root / "wmi/Test_Device.tsv",
                  "Name\tStatus\tManufacturer\tConfigManagerErrorCode:uint32\tOffset:sint32\n"
                  "Token A\tOK\t\\N\t22\t-3\n"
                  "Token B\tError\tMaker\t0\t0\n");
    }

    // Drains the cursor, so the result has no current row afterwards.
    static std::vector<std::wstring> names(WmiResult& result) {
        std::vector<std::wstring> seen;
        while (result.next()) seen.push_back(WmiConnection::getString(result, L"Name"));
        return seen;
    }
};

TEST_F(WmiConnectionTest, WalksTheRowsAndReadsPropertiesAsText) {
    WmiConnection connection;
    WmiResult rows = connection.query(L"SELECT * FROM Test_Device");
    EXPECT_FALSE(rows.hasCurrent());
    EXPECT_EQ(WmiConnection::getString(rows, L"Name"), L"");  // nothing fetched yet

    ASSERT_TRUE(rows.next());
    EXPECT_EQ(WmiConnection::getString(rows, L"Name"), L"Token A");
    // Property names ignore case: "status" finds the Status column.
    EXPECT_EQ(WmiConnection::getString(rows, L"status"), L"OK");
    EXPECT_EQ(WmiConnection::getString(rows, L"Manufacturer"), L"");          // null
    EXPECT_EQ(WmiConnection::getString(rows, L"ConfigManagerErrorCode"), L"22");
    // Typed columns still come back as text, and a negative sint32 keeps its sign.
    EXPECT_EQ(WmiConnection::getString(rows, L"Offset"), L"-3");
    EXPECT_EQ(WmiConnection::getString(rows, L"NoSuchProperty"), L"");

    ASSERT_TRUE(rows.next());
    EXPECT_EQ(WmiConnection::getString(rows, L"Manufacturer"), L"Maker");
    // After the last row, next returns false and keeps returning false on later calls.
    EXPECT_FALSE(rows.next());
    EXPECT_FALSE(rows.hasCurrent());
    EXPECT_EQ(WmiConnection::getString(rows, L"Name"), L"");  // walked past the end
    EXPECT_FALSE(rows.next());
}

TEST_F(WmiConnectionTest, SecondConnectionWorksBesideTheFirst) {
    WmiConnection first;
    WmiResult a = first.query(L"SELECT Name FROM Test_Device WHERE Status = 'OK'");
    {
        WmiConnection second;
        WmiResult b = second.query(L"SELECT Name FROM Test_Device");
        EXPECT_EQ(names(b), (std::vector<std::wstring>{L"Token A", L"Token B"}));
    }
    // The first connection's result is read only after a second connection has come and gone and a
    // third exists, so connections do not disturb one another.
    WmiConnection third;
    EXPECT_EQ(names(a), std::vector<std::wstring>{L"Token A"});
}

TEST_F(WmiConnectionTest, ResultOutlivesItsConnection) {
    WmiResult rows;
    {
        WmiConnection connection;
        rows = connection.query(L"SELECT * FROM Test_Device");
    }
    EXPECT_EQ(names(rows), (std::vector<std::wstring>{L"Token A", L"Token B"}));
}

TEST_F(WmiConnectionTest, MovedResultsHandOverTheirRowsOnce) {
    WmiConnection connection;
    WmiResult first = connection.query(L"SELECT * FROM Test_Device");
    ASSERT_TRUE(first.next());

    WmiResult moved(std::move(first));
    EXPECT_TRUE(moved.hasCurrent());
    EXPECT_EQ(WmiConnection::getString(moved, L"Name"), L"Token A");
    EXPECT_FALSE(first.hasCurrent());  // NOLINT(bugprone-use-after-move): a moved-from result is empty
    EXPECT_FALSE(first.next());
    EXPECT_EQ(WmiConnection::getString(first, L"Name"), L"");

    WmiResult other = connection.query(L"SELECT * FROM Test_Device WHERE Name = 'Token B'");
    // Move assignment drops the Token B result. The moved-in cursor keeps its place on Token A,
    // and its next row is Token B.
    other = std::move(moved);  // the replaced result lets go of its own rows
    EXPECT_EQ(WmiConnection::getString(other, L"Name"), L"Token A");
    ASSERT_TRUE(other.next());
    EXPECT_EQ(WmiConnection::getString(other, L"Name"), L"Token B");
    EXPECT_FALSE(other.next());
}

TEST_F(WmiConnectionTest, FailedQueriesNameTheServiceCode) {
    struct Case {
        const wchar_t* wql;
        const char* message;
    };
    const Case cases[] = {
        {L"SELECT * FROM", "Query for operating system name failed. Error code = 0x80041017"},
        {L"SELECT * FROM Test_Device WHERE Colour = 'red'",
         "Query for operating system name failed. Error code = 0x80041017"},
        {L"SELECT * FROM Win32_NoSuchClass", "Query for operating system name failed. Error code = 0x80041010"},
        {L"SELECT * FROM Broken", "Query for operating system name failed. Error code = 0x80041004"},
    };
    // A table whose only column is typed float. Querying it fails with a code of its own.
    writeFile(root / "wmi/Broken.tsv", "A:float\n");
    WmiConnection connection;
    for (const auto& c : cases) {
        try {
            // The returned result is dropped, since only the exception matters; reaching the next
            // line counts as a failure.
            connection.query(c.wql);
            ADD_FAILURE() << c.message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

}  // namespace
}  // namespace velko
