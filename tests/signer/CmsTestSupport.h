#pragma once

// Helpers shared by the CMS tests: signing into bytes, and the outline of a
// DER structure as the OpenSSL command line prints it.

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "signer/Certificate.h"
#include "signer/Cms.h"
#include "signer/Repository.h"
#include "tests/support/TempDir.h"
#include "tests/signer/SignerTestSupport.h"
#include "tests/support/TestPki.h"

namespace velko::test {

inline std::string cmsSignToString(signer::Repository& repository, const TestCert& signer, int mode, const char* digest,
                                   const std::string& content) {
    std::istringstream in(content);
    std::ostringstream out;
    signer::cmsSign(repository, certificateOf(signer), static_cast<signer::cmsSignatureMode>(mode), digest, in, out);
    return out.str();
}

inline signer::CmsVerificationResult cmsVerifyBytes(signer::Repository& repository, const std::string& der,
                                                    bool wantContent,
                                                    const signer::KnownRootTable& roots = signer::knownRoots()) {
    std::istringstream in(der);
    return signer::cmsVerify(repository, in, wantContent, roots);
}

// One element of `openssl asn1parse`'s listing.
struct Asn1Line {
    int depth = 0;
    std::string tag;    // "SEQUENCE", "OBJECT", "cont [ 0 ]", "OCTET STRING", ...
    std::string value;  // text after the colon (hex for dumped octet strings)
};

// The listing of the DER in `file`, leaving out the inside of every element for
// which skipInside says so (for example the certificate set).
template <typename Skip>
std::vector<Asn1Line> asn1Outline(const std::filesystem::path& file, Skip skipInside) {
    const CommandResult parsed = runCommand("openssl asn1parse -inform DER -in '" + file.string() + "'");
    std::vector<Asn1Line> lines;
    static const std::regex linePattern(R"(^\s*\d+:d=(\d+)\s+hl=\s*\d+\s+l=\s*\d+\s+(?:prim|cons):\s*(.*?)\s*$)");
    std::istringstream text(parsed.output);
    std::string raw;
    int skipBelow = -1;
    while (std::getline(text, raw)) {
        std::smatch m;
        if (!std::regex_match(raw, m, linePattern)) continue;
        Asn1Line line;
        line.depth = std::stoi(m[1]);
        if (skipBelow >= 0 && line.depth > skipBelow) continue;
        skipBelow = -1;
        std::string rest = m[2];
        const auto colon = rest.find(':');
        line.tag = rest.substr(0, colon);
        if (colon != std::string::npos) line.value = rest.substr(colon + 1);
        const auto dump = line.tag.find("[HEX DUMP]");
        if (dump != std::string::npos) line.tag.erase(dump);
        while (!line.tag.empty() && line.tag.back() == ' ') line.tag.pop_back();
        if (skipInside(line, lines)) skipBelow = line.depth;
        lines.push_back(std::move(line));
    }
    return lines;
}

}  // namespace velko::test
