/*
 * Wraps read-only registry keys from platform::registry. The constructors open a key in the 64-bit
 * view and keep it in a shared Handle, so copies share one open key, and the last copy closes it
 * unless it is a predefined root. openSubKey and forEachSubKey join paths with joinPath and reopen
 * the child from the same root, not from the parent's handle. getString and enumSubKeyName first
 * ask for a size, then allocate and read, and cut the text at its first zero.
 */
#include "foundation/Registry.h"

#include <cstdint>
#include <new>
#include <vector>

#include "foundation/Logger.h"
#include "platform/LastError.h"

namespace velko::detection {
namespace reg = platform::registry;

namespace {

// Problems met while reading the registry files go to the log.
const bool hiveProblemsLogged = [] {
    // The handler is installed when this file's statics are initialized; the bool exists only so
    // that the lambda runs once.
    reg::setProblemHandler([](const std::string& problem) { logError(problem, "Registry", __LINE__); });
    return true;
}();

}  // namespace

Registry::Handle::~Handle() {
    // HKEY{} marks that no key is held.
    if (key_ != HKEY{} && !reg::isPredefinedKey(key_)) reg::closeKey(key_);
}

// This handle wraps the predefined key itself and no open call is made, so it is open from the
// start.
Registry::Registry(HKEY predefinedRoot)
    : root(predefinedRoot), handle(std::make_shared<const Handle>(predefinedRoot)), open(true) {}

// When opening fails, handle stays null and open stays false; every read checks one of them first.
Registry::Registry(HKEY rootKey, const std::wstring& keyPath, const std::wstring& keyName)
    : root(rootKey), name(keyName), path(keyPath) {
    HKEY key{};
    if (reg::openKey(root, path, reg::KEY_READ | reg::KEY_WOW64_64KEY, &key) == 0) {
        handle = std::make_shared<const Handle>(key);
        open = true;
    }
}

namespace {

// parent\child, without a leading "\" below a root (whose path is empty) and
// without doubling one that parent already ends in.
std::wstring joinPath(const std::wstring& parent, const std::wstring& child) {
    // Examples: ("", "Software") gives "Software", ("Software", "Vendor") gives "Software\Vendor",
    // and ("A\", "B") gives "A\B".
    if (parent.empty() || parent.back() == L'\\') return parent + child;
    return parent + L"\\" + child;
}

}  // namespace

Registry Registry::openSubKey(const std::wstring& subPath) const {
    // A closed key answers a copy of itself, so chained calls on it stay closed.
    if (!open) return *this;
    return Registry(root, joinPath(path, subPath), L"");
}

std::wstring Registry::getString(const std::wstring& valueName) const {
    if (!open) return L"";
    std::uint32_t type = reg::REG_NONE;
    std::uint32_t size = 0;
    // First pass: a null buffer asks only for the type and byte size.
    if (reg::queryValue(handle->get(), valueName, &type, nullptr, &size) != 0 || type != reg::REG_SZ) return L"";
    std::vector<std::uint8_t> buffer;
    try {
        // A failed allocation answers "" like any other failure, so nothing throws.
        buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        return L"";
    }
    // read goes in as the buffer size and comes back as the bytes written.
    std::uint32_t read = size;
    if (reg::queryValue(handle->get(), valueName, &type, buffer.data(), &read) != 0 || type != reg::REG_SZ)
        return L"";
    // A stored text need not end in a zero: read no further than its size.
    std::wstring text = reg::fromUtf16le(buffer.data(), std::min(read, size));
    // Stored bytes holding "ab", a zero and more text give "ab".
    const auto zero = text.find(L'\0');
    if (zero != std::wstring::npos) text.resize(zero);
    return text;
}

LONG Registry::enumSubKeyName(unsigned index, std::wstring& subName) const {
    if (!handle) return reg::InvalidHandle;
    std::uint32_t longest = 0;
    // The longest sub-key name, plus one for the terminating zero, sizes the buffer.
    if (const LONG rc = reg::queryInfoKey(handle->get(), nullptr, &longest); rc != 0) return rc;
    std::vector<wchar_t> buffer;
    try {
        buffer.assign(std::size_t{longest} + 1, L'\0');
    } catch (const std::bad_alloc&) {
        return static_cast<LONG>(platform::err::NotEnoughMemory);
    }
    auto length = static_cast<std::uint32_t>(buffer.size());
    if (const LONG rc = reg::enumKey(handle->get(), index, buffer.data(), &length); rc != 0) return rc;
    // The min keeps a reported length from reaching past the buffer.
    subName.assign(buffer.data(), std::min<std::size_t>(length, buffer.size()));
    const auto zero = subName.find(L'\0');
    if (zero != std::wstring::npos) subName.resize(zero);
    return 0;
}

void Registry::forEachSubKey(std::function<void(const Registry&)> callback) const {
    // Any non-zero code ends the walk, whether 259 after the last sub-key or a real error.
    for (unsigned index = 0; open; ++index) {
        std::wstring subName;
        if (enumSubKeyName(index, subName) != 0) break;
        callback(Registry(root, joinPath(path, subName), subName));
    }
}

void Registry::getSubKeys(std::list<Registry>& out) const {
    forEachSubKey([&out](const Registry& child) { out.push_back(child); });
}

// Each entry wraps its predefined key and is never closed.
const std::array<Registry, 5> registryRoots{Registry(HKEY_LOCAL_MACHINE), Registry(HKEY_CLASSES_ROOT),
                                            Registry(HKEY_CURRENT_USER), Registry(HKEY_USERS),
                                            Registry(HKEY_CURRENT_CONFIG)};

}  // namespace velko::detection
