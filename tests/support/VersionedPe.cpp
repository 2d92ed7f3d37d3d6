/*
 * Builds a 0x400-byte PE32+ file in memory: DOS header with the PE offset, COFF and optional
 * headers, one .rsrc section header, and at file offset 0x200 a three-level resource tree (type,
 * name, language) leading to one VS_VERSION_INFO block. The little-endian helpers overwrite bytes
 * of a zero-filled string in place and never grow it, so every offset must already lie inside the
 * string, and any field left unwritten stays zero. writeVersionedPe only adds folder creation and
 * the file write.
 */
#include "tests/support/VersionedPe.h"

#include <fstream>
#include <stdexcept>

namespace velko::test {
namespace {

// Little-endian, as PE fields are; at + 1 must already be inside the string.
void put16(std::string& image, std::size_t at, std::uint16_t value) {
    image[at] = static_cast<char>(value & 0xff);
    image[at + 1] = static_cast<char>(value >> 8);
}

void put32(std::string& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// A resource directory with one id entry pointing at target.
void putDirectory(std::string& image, std::size_t at, std::uint32_t id, std::uint32_t target) {
    // Offset 14 of a resource directory table counts its id entries. The single entry follows the
    // 16-byte table, with its id at +16 and its target at +20. A target with the high bit set is a
    // subdirectory offset; with it clear it is a data entry offset. Both are relative to the
    // section start.
    put16(image, at + 14, 1);
    put32(image, at + 16, id);
    put32(image, at + 20, target);
}

}  // namespace

std::string versionedPeImage(const std::array<std::uint16_t, 4>& version) {
    constexpr std::size_t peAt = 0x40;
    constexpr std::size_t coffAt = peAt + 4;
    constexpr std::size_t optionalAt = coffAt + 20;
    constexpr std::uint16_t optionalSize = 112 + 16 * 8;  // PE32+ with sixteen data directories
    // 0x58 + 240 = 0x148, so the 40-byte section header ends at 0x170, before the section data at
    // 0x200.
    constexpr std::size_t sectionTableAt = optionalAt + optionalSize;
    constexpr std::size_t rsrcFileAt = 0x200;
    constexpr std::uint32_t rsrcRva = 0x1000;
    constexpr std::size_t rsrcSize = 0x200;
    // Each directory is a 16-byte table plus one 8-byte entry (0x18 bytes), so they sit back to
    // back; the 16-byte data entry ends at 0x58, where the version block starts.
    constexpr std::size_t typeDir = 0x00, nameDir = 0x18, languageDir = 0x30, dataEntry = 0x48, block = 0x58;
    constexpr std::uint16_t valueLength = 13 * 4;
    // The 40-byte block header holds 6 bytes of lengths and type, then 32 bytes of null-terminated
    // UTF-16 key, then 2 bytes of padding to a 4-byte boundary; with the 52-byte value the block
    // is 92 bytes.
    constexpr std::uint16_t blockLength = 40 + valueLength;

    std::string image(rsrcFileAt + rsrcSize, '\0');
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3c, peAt);
    image.replace(peAt, 4, std::string("PE\0\0", 4));
    put16(image, coffAt, 0x8664);       // x86-64
    put16(image, coffAt + 2, 1);        // one section
    put16(image, coffAt + 16, optionalSize);
    put16(image, coffAt + 18, 0x22);    // executable, large-address aware
    put16(image, optionalAt, 0x20b);    // PE32+
    put32(image, optionalAt + 32, 0x1000);  // section alignment
    put32(image, optionalAt + 36, 0x200);   // file alignment
    put32(image, optionalAt + 56, rsrcRva + 0x1000);  // size of image
    put32(image, optionalAt + 60, rsrcFileAt);        // size of headers
    put16(image, optionalAt + 68, 2);                 // GUI subsystem
    // Offset 108 counts the data directories, which start at 112 with 8 bytes each; index 2 is the
    // resource table, sized to the tree plus block, 0x58 + 92 = 180 bytes.
    put32(image, optionalAt + 108, 16);
    put32(image, optionalAt + 112 + 2 * 8, rsrcRva);  // resource directory
    put32(image, optionalAt + 112 + 2 * 8 + 4, block + blockLength);

    image.replace(sectionTableAt, 5, ".rsrc");
    // Virtual size 180; the raw size stays 0x200, a whole file-alignment unit.
    put32(image, sectionTableAt + 8, block + blockLength);
    put32(image, sectionTableAt + 12, rsrcRva);
    put32(image, sectionTableAt + 16, rsrcSize);
    put32(image, sectionTableAt + 20, rsrcFileAt);
    put32(image, sectionTableAt + 36, 0x40000040);  // initialised data, readable

    const std::size_t r = rsrcFileAt;
    putDirectory(image, r + typeDir, 16, 0x80000000u | nameDir);       // RT_VERSION
    putDirectory(image, r + nameDir, 1, 0x80000000u | languageDir);    // VS_VERSION_INFO
    putDirectory(image, r + languageDir, 0x0416, dataEntry);           // pt-BR
    // An RVA (0x1000 + 0x58), not a file offset: a reader maps it through the section's RVA and
    // file offset.
    put32(image, r + dataEntry, rsrcRva + block);
    put32(image, r + dataEntry + 4, blockLength);

    const std::size_t b = r + block;
    put16(image, b, blockLength);
    put16(image, b + 2, valueLength);
    const char16_t key[] = u"VS_VERSION_INFO";
    // sizeof key counts the terminating zero, so 16 characters (32 bytes) are written.
    for (std::size_t i = 0; i < sizeof key / sizeof key[0]; ++i) put16(image, b + 6 + 2 * i, key[i]);
    const std::size_t value = b + 40;
    // Example: {1, 2, 3, 4} gives ms 0x00010002 and ls 0x00030004, written as file version at
    // value + 8 and again as product version at value + 16.
    const std::uint32_t ms = (std::uint32_t{version[0]} << 16) | version[1];
    const std::uint32_t ls = (std::uint32_t{version[2]} << 16) | version[3];
    put32(image, value, 0xFEEF04BDu);
    put32(image, value + 4, 0x00010000u);
    put32(image, value + 8, ms);
    put32(image, value + 12, ls);
    put32(image, value + 16, ms);
    put32(image, value + 20, ls);
    put32(image, value + 24, 0x3f);
    put32(image, value + 32, 0x00040004u);  // VOS_NT_WINDOWS32
    put32(image, value + 36, 1);            // VFT_APP
    return image;
}

void writeVersionedPe(const std::filesystem::path& file, const std::array<std::uint16_t, 4>& version) {
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
    const std::string image = versionedPeImage(version);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    // A stream that failed to open also fails this flush, so both cases throw.
    if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace velko::test
