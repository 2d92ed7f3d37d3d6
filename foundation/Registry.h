#pragma once

#include <array>
#include <functional>
#include <list>
#include <memory>
#include <string>

#include "platform/RegistryHive.h"

namespace velko::detection {

using platform::registry::HKEY;
using platform::registry::HKEY_CLASSES_ROOT;
using platform::registry::HKEY_CURRENT_CONFIG;
using platform::registry::HKEY_CURRENT_USER;
using platform::registry::HKEY_LOCAL_MACHINE;
using platform::registry::HKEY_USERS;
using platform::registry::LONG;

// A read-only view of one registry key. Copies share the open key, which is
// closed when the last copy goes. Registry errors never throw: a key that
// cannot be opened is closed, reads from it give empty texts and its
// enumerations visit nothing.
class Registry {
public:
    // One of the predefined roots: open, with empty name and path.
    explicit Registry(HKEY predefinedRoot);
    // root\path in the 64-bit view; closed when it cannot be opened.
    Registry(HKEY root, const std::wstring& path, const std::wstring& name);

    // path\subPath (subPath may hold several components) with an empty name;
    // a copy of this key when it is closed.
    Registry openSubKey(const std::wstring& subPath) const;
    // A REG_SZ value up to its first zero character; "" for every other type,
    // a missing value or a closed key. "" names the default value.
    std::wstring getString(const std::wstring& valueName) const;
    // The index-th sub-key's name. 0, or the failing code: 259 past the last
    // sub-key, 8 when no buffer could be had.
    LONG enumSubKeyName(unsigned index, std::wstring& name) const;
    // Every sub-key in enumeration order (sorted by upper-case name), opened
    // with its name; one that cannot be opened is passed closed. An exception
    // of the callback ends the walk and reaches the caller.
    void forEachSubKey(std::function<void(const Registry&)> callback) const;
    void getSubKeys(std::list<Registry>& out) const;

    std::wstring getName() const { return name; }
    const std::wstring& getPath() const { return path; }
    HKEY getRoot() const { return root; }
    bool isOpen() const { return open; }

private:
    // Closes the key when the last copy goes; never the predefined roots.
    class Handle {
    public:
        explicit Handle(HKEY key) : key_(key) {}
        ~Handle();
        Handle(const Handle&) = delete;
        Handle& operator=(const Handle&) = delete;
        HKEY get() const { return key_; }

    private:
        HKEY key_;
    };

    HKEY root;
    std::shared_ptr<const Handle> handle;
    bool open = false;
    std::wstring name;
    std::wstring path;
};

// The five predefined roots, in this order: HKEY_LOCAL_MACHINE,
// HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_USERS, HKEY_CURRENT_CONFIG.
extern const std::array<Registry, 5> registryRoots;

}  // namespace velko::detection
