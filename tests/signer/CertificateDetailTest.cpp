/*
 * Tests CertificateDetail as produced by Certificate::getDetail: display subject, issuer, serial,
 * fingerprint, email, policies, key usages, validity, and holder data parsed from otherName
 * entries in the subject alternative name. Most cases issue a fresh certificate from the test
 * intermediate with a chosen subject, alternative names, key usages or policies, then read the
 * detail back. The holder values are fixed-width strings cut into fields, so several tests feed
 * shortened values and check that each field comes out either whole or empty. The last tests cover
 * DateTimeInterval and the parseTime and formatTime helpers on their own.
 */
#include "signer/CertificateDetail.h"

#include <ctime>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "foundation/TextConversion.h"
#include "signer/Certificate.h"
#include "signer/PolicyDescription.h"
#include "tests/support/TestPki.h"
#include "tests/signer/SignerTestSupport.h"

namespace velko::signer {
namespace {

namespace pt = boost::posix_time;
using test::SanEntry;
using test::testPki;
namespace icp = test::icp;

using Person = CertificateDetail::PersonDescription;
using Company = CertificateDetail::CompanyDescription;


// A certificate issued by the test intermediate with a shared small key, so
// that the many variations below stay quick.
Certificate issued(test::CertOptions options) {
    // The static key is generated on the first call and reused by every certificate this helper
    // issues; a 1024-bit RSA key keeps generation short.
    static const test::TestKey key = test::TestKey::generateRsa(1024);
    options.key = key;
    // A default subject is supplied only when the caller gave none, so tests that care about the
    // subject can still set it.
    if (options.subject.empty()) options.subject = test::parseName("/C=BR/CN=Detail Test");
    return test::certificateOf(testPki().issue(options));
}

Certificate withAltNames(std::vector<SanEntry> names) {
    test::CertOptions options;
    options.subjectAltNames = std::move(names);
    return issued(options);
}

// Lists the person fields in a fixed order so a whole holder can be compared against one vector;
// companyFields below does the same for companies.
std::vector<std::string> personFields(const Person& p) {
    return {p.birthDate, p.cpf, p.pisPasep, p.rg, p.expedidor, p.cei,
            p.voterRegInscricao, p.voterRegZona, p.voterRegSecao, p.voterRegMunicipio};
}

std::vector<std::string> companyFields(const Company& c) {
    return {c.birthDate, c.cpf, c.pisPasep, c.rg, c.expedidor, c.representativeName, c.cnpj, c.cei};
}

// Mirrors how policies are expected to appear: the known description, or the OID in parentheses
// when policyDescription returns an empty string.
std::wstring shownPolicy(const std::string& oid) {
    std::wstring description = policyDescription(toWide(oid));
    return description.empty() ? toWide("(" + oid + ")") : description;
}

TEST(CertificateDetail, PersonCertificate) {
    const Certificate cert = test::certificateOf(testPki().person());
    // The detail is checked for presence before it is dereferenced.
    const auto detail = cert.getDetail();
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->subject, "JOAO DA SILVA TESTE:12345678909");
    // The issuer must equal the intermediate's own name entry, since the intermediate issued this
    // certificate.
    EXPECT_EQ(detail->issuer, test::certificateOf(testPki().intermediate()).getNameEntry());
    EXPECT_EQ(detail->serial, cert.getSerialNumber());
    EXPECT_EQ(detail->fingerprint, cert.getFingerprint());
    EXPECT_EQ(detail->email, icp::kPersonEmail);
    // Policies keep the certificate's order, and each is shown by the same rule as shownPolicy.
    EXPECT_EQ(detail->policies, (std::vector<std::wstring>{shownPolicy(icp::kPolicyA1), shownPolicy(icp::kPolicyA3)}));
    EXPECT_EQ(detail->keyUsages,
              (std::vector<std::string>{"Digital Signature", "Non-Repudiation", "Key Encipherment",
                                        "TLS Web Client Authentication", "E-mail Protection"}));
    EXPECT_FALSE(detail->fromRepository);

    // A PersonHolder means person() gives the parsed fields and company() gives none.
    ASSERT_EQ(detail->holderKind, CertificateDetail::PersonHolder);
    ASSERT_TRUE(detail->person());
    EXPECT_FALSE(detail->company());
    EXPECT_EQ(personFields(*detail->person()),
              (std::vector<std::string>{icp::kBirthDate, icp::kCpf, icp::kPisPasep, icp::kRg, icp::kExpedidor,
                                        icp::kCei, icp::kVoterInscricao, icp::kVoterZona, icp::kVoterSecao,
                                        icp::kVoterMunicipio}));
}

TEST(CertificateDetail, CompanyCertificate) {
    const auto detail = test::certificateOf(testPki().company()).getDetail();
    EXPECT_EQ(detail->subject, "EMPRESA DE TESTE LTDA:11222333000181");
    EXPECT_EQ(detail->email, icp::kCompanyEmail);
    ASSERT_EQ(detail->holderKind, CertificateDetail::CompanyHolder);
    ASSERT_TRUE(detail->company());
    EXPECT_FALSE(detail->person());
    EXPECT_EQ(companyFields(*detail->company()),
              (std::vector<std::string>{icp::kBirthDate, icp::kResponsibleCpf, icp::kPisPasep, icp::kRg,
                                        icp::kExpedidor, icp::kCompanyName, icp::kCnpj, icp::kCompanyCei}));
}

TEST(CertificateDetail, ShortHolderValuesNeverShiftIntoLaterFields) {
    // The full value is 51 characters: 8 for the birth date, 11 each for cpf and pisPasep, 15 for
    // rg and 6 for expedidor.
    const std::string full = icp::personValue();  // 8 + 11 + 11 + 15 + 6
    struct Case {
        std::size_t length;
        std::vector<std::string> fields;  // birthDate, cpf, pisPasep, rg, expedidor
    } cases[] = {
        {51, {icp::kBirthDate, icp::kCpf, icp::kPisPasep, icp::kRg, icp::kExpedidor}},
        {60, {icp::kBirthDate, icp::kCpf, icp::kPisPasep, icp::kRg, icp::kExpedidor}},
        {45, {icp::kBirthDate, icp::kCpf, icp::kPisPasep, icp::kRg, ""}},
        {30, {icp::kBirthDate, icp::kCpf, icp::kPisPasep, "", ""}},
        // Too short for pisPasep: the six characters after the CPF belong to it,
        // not to the expedidor.
        {25, {icp::kBirthDate, icp::kCpf, "", "", ""}},
        {8, {icp::kBirthDate, "", "", "", ""}},
        {7, {"", "", "", "", ""}},
        {0, {"", "", "", "", ""}},
    };
    // Each case takes the first c.length characters of the full value followed by nines, so 60
    // adds nine extra characters that must be ignored. A length ending inside a field leaves that
    // field and every later one empty. For example, 45 = 8 + 11 + 11 + 15 reaches through rg, so
    // only expedidor is empty, while 25 stops six characters into pisPasep, so pisPasep is empty
    // too.
    for (const auto& c : cases) {
        const std::string value = (full + std::string(9, '9')).substr(0, c.length);
        // The value goes under the OID that yields a PersonHolder, as an otherName entry in the
        // subject alternative name.
        const auto detail = withAltNames({SanEntry::other("2.16.76.1.3.1", value)}).getDetail();
        ASSERT_EQ(detail->holderKind, CertificateDetail::PersonHolder) << c.length;
        const Person& p = *detail->person();
        EXPECT_EQ((std::vector<std::string>{p.birthDate, p.cpf, p.pisPasep, p.rg, p.expedidor}), c.fields)
            << c.length;
    }

    // The voter registration in the same way: 15 characters hold the number
    // and the zone, not a section taken from the municipality.
    const auto voter = withAltNames({SanEntry::other("2.16.76.1.3.5", icp::voterValue().substr(0, 18))}).getDetail();
    const Person& p = *voter->person();
    EXPECT_EQ((std::vector<std::string>{p.voterRegInscricao, p.voterRegZona, p.voterRegSecao, p.voterRegMunicipio}),
              (std::vector<std::string>{icp::kVoterInscricao, icp::kVoterZona, "", ""}));
}

// The holder kind follows the last recognised entry, and only the entries matching that kind fill
// its fields. For example, a company entry followed by a person entry gives a person holder with
// only the person entry's field set.
TEST(CertificateDetail, HolderKindFollowsTheLastRecognisedEntry) {
    const std::string cei = "CEI-VALUE";
    struct Case {
        const char* label;
        std::vector<SanEntry> names;
        int kind;
        std::vector<std::string> fields;
    } cases[] = {
        {"company then person",
         {SanEntry::other("2.16.76.1.3.4", icp::responsibleValue()), SanEntry::other("2.16.76.1.3.6", cei)},
         CertificateDetail::PersonHolder,
         {"", "", "", "", "", cei, "", "", "", ""}},
        {"person then company",
         {SanEntry::other("2.16.76.1.3.1", icp::personValue()), SanEntry::other("2.16.76.1.3.3", icp::kCnpj)},
         CertificateDetail::CompanyHolder,
         {"", "", "", "", "", "", icp::kCnpj, ""}},
        {"person entries gather",
         {SanEntry::other("2.16.76.1.3.6", cei), SanEntry::other("2.16.76.1.3.1", icp::personValue().substr(0, 8))},
         CertificateDetail::PersonHolder,
         {icp::kBirthDate, "", "", "", "", cei, "", "", "", ""}},
        {"text-typed value and unknown OID ignored",
         {SanEntry::other("2.16.76.1.3.1", icp::personValue(), test::StringType::Utf8),
          SanEntry::other("2.16.76.1.3.99", "x"), SanEntry::dns("example.com")},
         CertificateDetail::NoHolder,
         {}},
        {"no alternative name", {}, CertificateDetail::NoHolder, {}},
    };
    for (const auto& c : cases) {
        // A value stored with a text string type under a recognised OID is ignored, like an
        // unknown OID or a DNS name, so such certificates have NoHolder and an empty holder.
        const auto detail = withAltNames(c.names).getDetail();
        ASSERT_EQ(detail->holderKind, c.kind) << c.label;
        if (c.kind == CertificateDetail::PersonHolder) {
            EXPECT_EQ(personFields(*detail->person()), c.fields) << c.label;
        } else if (c.kind == CertificateDetail::CompanyHolder) {
            EXPECT_EQ(companyFields(*detail->company()), c.fields) << c.label;
        } else {
            EXPECT_FALSE(detail->holder) << c.label;
        }
    }
}

// The shown subject is the last common name, else the last organisational unit, else the last
// organisation, else empty. So "/C=BR/OU=First/OU=Second/O=A/O=B" gives "Second", because a unit
// outranks an organisation.
TEST(CertificateDetail, DisplayNames) {
    struct Case {
        const char* subject;
        const char* shown;
    } cases[] = {
        {"/C=BR/O=Org/OU=Unit/CN=Common", "Common"},
        {"/C=BR/O=Org/OU=Unit", "Unit"},
        {"/C=BR/O=Org", "Org"},
        {"/C=BR", ""},
        {"/C=BR/OU=First/OU=Second/O=A/O=B", "Second"},
        {"/CN=First/CN=Second", "Second"},
    };
    for (const auto& c : cases) {
        test::CertOptions options;
        options.subject = test::parseName(c.subject);
        EXPECT_EQ(issued(options).getDetail()->subject, c.shown) << c.subject;
    }
    // Names stored as BMP strings must come out with their accented characters intact.
    EXPECT_EQ(test::certificateOf(testPki().bmpNames()).getDetail()->subject, "João Ação");
}

// The first email alternative name wins over later ones and over DNS names. An email in the
// subject is used only when no email alternative name exists, and with neither the email is empty.
TEST(CertificateDetail, Email) {
    EXPECT_EQ(withAltNames({SanEntry::dns("a.example"), SanEntry::email("first@example.com"),
                            SanEntry::email("second@example.com")})
                  .getDetail()
                  ->email,
              "first@example.com");
    test::CertOptions options;
    options.subject = test::parseName("/CN=Mail/emailAddress=subject@example.com");
    EXPECT_EQ(issued(options).getDetail()->email, "subject@example.com");
    options.subjectAltNames = {SanEntry::email("san@example.com")};
    EXPECT_EQ(issued(options).getDetail()->email, "san@example.com");
    EXPECT_EQ(withAltNames({}).getDetail()->email, "");
}

// Key usage names come first, in a fixed order regardless of the order given: the last case lists
// keyAgreement last but gets it second. Extended usages follow in the order given, unknown ones as
// their OID text, and "critical" adds no entry.
TEST(CertificateDetail, KeyUsages) {
    struct Case {
        std::string keyUsage, extended;
        std::vector<std::string> shown;
    } cases[] = {
        {"", "", {}},
        {"", "serverAuth", {"TLS Web Server Authentication"}},
        {"keyAgreement,encipherOnly", "", {"Key Agreement", "Key Encipher Only"}},
        {"critical,dataEncipherment,decipherOnly,keyAgreement", "codeSigning,1.3.6.1.4.1.99999.7",
         {"Data Encipherment", "Key Agreement", "Key Decipher Only", "Code Signing", "1.3.6.1.4.1.99999.7"}},
    };
    for (const auto& c : cases) {
        test::CertOptions options;
        options.keyUsage = c.keyUsage;
        options.extendedKeyUsage = c.extended;
        const Certificate cert = issued(options);
        cert.isRoot();  // fills the library's cached flags; must not change the answer
        EXPECT_EQ(cert.getDetail()->keyUsages, c.shown) << c.keyUsage << " / " << c.extended;
    }
    const auto caUsages = test::certificateOf(testPki().intermediate()).getDetail()->keyUsages;
    // The intermediate, as a CA, shows only its certificate and CRL signing usages.
    EXPECT_EQ(caUsages, (std::vector<std::string>{"Key Cert Sign", "Key CRL Sign"}));
}

// Policies keep their order. Known ones show their description, unknown ones show the OID in
// parentheses, and the any-policy OID shows its name in parentheses rather than its digits.
TEST(CertificateDetail, Policies) {
    test::CertOptions options;
    options.policies = {"2.16.76.1.2.3", "1.2.3.4.5", "2.5.29.32.0"};
    const auto detail = issued(options).getDetail();
    ASSERT_EQ(detail->policies.size(), 3u);
    EXPECT_EQ(detail->policies[0], policyDescription(L"2.16.76.1.2.3"));
    EXPECT_EQ(detail->policies[0], L"A3");
    EXPECT_EQ(detail->policies[1], L"(1.2.3.4.5)");
    EXPECT_EQ(detail->policies[2], L"(X509v3 Any Policy)");
    EXPECT_TRUE(withAltNames({}).getDetail()->policies.empty());
}

// Both boundary certificates must read as 1950-01-01 00:00:00 to 2049-12-31 23:59:59, whichever
// time encoding each uses.
TEST(CertificateDetail, ValidityReadsBothTimeFormsAlike) {
    const pt::ptime begin(boost::gregorian::date(1950, 1, 1), pt::time_duration(0, 0, 0));
    const pt::ptime end(boost::gregorian::date(2049, 12, 31), pt::time_duration(23, 59, 59));
    for (const auto* c : {&testPki().utcTimeBoundary(), &testPki().generalizedTimeBoundary()}) {
        const auto detail = test::certificateOf(*c).getDetail();
        EXPECT_EQ(detail->validity.getBegin(), begin);
        EXPECT_EQ(detail->validity.getEnd(), end);
        EXPECT_EQ(detail->validity.getBeginString("%d/%m/%Y %H:%M:%S"), "01/01/1950 00:00:00");
        EXPECT_EQ(detail->validity.getEndString("%d/%m/%Y"), "31/12/2049");
    }
    // An ordinary certificate: the validity is the certificate's, in UTC.
    const auto expired = test::certificateOf(testPki().expired()).getDetail();
    // The expired test certificate is expected to have ended about a day ago, so its end is
    // checked against a window of 23 to 25 hours back.
    const pt::ptime now = pt::second_clock::universal_time();
    EXPECT_LT(expired->validity.getEnd(), now - pt::hours(23));
    EXPECT_GT(expired->validity.getEnd(), now - pt::hours(25));
}

// A default interval spans its moment of construction in local time, both ends lying between the
// clock readings taken around it. A default CertificateDetail has no holder and a real begin time.
TEST(DateTimeInterval, DefaultIsNowInLocalTime) {
    const pt::ptime before = pt::second_clock::local_time();
    const DateTimeInterval interval;
    const pt::ptime after = pt::second_clock::local_time();
    EXPECT_LE(before, interval.getBegin());
    EXPECT_LE(interval.getBegin(), interval.getEnd());
    EXPECT_LE(interval.getEnd(), after);
    const CertificateDetail fresh;
    EXPECT_EQ(fresh.holderKind, CertificateDetail::NoHolder);
    EXPECT_FALSE(fresh.holder);
    EXPECT_FALSE(fresh.validity.getBegin().is_not_a_date_time());
}

TEST(DateTimeInterval, ParseAndFormat) {
    const pt::ptime instant(boost::gregorian::date(2031, 7, 4), pt::time_duration(8, 5, 9));
    // The format uses strftime-like fields, with 'Z' matched literally.
    EXPECT_EQ(parseTime("20310704080509Z", "%Y%m%d%H%M%SZ"), instant);
    EXPECT_EQ(parseTime("04/07/2031 08:05:09", "%d/%m/%Y %H:%M:%S"), instant);
    // Unparseable, empty and out-of-range input (month 13) all give not_a_date_time rather than
    // throwing.
    EXPECT_TRUE(parseTime("not a time", "%Y%m%d%H%M%SZ").is_not_a_date_time());
    EXPECT_TRUE(parseTime("", "%Y%m%d%H%M%SZ").is_not_a_date_time());
    EXPECT_TRUE(parseTime("20311304080509Z", "%Y%m%d%H%M%SZ").is_not_a_date_time());

    EXPECT_EQ(formatTime(instant, "%d/%m/%Y"), "04/07/2031");
    EXPECT_EQ(formatTime(instant, "%Y-%m-%d %H:%M:%S"), "2031-07-04 08:05:09");
    const DateTimeInterval interval(instant, instant + pt::hours(24));
    EXPECT_EQ(interval.getEndString("%d/%m/%Y"), "05/07/2031");
    // Formatting not_a_date_time gives Boost's own text for it instead of a date.
    EXPECT_EQ(formatTime(pt::ptime(boost::date_time::not_a_date_time), "%d/%m/%Y"), "not-a-date-time");
}

}  // namespace
}  // namespace velko::signer
