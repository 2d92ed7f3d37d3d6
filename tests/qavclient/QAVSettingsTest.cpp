/*
 * Tests QAVSettings, which reads an INI file when it is constructed and answers get with
 * section.key paths. The constructor throws boost's ini_parser_error for a missing file, a section
 * header without its closing bracket, or a key repeated within one section. An absent key throws
 * ptree_bad_path from get.
 */
#include "qavclient/QAVSettings.h"

#include "tests/support/TempDir.h"

#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/ini_parser.hpp>
#include <gtest/gtest.h>

namespace velko::qavclient {
namespace {

using velko::test::TempDir;
using velko::test::writeFile;

TEST(QAVSettings, ReadsDottedKeys) {
    TempDir dir;
    // Covers a ; comment line, spaces around =, a blank line, and two sections whose same key name
    // the dotted path keeps apart.
    writeFile(dir / "settings.ini",
              "; deployment\n[IssuerServer]\nurl = http://127.0.0.1:8080/ra\n\n[Other]\nurl=x\n");
    const QAVSettings settings((dir / "settings.ini").string());
    EXPECT_EQ(settings.get("IssuerServer.url"), "http://127.0.0.1:8080/ra");
    EXPECT_EQ(settings.get("Other.url"), "x");
}

TEST(QAVSettings, MissingOrBrokenFileIsAnIniError) {
    TempDir dir;
    EXPECT_THROW(QAVSettings((dir / "absent.ini").string()), boost::property_tree::ini_parser_error);
    writeFile(dir / "broken.ini", "[IssuerServer\nurl=x\n");
    EXPECT_THROW(QAVSettings((dir / "broken.ini").string()), boost::property_tree::ini_parser_error);
    writeFile(dir / "twice.ini", "[IssuerServer]\nurl=a\nurl=b\n");
    EXPECT_THROW(QAVSettings((dir / "twice.ini").string()), boost::property_tree::ini_parser_error);
}

TEST(QAVSettings, AbsentKeyIsTheTreesOwnError) {
    TempDir dir;
    writeFile(dir / "settings.ini", "[IssuerServer]\nhost=x\n");
    const QAVSettings settings((dir / "settings.ini").string());
    EXPECT_THROW(settings.get("IssuerServer.url"), boost::property_tree::ptree_bad_path);
}

}  // namespace
}  // namespace velko::qavclient
