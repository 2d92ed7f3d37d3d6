/*
 * Builds a tiny PE image byte by byte in a string and parses the version text that feeds it. The
 * put16, put32 and put64 helpers write little-endian values at fixed offsets into a zero-filled
 * buffer. peImageWithVersion fills in, in file order, the DOS stub, the COFF header, the PE32+
 * optional header, one section header, and then the resource tree with its version block, all at
 * offsets fixed at compile time. parseFourPartVersion is independent of the builder; callers run
 * it first to turn "a.b.c.d" into the array the builder takes.
 */
#include "demo/seed/PeVersionFile.h"

#include <sstream>

namespace velko::demo {
namespace {

// Low byte first, so 0x8664 lands as 0x64 then 0x86. operator[] does no bounds check, so at + 1
// must already be inside the image.
void put16(std::string& image, std::size_t at, std::uint16_t value) {
    image[at] = static_cast<char>(value & 0xff);
    image[at + 1] = static_cast<char>(value >> 8);
}

// The wider writers split the value into halves and write the low half first, which keeps the
// whole value little-endian.
void put32(std::string& image, std::size_t at, std::uint32_t value) {
    put16(image, at, static_cast<std::uint16_t>(value & 0xffff));
    put16(image, at + 2, static_cast<std::uint16_t>(value >> 16));
}

void put64(std::string& image, std::size_t at, std::uint64_t value) {
    put32(image, at, static_cast<std::uint32_t>(value & 0xffffffffu));
    put32(image, at + 4, static_cast<std::uint32_t>(value >> 32));
}

constexpr std::size_t kPeOffset = 0x40;
constexpr std::size_t kCoffOffset = kPeOffset + 4;
constexpr std::size_t kOptionalOffset = kCoffOffset + 20;
// The section table begins right after this block: 0x40 + 4 + 20 + 240 = 328. Its one 40-byte
// entry ends at 368, inside the 0x200 bytes of headers.
constexpr std::size_t kOptionalSize = 240;  // PE32+ with 16 data directories
constexpr std::size_t kSectionTableOffset = kOptionalOffset + kOptionalSize;
constexpr std::uint32_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kResourceRva = 0x1000;
constexpr std::uint32_t kResourceFileOffset = 0x200;
constexpr std::uint32_t kRtVersion = 16;
// The high bit of an entry's target marks it as another directory rather than a data entry.
// Targets are offsets from the start of the resource section.
constexpr std::uint32_t kSubdirectory = 0x80000000u;

// A resource directory with one entry identified by number.
void putDirectory(std::string& image, std::size_t at, std::uint32_t id, std::uint32_t target) {
    // Each directory is a 16-byte header with only the ID-entry count set, followed by one 8-byte
    // entry: 24 bytes in all. That is why the levels sit at 0, 24 and 48.
    put16(image, at + 14, 1);  // NumberOfIdEntries
    put32(image, at + 16, id);
    put32(image, at + 20, target);
}

}  // namespace

std::string peImageWithVersion(const std::array<std::uint16_t, 4>& version) {
    // Resource section layout: three directory levels (type, name, language),
    // one data entry, then the VS_VERSIONINFO block.
    constexpr std::size_t typeDir = 0, nameDir = 24, languageDir = 48, dataEntry = 72, versionInfo = 88;
    constexpr std::size_t keyChars = 16;  // "VS_VERSION_INFO" and its terminating zero
    // Header words at +0, +2 and +4, then the UTF-16 key at +6 for 16 chars (32 bytes), then 2
    // bytes of padding: 88 + 40 = 128. versionInfoSize is then 128 + 52 - 88 = 92, and
    // resourceSize is 88 + 92 = 180.
    constexpr std::size_t fixedInfo = versionInfo + 6 + keyChars * 2 + 2;  // aligned to 4
    constexpr std::size_t fixedInfoSize = 13 * 4;
    constexpr std::size_t versionInfoSize = fixedInfo + fixedInfoSize - versionInfo;
    constexpr std::size_t resourceSize = versionInfo + versionInfoSize;
    static_assert(fixedInfo % 4 == 0, "VS_FIXEDFILEINFO must be 32-bit aligned");

    // 0x200 bytes of headers plus one 0x200 raw block for the resource section gives 1024 bytes.
    // Every field not written below stays zero.
    std::string image(kResourceFileOffset + kFileAlignment, '\0');

    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3c, kPeOffset);
    image.replace(kPeOffset, 4, std::string("PE\0\0", 4));

    put16(image, kCoffOffset, 0x8664);  // x86-64
    put16(image, kCoffOffset + 2, 1);   // one section
    put16(image, kCoffOffset + 16, kOptionalSize);
    put16(image, kCoffOffset + 18, 0x0022);  // executable image, large-address aware

    const std::size_t o = kOptionalOffset;
    put16(image, o, 0x20b);  // PE32+
    put32(image, o + 8, kFileAlignment);  // SizeOfInitializedData
    put64(image, o + 24, 0x140000000ull);  // ImageBase
    put32(image, o + 32, kSectionAlignment);
    put32(image, o + 36, kFileAlignment);
    put16(image, o + 40, 6);  // operating-system version
    put16(image, o + 48, 6);  // subsystem version
    put32(image, o + 56, kResourceRva + kSectionAlignment);  // SizeOfImage
    put32(image, o + 60, kResourceFileOffset);                // SizeOfHeaders
    put16(image, o + 68, 2);                                  // Windows GUI subsystem
    put64(image, o + 72, 0x100000);                           // stack reserve
    put64(image, o + 80, 0x1000);                             // stack commit
    put64(image, o + 88, 0x100000);                           // heap reserve
    put64(image, o + 96, 0x1000);                             // heap commit
    put32(image, o + 108, 16);                                // NumberOfRvaAndSizes
    put32(image, o + 112 + 2 * 8, kResourceRva);              // resource directory
    put32(image, o + 112 + 2 * 8 + 4, static_cast<std::uint32_t>(resourceSize));

    const std::size_t s = kSectionTableOffset;
    image.replace(s, 6, std::string(".rsrc\0", 6));
    put32(image, s + 8, static_cast<std::uint32_t>(resourceSize));  // VirtualSize
    put32(image, s + 12, kResourceRva);
    put32(image, s + 16, kFileAlignment);  // SizeOfRawData
    put32(image, s + 20, kResourceFileOffset);
    put32(image, s + 36, 0x40000040u);  // initialised data, readable

    const std::size_t r = kResourceFileOffset;
    putDirectory(image, r + typeDir, kRtVersion, kSubdirectory | nameDir);
    putDirectory(image, r + nameDir, 1, kSubdirectory | languageDir);
    putDirectory(image, r + languageDir, 0x0409, dataEntry);
    // The data entry holds an RVA, not a section offset, so the section's RVA is added: 0x1000 +
    // 88.
    put32(image, r + dataEntry, static_cast<std::uint32_t>(kResourceRva + versionInfo));
    put32(image, r + dataEntry + 4, static_cast<std::uint32_t>(versionInfoSize));

    const std::size_t v = r + versionInfo;
    put16(image, v, static_cast<std::uint16_t>(versionInfoSize));
    put16(image, v + 2, static_cast<std::uint16_t>(fixedInfoSize));
    const char* key = "VS_VERSION_INFO";
    // The key's terminating zero and the type word at v + 4 are not written; they stay zero from
    // the initial fill.
    for (std::size_t i = 0; key[i] != '\0'; ++i) {
        put16(image, v + 6 + i * 2, static_cast<std::uint16_t>(key[i]));
    }
    const std::size_t f = r + fixedInfo;
    // Each pair of parts is packed high word first, so {1, 2, 3, 4} gives ms 0x00010002 and ls
    // 0x00030004.
    const std::uint32_t ms = (std::uint32_t{version[0]} << 16) | version[1];
    const std::uint32_t ls = (std::uint32_t{version[2]} << 16) | version[3];
    put32(image, f, 0xfeef04bdu);  // signature
    put32(image, f + 4, 0x00010000u);  // structure version
    put32(image, f + 8, ms);   // file version
    put32(image, f + 12, ls);
    put32(image, f + 16, ms);  // product version
    put32(image, f + 20, ls);
    put32(image, f + 24, 0x3f);   // flags mask
    put32(image, f + 32, 0x40004);  // VOS_NT_WINDOWS32
    put32(image, f + 36, 1);        // VFT_APP
    return image;
}

// On failure, version may already hold some parts from the parse.
bool parseFourPartVersion(const std::string& text, std::array<std::uint16_t, 4>& version) {
    std::istringstream in(text);
    std::string part;
    std::size_t count = 0;
    while (std::getline(in, part, '.')) {
        // The five-digit limit keeps stoul from throwing on overflow. Rejecting empty parts turns
        // away "1..2.3" and a leading ".".
        if (count == 4 || part.empty() || part.size() > 5 || part.find_first_not_of("0123456789") != std::string::npos) {
            return false;
        }
        const unsigned long value = std::stoul(part);
        if (value > 0xffff) {
            return false;
        }
        version[count++] = static_cast<std::uint16_t>(value);
    }
    // getline yields no empty last part for "1.2.3.4.", so the trailing dot is checked here. For
    // empty text count is 0, so back() is never reached.
    return count == 4 && text.back() != '.';
}

}  // namespace velko::demo
