// Runs a libFuzzer target as a plain program: every file below the folders given
// on the command line is fed to LLVMFuzzerTestOneInput once, then a fixed set of
// pseudo-random inputs, so the target is exercised even with an empty corpus.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {
void runOne(const std::vector<uint8_t>& input) {
    LLVMFuzzerTestOneInput(input.empty() ? nullptr : input.data(), input.size());
}
}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::size_t files = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        std::filesystem::recursive_directory_iterator it(argv[i], ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            if (!it->is_regular_file()) continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            runOne(bytes);
            ++files;
        }
    }
    std::mt19937 rng(20261212);
    std::size_t randomInputs = 0;
    for (int round = 0; round < 500; ++round) {
        std::vector<uint8_t> bytes(rng() % 512);
        for (auto& b : bytes) b = static_cast<uint8_t>(rng());
        runOne(bytes);
        ++randomInputs;
    }
    std::printf("%zu corpus files and %zu random inputs ran without a crash\n", files, randomInputs);
    return 0;
}
