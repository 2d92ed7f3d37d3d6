/*
 * Builds a CertificateDetail for Certificate::getDetail from the held X.509 certificate: serial,
 * fingerprint, subject and issuer display names, validity, policy descriptions, e-mail, key usages
 * and holder data from subject alternative names. Extensions are decoded through firstExtension
 * into Decoded pointers, which free the library's structures when they leave scope. Holder data
 * lives in one shared holder whose type is recorded in holderKind. readHolder creates it on
 * demand, and person() and company() cast it back only when the kind matches.
 */
#include "signer/CertificateDetail.h"

#include <ctime>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <openssl/err.h>

#include "foundation/TextConversion.h"
#include "platform/OpenSsl.h"
#include "signer/Certificate.h"
#include "signer/CertificateNames.h"
#include "signer/PolicyDescription.h"

namespace velko::signer {

// Returns null unless holderKind records a PersonDescription, so the unchecked static cast runs
// only for the matching type.
std::shared_ptr<CertificateDetail::PersonDescription> CertificateDetail::person() const {
    if (holderKind != PersonHolder) return nullptr;
    return std::static_pointer_cast<PersonDescription>(holder);
}

std::shared_ptr<CertificateDetail::CompanyDescription> CertificateDetail::company() const {
    if (holderKind != CompanyHolder) return nullptr;
    return std::static_pointer_cast<CompanyDescription>(holder);
}

namespace {

namespace pt = boost::posix_time;

// A unique_ptr whose deleter calls Free; the plain functions below give each decoded type a
// function to name here.
template <typename T, auto Free>
using Decoded = std::unique_ptr<T, ossl::Deleter<Free>>;

void freeBitString(ASN1_BIT_STRING* p) { ASN1_BIT_STRING_free(p); }
// Extended key usage and policies are stacks, and pop_free frees each element as well as the
// stack.
void freeEku(EXTENDED_KEY_USAGE* p) { sk_ASN1_OBJECT_pop_free(p, ASN1_OBJECT_free); }
void freePolicies(CERTIFICATEPOLICIES* p) { sk_POLICYINFO_pop_free(p, POLICYINFO_free); }
void freeGeneralNames(GENERAL_NAMES* p) { GENERAL_NAMES_free(p); }

// The value of the first extension with the NID, decoded; null when absent or
// undecodable.
template <typename T>
T* firstExtension(X509* certificate, int nid) {
    // A start of -1 searches from the first extension, so only the first occurrence of the NID is
    // read.
    const int index = X509_get_ext_by_NID(certificate, nid, -1);
    if (index < 0) return nullptr;
    // X509V3_EXT_d2i returns a new structure whose type depends on the extension, so T must match
    // the NID and the caller frees the result, here through Decoded.
    void* decoded = X509V3_EXT_d2i(X509_get_ext(certificate, index));
    if (!decoded) ERR_clear_error();
    return static_cast<T*>(decoded);
}

std::string displayName(const X509_NAME* name) {
    std::string commonName, unit, organization;
    const int count = X509_NAME_entry_count(name);
    for (int i = 0; i < count; ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        // A repeated attribute overwrites the earlier one, so the last of each kind is kept. The
        // result prefers commonName, then unit, then organization, and is empty when none of them
        // is present.
        switch (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry))) {
        case NID_commonName: commonName = asn1Text(X509_NAME_ENTRY_get_data(entry)); break;
        case NID_organizationalUnitName: unit = asn1Text(X509_NAME_ENTRY_get_data(entry)); break;
        case NID_organizationName: organization = asn1Text(X509_NAME_ENTRY_get_data(entry)); break;
        default: break;
        }
    }
    if (!commonName.empty()) return commonName;
    if (!unit.empty()) return unit;
    return organization;
}

// The library's own conversion: it knows that UTCTime years 50-99 are 19YY.
pt::ptime instantOf(const ASN1_TIME* time) {
    std::tm tm{};
    // A null or unconvertible time becomes not_a_date_time instead of throwing.
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) {
        ERR_clear_error();
        return pt::ptime(boost::date_time::not_a_date_time);
    }
    try {
        return pt::ptime_from_tm(tm);
    } catch (const std::exception&) {
        return pt::ptime(boost::date_time::not_a_date_time);  // a year the date library cannot hold
    }
}

std::vector<std::wstring> policiesOf(X509* certificate) {
    std::vector<std::wstring> result;
    Decoded<CERTIFICATEPOLICIES, freePolicies> policies(
        firstExtension<CERTIFICATEPOLICIES>(certificate, NID_certificate_policies));
    if (!policies) return result;
    for (int i = 0; i < sk_POLICYINFO_num(policies.get()); ++i) {
        const POLICYINFO* info = sk_POLICYINFO_value(policies.get(), i);
        const std::string oid = oidText(info->policyid, true);
        // A policy with no description is shown as its OID text in parentheses, for example
        // "(1.2.3)".
        std::wstring description = policyDescription(toWide(oid));
        result.push_back(description.empty() ? toWide("(" + oid + ")") : description);
    }
    return result;
}

std::string emailOf(X509* certificate) {
    // The first rfc822Name among the subject alternative names comes first, then the subject's
    // first emailAddress attribute; the result is empty when neither exists.
    Decoded<GENERAL_NAMES, freeGeneralNames> names(firstExtension<GENERAL_NAMES>(certificate, NID_subject_alt_name));
    if (names) {
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
            const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
            if (name->type == GEN_EMAIL) return asn1Text(name->d.rfc822Name);
        }
    }
    const X509_NAME* subject = X509_get_subject_name(certificate);
    const int index = X509_NAME_get_index_by_NID(subject, NID_pkcs9_emailAddress, -1);
    if (index < 0) return {};
    return asn1Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
}

std::vector<std::string> keyUsagesOf(X509* certificate) {
    std::vector<std::string> result;
    // Read from the extension itself: the library's cached flags claim every
    // usage when the extension is absent.
    Decoded<ASN1_BIT_STRING, freeBitString> usage(firstExtension<ASN1_BIT_STRING>(certificate, NID_key_usage));
    if (usage) {
        static const char* const names[] = {
            "Digital Signature", "Non-Repudiation", "Key Encipherment", "Data Encipherment", "Key Agreement",
            "Key Cert Sign",     "Key CRL Sign",    "Key Encipher Only", "Key Decipher Only",
        };
        // Bit i maps to names[i], so bits 0 and 2 give "Digital Signature" and "Key Encipherment".
        // The OID texts of the extended usages are appended after them.
        for (int bit = 0; bit < 9; ++bit) {
            if (ASN1_BIT_STRING_get_bit(usage.get(), bit)) result.emplace_back(names[bit]);
        }
    }
    Decoded<EXTENDED_KEY_USAGE, freeEku> extended(firstExtension<EXTENDED_KEY_USAGE>(certificate, NID_ext_key_usage));
    if (extended) {
        for (int i = 0; i < sk_ASN1_OBJECT_num(extended.get()); ++i)
            result.push_back(oidText(sk_ASN1_OBJECT_value(extended.get(), i), true));
    }
    return result;
}

// Cuts fixed-width fields off the front of a value in order. Once a field does
// not fit, the value is too short for the layout and the fields after it stay
// empty rather than taking digits that belong elsewhere.
class FieldCutter {
public:
    // Holds a reference, so the value must outlive the cutter; every use in this file keeps both
    // local.
    explicit FieldCutter(const std::string& value) : value_(value) {}
    std::string cut(std::size_t width) {
        // Once exhausted, every later cut returns empty even if it would fit. A 30-character value
        // cut as 8, 11, 11, 15 and 6 fills the first three fields and leaves the last two empty.
        if (exhausted_ || position_ + width > value_.size()) {
            exhausted_ = true;
            return {};
        }
        std::string field = value_.substr(position_, width);
        position_ += width;
        return field;
    }

private:
    const std::string& value_;
    std::size_t position_ = 0;
    bool exhausted_ = false;
};

template <typename Description>
void cutPersonalData(Description& d, const std::string& value) {
    FieldCutter cutter(value);
    d.birthDate = cutter.cut(8);
    d.cpf = cutter.cut(11);
    d.pisPasep = cutter.cut(11);
    d.rg = cutter.cut(15);
    d.expedidor = cutter.cut(6);
}

void readHolder(X509* certificate, CertificateDetail& detail) {
    Decoded<GENERAL_NAMES, freeGeneralNames> names(firstExtension<GENERAL_NAMES>(certificate, NID_subject_alt_name));
    if (!names) return;
    // These lambdas create the holder when first needed. Asking for the other kind replaces the
    // holder, so fields read under the earlier kind are dropped.
    auto person = [&detail]() -> CertificateDetail::PersonDescription& {
        if (detail.holderKind != CertificateDetail::PersonHolder) {
            detail.holder = std::make_shared<CertificateDetail::PersonDescription>();
            detail.holderKind = CertificateDetail::PersonHolder;
        }
        return *detail.person();
    };
    auto company = [&detail]() -> CertificateDetail::CompanyDescription& {
        if (detail.holderKind != CertificateDetail::CompanyHolder) {
            detail.holder = std::make_shared<CertificateDetail::CompanyDescription>();
            detail.holderKind = CertificateDetail::CompanyHolder;
        }
        return *detail.company();
    };
    for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        // Only otherName entries with an OCTET STRING value are read for holder data.
        if (name->type != GEN_OTHERNAME || !name->d.otherName || !name->d.otherName->value ||
            name->d.otherName->value->type != V_ASN1_OCTET_STRING)
            continue;
        const ASN1_OCTET_STRING* octets = name->d.otherName->value->value.octet_string;
        const int length = ASN1_STRING_length(octets);
        const std::string value(reinterpret_cast<const char*>(ASN1_STRING_get0_data(octets)),
                                static_cast<std::size_t>(length > 0 ? length : 0));
        const std::string oid = oidText(name->d.otherName->type_id, false);
        // The OID text is matched exactly against these dotted strings; any other OID is ignored.
        if (oid == "2.16.76.1.3.1") {
            cutPersonalData(person(), value);
        } else if (oid == "2.16.76.1.3.6") {
            person().cei = value;
        } else if (oid == "2.16.76.1.3.5") {
            auto& p = person();
            FieldCutter cutter(value);
            // The widths 12, 3, 4 and 22 are cut in order, under the same stop-at-first-misfit
            // rule.
            p.voterRegInscricao = cutter.cut(12);
            p.voterRegZona = cutter.cut(3);
            p.voterRegSecao = cutter.cut(4);
            p.voterRegMunicipio = cutter.cut(22);
        } else if (oid == "2.16.76.1.3.4") {
            cutPersonalData(company(), value);
        } else if (oid == "2.16.76.1.3.2") {
            company().representativeName = value;
        } else if (oid == "2.16.76.1.3.3") {
            company().cnpj = value;
        } else if (oid == "2.16.76.1.3.7") {
            company().cei = value;
        }
    }
}

}  // namespace

std::unique_ptr<CertificateDetail> Certificate::getDetail() const {
    auto detail = std::make_unique<CertificateDetail>();
    X509* certificate = x509();
    detail->serial = getSerialNumber();
    detail->fingerprint = getFingerprint();
    detail->policies = policiesOf(certificate);
    detail->subject = displayName(X509_get_subject_name(certificate));
    detail->issuer = displayName(X509_get_issuer_name(certificate));
    detail->validity =
        DateTimeInterval(instantOf(X509_get0_notBefore(certificate)), instantOf(X509_get0_notAfter(certificate)));
    detail->email = emailOf(certificate);
    detail->keyUsages = keyUsagesOf(certificate);
    // Runs last, and leaves holder and holderKind at their defaults when there are no subject
    // alternative names or none carries a listed OID.
    readHolder(certificate, *detail);
    return detail;
}

}  // namespace velko::signer
