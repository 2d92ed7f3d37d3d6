/*
 * Builds an in-memory registry from the .reg export files in a folder and serves a handle-based
 * query API over it. FileParser decodes each file's bytes (UTF-16LE after an FF FE mark, otherwise
 * UTF-8) and checks the header line. It then walks the lines: key lines select, create or delete a
 * key path under one of five roots, and value lines store text, dword or hex data into the
 * selected key, with each problem recorded as "file:line: message". loadFolder feeds the folder's
 * .reg files into one hive in sorted order, so a later file overrides values from an earlier one.
 * currentHive rebuilds the hive only when the files' stamps change, and each open handle keeps a
 * shared pointer to the hive it was opened in, all under the one mutex in State.
 */
#include "platform/RegistryHive.h"

#include <algorithm>
#include <clocale>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <locale.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <tuple>
#include <utility>

#include "platform/Folders.h"
#include "platform/LastError.h"

#include "platform/Utf8.h"

namespace velko::platform::registry {
namespace {

// 64 << 20 is 67,108,864 bytes; loadFolder checks this against the file size before reading, and
// skips larger files with a report.
constexpr std::size_t maxFileSize = 64u << 20;
// The registry's own limit on the depth of a key below its root. Keys are
// nested objects torn down recursively, so a file must not nest them deeper.
constexpr std::size_t maxKeyDepth = 512;
// Compared exactly, case included, against the first non-blank line after trimming.
constexpr std::wstring_view header = L"Windows Registry Editor Version 5.00";

// Upper-case folding as the registry compares names. The C.UTF-8 locale knows
// the case pairs beyond ASCII ("Configuração" = "CONFIGURAÇÃO").
wchar_t fold(wchar_t c) {
    // Created once, on the first call; if the locale cannot be made the pointer is null and only
    // the Latin-1 fallback below applies.
    static const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // ASCII fast path: 'a' (0x61) becomes 'A' (0x41), and every other code below 0x80 is returned
    // unchanged.
    if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
    if (utf8) return static_cast<wchar_t>(::towupper_l(static_cast<wint_t>(c), utf8));
    // Without the locale only Latin-1 letters 0xE0..0xFE are folded, skipping 0xF7 (the division
    // sign), which has no case pair; for example 0xE7 becomes 0xC7.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return static_cast<wchar_t>(c - 32);
    return c;
}

// Names match when their lengths agree and every position folds to the same character; no Unicode
// normalisation is done, so composed and decomposed spellings differ.
bool equalNames(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// A stray byte-order mark counts as blank, so one at the start of a line does not spoil the header
// comparison or the first-character tests.
bool isBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0xFEFF; }

std::wstring_view trim(std::wstring_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

bool startsWithNoCase(std::wstring_view s, std::wstring_view prefix) {
    return s.size() >= prefix.size() && equalNames(s.substr(0, prefix.size()), prefix);
}

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// 1 to 8 hexadecimal digits and nothing else.
std::optional<std::uint32_t> parseHex32(std::wstring_view s) {
    if (s.empty() || s.size() > 8) return std::nullopt;
    std::uint32_t v = 0;
    for (wchar_t c : s) {
        const int d = hexDigit(c);
        if (d < 0) return std::nullopt;
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    return v;
}

// Encodes one code point as little-endian UTF-16. For U+1F600: 0x1F600 - 0x10000 = 0xF600, high
// unit 0xD800 + 0x3D = 0xD83D, low unit 0xDC00 + 0x200 = 0xDE00, giving bytes 3D D8 00 DE. Code
// points above 0x10FFFF become U+FFFD.
void appendUtf16le(std::vector<std::uint8_t>& out, wchar_t c) {
    auto unit = [&out](std::uint32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>((u >> 8) & 0xFF));
    };
    const auto cp = static_cast<std::uint32_t>(c);
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
        unit(0xD800 + ((cp - 0x10000) >> 10));
        unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
        unit(cp > 0x10FFFF ? 0xFFFD : cp);
    }
}

// Splits on '\n' and drops one trailing '\r' per line; text ending in '\n' yields a final empty
// line, and empty text yields one empty line.
std::vector<std::wstring> splitLines(const std::wstring& text) {
    std::vector<std::wstring> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == L'\n') {
            std::wstring line = text.substr(start, i - start);
            if (!line.empty() && line.back() == L'\r') line.pop_back();
            lines.push_back(std::move(line));
            start = i + 1;
        }
    }
    return lines;
}

// Reads a quoted text starting at s[pos] == '"'; on success pos is just past
// the closing quote. "\\" and "\"" are the escapes of the format; any other
// backslash is kept as it stands.
std::optional<std::wstring> parseQuoted(std::wstring_view s, std::size_t& pos) {
    std::wstring out;
    for (std::size_t i = pos + 1; i < s.size(); ++i) {
        const wchar_t c = s[i];
        if (c == L'"') {
            pos = i + 1;
            return out;
        }
        if (c == L'\\' && i + 1 < s.size() && (s[i + 1] == L'\\' || s[i + 1] == L'"')) {
            out.push_back(s[++i]);
            continue;
        }
        out.push_back(c);
    }
    return std::nullopt;
}

// Empty components are dropped, so "A\\\\B" and "\\A\\" give {A, B} and {A}; openKey does its own
// splitting because it must reject such paths.
std::vector<std::wstring> splitPath(std::wstring_view path) {
    std::vector<std::wstring> parts;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == L'\\') {
            if (i > start) parts.emplace_back(path.substr(start, i - start));
            start = i + 1;
        }
    }
    return parts;
}

// Keeps at most 80 characters, turns anything outside printable ASCII into '?', and marks a cut
// with "...".
std::string narrowForReport(std::wstring_view s) {
    std::string out;
    for (wchar_t c : s.substr(0, 80)) out.push_back(c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?');
    if (s.size() > 80) out += "...";
    return out;
}

// Holds references to the file name and the problem list, so both must outlive the parser. Between
// lines it carries current_ (the key that values go into) and skipping_. Before any key line,
// values are reported as outside a key. After a bad key line or a key deletion, its values are
// dropped silently, so only the key line itself is reported.
class FileParser {
public:
    FileParser(std::function<RegistryHive::Key*(const std::wstring&)> rootFor, const std::string& fileName,
               std::vector<std::string>& problems)
        : rootFor_(std::move(rootFor)), fileName_(fileName), problems_(problems) {}

    void parse(std::string_view bytes) {
        std::wstring text;
        if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
            static_cast<unsigned char>(bytes[1]) == 0xFE) {
            // fromUtf16le reads byteCount / 2 units, so an odd last byte is simply not read.
            if (bytes.size() % 2) report(0, "odd number of bytes in a UTF-16 file; the last byte is ignored");
            text = fromUtf16le(reinterpret_cast<const std::uint8_t*>(bytes.data()) + 2, bytes.size() - 2);
        } else if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFE &&
                   static_cast<unsigned char>(bytes[1]) == 0xFF) {
            report(0, "big-endian UTF-16 is not a registry export encoding; file skipped");
            return;
        } else {
            if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
            std::size_t invalid = 0;
            text = platform::fromUtf8(bytes, &invalid);
            if (invalid) report(0, "not valid UTF-8; " + std::to_string(invalid) + " byte(s) read as Latin-1");
        }

        const auto lines = splitLines(text);
        // Blank lines before the header are allowed; the reported line number is 1-based.
        std::size_t first = 0;
        while (first < lines.size() && trim(lines[first]).empty()) ++first;
        if (first == lines.size() || trim(lines[first]) != header) {
            report(first + 1, "missing \"Windows Registry Editor Version 5.00\" header; file skipped");
            return;
        }
        // value() takes i by reference and moves it past hex continuation lines, so these lines
        // are not parsed again here.
        for (std::size_t i = first + 1; i < lines.size(); ++i) {
            const std::wstring_view line = trim(lines[i]);
            if (line.empty() || line.front() == L';') continue;
            if (line.front() == L'[') {
                section(line, i + 1);
            } else if (line.front() == L'"' || line.front() == L'@') {
                value(lines, i);
            } else {
                report(i + 1, "unrecognised line: " + narrowForReport(line));
            }
        }
    }

private:
    void report(std::size_t line, const std::string& what) {
        problems_.push_back(fileName_ + ":" + std::to_string(line) + ": " + what);
    }

    // The key is cleared and skipping is set before any check, so every early return leaves the
    // following values ignored.
    void section(std::wstring_view line, std::size_t lineNo) {
        current_ = nullptr;
        skipping_ = true;
        const std::size_t close = line.rfind(L']');
        // The last ']' must be the last character of the trimmed line, so "[HKCU\\A] x" is
        // rejected.
        if (close == std::wstring_view::npos || close != line.size() - 1) {
            report(lineNo, "malformed key line: " + narrowForReport(line));
            return;
        }
        // The text between the brackets; a leading '-' as in "[-HKCU\\A]" asks for deletion of
        // that key.
        std::wstring_view inner = line.substr(1, close - 1);
        const bool remove = !inner.empty() && inner.front() == L'-';
        if (remove) inner.remove_prefix(1);
        auto parts = splitPath(inner);
        if (parts.empty()) {
            report(lineNo, "empty key name");
            return;
        }
        RegistryHive::Key* key = rootFor_(parts.front());
        if (!key) {
            report(lineNo, "unknown root key: " + narrowForReport(parts.front()));
            return;
        }
        // The depth does not count the root: 512 parts below it are accepted, 513 are rejected.
        if (parts.size() - 1 > maxKeyDepth) {
            report(lineNo, "key nested deeper than " + std::to_string(maxKeyDepth) + " levels");
            return;
        }
        if (remove) {
            if (parts.size() == 1) {
                report(lineNo, "a root key cannot be deleted");
                return;
            }
            // Walks only to the parent and creates nothing; if any step is missing, key becomes
            // null and the deletion does nothing. Erasing the unique_ptr frees the whole subtree
            // recursively.
            for (std::size_t k = 1; key && k + 1 < parts.size(); ++k) {
                auto it = key->subKeys.find(parts[k]);
                key = it == key->subKeys.end() ? nullptr : it->second.get();
            }
            if (key) key->subKeys.erase(parts.back());
            return;
        }
        // operator[] looks names up with NameLess, so a key already present under a different case
        // is reused and keeps the spelling it was first given.
        for (std::size_t k = 1; k < parts.size(); ++k) {
            auto& slot = key->subKeys[parts[k]];
            if (!slot) slot = std::make_unique<RegistryHive::Key>();
            key = slot.get();
        }
        // The pointer stays valid because keys live behind unique_ptr in the map; a later deletion
        // line resets current_ before it erases anything.
        current_ = key;
        skipping_ = false;
    }

    void value(const std::vector<std::wstring>& lines, std::size_t& i) {
        const std::size_t lineNo = i + 1;
        std::wstring_view line = trim(lines[i]);
        std::wstring name;
        std::size_t pos = 0;
        // '@' is the default value, stored under the empty name.
        if (line.front() == L'@') {
            pos = 1;
        } else {
            auto quoted = parseQuoted(line, pos);
            if (!quoted) {
                report(lineNo, "unterminated value name");
                return;
            }
            name = std::move(*quoted);
        }
        while (pos < line.size() && isBlank(line[pos])) ++pos;
        if (pos >= line.size() || line[pos] != L'=') {
            report(lineNo, "missing '=' after the value name");
            return;
        }
        std::wstring data(trim(line.substr(pos + 1)));

        // Hex data goes on over the following lines while a line ends in '\'.
        if (startsWithNoCase(data, L"hex")) {
            while (!data.empty() && data.back() == L'\\') {
                data.pop_back();
                if (i + 1 >= lines.size()) break;
                data += trim(lines[++i]);
            }
        }
        // Continuations are consumed before this check, so inside a skipped key they are not
        // misread as separate lines.
        if (skipping_) return;
        if (!current_) {
            report(lineNo, "value outside a key");
            return;
        }

        RegistryHive::Value v;
        // Stored as UTF-16LE plus a two-byte terminator: "ab" becomes 61 00 62 00 00 00, 6 bytes.
        // Any non-blank text after the closing quote is rejected.
        if (!data.empty() && data.front() == L'"') {
            std::size_t p = 0;
            auto text = parseQuoted(data, p);
            if (!text || !trim(std::wstring_view(data).substr(p)).empty()) {
                report(lineNo, "malformed text value");
                return;
            }
            v.type = REG_SZ;
            for (wchar_t c : *text) appendUtf16le(v.data, c);
            v.data.insert(v.data.end(), {0, 0});
        } else if (data == L"-") {
            current_->values.erase(name);
            return;
        } else if (startsWithNoCase(data, L"dword:")) {
            // "dword:0000002a" gives 42, stored little-endian as 2A 00 00 00.
            auto n = parseHex32(trim(std::wstring_view(data).substr(6)));
            if (!n) {
                report(lineNo, "malformed dword value");
                return;
            }
            v.type = REG_DWORD;
            for (int b = 0; b < 4; ++b) v.data.push_back(static_cast<std::uint8_t>((*n >> (8 * b)) & 0xFF));
        } else if (startsWithNoCase(data, L"hex")) {
            if (!parseHexValue(std::wstring_view(data).substr(3), v)) {
                report(lineNo, "malformed hex value");
                return;
            }
        } else {
            report(lineNo, "unknown value type: " + narrowForReport(data));
            return;
        }
        // A later line for the same name replaces the earlier data.
        current_->values[name] = std::move(v);
    }

    // After "hex": ":" (binary) or "(N):" and then comma-separated bytes.
    static bool parseHexValue(std::wstring_view rest, RegistryHive::Value& v) {
        v.type = REG_BINARY;
        if (!rest.empty() && rest.front() == L'(') {
            const std::size_t close = rest.find(L')');
            if (close == std::wstring_view::npos) return false;
            auto type = parseHex32(rest.substr(1, close - 1));
            if (!type) return false;
            v.type = *type;
            rest.remove_prefix(close + 1);
        }
        if (rest.empty() || rest.front() != L':') return false;
        rest.remove_prefix(1);
        if (trim(rest).empty()) return true;
        std::size_t start = 0;
        for (std::size_t i = 0; i <= rest.size(); ++i) {
            if (i < rest.size() && rest[i] != L',') continue;
            const std::wstring_view token = trim(rest.substr(start, i - start));
            start = i + 1;
            // "01,02," ends with an empty token exactly at the end, which is accepted; an empty
            // token anywhere else reaches parseHex32 and fails.
            if (token.empty() && i == rest.size()) break;  // a trailing comma
            auto byte = parseHex32(token);
            if (!byte || token.size() > 2) return false;
            v.data.push_back(static_cast<std::uint8_t>(*byte));
        }
        return true;
    }

    std::function<RegistryHive::Key*(const std::wstring&)> rootFor_;
    const std::string& fileName_;
    std::vector<std::string>& problems_;
    RegistryHive::Key* current_ = nullptr;
    bool skipping_ = false;
};

// --- the hive in force and the open handles ---------------------------------

struct FileStamp {
    // Any change in name, size, inode, or modification or status-change time (down to nanoseconds)
    // makes currentHive rebuild the hive. A file that stat cannot read keeps zeros in every field.
    std::string name;
    std::uintmax_t size = 0, inode = 0;
    std::int64_t mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;
    bool operator==(const FileStamp& o) const {
        return std::tie(name, size, inode, mtimeSec, mtimeNsec, ctimeSec, ctimeNsec) ==
               std::tie(o.name, o.size, o.inode, o.mtimeSec, o.mtimeNsec, o.ctimeSec, o.ctimeNsec);
    }
};

// Matches ".reg" in any letter case; "| 0x20" lowers ASCII capitals, so ".REG" and ".Reg" pass.
bool isRegFile(const std::filesystem::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec)) return false;
    const std::string ext = entry.path().extension().string();
    return ext.size() == 4 && ext[0] == '.' && (ext[1] | 0x20) == 'r' && (ext[2] | 0x20) == 'e' &&
           (ext[3] | 0x20) == 'g';
}

// A missing folder or an iteration error ends the listing quietly. Sorting fixes the load order
// and lets stamp lists be compared position by position.
std::vector<std::filesystem::path> regFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (isRegFile(*it)) files.push_back(it->path());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<FileStamp> stampsOf(const std::filesystem::path& folder) {
    std::vector<FileStamp> stamps;
    for (const auto& file : regFiles(folder)) {
        struct stat st {};
        FileStamp s;
        s.name = file.filename().string();
        if (::stat(file.c_str(), &st) == 0) {
            s.size = static_cast<std::uintmax_t>(st.st_size);
            s.inode = static_cast<std::uintmax_t>(st.st_ino);
            s.mtimeSec = st.st_mtim.tv_sec;
            s.mtimeNsec = st.st_mtim.tv_nsec;
            s.ctimeSec = st.st_ctim.tv_sec;
            s.ctimeNsec = st.st_ctim.tv_nsec;
        }
        stamps.push_back(std::move(s));
    }
    return stamps;
}

// The shared hive keeps the key pointer and the cursor valid even after currentHive replaces the
// hive in force.
struct OpenKey {
    std::shared_ptr<const RegistryHive> hive;
    const RegistryHive::Key* key = nullptr;
    // Where the last enumeration stopped, so that a walk over the sub-keys
    // does not start from the first one at every step.
    bool cursorSet = false;
    std::uint32_t cursorIndex = 0;
    // An iterator into key->subKeys; only meaningful when cursorSet is true.
    std::map<std::wstring, std::unique_ptr<RegistryHive::Key>, RegistryHive::NameLess>::const_iterator cursor;
};

// Every field is read and written only under the mutex.
struct State {
    std::mutex mutex;
    std::filesystem::path folder;
    std::vector<FileStamp> stamps;
    std::shared_ptr<const RegistryHive> hive;
    std::map<std::uintptr_t, OpenKey> handles;
    std::uintptr_t nextHandle = std::uintptr_t{1} << 32;  // clear of the predefined values
    ProblemHandler problemHandler;
};

// Created on first use and shared by all the functions below.
State& state() {
    static State s;
    return s;
}

// The key a handle stands for, with the hive it lives in. Predefined handles
// resolve in the hive in force; the state's mutex must not be held.
struct Resolved {
    std::shared_ptr<const RegistryHive> hive;
    const RegistryHive::Key* key = nullptr;
};

// A predefined handle gets a temporary OpenKey built on the hive in force, so each call sees the
// latest files and no enumeration cursor survives between calls. Any other handle is looked up,
// and use runs with the mutex held, so use must not call anything that locks the state. Unknown
// handles give InvalidHandle.
template <typename F>
LONG withKey(HKEY handle, F&& use) {
    if (isPredefinedKey(handle)) {
        auto hive = currentHive();
        OpenKey temporary{hive, hive->root(handle), false, 0, {}};
        return use(temporary);
    }
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.handles.find(static_cast<std::uintptr_t>(handle));
    if (it == s.handles.end()) return InvalidHandle;
    return use(it->second);
}

}  // namespace

bool isPredefinedKey(HKEY key) {
    return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE || key == HKEY_USERS ||
           key == HKEY_CURRENT_CONFIG;
}

// Orders by folded characters and then by length, the same notion as equalNames, so maps treat
// names that differ only in case as one key. Example: "abc" sorts before "ABD" because 'C' < 'D'.
bool RegistryHive::NameLess::operator()(const std::wstring& a, const std::wstring& b) const {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const wchar_t fa = fold(a[i]), fb = fold(b[i]);
        if (fa != fb) return fa < fb;
    }
    return a.size() < b.size();
}

// The lookup goes through the map's NameLess, so the name's case does not matter.
const RegistryHive::Key* RegistryHive::Key::subKey(const std::wstring& name) const {
    auto it = subKeys.find(name);
    return it == subKeys.end() ? nullptr : it->second.get();
}

const RegistryHive::Value* RegistryHive::Key::value(const std::wstring& name) const {
    auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

// Accepts the full root name or its short form in any case, so "hklm" gives the local machine
// root; any other name gives null.
RegistryHive::Key* RegistryHive::rootFor(const std::wstring& rootName) {
    static const std::pair<const wchar_t*, const wchar_t*> names[] = {
        {L"HKEY_CLASSES_ROOT", L"HKCR"}, {L"HKEY_CURRENT_USER", L"HKCU"}, {L"HKEY_LOCAL_MACHINE", L"HKLM"},
        {L"HKEY_USERS", L"HKU"},         {L"HKEY_CURRENT_CONFIG", L"HKCC"}};
    Key* const roots[] = {&classesRoot_, &currentUser_, &localMachine_, &users_, &currentConfig_};
    for (std::size_t i = 0; i < 5; ++i)
        if (equalNames(rootName, names[i].first) || equalNames(rootName, names[i].second)) return roots[i];
    return nullptr;
}

// Returns null for any handle that is not one of the five predefined ones.
const RegistryHive::Key* RegistryHive::root(HKEY predefined) const {
    if (predefined == HKEY_CLASSES_ROOT) return &classesRoot_;
    if (predefined == HKEY_CURRENT_USER) return &currentUser_;
    if (predefined == HKEY_LOCAL_MACHINE) return &localMachine_;
    if (predefined == HKEY_USERS) return &users_;
    if (predefined == HKEY_CURRENT_CONFIG) return &currentConfig_;
    return nullptr;
}

// An empty path gives the root itself; the first missing part makes the result null.
const RegistryHive::Key* RegistryHive::find(HKEY predefined, const std::wstring& path) const {
    const Key* key = root(predefined);
    for (const auto& part : splitPath(path)) {
        if (!key) break;
        key = key->subKey(part);
    }
    return key;
}

// Parses into this hive, so values and key deletions from this file act on what earlier files
// left.
void RegistryHive::addFile(std::string_view bytes, const std::string& fileName, std::vector<std::string>& problems) {
    FileParser parser([this](const std::wstring& name) { return rootFor(name); }, fileName, problems);
    parser.parse(bytes);
}

std::shared_ptr<const RegistryHive> RegistryHive::loadFolder(const std::filesystem::path& folder,
                                                             std::vector<std::string>& problems) {
    auto hive = std::make_shared<RegistryHive>();
    for (const auto& file : regFiles(folder)) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(file, ec);
        if (ec) {
            problems.push_back(file.string() + ":0: cannot read the file: " + ec.message());
            continue;
        }
        if (size > maxFileSize) {
            problems.push_back(file.string() + ":0: larger than " + std::to_string(maxFileSize) +
                               " bytes; file skipped");
            continue;
        }
        std::ifstream in(file, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Reading to the end sets failbit together with eofbit; only a failure before the end
        // counts as a read error.
        if (!in && !in.eof()) {
            problems.push_back(file.string() + ":0: cannot read the file");
            continue;
        }
        hive->addFile(bytes, file.string(), problems);
    }
    return hive;
}

// Stamps are taken before locking. The rebuild happens under the mutex, so concurrent callers wait
// instead of loading twice. Problems are reported only when a rebuild happens, and the handler is
// called after unlocking, so it may call back into these functions.
std::shared_ptr<const RegistryHive> currentHive() {
    const auto folder = platformRoot() / "registry";
    auto stamps = stampsOf(folder);
    auto& s = state();
    std::vector<std::string> problems;
    std::shared_ptr<const RegistryHive> hive;
    ProblemHandler handler;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.hive && s.folder == folder && s.stamps == stamps) return s.hive;
        s.hive = RegistryHive::loadFolder(folder, problems);
        s.folder = folder;
        s.stamps = std::move(stamps);
        hive = s.hive;
        handler = s.problemHandler;
    }
    if (handler)
        for (const auto& problem : problems) handler(problem);
    return hive;
}

// The new handler is used from the next rebuild on.
void setProblemHandler(ProblemHandler handler) {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.problemHandler = std::move(handler);
}

// The access mask is ignored. The new handle is pinned to its parent's hive: below a predefined
// key that is the hive in force, while below an open handle it stays the hive that handle was
// opened in.
LONG openKey(HKEY parent, const std::wstring& subKey, std::uint32_t /*access*/, HKEY* result) {
    if (!result) return static_cast<LONG>(err::InvalidParameter);
    *result = HKEY{};
    std::shared_ptr<const RegistryHive> hive;
    const RegistryHive::Key* key = nullptr;
    const LONG found = withKey(parent, [&](const OpenKey& from) {
        hive = from.hive;
        key = from.key;
        return LONG{0};
    });
    if (found != 0) return found;
    // Empty components other than a trailing "\" ("A\\B", "\A") name no key.
    std::wstring_view rest = subKey;
    if (!rest.empty() && rest.back() == L'\\') rest.remove_suffix(1);
    if (!rest.empty()) {
        std::size_t start = 0;
        for (std::size_t i = 0; i <= rest.size() && key; ++i) {
            if (i < rest.size() && rest[i] != L'\\') continue;
            if (i == start) return static_cast<LONG>(err::FileNotFound);
            key = key->subKey(std::wstring(rest.substr(start, i - start)));
            start = i + 1;
        }
    }
    if (!key) return static_cast<LONG>(err::FileNotFound);
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Handle numbers are only ever incremented, so a closed handle's number is not given out
    // again.
    const std::uintptr_t id = s.nextHandle++;
    s.handles.emplace(id, OpenKey{std::move(hive), key, false, 0, {}});
    *result = static_cast<HKEY>(id);
    return 0;
}

// Closing a predefined key succeeds and does nothing. Handles opened below this one keep their own
// hive reference and stay open.
LONG closeKey(HKEY key) {
    if (isPredefinedKey(key)) return 0;
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.handles.erase(static_cast<std::uintptr_t>(key)) ? 0 : InvalidHandle;
}

// Size protocol: with data null, only the needed size is written. When *size is too small, the
// result is MoreData and *size becomes the needed size; for "ab" stored as 6 bytes, passing 4
// returns MoreData and sets 6. The type is written in every case where the value exists.
LONG queryValue(HKEY key, const std::wstring& valueName, std::uint32_t* type, std::uint8_t* data,
                std::uint32_t* size) {
    return withKey(key, [&](const OpenKey& open) -> LONG {
        const RegistryHive::Value* v = open.key->value(valueName);
        if (!v) return static_cast<LONG>(err::FileNotFound);
        const auto stored = static_cast<std::uint32_t>(v->data.size());
        if (type) *type = v->type;
        if (!data) {
            if (size) *size = stored;
            return 0;
        }
        if (!size) return static_cast<LONG>(err::InvalidParameter);
        if (*size < stored) {
            *size = stored;
            return static_cast<LONG>(err::MoreData);
        }
        std::copy(v->data.begin(), v->data.end(), data);
        *size = stored;
        return 0;
    });
}

// The longest length is counted in wchar_t units and excludes the terminator.
LONG queryInfoKey(HKEY key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLength) {
    return withKey(key, [&](const OpenKey& open) -> LONG {
        std::size_t longest = 0;
        for (const auto& entry : open.key->subKeys) longest = std::max(longest, entry.first.size());
        if (subKeys) *subKeys = static_cast<std::uint32_t>(open.key->subKeys.size());
        if (maxSubKeyLength) *maxSubKeyLength = static_cast<std::uint32_t>(longest);
        return 0;
    });
}

// On entry *nameLength is the buffer capacity including the terminator; on success it becomes the
// length without it, and on MoreData it is left unchanged. Rising indexes move the cursor forward
// from where it stopped (index 5 after 3 takes two steps), and a lower index restarts from the
// first sub-key. The cursor is updated even when the buffer is too small.
LONG enumKey(HKEY key, std::uint32_t index, wchar_t* name, std::uint32_t* nameLength) {
    if (!name || !nameLength) return static_cast<LONG>(err::InvalidParameter);
    return withKey(key, [&](OpenKey& open) -> LONG {
        const auto& children = open.key->subKeys;
        if (index >= children.size()) return static_cast<LONG>(err::NoMoreItems);
        if (!open.cursorSet || index < open.cursorIndex) {
            open.cursor = children.begin();
            open.cursorIndex = 0;
            open.cursorSet = true;
        }
        open.cursor = std::next(open.cursor, static_cast<std::ptrdiff_t>(index - open.cursorIndex));
        open.cursorIndex = index;
        const std::wstring& childName = open.cursor->first;
        if (*nameLength < childName.size() + 1) {
            return static_cast<LONG>(err::MoreData);
        }
        std::copy(childName.begin(), childName.end(), name);
        name[childName.size()] = L'\0';
        *nameLength = static_cast<std::uint32_t>(childName.size());
        return 0;
    });
}

// Joins valid surrogate pairs: bytes 3D D8 00 DE give U+1F600. An unpaired surrogate is kept as it
// stands, null input gives an empty string, and an odd last byte is ignored.
std::wstring fromUtf16le(const std::uint8_t* bytes, std::size_t byteCount) {
    std::wstring out;
    if (!bytes) return out;
    const std::size_t units = byteCount / 2;
    out.reserve(units);
    auto unit = [bytes](std::size_t i) {
        return static_cast<std::uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const std::uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units) {
            const std::uint32_t low = unit(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<wchar_t>(u));
    }
    return out;
}

}  // namespace velko::platform::registry
