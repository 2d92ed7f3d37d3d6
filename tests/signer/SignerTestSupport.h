#pragma once

// Small helpers shared by the certificate-library tests.

#include <string>
#include <vector>

#include "signer/Certificate.h"
#include "tests/support/TestPki.h"

namespace velko::test {

inline signer::Certificate certificateOf(const TestCert& cert) { return signer::Certificate::fromX509(cert.x509()); }

inline std::vector<unsigned char> bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Two authorities that certify each other (each also self-signed), as
// cross-certification and key roll-over produce: chain walks must not loop.
struct CrossCertifiedAuthorities {
    TestCert selfA, selfB, aByB, bByA;
};
inline CrossCertifiedAuthorities crossCertifiedAuthorities() {
    const TestKey keyA = TestKey::generateRsa();
    const TestKey keyB = TestKey::generateRsa();
    CertOptions a;
    a.subject = parseName("/O=Velko Test/CN=Cross A");
    a.ca = true;
    a.key = keyA;
    CertOptions b = a;
    b.subject = parseName("/O=Velko Test/CN=Cross B");
    b.key = keyB;
    CrossCertifiedAuthorities pair{issue(a), issue(b), {}, {}};
    a.issuer = &pair.selfB;
    b.issuer = &pair.selfA;
    pair.aByB = issue(a);
    pair.bByA = issue(b);
    return pair;
}

}  // namespace velko::test
