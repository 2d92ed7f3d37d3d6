#include "tests/support/SecretScan.h"

#include <fcntl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

namespace velko::test {
namespace {

using Form = SecretPhrase::Form;

// The bytes of one code point in the form; answers how many.
std::size_t encode(Form form, char32_t cp, unsigned char* out) {
    switch (form) {
    case Form::Utf8:
        if (cp < 0x80) {
            out[0] = static_cast<unsigned char>(cp);
            return 1;
        }
        if (cp < 0x800) {
            out[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
            out[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return 2;
        }
        if (cp < 0x10000) {
            out[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
            out[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
            return 3;
        }
        out[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
        out[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
        return 4;
    case Form::Utf16LE:
    case Form::Utf16BE: {
        char16_t units[2];
        std::size_t count = 1;
        if (cp < 0x10000) {
            units[0] = static_cast<char16_t>(cp);
        } else {
            units[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
            units[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
            count = 2;
        }
        for (std::size_t i = 0; i < count; ++i) {
            const auto low = static_cast<unsigned char>(units[i] & 0xFF);
            const auto high = static_cast<unsigned char>(units[i] >> 8);
            out[2 * i] = form == Form::Utf16LE ? low : high;
            out[2 * i + 1] = form == Form::Utf16LE ? high : low;
        }
        return 2 * count;
    }
    case Form::Utf32LE:
        for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(cp >> (8 * i));
        return 4;
    }
    return 0;
}

// An anonymous mapping of its own: not from the heap, left out of the scan,
// and given back to the kernel, which clears it, when the scan ends.
class Mapping {
public:
    explicit Mapping(std::size_t size) : size_(size) {
        void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (p == MAP_FAILED) throw std::runtime_error("mmap failed");
        data_ = static_cast<unsigned char*>(p);
    }
    ~Mapping() { ::munmap(data_, size_); }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::uintptr_t begin() const { return reinterpret_cast<std::uintptr_t>(data_); }
    std::uintptr_t end() const { return begin() + size_; }

private:
    unsigned char* data_ = nullptr;
    std::size_t size_;
};

class File {
public:
    explicit File(const char* path) : fd_(::open(path, O_RDONLY | O_CLOEXEC)) {
        if (fd_ < 0) throw std::runtime_error(std::string("cannot open ") + path);
    }
    ~File() { ::close(fd_); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// One line of /proc/self/maps, read in place.
struct Region {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    char read = '-';
    char write = '-';
    unsigned long long inode = 0;
    const char* name = nullptr;
    std::size_t nameLength = 0;
};

bool parseRegion(const char* line, const char* lineEnd, Region& region) {
    char* p = nullptr;
    region.begin = std::strtoull(line, &p, 16);
    if (*p != '-') return false;
    region.end = std::strtoull(p + 1, &p, 16);
    if (*p != ' ' || lineEnd - p < 6) return false;
    region.read = p[1];
    region.write = p[2];
    p += 6;
    std::strtoull(p, &p, 16);  // offset
    while (*p == ' ') ++p;
    while (*p != ' ' && p < lineEnd) ++p;  // device
    region.inode = std::strtoull(p, &p, 10);
    while (*p == ' ' && p < lineEnd) ++p;
    region.name = p;
    region.nameLength = static_cast<std::size_t>(lineEnd - p);
    return true;
}

bool named(const Region& region, const char* name) {
    return region.nameLength == std::strlen(name) && std::memcmp(region.name, name, region.nameLength) == 0;
}

bool overlaps(const Region& region, std::uintptr_t begin, std::uintptr_t end) {
    return region.begin < end && begin < region.end;
}

bool worthScanning(const Region& region) {
    if (region.read != 'r') return false;
    if (named(region, "[vvar]") || named(region, "[vvar_vclock]") || named(region, "[vsyscall]")) return false;
    // A file mapped read-only holds the file's bytes, not the process's.
    if (region.inode != 0 && region.write != 'w') return false;
    // Mappings this large are a sanitizer's reservations: no test holds a
    // gigabyte of its own data, and reading one would fault all of it in.
    if (region.end - region.begin > (std::uintptr_t{1} << 30)) return false;
#if defined(__SANITIZE_ADDRESS__)
    // The address sanitizer's shadow (x86-64 layout) mirrors the heap in a
    // few bits a byte; reading it would fault in its whole span.
    if (overlaps(region, 0x7fff8000, 0x10007fff8000)) return false;
#endif
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer's shadow and meta ranges (x86-64 layout) record
    // accesses and synchronisation, never the bytes accessed, and span about
    // a gigabyte between them.
    if (overlaps(region, 0x010000000000, 0x200000000000) || overlaps(region, 0x300000000000, 0x400000000000))
        return false;
#endif
    return true;
}

}  // namespace

// The phrase in each form, every byte masked, and the places where a run of
// it may start, under the masked value of their first two bytes.
struct SecretPhrase::Search {
    struct Needle {
        Form form;
        std::vector<unsigned char> masked;
        std::size_t minimum;  // the shortest run that counts
    };
    struct Candidate {
        std::uint16_t prefix;
        std::uint16_t needle;
        std::uint32_t offset;
        bool operator<(const Candidate& other) const { return prefix < other.prefix; }
    };
    struct Hit {
        Form form;
        std::uintptr_t address;
        std::size_t length;
        std::size_t nameOffset;  // in the maps text
        std::size_t nameLength;
    };

    std::uint8_t key = 0;
    std::vector<Needle> needles;
    std::vector<Candidate> candidates;
    std::vector<bool> anyAt = std::vector<bool>(1 << 16);
    std::size_t longest = 0;
};

const char* nameOf(Form form) {
    switch (form) {
    case Form::Utf8:
        return "UTF-8";
    case Form::Utf16LE:
        return "UTF-16LE";
    case Form::Utf16BE:
        return "UTF-16BE";
    case Form::Utf32LE:
        return "UTF-32LE";
    }
    return "?";
}

SecretPhrase::SecretPhrase(std::size_t characters) : search_(std::make_unique<Search>()) {
    std::random_device random;
    std::uint8_t& key = search_->key;
    while (key == 0) key = static_cast<std::uint8_t>(random());
    for (int i = 0; i < 4; ++i) {
        std::uint32_t byte = 0;
        while (byte == 0) byte = random() & 0xFF;
        mask_ |= byte << (8 * i);
    }
    // Two- and three-byte characters in UTF-8, one of four bytes: a phrase
    // that no conversion that assumes ASCII or Latin-1 gets right.
    std::uniform_int_distribution<std::uint32_t> twoBytes(0x00C0, 0x07FF), threeBytes(0x0800, 0xD7FF),
        fourBytes(0x10000, 0x10FFFD);
    const std::size_t outsideBmp = characters ? random() % characters : 0;
    masked_.reserve(characters);
    for (std::size_t i = 0; i < characters; ++i) {
        const std::uint32_t cp = i == outsideBmp ? fourBytes(random)
                                 : random() % 2  ? twoBytes(random)
                                                 : threeBytes(random);
        masked_.push_back(cp ^ mask_);
    }

    for (const Form form : {Form::Utf8, Form::Utf16LE, Form::Utf16BE, Form::Utf32LE}) {
        Search::Needle needle{form, {}, form == Form::Utf32LE ? std::size_t{24} : std::size_t{16}};
        std::vector<std::size_t> starts;  // the first byte of each code unit
        unsigned char bytes[4];
        for (const std::uint32_t m : masked_) {
            const std::size_t count = encode(form, static_cast<char32_t>(m ^ mask_), bytes);
            const std::size_t unit = form == Form::Utf8 ? count : form == Form::Utf32LE ? 4 : 2;
            for (std::size_t i = 0; i < count; ++i) {
                if (i % unit == 0) starts.push_back(needle.masked.size());
                needle.masked.push_back(bytes[i] ^ key);
            }
        }
        explicit_bzero(bytes, sizeof bytes);
        const auto index = static_cast<std::uint16_t>(search_->needles.size());
        for (const std::size_t start : starts) {
            if (start + needle.minimum > needle.masked.size()) break;
            const auto prefix = static_cast<std::uint16_t>(needle.masked[start] | needle.masked[start + 1] << 8);
            search_->candidates.push_back({prefix, index, static_cast<std::uint32_t>(start)});
            search_->anyAt[prefix] = true;
        }
        search_->longest = std::max(search_->longest, needle.masked.size());
        search_->needles.push_back(std::move(needle));
    }
    std::sort(search_->candidates.begin(), search_->candidates.end());

    // A first search binds the library functions it calls. Binding one on its
    // first call saves the vector registers on the stack, and what they hold
    // then (a copy the test makes, a freed buffer being compared) would be
    // found there by the search that caused it.
    leftovers({});
}

SecretPhrase::~SecretPhrase() = default;

void SecretPhrase::forEachCodePoint(const std::function<void(char32_t)>& take) const {
    for (const std::uint32_t m : masked_) take(static_cast<char32_t>(m ^ mask_));
}

std::size_t SecretPhrase::utf16Length() const {
    std::size_t length = 0;
    for (const std::uint32_t m : masked_) length += (m ^ mask_) > 0xFFFF ? 2 : 1;
    return length;
}

std::vector<SecretPhrase::Leftover> SecretPhrase::leftovers(std::initializer_list<Form> forms) const {
    // From here to the end of the scan, nothing comes from the heap.
    const Search& search = *search_;
    const auto wanted = [&search, forms](std::size_t needle) {
        return std::find(forms.begin(), forms.end(), search.needles[needle].form) != forms.end();
    };
    const Mapping mapsText(std::size_t{64} << 20);
    std::size_t mapsLength = 0;
    {
        const File maps("/proc/self/maps");
        for (;;) {
            if (mapsLength == mapsText.size()) throw std::runtime_error("/proc/self/maps is too long");
            const ssize_t got = ::read(maps.get(), mapsText.data() + mapsLength, mapsText.size() - mapsLength);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) throw std::runtime_error("cannot read /proc/self/maps");
            if (got == 0) break;
            mapsLength += static_cast<std::size_t>(got);
        }
    }
    constexpr std::size_t chunk = 1 << 20;
    const Mapping buffer(chunk + search.longest);
    const File memory("/proc/self/mem");
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const unsigned char key = search.key;
    std::array<Search::Hit, 64> hits;
    std::size_t hitCount = 0;

    const char* const text = reinterpret_cast<const char*>(mapsText.data());
    for (std::size_t lineStart = 0; lineStart < mapsLength && hitCount < hits.size();) {
        const char* const line = text + lineStart;
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', mapsLength - lineStart));
        if (!lineEnd) lineEnd = text + mapsLength;
        lineStart = static_cast<std::size_t>(lineEnd - text) + 1;
        Region region;
        if (!parseRegion(line, lineEnd, region) || !worthScanning(region) ||
            overlaps(region, mapsText.begin(), mapsText.end()) || overlaps(region, buffer.begin(), buffer.end()))
            continue;

        std::uintptr_t at = region.begin;
        while (at < region.end && hitCount < hits.size()) {
            const std::size_t asked = std::min<std::uintptr_t>(buffer.size(), region.end - at);
            const ssize_t got = ::pread(memory.get(), buffer.data(), asked, static_cast<off_t>(at));
            if (got <= 0) {  // a page that cannot be read: go on after it
                at = (at + page) & ~(page - 1);
                continue;
            }
            const auto n = static_cast<std::size_t>(got);
            const unsigned char* bytes = buffer.data();
            // A full buffer is searched up to the chunk; the overlap beyond it
            // only completes runs that start before, and starts the next read.
            const std::size_t searched = n == buffer.size() ? chunk : n;
            for (std::size_t i = 0; i + 1 < n && i < searched && hitCount < hits.size(); ++i) {
                const auto prefix = static_cast<std::uint16_t>((bytes[i] ^ key) | (bytes[i + 1] ^ key) << 8);
                if (!search.anyAt[prefix]) continue;
                std::size_t best = 0;
                Form bestForm = Form::Utf8;
                const auto range = std::equal_range(search.candidates.begin(), search.candidates.end(),
                                                    Search::Candidate{prefix, 0, 0});
                for (auto c = range.first; c != range.second; ++c) {
                    if (!wanted(c->needle)) continue;
                    const Search::Needle& needle = search.needles[c->needle];
                    std::size_t length = 0;
                    while (c->offset + length < needle.masked.size() && i + length < n &&
                           (bytes[i + length] ^ key) == needle.masked[c->offset + length])
                        ++length;
                    if (length >= needle.minimum && length > best) {
                        best = length;
                        bestForm = needle.form;
                    }
                }
                if (best) {
                    hits[hitCount++] = {bestForm, at + i, best, static_cast<std::size_t>(region.name - text),
                                        region.nameLength};
                    i += best - 1;
                }
            }
            explicit_bzero(buffer.data(), n);
            at += n == buffer.size() ? chunk : n;
        }
    }

    std::vector<Leftover> found;
    for (std::size_t h = 0; h < hitCount; ++h)
        found.push_back({hits[h].form, hits[h].address, hits[h].length,
                         std::string(text + hits[h].nameOffset, hits[h].nameLength)});
    return found;
}

std::string SecretPhrase::describe(const std::vector<Leftover>& found) {
    std::string text;
    for (const Leftover& leftover : found) {
        char line[160];
        std::snprintf(line, sizeof line, "%s, %zu bytes at 0x%jx in %s\n", nameOf(leftover.form), leftover.length,
                      static_cast<std::uintmax_t>(leftover.address),
                      leftover.region.empty() ? "an anonymous mapping" : leftover.region.c_str());
        text += line;
    }
    return text;
}

}  // namespace velko::test
