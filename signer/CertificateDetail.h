#pragma once

#include <memory>
#include <string>
#include <vector>

#include "signer/DateTimeInterval.h"

namespace velko::signer {

// What the certificate screens show of one certificate (Certificate::getDetail).
// Texts are UTF-8; the holder data are the certificate's raw characters.
class CertificateDetail {
public:
    enum HolderKind { NoHolder = 0, PersonHolder = 1, CompanyHolder = 2 };

    struct DetailFromRepository {
        bool hasPrivateKey = false;
    };

    // ICP-Brasil data of a person holder.
    struct PersonDescription {
        std::string birthDate;
        std::string cpf;
        std::string pisPasep;
        std::string rg;
        std::string expedidor;
        std::string cei;
        std::string voterRegInscricao;
        std::string voterRegZona;
        std::string voterRegSecao;
        std::string voterRegMunicipio;
    };

    // ICP-Brasil data of a company holder; the first five fields describe the
    // company's responsible person.
    struct CompanyDescription {
        std::string birthDate;
        std::string cpf;
        std::string pisPasep;
        std::string rg;
        std::string expedidor;
        std::string representativeName;
        std::string cnpj;
        std::string cei;
    };

    // Policy descriptions, or "(" + OID + ")" for policies without one. The
    // descriptions hold UTF-8 bytes one per code unit (see policyDescription).
    std::vector<std::wstring> policies;
    std::string subject;
    std::string issuer;
    DateTimeInterval validity;
    std::string email;
    std::vector<std::string> keyUsages;  // key-usage names, then extended-key-usage names
    std::string serial;
    std::string fingerprint;
    std::shared_ptr<DetailFromRepository> fromRepository;
    int holderKind = NoHolder;
    // A PersonDescription (kind 1) or a CompanyDescription (kind 2); empty for kind 0.
    std::shared_ptr<void> holder;

    // The holder as its type, or null when the kind is another.
    std::shared_ptr<PersonDescription> person() const;
    std::shared_ptr<CompanyDescription> company() const;
};

}  // namespace velko::signer
