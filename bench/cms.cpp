// CMS signing and verification through a repository against OpenSSL's own
// CMS_sign / CMS_verify, with the same key, certificate and content (SHA-256,
// content attached). Prints the time ratio of each pair; the aim is 1.2 or less.
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/OpenSsl.h"
#include "signer/ArchiveRepository.h"
#include "signer/Certificate.h"
#include "signer/Cms.h"
#include "tests/signer/CmsTestRepository.h"
#include "tests/support/TestPki.h"

namespace {

using velko::test::TestCert;

// Holds everything shared by all the benchmarks. The signer certificate is issued under the test
// root and wrapped for the CMS code. A PKCS#12 of it, chained to the root, is opened as an archive
// repository and logged into with the text given to pkcs12Der. The memory repository holds the
// same certificates, and the X509 store trusts only the root for OpenSSL's verification.
struct Setup {
    TestCert signer;
    std::unique_ptr<velko::signer::Certificate> certificate;
    std::unique_ptr<velko::signer::ArchiveRepository> repository;
    velko::test::MemoryRepository memory;  // the same key and certificates, held as they are
    velko::ossl::X509StorePtr store;       // the reference's trust: the test root

    Setup() {
        velko::test::CertOptions options;
        options.subject = velko::test::parseName("/C=BR/O=Velko Test PKI/CN=Velko CMS Bench");
        options.issuer = &velko::test::testPki().root();
        signer = velko::test::issue(options);
        certificate = std::make_unique<velko::signer::Certificate>(velko::signer::Certificate::fromX509(signer.x509()));
        std::istringstream p12(signer.pkcs12Der("bench", {&velko::test::testPki().root()}));
        repository = std::make_unique<velko::signer::ArchiveRepository>(p12, L"");
        repository->login(L"bench");
        memory.add(signer, true).add(velko::test::testPki().root());
        store.reset(X509_STORE_new());
        X509_STORE_add_cert(store.get(), velko::test::testPki().root().x509());
        // Purpose ANY keeps OpenSSL's chain check from requiring any particular purpose of the
        // signer certificate.
        X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);
    }
};

// A function-local static, so the costly issuing happens on the first call only.
Setup& setup() {
    static Setup instance;
    return instance;
}

// Deterministic bytes: i = 0 gives 7, i = 1 gives 38, and i = 9 gives (279 + 7) & 0xff = 30.
std::string contentOf(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 31 + 7) & 0xff);
    return content;
}

// A stream over the caller's bytes without copying them, as a caller holding
// the content in memory would hand it over.
class BytesStream : private std::streambuf, public std::istream {
public:
    // The private streambuf base is listed first, so it is constructed before the istream that
    // receives this pointer. setg needs a char*, hence the const_cast, but the stream only reads.
    // The string must outlive the stream.
    explicit BytesStream(const std::string& bytes) : std::istream(static_cast<std::streambuf*>(this)) {
        char* begin = const_cast<char*>(bytes.data());
        setg(begin, begin, begin + bytes.size());
    }
};

// A stream appending to a string, as a memory BIO does for the reference.
class StringSink : private std::streambuf, public std::ostream {
public:
    // No put area is ever set, so every write reaches xsputn or overflow and lands in bytes.
    StringSink() : std::ostream(static_cast<std::streambuf*>(this)) {}
    std::string bytes;

private:
    std::streamsize xsputn(const char* data, std::streamsize n) override {
        bytes.append(data, static_cast<std::size_t>(n));
        return n;
    }
    // Returning not_eof(c) signals success, including when eof is passed in.
    std::streambuf::int_type overflow(std::streambuf::int_type c) override {
        if (c != std::streambuf::traits_type::eof()) bytes.push_back(static_cast<char>(c));
        return std::streambuf::traits_type::not_eof(c);
    }
};

enum class Who { Archive, Memory, OpenSsl };

// Both Archive and OpenSsl map to the archive repository. OpenSsl never gets here, because signBy
// and verifyBy send it to the reference functions first.
velko::signer::Repository& repositoryFor(Who who) {
    if (who == Who::Memory) return setup().memory;
    return *setup().repository;
}

std::string oursSign(const std::string& content, Who who) {
    Setup& s = setup();
    BytesStream in(content);
    StringSink out;
    velko::signer::cmsSign(repositoryFor(who), *s.certificate, velko::signer::cmsAttached, "SHA256", in, out);
    // The signature is moved out of the sink, so the returned DER is not copied again.
    return std::move(out.bytes);
}

std::string referenceSign(const std::string& content) {
    Setup& s = setup();
    velko::ossl::BioPtr in(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    // CMS_BINARY signs the bytes as they are, without MIME line-ending translation. CMS_NOSMIMECAP
    // leaves out the S/MIME capabilities attribute.
    velko::ossl::CmsPtr cms(CMS_sign(s.signer.x509(), s.signer.key(), nullptr, in.get(), CMS_BINARY | CMS_NOSMIMECAP));
    velko::ossl::BioPtr out(BIO_new(BIO_s_mem()));
    if (!cms || i2d_CMS_bio(out.get(), cms.get()) != 1) throw std::runtime_error("CMS_sign");
    char* data = nullptr;
    // The pointer refers into the memory BIO's buffer, so the bytes are copied into the string
    // before the BIO is freed.
    const long length = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<std::size_t>(length));
}

bool oursVerify(const std::string& der, Who who) {
    BytesStream in(der);
    return velko::signer::cmsVerify(repositoryFor(who), in, true).verified;
}

bool referenceVerify(const std::string& der) {
    velko::ossl::BioPtr in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    velko::ossl::CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    velko::ossl::BioPtr out(BIO_new(BIO_s_mem()));
    // The content is attached, so no detached content is passed. The recovered content goes to a
    // memory BIO and is discarded. The flag matches the one used in signing.
    return cms && CMS_verify(cms.get(), nullptr, setup().store.get(), nullptr, out.get(), CMS_BINARY) == 1;
}

// 1 KiB and 1 MiB of content.
constexpr std::size_t kSizes[] = {1024, 1024 * 1024};

std::string signBy(const std::string& content, Who who) {
    return who == Who::OpenSsl ? referenceSign(content) : oursSign(content, who);
}

bool verifyBy(const std::string& der, Who who) {
    return who == Who::OpenSsl ? referenceVerify(der) : oursVerify(der, who);
}

// The content is built outside the timed loop, and DoNotOptimize keeps each signature alive. Bytes
// processed is iterations × size, for example 1000 × 1024 = 1,024,000.
void BM_Sign(benchmark::State& state, Who who) {
    const std::string content = contentOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(signBy(content, who));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Each side verifies a signature it made itself. That signature is checked once before timing, so
// a verifier that fails is reported as an error rather than timed as fast.
void BM_Verify(benchmark::State& state, Who who) {
    const std::string content = contentOf(static_cast<std::size_t>(state.range(0)));
    const std::string der = signBy(content, who);
    if (!verifyBy(der, who)) {
        state.SkipWithError("the signature does not verify");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(verifyBy(der, who));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Remembers each run's time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Records each run's adjusted real time under its full name, such as "sign/archive/1024", then
    // prints as usual.
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

}  // namespace

const std::pair<const char*, Who> kWho[] = {
    {"archive", Who::Archive}, {"memory", Who::Memory}, {"openssl", Who::OpenSsl}};

// Each name plus its Arg produces the run names, such as "verify/memory/1048576", that the ratio
// loop looks up.
int main(int argc, char** argv) {
    for (std::size_t size : kSizes) {
        const auto range = static_cast<int64_t>(size);
        for (const auto& [name, who] : kWho)
            benchmark::RegisterBenchmark((std::string("sign/") + name).c_str(), BM_Sign, who)->Arg(range);
        for (const auto& [name, who] : kWho)
            benchmark::RegisterBenchmark((std::string("verify/") + name).c_str(), BM_Verify, who)->Arg(range);
    }
    benchmark::Initialize(&argc, argv);
    // Building Setup here keeps certificate issuing and the PKCS#12 login out of the first
    // benchmark's time.
    setup();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // "archive" is the whole path through a real store; "memory" keeps the
    // store's own costs (certificate copies, key handling) out and shows the
    // CMS code itself.
    std::printf("\nratio ours/openssl (target <= 1.2):\n");
    for (const char* operation : {"sign", "verify"}) {
        for (const char* store : {"archive", "memory"}) {
            for (std::size_t size : kSizes) {
                const std::string suffix = "/" + std::to_string(size);
                const auto ours = reporter.times.find(std::string(operation) + "/" + store + suffix);
                const auto reference = reporter.times.find(std::string(operation) + "/openssl" + suffix);
                // Pairs are skipped when a run is missing, for example because a filter excluded
                // it, or when the reference time is zero.
                if (ours == reporter.times.end() || reference == reporter.times.end() || reference->second <= 0)
                    continue;
                // For example, ours at 1.5 ms against openssl at 1.25 ms prints 1.20.
                std::printf("  %-6s %-7s %8zu bytes: %.2f\n", operation, store, size, ours->second / reference->second);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
