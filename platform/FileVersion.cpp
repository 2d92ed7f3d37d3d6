/*
 * Reads the fixed version numbers from the version resource of a PE image, either a file or bytes
 * in memory. Both paths go through ImageReader, which bounds every read by the image size and
 * answers nothing for bytes out of range or unreadable. That lets fixedFileInfoOf() follow the
 * headers' offsets without trusting them. It walks from the DOS header through the PE header and
 * section table to the resource tree, descends type, name and language to a data entry, and maps
 * RVAs to file offsets through the sections. It checks the VS_VERSION_INFO block before taking the
 * four version words. windowsFileVersion() first maps a drive-letter path under platformRoot().
 */
#include "platform/FileVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <vector>

#include "platform/FileDescriptor.h"
#include "platform/Folders.h"
#include "platform/Utf8.h"

namespace velko::platform {
namespace {

constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BDu;
constexpr std::uint32_t kResourceTypeVersion = 16;  // RT_VERSION
constexpr std::uint32_t kVersionInfoId = 1;         // VS_VERSION_INFO
constexpr std::uint32_t kSubdirectoryFlag = 0x80000000u;
// Thirteen 32-bit fields.
constexpr std::size_t kFixedFileInfoSize = 13 * 4;
// Only the version block is read; its length field is 16 bits wide.
constexpr std::uint32_t kMaxVersionBlock = 0xffff;

// Random access to the bytes of one image: false when a range is not wholly
// inside it or cannot be read.
using ReadAt = std::function<bool(std::uint64_t offset, void* into, std::size_t count)>;

class ImageReader {
public:
    ImageReader(std::uint64_t size, ReadAt readAt) : size_(size), readAt_(std::move(readAt)) {}

    // Written as count <= size_ - offset so that a large offset plus count cannot wrap around the
    // check.
    bool contains(std::uint64_t offset, std::uint64_t count) const {
        return offset <= size_ && count <= size_ - offset;
    }
    bool bytes(std::uint64_t offset, void* into, std::size_t count) const {
        return contains(offset, count) && readAt_(offset, into, count);
    }
    std::optional<std::uint16_t> u16(std::uint64_t offset) const {
        unsigned char b[2];
        if (!bytes(offset, b, 2)) return std::nullopt;
        return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
    }
    std::optional<std::uint32_t> u32(std::uint64_t offset) const {
        unsigned char b[4];
        if (!bytes(offset, b, 4)) return std::nullopt;
        return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
               (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    }

private:
    std::uint64_t size_;
    ReadAt readAt_;
};

struct Section {
    std::uint32_t virtualAddress;
    std::uint32_t rawSize;
    std::uint32_t rawOffset;
};

// Where the image's bytes at rva (count of them) stand in the file, when a
// section holds them all.
std::optional<std::uint64_t> fileOffsetOf(const std::vector<Section>& sections, std::uint32_t rva,
                                          std::uint32_t count) {
    // The first section in table order that holds the whole range wins; only raw data counts.
    // Example: rva 0x3000, count 16, section at 0x2000 with 0x1800 raw bytes from file offset
    // 0x400: into is 0x1000, 0x1010 fits, so the answer is 0x1400.
    for (const Section& s : sections) {
        if (rva < s.virtualAddress) continue;
        const std::uint64_t into = rva - s.virtualAddress;
        if (into + count > s.rawSize) continue;
        return static_cast<std::uint64_t>(s.rawOffset) + into;
    }
    return std::nullopt;
}

// The entry of a resource directory (at dirOffset in the file, relative to
// the resource section at baseOffset) with the given id, or its first entry;
// its target (subdirectory or data entry) as an offset from the section's start.
std::optional<std::uint32_t> resourceEntry(const ImageReader& image, std::uint64_t dirOffset,
                                           std::optional<std::uint32_t> id, bool wantDirectory) {
    // Named and id entries follow the 16-byte directory header back to back, 8 bytes each.
    const auto named = image.u16(dirOffset + 12);
    const auto ids = image.u16(dirOffset + 14);
    if (!named || !ids) return std::nullopt;
    const unsigned count = static_cast<unsigned>(*named) + *ids;
    for (unsigned i = 0; i < count; ++i) {
        const std::uint64_t entry = dirOffset + 16 + 8ull * i;
        const auto name = image.u32(entry);
        const auto target = image.u32(entry + 4);
        if (!name || !target) return std::nullopt;
        // With an id, named entries (high bit set) and other ids are skipped; without one, the
        // first entry is taken.
        if (id && (*name & kSubdirectoryFlag || *name != *id)) continue;
        // The chosen entry must be the expected kind, subdirectory or data entry; if not, the
        // lookup fails instead of trying later entries.
        if (((*target & kSubdirectoryFlag) != 0) != wantDirectory) return std::nullopt;
        return *target & ~kSubdirectoryFlag;
    }
    return std::nullopt;
}

std::optional<FixedFileInfo> fixedFileInfoOf(const ImageReader& image) {
    unsigned char dosMagic[2];
    if (!image.bytes(0, dosMagic, 2) || dosMagic[0] != 'M' || dosMagic[1] != 'Z') return std::nullopt;
    // The DOS header's field at 0x3c gives the offset of the PE signature.
    const auto peOffset = image.u32(0x3c);
    if (!peOffset) return std::nullopt;
    unsigned char peMagic[4];
    if (!image.bytes(*peOffset, peMagic, 4) || peMagic[0] != 'P' || peMagic[1] != 'E' || peMagic[2] || peMagic[3]) {
        return std::nullopt;
    }
    const std::uint64_t coff = *peOffset + 4ull;
    // The COFF header gives the section count at +2 and the optional-header size at +16; the
    // optional header follows its 20 bytes.
    const auto sectionCount = image.u16(coff + 2);
    const auto optionalSize = image.u16(coff + 16);
    if (!sectionCount || !optionalSize) return std::nullopt;
    const std::uint64_t optional = coff + 20;
    const auto magic = image.u16(optional);
    if (!magic || (*magic != 0x10b && *magic != 0x20b)) return std::nullopt;
    // The two accepted magics put the data-directory count at different offsets, and the resource
    // directory is the third 8-byte entry after it. Example: with 0x10b, 92 + 4 + 16 = 112, so the
    // declared optional size must be at least 120.
    const std::uint64_t directoryCountAt = *magic == 0x10b ? 92 : 108;
    const auto directoryCount = image.u32(optional + directoryCountAt);
    const std::uint64_t resourceDirectoryAt = directoryCountAt + 4 + 2 * 8;  // the third data directory
    if (!directoryCount || *directoryCount < 3 || resourceDirectoryAt + 8 > *optionalSize) return std::nullopt;
    const auto resourceRva = image.u32(optional + resourceDirectoryAt);
    if (!resourceRva || *resourceRva == 0) return std::nullopt;

    std::vector<Section> sections;
    // Section headers follow the optional header at its declared size, 40 bytes each; any
    // unreadable header fails the lookup.
    const std::uint64_t table = optional + *optionalSize;
    for (unsigned i = 0; i < *sectionCount; ++i) {
        const std::uint64_t header = table + 40ull * i;
        const auto va = image.u32(header + 12);
        const auto rawSize = image.u32(header + 16);
        const auto rawOffset = image.u32(header + 20);
        if (!va || !rawSize || !rawOffset) return std::nullopt;
        sections.push_back({*va, *rawSize, *rawOffset});
    }

    // Only the root's 16-byte header must fit inside a section; deeper reads are bounded by the
    // image alone.
    const auto root = fileOffsetOf(sections, *resourceRva, 16);
    if (!root) return std::nullopt;
    const auto types = resourceEntry(image, *root, kResourceTypeVersion, true);
    if (!types) return std::nullopt;
    const auto names = resourceEntry(image, *root + *types, kVersionInfoId, true);
    if (!names) return std::nullopt;
    const auto language = resourceEntry(image, *root + *names, std::nullopt, false);
    if (!language) return std::nullopt;
    const auto dataRva = image.u32(*root + *language);
    const auto dataSize = image.u32(*root + *language + 4);
    if (!dataRva || !dataSize) return std::nullopt;

    // VS_VERSIONINFO: length, value length, type, the key "VS_VERSION_INFO"
    // in UTF-16 with its terminator, padding to 32 bits, then the value.
    constexpr std::uint32_t kValueAt = 6 + 16 * 2 + 2;
    // kValueAt is 6 + 32 + 2 = 40, so the block needs at least 40 + 52 = 92 bytes; a larger
    // declared size is capped at the 16-bit limit.
    const std::uint32_t blockSize = std::min(*dataSize, kMaxVersionBlock);
    if (blockSize < kValueAt + kFixedFileInfoSize) return std::nullopt;
    const auto block = fileOffsetOf(sections, *dataRva, blockSize);
    if (!block) return std::nullopt;
    const auto length = image.u16(*block);
    const auto valueLength = image.u16(*block + 2);
    // The block's own length must fit the capped size and the image, and the value, at least one
    // fixed info, must fit within that length.
    if (!length || !valueLength || *length > blockSize || *valueLength < kFixedFileInfoSize ||
        kValueAt + *valueLength > *length || !image.contains(*block, *length)) {
        return std::nullopt;
    }
    static const char16_t kKey[] = u"VS_VERSION_INFO";
    // The key is compared with its terminator, 16 UTF-16 units.
    for (std::size_t i = 0; i < sizeof kKey / sizeof kKey[0]; ++i) {
        const auto c = image.u16(*block + 6 + 2 * i);
        if (!c || *c != kKey[i]) return std::nullopt;
    }
    const std::uint64_t value = *block + kValueAt;
    const auto signature = image.u32(value);
    if (!signature || *signature != kFixedFileInfoSignature) return std::nullopt;
    FixedFileInfo info;
    // The file version words start 8 bytes into the value, after the signature and one more field;
    // the product version words follow them.
    const auto fileMS = image.u32(value + 8);
    const auto fileLS = image.u32(value + 12);
    const auto productMS = image.u32(value + 16);
    const auto productLS = image.u32(value + 20);
    if (!fileMS || !fileLS || !productMS || !productLS) return std::nullopt;
    info.fileVersionMS = *fileMS;
    info.fileVersionLS = *fileLS;
    info.productVersionMS = *productMS;
    info.productVersionLS = *productLS;
    return info;
}

}  // namespace

// Example: L"C:\\Tools\\app.exe" becomes platformRoot()/"drive_c"/"Tools"/"app.exe". Either slash
// separates parts; empty and "." parts are dropped. A ".." part or a drive outside A–Z rejects the
// path.
std::optional<std::filesystem::path> localPathOfWindowsPath(const std::wstring& windowsPath) {
    if (windowsPath.size() < 3 || windowsPath[1] != L':' || (windowsPath[2] != L'\\' && windowsPath[2] != L'/')) {
        return std::nullopt;
    }
    wchar_t drive = windowsPath[0];
    if (drive >= L'A' && drive <= L'Z') drive = static_cast<wchar_t>(drive - L'A' + L'a');
    if (drive < L'a' || drive > L'z') return std::nullopt;
    std::filesystem::path local = platformRoot() / (std::string("drive_") + static_cast<char>(drive));
    std::wstring rest = windowsPath.substr(3);
    std::size_t start = 0;
    // Using <= handles the part after the last separator; an empty rest leaves just the drive
    // folder.
    while (start <= rest.size()) {
        std::size_t end = rest.find_first_of(L"\\/", start);
        if (end == std::wstring::npos) end = rest.size();
        const std::wstring part = rest.substr(start, end - start);
        if (part == L"..") return std::nullopt;
        if (!part.empty() && part != L".") local /= toUtf8(part);
        start = end + 1;
    }
    return local;
}

std::optional<FixedFileInfo> readFixedFileInfo(const std::filesystem::path& file) {
    // Non-blocking, so that a FIFO or device under the root cannot hold the
    // caller; only a regular file is read.
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat facts {};
    // The descriptor already opened is the one checked, so the file checked is the file read.
    if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
    const auto size = static_cast<std::uint64_t>(facts.st_size);
    if (size > maxVersionedFileSize) return std::nullopt;
    const int descriptor = fd.get();
    // pread reads at an offset without a shared position; EINTR is retried and short reads
    // continue. The lambda holds the bare descriptor number, which stays open while
    // fixedFileInfoOf runs.
    const ImageReader image(size, [descriptor](std::uint64_t offset, void* into, std::size_t count) {
        auto* out = static_cast<char*>(into);
        while (count > 0) {
            const ssize_t got = ::pread(descriptor, out, count, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;  // the file shrank, or cannot be read
            out += got;
            offset += static_cast<std::uint64_t>(got);
            count -= static_cast<std::size_t>(got);
        }
        return true;
    });
    return fixedFileInfoOf(image);
}

std::optional<FixedFileInfo> fixedFileInfoFromImage(const unsigned char* data, std::size_t size) {
    // Null data counts as an empty image, so every bounds check fails before the copy.
    if (data == nullptr) size = 0;
    const ImageReader image(size, [data](std::uint64_t offset, void* into, std::size_t count) {
        std::copy(data + offset, data + offset + count, static_cast<unsigned char*>(into));
        return true;
    });
    return fixedFileInfoOf(image);
}

std::optional<FixedFileInfo> windowsFileVersion(const std::wstring& windowsPath) {
    const std::optional<std::filesystem::path> local = localPathOfWindowsPath(windowsPath);
    if (!local) return std::nullopt;
    return readFixedFileInfo(*local);
}

}  // namespace velko::platform
