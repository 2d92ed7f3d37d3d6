#include "platform/OpenSsl.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "tests/support/SecretScan.h"

namespace velko::ossl {
namespace {

// The test main installs the program's memory functions before OpenSSL
// allocates anything; without them these tests would try the library's own.
bool programMemoryFunctionsInstalled() {
    CRYPTO_malloc_fn allocate = nullptr;
    CRYPTO_realloc_fn reallocate = nullptr;
    CRYPTO_free_fn release = nullptr;
    CRYPTO_get_mem_functions(&allocate, &reallocate, &release);
    return reallocate != &CRYPTO_realloc;
}

unsigned char patternAt(std::size_t i) { return static_cast<unsigned char>(i * 31 + 7); }

// Resizes the block in place of the handle; the handle keeps the old block
// when the resize fails.
void* resize(OpenSslBuffer<void>& block, std::size_t size) {
    void* const moved = OPENSSL_realloc(block.get(), size);
    if (moved || size == 0) {
        (void)block.release();
        block.reset(moved);
    }
    return moved;
}

TEST(OpenSslMemory, ResizedBlockKeepsWhatFitsAndHasTheNewSize) {
    ASSERT_TRUE(programMemoryFunctionsInstalled());
    const struct {
        std::size_t from;  // 0: no block
        std::size_t to;
    } cases[] = {
        {16, 4096},
        {4096, 16},
        // Blocks large enough for the C library to map on their own.
        {1, 300 * 1024},
        {300 * 1024, 3},
        {0, 64},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        OpenSslBuffer<void> block(c.from ? OPENSSL_malloc(c.from) : nullptr);
        auto* bytes = static_cast<unsigned char*>(block.get());
        ASSERT_EQ(bytes == nullptr, c.from == 0);
        for (std::size_t i = 0; i < c.from; ++i) bytes[i] = patternAt(i);

        ASSERT_NE(resize(block, c.to), nullptr);
        bytes = static_cast<unsigned char*>(block.get());
        std::size_t kept = 0;
        while (kept < std::min(c.from, c.to) && bytes[kept] == patternAt(kept)) ++kept;
        EXPECT_EQ(kept, std::min(c.from, c.to));
        // The whole new size is there to be written (the address sanitizer
        // tells a block that is too small).
        std::memset(bytes, 0xA5, c.to);
    }
}

// A resize that moves the block wipes the place it leaves; a resize to
// nothing frees the block, wiped, and answers null as OpenSSL's own does.
TEST(OpenSslMemory, NothingOfAResizedBlockStaysBehind) {
    ASSERT_TRUE(programMemoryFunctionsInstalled());
    using Form = test::SecretPhrase::Form;
    const test::SecretPhrase phrase;
    const std::size_t size = phrase.utf16Length() * 4;  // at least one UTF-32 unit per code point
    const std::size_t large = 1024 * 1024;
    const auto writePhrase = [&phrase](void* block) {
        auto* out = static_cast<unsigned char*>(block);
        phrase.forEachCodePoint([&out](char32_t cp) {
            for (int i = 0; i < 4; ++i) *out++ = static_cast<unsigned char>(cp >> (8 * i));
        });
    };
    // The same resizes once without the phrase: a library function bound on
    // its first call saves the vector registers on the stack, and what the
    // copy left in them would be found there.
    OpenSslBuffer<void> block(OPENSSL_zalloc(size));
    ASSERT_NE(block.get(), nullptr);
    ASSERT_NE(resize(block, large), nullptr);
    OPENSSL_cleanse(block.get(), large);
    ASSERT_NE(resize(block, size), nullptr);
    ASSERT_EQ(resize(block, 0), nullptr);

    // Grown, the block moves: the heap keeps the place it left for a later
    // allocation of its size, and that place is looked at while nothing can
    // have taken it, once the new block no longer holds the phrase either.
    block.reset(OPENSSL_zalloc(size));
    ASSERT_NE(block.get(), nullptr);
    writePhrase(block.get());
    ASSERT_NE(resize(block, large), nullptr);
    ASSERT_FALSE(phrase.leftovers({Form::Utf32LE}).empty()) << "the grown block lost what it held";
    OPENSSL_cleanse(block.get(), large);
    std::vector<test::SecretPhrase::Leftover> found = phrase.leftovers({Form::Utf32LE});
    EXPECT_TRUE(found.empty()) << "after growing:\n" << test::SecretPhrase::describe(found);

    // Shrunk, then freed by a resize to nothing.
    writePhrase(block.get());
    ASSERT_NE(resize(block, size), nullptr);
    ASSERT_FALSE(phrase.leftovers({Form::Utf32LE}).empty()) << "the shrunk block lost what it held";
    EXPECT_EQ(resize(block, 0), nullptr);
    found = phrase.leftovers({Form::Utf32LE});
    EXPECT_TRUE(found.empty()) << "after freeing:\n" << test::SecretPhrase::describe(found);
}

}  // namespace
}  // namespace velko::ossl
