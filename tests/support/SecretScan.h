#pragma once

// A pass phrase for tests that look for it in the process's own memory, the
// way someone who can read that memory would. The phrase is random and held
// only masked: its plain forms exist just where the test itself builds them
// (and wipes them before it looks) and where the code under test puts them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace velko::test {

class SecretPhrase {
public:
    enum class Form { Utf8, Utf16LE, Utf16BE, Utf32LE };

    struct Leftover {
        Form form;
        std::uintptr_t address;
        std::size_t length;  // bytes of the phrase found in a row there
        std::string region;  // the mapping, as /proc/self/maps names it
    };

    // `characters` random characters, none of them ASCII, one outside the
    // Basic Multilingual Plane (a surrogate pair in UTF-16).
    explicit SecretPhrase(std::size_t characters = 32);
    ~SecretPhrase();
    SecretPhrase(const SecretPhrase&) = delete;
    SecretPhrase& operator=(const SecretPhrase&) = delete;

    // Hands the code points over one at a time, so that the caller builds its
    // own text in place, in a buffer that it can wipe.
    void forEachCodePoint(const std::function<void(char32_t)>& take) const;
    std::size_t utf16Length() const;

    // Where a run of the phrase (a part of it long enough never to occur by
    // chance: at least 16 bytes, 24 in UTF-32) lies in memory the process can
    // read, in any of the forms. Mappings of files the process cannot write,
    // the kernel's own pages and the address sanitizer's shadow are left out:
    // they cannot hold what the process made. The search allocates nothing
    // from the heap until it is over (all it needs is made with the phrase),
    // so it reuses no freed block that might hold what it looks for.
    std::vector<Leftover> leftovers(std::initializer_list<Form> forms) const;

    static std::string describe(const std::vector<Leftover>& found);

private:
    struct Search;

    std::vector<std::uint32_t> masked_;  // the code points, each XOR mask_
    std::uint32_t mask_ = 0;
    std::unique_ptr<Search> search_;  // the needles, made up front
};

const char* nameOf(SecretPhrase::Form form);

}  // namespace velko::test
