// The .reg parser of the registry stand-in over arbitrary bytes: it reports
// problems and never throws, so any exception or crash here is a finding.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/RegistryHive.h"

namespace {

void walk(const velko::platform::registry::RegistryHive::Key& key, int depth) {
    for (const auto& [name, value] : key.values) {
        const auto text = velko::platform::registry::fromUtf16le(value.data.data(), value.data.size());
        (void)name;
        (void)text;
    }
    if (depth > 64) return;
    for (const auto& [name, child] : key.subKeys) {
        (void)key.subKey(name);
        walk(*child, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    namespace reg = velko::platform::registry;
    reg::RegistryHive hive;
    std::vector<std::string> problems;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    hive.addFile(bytes, "fuzz.reg", problems);
    // Once more behind a valid header, so the line parser sees every input.
    hive.addFile("Windows Registry Editor Version 5.00\r\n" + std::string(bytes), "fuzz.reg", problems);
    for (auto root : {reg::HKEY_CLASSES_ROOT, reg::HKEY_CURRENT_USER, reg::HKEY_LOCAL_MACHINE, reg::HKEY_USERS,
                      reg::HKEY_CURRENT_CONFIG})
        walk(*hive.root(root), 0);
    return 0;
}
