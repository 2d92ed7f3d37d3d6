/*
 * Maps certificate-verification error texts to the program's fixed Portuguese messages. Each row
 * of kRows pairs a library error code with the reason text older releases gave and the message to
 * show. translateVerifyError walks the rows in order and accepts a row when the text, after the
 * "Verify error:" prefix and at most one blank, equals either that old reason or the running
 * library's current reason for the code. The first matching row wins and its UTF-8 message is
 * widened with toWide. A text that matches no row, the empty text included, comes back widened
 * unchanged.
 */
#include <string_view>

#include <openssl/x509_vfy.h>

#include "foundation/TextConversion.h"
#include "signer/Cms.h"

namespace velko::signer {

namespace {

// One certificate-verification error: its code, the reason text older releases
// of the library gave for it, and the program's message (UTF-8). The library
// has since reworded several reasons ("self-signed", "unsuitable ... purpose")
// and now puts a blank after the prefix, so the code, not the text, is what
// identifies a row; the old text is kept so that stored or logged texts still
// translate.
struct VerifyErrorRow {
    // Passed to X509_verify_cert_error_string on every lookup, so a reason the running library has
    // reworded still finds this row.
    int code;
    // Compared whole and case-sensitively after the prefix, so "Different CRL scope" only matches
    // with its capital D, and "self signed certificate" does not match a text that goes on with
    // "in certificate chain".
    const char* legacyReason;
    // Widened by toWide only when a text matches this row; nothing else alters it.
    const char* message;
};

// The spelling of each message is deliberate (row "certificate has expired"
// has a capital V, "unhandled critical CRL extension" no blank after the colon,
// and it and "key usage does not include CRL signing" end in a blank): screens
// and saved reports show them as they are.
constexpr VerifyErrorRow kRows[] = {
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT, "unable to get issuer certificate",
     "Erro de verificação: não foi possível obter o certificado do emissor"},
    {X509_V_ERR_UNABLE_TO_GET_CRL, "unable to get certificate CRL",
     "Erro de verificação: não foi possível obter a LCR do certificado"},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE, "unable to decrypt certificate's signature",
     "Erro de verificação: não foi possível decifrar a assinatura de certificado"},
    {X509_V_ERR_UNABLE_TO_DECRYPT_CRL_SIGNATURE, "unable to decrypt CRL's signature",
     "Erro de verificação: não foi possível decifrar a assinatura da LCR"},
    {X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY, "unable to decode issuer public key",
     "Erro de verificação: não foi possível decodificar a chave pública do emissor"},
    {X509_V_ERR_CERT_SIGNATURE_FAILURE, "certificate signature failure",
     "Erro de verificação: falha de assinatura do certificado"},
    {X509_V_ERR_CRL_SIGNATURE_FAILURE, "CRL signature failure", "Erro de verificação: falha da assinatura da LCR"},
    {X509_V_ERR_CERT_NOT_YET_VALID, "certificate is not yet valid",
     "Erro de verificação: certificado ainda não é válido"},
    {X509_V_ERR_CRL_NOT_YET_VALID, "CRL is not yet valid", "Erro de verificação: LCR ainda não é válida"},
    {X509_V_ERR_CERT_HAS_EXPIRED, "certificate has expired", "Erro de Verificação: certificado expirou"},
    {X509_V_ERR_CRL_HAS_EXPIRED, "CRL has expired", "Erro de verificação: LCR expirou"},
    {X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD, "format error in certificate's notBefore field",
     "Erro de verificação: erro na formatação do campo 'notBefore' do certificado"},
    {X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD, "format error in certificate's notAfter field",
     "Erro de verificação: erro na formatação do campo 'notAfter' do certificado"},
    {X509_V_ERR_ERROR_IN_CRL_LAST_UPDATE_FIELD, "format error in CRL's lastUpdate field",
     "Erro de verificação: erro na formatação do campo 'lastUpdate' na LCR"},
    {X509_V_ERR_ERROR_IN_CRL_NEXT_UPDATE_FIELD, "format error in CRL's nextUpdate field",
     "Erro de verificação: erro na formatação do campo 'nextUpdate' na LCR"},
    {X509_V_ERR_OUT_OF_MEM, "out of memory", "Erro de verificação: sem memória"},
    {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, "self signed certificate",
     "Erro de verificação: certificado auto-assinado"},
    {X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN, "self signed certificate in certificate chain",
     "Erro de verificação: certificado auto-assinado na cadeia de certificados"},
    {X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY, "unable to get local issuer certificate",
     "Erro de verificação: não foi possível obter o certificado local do emissor"},
    {X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE, "unable to verify the first certificate",
     "Erro de verificação: não foi possível verificar o primeiro certificado"},
    {X509_V_ERR_CERT_CHAIN_TOO_LONG, "certificate chain too long",
     "Erro de verificação: cadeia de certificado muito longa"},
    {X509_V_ERR_CERT_REVOKED, "certificate revoked", "Erro de verificação: certificado revogado"},
    {X509_V_ERR_INVALID_CA, "invalid CA certificate", "Erro de verificação: certificado de AC inválido"},
    {X509_V_ERR_INVALID_NON_CA, "invalid non-CA certificate (has CA markings)",
     "Erro de verificação: certificado não-AC inválido (possui indicações de AC)"},
    {X509_V_ERR_PATH_LENGTH_EXCEEDED, "path length constraint exceeded",
     "Erro de verificação: restrição de tamanho de caminho excedido"},
    {X509_V_ERR_PROXY_PATH_LENGTH_EXCEEDED, "proxy path length constraint exceeded",
     "Erro de verificação: restrição de tamanho de caminho do proxy excedido"},
    {X509_V_ERR_PROXY_CERTIFICATES_NOT_ALLOWED, "proxy certificates not allowed, please set the appropriate flag",
     "Erro de verificação: certificados de proxy não permitidos, por favor utilize o flag correto"},
    {X509_V_ERR_INVALID_PURPOSE, "unsupported certificate purpose",
     "Erro de verificação: propósito de certificado não suportado"},
    {X509_V_ERR_CERT_UNTRUSTED, "certificate not trusted", "Erro de verificação: certificado não confiável"},
    {X509_V_ERR_CERT_REJECTED, "certificate rejected", "Erro de verificação: certificado rejeitado"},
    {X509_V_ERR_APPLICATION_VERIFICATION, "application verification failure",
     "Erro de verificação: falha de verificação da aplicação"},
    {X509_V_ERR_SUBJECT_ISSUER_MISMATCH, "subject issuer mismatch",
     "Erro de verificação: incompatibilidade entre assunto e emissor"},
    {X509_V_ERR_AKID_SKID_MISMATCH, "authority and subject key identifier mismatch",
     "Erro de verificação: incompatibilidade entre identificadores chave de autoridade e assunto"},
    {X509_V_ERR_AKID_ISSUER_SERIAL_MISMATCH, "authority and issuer serial number mismatch",
     "Erro de verificação: incompatibilidade entre números seriais de autoridade e assunto"},
    {X509_V_ERR_KEYUSAGE_NO_CERTSIGN, "key usage does not include certificate signing",
     "Erro de verificação: uso da chave não inclui assinatura de certificado"},
    {X509_V_ERR_UNABLE_TO_GET_CRL_ISSUER, "unable to get CRL issuer certificate",
     "Erro de verificação: não foi possível obter o certificado emissor da LCR"},
    {X509_V_ERR_UNHANDLED_CRITICAL_EXTENSION, "unhandled critical extension",
     "Erro de verificação: extensão crítica não tratada"},
    {X509_V_ERR_KEYUSAGE_NO_CRL_SIGN, "key usage does not include CRL signing",
     "Erro de verificação: uso da chave não inclui assinatura de LCR "},
    {X509_V_ERR_KEYUSAGE_NO_DIGITAL_SIGNATURE, "key usage does not include digital signature",
     "Erro de verificação: uso da chave não inclui assinatura digital"},
    {X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION, "unhandled critical CRL extension",
     "Erro de verificação:extensão crítica de LCR não tratada "},
    {X509_V_ERR_INVALID_EXTENSION, "invalid or inconsistent certificate extension",
     "Erro de verificação: extensão de certificado inválida ou inconsistente"},
    {X509_V_ERR_INVALID_POLICY_EXTENSION, "invalid or inconsistent certificate policy extension",
     "Erro de verificação: extensão de política de certificado inválida ou inconsistente"},
    {X509_V_ERR_NO_EXPLICIT_POLICY, "no explicit policy", "Erro de verificação: nenhuma política explícita"},
    {X509_V_ERR_DIFFERENT_CRL_SCOPE, "Different CRL scope", "Erro de verificação: escopo de LCR diferente"},
    {X509_V_ERR_UNSUPPORTED_EXTENSION_FEATURE, "Unsupported extension feature",
     "Erro de verificação: recurso de extensão não suportado"},
    {X509_V_ERR_UNNESTED_RESOURCE, "RFC 3779 resource not subset of parent's resources",
     "Erro de verificação: recurso RFC 3779 não é subconjunto dos recursos do pai"},
    {X509_V_ERR_PERMITTED_VIOLATION, "permitted subtree violation",
     "Erro de verificação: violação de subárvore permitida"},
    {X509_V_ERR_EXCLUDED_VIOLATION, "excluded subtree violation",
     "Erro de verificação: violação de subárvore excluída"},
    {X509_V_ERR_SUBTREE_MINMAX, "name constraints minimum and maximum not supported",
     "Erro de verificação: restrições de nomes mínimo e máximo não suportadas"},
    {X509_V_ERR_UNSUPPORTED_CONSTRAINT_TYPE, "unsupported name constraint type",
     "Erro de verificação: tipo de restrição de nome não suportado"},
    {X509_V_ERR_UNSUPPORTED_CONSTRAINT_SYNTAX, "unsupported or invalid name constraint syntax",
     "Erro de verificação: sintaxe de nome de restrição não suportada ou inválida"},
    {X509_V_ERR_UNSUPPORTED_NAME_SYNTAX, "unsupported or invalid name syntax",
     "Erro de verificação: sintaxe de nome não suportada ou inválida"},
    {X509_V_ERR_CRL_PATH_VALIDATION_ERROR, "CRL path validation error",
     "Erro de verificação: erro de validação de caminho de LCR"},
};

// Matched case-sensitively at the very start of the text, so a text beginning "verify error:"
// passes through translateVerifyError untranslated.
constexpr std::string_view kPrefix = "Verify error:";

// The whole text is the prefix, at most one blank, and exactly `reason`.
bool isReason(std::string_view text, std::string_view reason) {
    // A text shorter than the prefix, such as "Verify", fails here before anything is removed.
    if (text.size() < kPrefix.size() || text.substr(0, kPrefix.size()) != kPrefix) return false;
    text.remove_prefix(kPrefix.size());
    // Only one blank is dropped: "Verify error: x" and "Verify error:x" both reduce to "x", but
    // "Verify error:  x" leaves " x", which matches no row.
    if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // Without the emptiness test, the bare text "Verify error:" would reduce to "" and match any
    // row whose reason is empty.
    return !reason.empty() && text == reason;
}

}  // namespace

std::wstring translateVerifyError(const std::string& text) {
    // Rows are tried in table order and the first match returns. For example, "Verify error:unable
    // to get local issuer certificate", which cmsVerify passes when a chain is incomplete, matches
    // neither reason of the first row, because the whole text is compared, and is matched by the
    // X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY row, giving its "certificado local do emissor"
    // message.
    for (const VerifyErrorRow& row : kRows) {
        // Each row is tried twice: first with the old text, for stored or logged messages, then
        // with the running library's wording. A text from either source therefore lands on the
        // same message.
        if (isReason(text, row.legacyReason) || isReason(text, X509_verify_cert_error_string(row.code)))
            return toWide(row.message);
    }
    // Unmatched texts come back as they are. This includes the joined error data from
    // drainErrorData when it carries no prefix, and the empty text; cmsVerify replaces an empty
    // result with verificationFallbackMessage.
    return toWide(text);
}

std::wstring verificationFallbackMessage() {
    // A fixed UTF-8 literal, widened the same way as the row messages so that it reaches the
    // screens in the same form.
    return toWide("Erro de verificação: não foi possível verificar a assinatura");
}

}  // namespace velko::signer
