#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The registry stand-in: a read-only hive made of the ".reg" exports
// ("Windows Registry Editor Version 5.00") in <platformRoot()>/registry/.
//
// Files are read in the order of their names, so a later file adds to and
// overrides an earlier one. Both encodings that exports come in are read:
// UTF-16LE with a byte-order mark (what the registry editor writes) and UTF-8
// with or without one. "[-KEY]" deletes a key with its sub-keys and
// "name"=- deletes a value, as importing the files one after another would.
// Key and value names compare case-insensitively; sub-keys enumerate sorted by
// their upper-case names, which is also the order the registry itself keeps.
//
// The hive follows the platform root: it is read again whenever the folder in
// force, or the name, size or modification time of one of its files, differs
// from what the last read saw. Open keys keep the hive they were opened in.
namespace velko::platform::registry {

// An opaque key handle. The five predefined roots are fixed values; every
// other handle comes from openKey and is given back with closeKey.
enum class HKEY : std::uintptr_t {};
constexpr HKEY HKEY_CLASSES_ROOT{0x80000000u};
constexpr HKEY HKEY_CURRENT_USER{0x80000001u};
constexpr HKEY HKEY_LOCAL_MACHINE{0x80000002u};
constexpr HKEY HKEY_USERS{0x80000003u};
constexpr HKEY HKEY_CURRENT_CONFIG{0x80000005u};
bool isPredefinedKey(HKEY key);

using LONG = std::int32_t;
constexpr LONG InvalidHandle = 6;  // ERROR_INVALID_HANDLE; the other codes are those of platform/LastError.h

// Value types, with the numbers the registry uses (hex(N) in an export).
constexpr std::uint32_t REG_NONE = 0;
constexpr std::uint32_t REG_SZ = 1;
constexpr std::uint32_t REG_EXPAND_SZ = 2;
constexpr std::uint32_t REG_BINARY = 3;
constexpr std::uint32_t REG_DWORD = 4;
constexpr std::uint32_t REG_MULTI_SZ = 7;
constexpr std::uint32_t REG_QWORD = 11;

// Access rights. There is one view of the hive; the 64-bit view flag is
// accepted so that callers keep asking for the view they mean.
constexpr std::uint32_t KEY_READ = 0x20019;
constexpr std::uint32_t KEY_WOW64_64KEY = 0x0100;

// Opens parent\subKey ("A\B\C"; empty opens parent again). Result codes:
// 0, FileNotFound (2) for a missing key, InvalidHandle for a bad parent.
LONG openKey(HKEY parent, const std::wstring& subKey, std::uint32_t access, HKEY* result);
// Gives an opened handle back; the predefined roots need not be closed.
LONG closeKey(HKEY key);
// A value's type and stored bytes. With data null only *type and *size are
// set; with *size smaller than the stored size the result is MoreData (234)
// and *size is the size needed; otherwise the bytes are copied and *size is
// their number. "" names the key's default value.
LONG queryValue(HKEY key, const std::wstring& valueName, std::uint32_t* type, std::uint8_t* data,
                std::uint32_t* size);
// The number of sub-keys and the length of the longest sub-key name, in
// characters without a terminating zero. Either pointer may be null.
LONG queryInfoKey(HKEY key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLength);
// The name of the index-th sub-key. *nameLength holds the capacity of name in
// characters on entry (room for the terminating zero included) and the
// name's length on success. NoMoreItems (259) past the last sub-key,
// MoreData when the name does not fit.
LONG enumKey(HKEY key, std::uint32_t index, wchar_t* name, std::uint32_t* nameLength);

// The platform layer has no log: each problem met while reading the files
// ("<file>:<line>: <what>") goes to this handler, once per reading of the
// hive. Without a handler the problems are dropped.
using ProblemHandler = std::function<void(const std::string& problem)>;
void setProblemHandler(ProblemHandler handler);

// The parsed hive, for the handle functions above, tests and the fuzzer.
class RegistryHive {
public:
    struct Value {
        std::uint32_t type = REG_NONE;
        std::vector<std::uint8_t> data;  // as the registry stores it: texts are UTF-16LE with their zero
    };
    struct NameLess {
        bool operator()(const std::wstring& a, const std::wstring& b) const;
    };
    struct Key {
        std::map<std::wstring, std::unique_ptr<Key>, NameLess> subKeys;
        std::map<std::wstring, Value, NameLess> values;
        const Key* subKey(const std::wstring& name) const;
        const Value* value(const std::wstring& name) const;
    };

    // Reads every "*.reg" file of folder (none when it does not exist).
    static std::shared_ptr<const RegistryHive> loadFolder(const std::filesystem::path& folder,
                                                          std::vector<std::string>& problems);

    // Applies one file's content. A file without the header is skipped whole;
    // a malformed line is skipped and reported.
    void addFile(std::string_view bytes, const std::string& fileName, std::vector<std::string>& problems);

    // The root key of a predefined handle, or null for any other handle.
    const Key* root(HKEY predefined) const;
    // root\path ("A\B"), or null when some component is missing.
    const Key* find(HKEY predefined, const std::wstring& path) const;

private:
    Key* rootFor(const std::wstring& rootName);

    Key classesRoot_, currentUser_, localMachine_, users_, currentConfig_;
};

// The hive of the current platform root, read again when its files changed.
// Problems of a new reading go to the problem handler.
std::shared_ptr<const RegistryHive> currentHive();

// Decodes UTF-16LE bytes (a trailing odd byte is ignored); surrogate pairs
// become one character, an unpaired surrogate stays as it is.
std::wstring fromUtf16le(const std::uint8_t* bytes, std::size_t byteCount);

}  // namespace velko::platform::registry
