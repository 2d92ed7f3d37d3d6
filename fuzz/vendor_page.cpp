// The scan of the Java vendor's download page and the version taken from the
// link it finds. Neither throws, so any exception or crash here is a finding.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "detection/JREDetector.h"
#include "foundation/TextConversion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    std::istringstream page(std::string(reinterpret_cast<const char*>(data), size));
    if (const auto link = velko::detection::findOfflineInstallerLink(page)) {
        (void)velko::detection::jreVersionFromUrl(velko::toWide(*link));
    }
    return 0;
}
