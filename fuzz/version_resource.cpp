// The version-resource reader over arbitrary file images: every offset comes
// from the file, so any crash or out-of-bounds read here is a finding. The
// reader never throws.
#include <cstddef>
#include <cstdint>

#include "platform/FileVersion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1024 * 1024) return 0;
    (void)velko::platform::fixedFileInfoFromImage(data, size);
    return 0;
}
