/*
 * Answers WQL queries from a class's rows, read either from a tab-separated table file or built
 * from the sysfs USB device folders. wmiExecQuery parses the query and takes a table found by
 * findTable first, or one of the two built-in classes otherwise. It then checks every named
 * property against the class's schema, filters the objects with wqlMatches and projects the
 * selected properties. readTable reads the file through readSmallFile under a size cap and turns
 * each cell into a text, integer or null WmiValue by the declared type of its column.
 */
#include "platform/Wmi.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/Folders.h"

#include "platform/Utf8.h"

namespace velko::platform {
namespace {

namespace fs = std::filesystem;

// Table files are fixtures of a few rows; anything far larger is refused
// rather than read into memory.
constexpr std::uintmax_t kMaxTableBytes = 16u * 1024u * 1024u;
// sysfs attribute files are a page at most.
constexpr std::size_t kMaxAttributeBytes = 4096;

// A class as a provider hands it over: the names of its properties (queries
// may name only these) and its objects.
struct WmiClass {
    std::vector<std::wstring> schema;
    std::vector<WmiObject> objects;
};

// Gives nullopt for anything but a regular file, and for a file that fails to open or read. It
// also gives nullopt once the total passes limit, so a file of exactly limit bytes is accepted and
// a limit+1-byte file is refused without reading further.
std::optional<std::string> readSmallFile(const fs::path& file, std::uintmax_t limit) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    // read fails on the last, partial chunk but still sets gcount, so the second test keeps those
    // bytes; the loop ends when the count is zero.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (bytes.size() > limit) return std::nullopt;
    }
    // Reaching the end of the file sets eofbit and failbit but not badbit, so only a real read
    // error is refused here.
    if (in.bad()) return std::nullopt;
    return bytes;
}

// ---------------------------------------------------------------- tables

enum class CellType { Text, Signed, Unsigned };

// maxUnsigned applies to Unsigned columns only, and minSigned and maxSigned to Signed columns
// only; Text columns ignore all three.
struct Column {
    std::wstring name;
    CellType type = CellType::Text;
    std::uint64_t maxUnsigned = 0;
    std::int64_t minSigned = 0, maxSigned = 0;
};

// Examples: "Serial" is a string column; "Count:UINT8" is unsigned up to 255, since the type name
// matches without regard to case; "Delta:sint16" holds -32768 to 32767. An empty name (":uint8"),
// an empty type ("Name:") or an unknown type gives nullopt.
std::optional<Column> parseColumn(const std::wstring& header) {
    Column column;
    const auto colon = header.find(L':');
    column.name = header.substr(0, colon);
    if (column.name.empty()) return std::nullopt;
    const std::wstring type = colon == std::wstring::npos ? L"string" : header.substr(colon + 1);
    if (wqlEquals(type, L"string")) return column;
    for (int bits : {8, 16, 32, 64}) {
        const std::wstring suffix = std::to_wstring(bits);
        if (wqlEquals(type, L"uint" + suffix)) {
            column.type = CellType::Unsigned;
            column.maxUnsigned = bits == 64 ? std::numeric_limits<std::uint64_t>::max()
                                            : (std::uint64_t{1} << bits) - 1;
            return column;
        }
        if (wqlEquals(type, L"sint" + suffix)) {
            column.type = CellType::Signed;
            column.maxSigned = bits == 64 ? std::numeric_limits<std::int64_t>::max()
                                          : (std::int64_t{1} << (bits - 1)) - 1;
            column.minSigned = -column.maxSigned - 1;
            return column;
        }
    }
    return std::nullopt;
}

// There is always at least one cell: "a\t\tb" gives "a", "" and "b", and a trailing tab adds an
// empty last cell.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> cells;
    std::size_t start = 0;
    for (;;) {
        const auto tab = line.find('\t', start);
        // When tab is npos, tab - start still points past the end, and substr clamps it to the
        // rest of the line.
        cells.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return cells;
}

// A backslash before any other character, or at the very end, is copied as it stands, so "\x"
// stays two characters.
std::string unescape(const std::string& cell) {
    std::string out;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell[i] == '\\' && i + 1 < cell.size()) {
            const char next = cell[i + 1];
            const char* replacement = next == '\\' ? "\\" : next == 't' ? "\t" : next == 'n' ? "\n"
                                    : next == 'r' ? "\r" : nullptr;
            if (replacement) {
                out += replacement;
                ++i;
                continue;
            }
        }
        out.push_back(cell[i]);
    }
    return out;
}

std::optional<WmiValue> parseCell(const std::string& cell, const Column& column) {
    // This test runs on the raw cell before unescaping. Only exactly \N is null, while a cell of
    // two backslashes and N becomes the text \N.
    if (cell == "\\N") return WmiValue{};
    if (column.type == CellType::Text) return WmiValue{fromUtf8(unescape(cell))};
    // Only signs and digits pass, which keeps out the leading blanks that strtoull and strtoll
    // would skip. "1-2" then fails on *end, and "+-" fails for having no digits.
    if (cell.empty() || cell.find_first_not_of("+-0123456789") != std::string::npos) return std::nullopt;
    errno = 0;
    char* end = nullptr;
    if (column.type == CellType::Unsigned) {
        // strtoull would accept "-1" and wrap it to the largest value, so a leading minus is
        // refused outright.
        if (cell[0] == '-') return std::nullopt;
        const unsigned long long value = std::strtoull(cell.c_str(), &end, 10);
        // errno catches ERANGE overflow, and the column bound then narrows the range: "256" fails
        // uint8, and for sint8 "-129" fails below the minimum.
        if (errno || *end || value > column.maxUnsigned) return std::nullopt;
        return WmiValue{static_cast<std::uint64_t>(value)};
    }
    const long long value = std::strtoll(cell.c_str(), &end, 10);
    if (errno || *end || value < column.minSigned || value > column.maxSigned) return std::nullopt;
    return WmiValue{static_cast<std::int64_t>(value)};
}

// The first line that is neither blank nor a comment is the header, and each later line is one
// object. A bad header cell, a duplicate column name (compared without regard to case), a wrong
// cell count or a bad cell gives nullopt for the whole table. So does a file with no header. A
// header alone gives a class with no objects.
std::optional<WmiClass> readTable(const fs::path& file) {
    const auto bytes = readSmallFile(file, kMaxTableBytes);
    if (!bytes) return std::nullopt;
    std::string_view text = *bytes;
    // A UTF-8 byte-order mark before the header is dropped.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);

    WmiClass table;
    std::vector<Column> columns;
    bool haveHeader = false;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string line(text.substr(start, end - start));
        // For a last line without LF, end is text.size(), so start moves past the end and the loop
        // stops.
        start = end + 1;
        // A CRLF line loses its CR here, so a line holding only CR counts as blank. A row whose
        // first cell begins with '#' is taken as a comment.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;

        const auto cells = splitTabs(line);
        if (!haveHeader) {
            for (const auto& cell : cells) {
                auto column = parseColumn(fromUtf8(cell));
                if (!column) return std::nullopt;
                for (const auto& known : columns)
                    if (wqlEquals(known.name, column->name)) return std::nullopt;
                table.schema.push_back(column->name);
                columns.push_back(std::move(*column));
            }
            haveHeader = true;
            continue;
        }
        if (cells.size() != columns.size()) return std::nullopt;
        WmiObject object;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            auto value = parseCell(cells[i], columns[i]);
            if (!value) return std::nullopt;
            object.set(columns[i].name, std::move(*value));
        }
        table.objects.push_back(std::move(object));
    }
    if (!haveHeader) return std::nullopt;
    return table;
}

// Scans <platformRoot()>/wmi for a .tsv file whose stem equals className without regard to case; a
// missing or unreadable folder gives nullopt. When several names match, as "win32_x.tsv" and
// "WIN32_X.tsv" can on a case-sensitive file system, sorting makes the same choice every time.
std::optional<fs::path> findTable(std::wstring_view className) {
    const fs::path folder = platformRoot() / "wmi";
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& file = it->path();
        if (!wqlEquals(fromUtf8(file.extension().string()), L".tsv")) continue;
        if (wqlEquals(fromUtf8(file.stem().string()), className)) candidates.push_back(file);
    }
    if (candidates.empty()) return std::nullopt;
    std::sort(candidates.begin(), candidates.end());
    return candidates.front();
}

// ---------------------------------------------------------------- sysfs

std::optional<std::wstring> attribute(const fs::path& device, const char* name) {
    // A missing or oversized attribute gives nullopt. Trailing line ends, which sysfs values
    // carry, are stripped.
    auto bytes = readSmallFile(device / name, kMaxAttributeBytes);
    if (!bytes) return std::nullopt;
    while (!bytes->empty() && (bytes->back() == '\n' || bytes->back() == '\r')) bytes->pop_back();
    return fromUtf8(*bytes);
}

// Changes ASCII letters only: "1a2b" becomes "1A2B".
std::wstring upper(std::wstring text) {
    for (auto& c : text)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    return text;
}

// A missing attribute becomes a null value, not empty text.
WmiValue textOrNull(const std::optional<std::wstring>& text) {
    return text ? WmiValue{*text} : WmiValue{};
}

// Entries are sorted so that the objects come in the same order on every query.
WmiClass pnpEntities() {
    WmiClass devices;
    devices.schema = {L"Name", L"Caption", L"Description", L"Manufacturer", L"DeviceID",
                      L"PNPDeviceID", L"Status", L"ConfigManagerErrorCode"};
    const fs::path folder = sysfsRoot() / "bus" / "usb" / "devices";
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    std::sort(entries.begin(), entries.end());

    for (const auto& device : entries) {
        // Interfaces of a device have no vendor number of their own.
        const auto vendor = attribute(device, "idVendor");
        const auto product = attribute(device, "idProduct");
        if (!vendor || !product) continue;
        const auto name = attribute(device, "product");
        const auto serial = attribute(device, "serial");
        // Example: idVendor "1a2b", idProduct "3c4d", an entry named "1-2" and no serial, or an
        // empty one, give USB\VID_1A2B&PID_3C4D\1-2.
        const std::wstring id = L"USB\\VID_" + upper(*vendor) + L"&PID_" + upper(*product) + L"\\" +
                                (serial && !serial->empty() ? *serial : fromUtf8(device.filename().string()));
        WmiObject object;
        object.set(L"Name", textOrNull(name));
        object.set(L"Caption", textOrNull(name));
        object.set(L"Description", textOrNull(name));
        object.set(L"Manufacturer", textOrNull(attribute(device, "manufacturer")));
        object.set(L"DeviceID", id);
        object.set(L"PNPDeviceID", id);
        object.set(L"Status", std::wstring(L"OK"));
        object.set(L"ConfigManagerErrorCode", std::uint64_t{0});
        devices.objects.push_back(std::move(object));
    }
    return devices;
}

// Only the schema is filled in, so a query naming these properties succeeds with no objects
// instead of failing on an unknown property.
WmiClass quickFixEngineering() {
    WmiClass updates;
    updates.schema = {L"Caption", L"CSName", L"Description", L"FixComments", L"HotFixID", L"InstallDate",
                      L"InstalledBy", L"InstalledOn", L"Name", L"ServicePackInEffect", L"Status"};
    return updates;
}

bool inSchema(const std::vector<std::wstring>& schema, const std::wstring& name) {
    return std::any_of(schema.begin(), schema.end(), [&](const std::wstring& known) { return wqlEquals(known, name); });
}

}  // namespace

// An empty VELKO_SYSFS_ROOT counts as unset.
fs::path sysfsRoot() {
    const char* root = std::getenv("VELKO_SYSFS_ROOT");
    return root && *root ? fs::path(root) : fs::path("/sys");
}

WmiQueryAnswer wmiExecQuery(std::wstring_view wql) {
    WmiQueryAnswer answer;
    const auto query = parseWql(wql);
    if (!query) {
        answer.status = wbem::InvalidQuery;
        return answer;
    }

    WmiClass source;
    // A table file is tried first, so it replaces the built-in Win32_PnPEntity or
    // Win32_QuickFixEngineering for its class.
    if (const auto table = findTable(query->className)) {
        auto read = readTable(*table);
        if (!read) {
            answer.status = wbem::ProviderFailure;
            return answer;
        }
        source = std::move(*read);
    } else if (wqlEquals(query->className, L"Win32_PnPEntity")) {
        source = pnpEntities();
    } else if (wqlEquals(query->className, L"Win32_QuickFixEngineering")) {
        source = quickFixEngineering();
    } else {
        answer.status = wbem::InvalidClass;
        return answer;
    }

    // Every property in the select list and in the condition is checked before any object is
    // looked at, so an unknown name fails even when the class has no objects.
    std::vector<std::wstring> named = query->properties;
    if (query->where) wqlConditionProperties(*query->where, named);
    for (const auto& name : named) {
        if (!inSchema(source.schema, name)) {
            answer.status = wbem::InvalidQuery;
            return answer;
        }
    }

    for (auto& object : source.objects) {
        if (query->where && !wqlMatches(*query->where, object)) continue;
        // SELECT * hands each object over whole, moved out of source, which is local and is not
        // read again.
        if (query->properties.empty()) {
            answer.objects.push_back(std::move(object));
            continue;
        }
        WmiObject projected;
        for (const auto& name : query->properties) {
            // known is never end here, because every name passed inSchema above. The property
            // takes the schema's spelling, so "SELECT name, NAME" yields the single property Name.
            const auto known = std::find_if(source.schema.begin(), source.schema.end(),
                                            [&](const std::wstring& n) { return wqlEquals(n, name); });
            // A property the object lacks is set to null.
            const WmiValue* value = object.find(name);
            projected.set(*known, value ? *value : WmiValue{});
        }
        answer.objects.push_back(std::move(projected));
    }
    return answer;
}

}  // namespace velko::platform
