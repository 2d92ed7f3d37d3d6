/*
 * Simulates a certificate issuance server for tests. Every request under the base path goes
 * through Impl::serve, which records it, may hold it until released, and answers with a queued
 * canned reply or with a per-order state machine: lookup, describe, authenticate, release, then a
 * form whose PKCS#10 request the test PKI signs. Each step must send back the session and order
 * number that the lookup handed out, and the order's Stage must already have reached that step.
 * One mutex guards all shared state, and one condition variable serves both the stalling of
 * requests and the waiting for them. ScopedIssuanceSettings points the process's working directory
 * at a folder holding a settings file, and the issuance helpers cover Base64, form decoding, order
 * files and holder certificate data.
 */
#include "tests/support/FakeIssuanceServer.h"

#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPki.h"

#include "platform/OpenSsl.h"

#include <json/reader.h>
#include <json/writer.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace velko::test {

namespace {

// The exact content type that answer() demands for the JSON steps. It is compared as a whole
// string, so a request with another charset or spacing gets 415.
const char* const jsonContentType = "application/json;charset=iso-8859-1";
// handle() parses a body into request.form only when the header equals this exactly, and
// submitRequest refuses any other type with 415.
const char* const formContentType = "application/x-www-form-urlencoded";
const char* const lookupPath = "/cliente/emissao/iniciar";
// Step paths are this prefix plus a digit. answer() serves 1 to 3 as JSON steps and 4 as the form
// submission.
const char* const stepPathPrefix = "/cliente/emissao/passo/";

// The names of the certificate-request form, in the order the client sends them.
const char* const formNames[] = {"orderId", "certificateId", "provider", "csr",    "nome",
                                 "email",   "nomeProduto",   "ar",       "produto", "origem"};

std::string toJson(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return Json::writeString(builder, value);
}

// Returns false on a syntax error and, because of failIfExtra, on text after the first value. out
// may be partly filled then, so callers use it only on true.
bool parseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    std::istringstream in(text);
    std::string errors;
    return Json::parseFromStream(builder, in, &out, &errors);
}

// Every JSON step reply has the shape {"objects": {"erro": ..., "params": ...}}. A success passes
// a null erro and a refusal passes null params.
Json::Value envelope(const Json::Value& erro, const Json::Value& params) {
    Json::Value objects(Json::objectValue);
    objects["erro"] = erro;
    objects["params"] = params;
    Json::Value reply(Json::objectValue);
    reply["objects"] = objects;
    return reply;
}

// The step an order has reached on the server.
enum class Stage { Known, LookedUp, Described, Authenticated, Released };

// Per-order state, guarded by Impl's mutex. issued and issuedKeys are appended together, so index
// i of one belongs to index i of the other.
struct OrderState {
    FakeOrder order;
    Stage stage = Stage::Known;
    std::string session;
    std::vector<std::string> issued;
    std::vector<std::string> issuedKeys;  // the public key (DER) of each issued certificate
};

// A refusal of the server, sent as the envelope's erro.
struct Refusal {
    // A plain string from refuse or an object with "msg" from refuseWithMsg. The client sees
    // whichever shape the step chose.
    Json::Value erro;
};

// Thrown from inside the step handlers and caught in answer(), which turns it into an erro
// envelope. It must not escape answer().
[[noreturn]] void refuse(const std::string& text) { throw Refusal{Json::Value(text)}; }

[[noreturn]] void refuseWithMsg(const std::string& text) {
    Json::Value erro(Json::objectValue);
    erro["msg"] = text;
    throw Refusal{erro};
}

// A session token made of two 64-bit draws written in hex. The static generator is shared by the
// handler threads, hence the lock. Hex output drops leading zeros, so the token length varies.
std::string newSession() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    std::ostringstream out;
    out << std::hex << generator() << generator();
    return out.str();
}

// The SubjectPublicKeyInfo (DER) of a PKCS#10 request, once its signature is
// known to be right.
std::string requestPublicKey(const std::string& der) {
    // d2i_X509_REQ advances p past what it read, so a separate pointer is used and der keeps its
    // own.
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    ossl::X509ReqPtr request(d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size())));
    // The get0 key belongs to the request and is not freed here. A request that does not decode
    // leaves key null, and the check below covers both failures.
    EVP_PKEY* key = request ? X509_REQ_get0_pubkey(request.get()) : nullptr;
    if (!key || X509_REQ_verify(request.get(), key) != 1) {
        ossl::drainErrors();
        throw std::invalid_argument("request does not decode or its signature does not verify");
    }
    unsigned char* out = nullptr;
    const int length = i2d_PUBKEY(key, &out);
    if (length <= 0) throw std::invalid_argument("public key does not encode");
    // owned frees the buffer i2d_PUBKEY allocated once the function returns, after the string
    // below has copied it.
    ossl::OpenSslBuffer<unsigned char> owned(out);
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
}

// The CPF of the ICP-Brasil person data (2.16.76.1.3.1: birth date, then the
// CPF's 11 digits) among the certificate's alternative names; empty without.
std::string personCpf(X509* certificate) {
    // X509_get_ext_d2i returns a newly decoded stack that the caller owns, wrapped on the next
    // line. It returns null when the extension is absent, which ends the loop at once.
    GENERAL_NAMES* raw =
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
    const ossl::GeneralNamesPtr names(raw);
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names.get(), i);
        if (name->type != GEN_OTHERNAME) continue;
        // With no_name set to 1, OBJ_obj2txt writes the dotted numeric form. Text longer than the
        // buffer is truncated, so a longer OID cannot equal the one compared below.
        char oid[64] = {};
        OBJ_obj2txt(oid, sizeof oid, name->d.otherName->type_id, 1);
        const ASN1_TYPE* value = name->d.otherName->value;
        // Other other-names and values that are not octet strings are skipped. The first matching
        // entry decides the result.
        if (std::string(oid) != "2.16.76.1.3.1" || value->type != V_ASN1_OCTET_STRING) continue;
        const ASN1_STRING* text = value->value.octet_string;
        const std::string data(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)),
                               static_cast<std::size_t>(ASN1_STRING_length(text)));
        // 8 characters of birth date come before the 11 digits, so at least 19 characters are
        // needed. For example, "01011990" + "12345678901" + more gives "12345678901". A shorter
        // value returns empty instead of searching on.
        return data.size() >= 19 ? data.substr(8, 11) : std::string();
    }
    return {};
}

// A CPF as the person data hold it: 11 digits, zero-filled on the left.
std::string paddedCpf(const std::string& cpf) {
    // For example, "123" becomes "00000000123". Text of 11 characters or more comes back
    // unchanged.
    return cpf.size() >= 11 ? cpf : std::string(11 - cpf.size(), '0') + cpf;
}

}  // namespace

// Both hardware kinds give "HARDWARE" and every other kind gives "SOFTWARE". The result also
// selects the A3 or A1 policy and the OU text of issued certificates.
std::string FakeOrder::tipoCertificado() const {
    return kind == Kind::Hardware || kind == Kind::HardwareRenewal ? "HARDWARE" : "SOFTWARE";
}

// Renewal and HardwareRenewal select the signature path in authenticate instead of the two
// issuance codes.
bool FakeOrder::renewal() const { return kind == Kind::Renewal || kind == Kind::HardwareRenewal; }

// Each fault factory sets one flag. serve() checks reset first, then endless, then cut.
CannedReply CannedReply::connectionReset() {
    CannedReply reply;
    reply.reset = true;
    return reply;
}

CannedReply CannedReply::cutShort() {
    CannedReply reply;
    reply.cut = true;
    return reply;
}

CannedReply CannedReply::endlessAnswer() {
    CannedReply reply;
    reply.endless = true;
    return reply;
}

// The reply carries the DER, Base64-encoded, under pkcs7Cert. It is not wrapped in the envelope,
// matching what step 4 sends.
CannedReply CannedReply::certificate(const std::string& der) {
    Json::Value reply(Json::objectValue);
    reply["pkcs7Cert"] = issuance::base64Encode(der);
    return json(reply);
}

// The erro is a plain string here and an object with msg in erroObject, the same two shapes refuse
// and refuseWithMsg produce.
CannedReply CannedReply::erroText(const std::string& text) { return json(envelope(Json::Value(text), Json::Value())); }

CannedReply CannedReply::erroObject(const std::string& text) {
    Json::Value erro(Json::objectValue);
    erro["msg"] = text;
    return erroValue(erro);
}

CannedReply CannedReply::erroValue(const Json::Value& erro) { return json(envelope(erro, Json::Value())); }

CannedReply CannedReply::params(const Json::Value& params) { return json(envelope(Json::Value(), params)); }

// A plain-text body with the given status and no envelope.
CannedReply CannedReply::httpStatus(int status, const std::string& body) { return {status, "text/plain", body}; }

// Status 200 with an HTML type and body, so a client that parses the reply as JSON fails.
CannedReply CannedReply::notJson(const std::string& body) { return {200, "text/html", body}; }

// Step 4 errors use {"error": ...} rather than the step envelope.
CannedReply CannedReply::csrError(const Json::Value& error) {
    Json::Value reply(Json::objectValue);
    reply["error"] = error;
    return json(reply);
}

// Replies carry "application/json" without the charset that the server itself demands of JSON
// requests.
CannedReply CannedReply::json(const Json::Value& body) { return {200, "application/json", toJson(body)}; }

class FakeIssuanceServer::Impl {
public:
    // basePath is stripped from each received path, so recorded, canned and stalled paths are all
    // relative, such as "/cliente/emissao/iniciar".
    explicit Impl(std::string base) : basePath(std::move(base)) {}

    // stopping is set under the lock and then waiters are notified. This wakes any handler held in
    // holdIfStalled, so joining the handlers cannot wait forever.
    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        stallChanged.notify_all();
        http.reset();  // joins the handlers, held ones included
    }

    HttpServerResponse serve(const HttpServerRequest& received) {
        RecordedRequest request;
        request.method = received.method;
        // Drops as many characters as basePath has, without checking that they match it.
        request.path = received.path.substr(basePath.size());
        request.contentType = received.header("Content-Type");
        request.body = received.body;
        // A held request is neither recorded nor answered until it is released, so a test can
        // watch the client while a request hangs.
        holdIfStalled(request.path);
        const CannedReply reply = handle(std::move(request));
        // The reply's body is not sent; the connection is reset instead.
        if (reply.reset) {
            return HttpServerResponse::faulty(HttpServerResponse::Fault::Reset, 1024, "");
        }
        if (reply.endless) {
            // A length no reader reaches, sent at 240 bytes a second: above
            // a client's low-speed limit (100), so only a bound of its own
            // ends the wait.
            HttpServerResponse endless =
                HttpServerResponse::faulty(HttpServerResponse::Fault::Trickle, std::uint64_t{1} << 40,
                                           reply.body.substr(0, reply.body.size() / 2));
            endless.trickleStep = 12;
            // The flag captured here is the one in force now. stopEndlessAnswers sets it and then
            // installs a fresh one, so this answer ends while later answers keep their own flag.
            endless.trickleEnd = endlessEnd();
            endless.status = reply.status;
            endless.headers.emplace_back("Content-Type", reply.contentType);
            return endless;
        }
        // Declares the whole body's length but passes only its first half.
        if (reply.cut) {
            HttpServerResponse cut = HttpServerResponse::faulty(HttpServerResponse::Fault::CutBody, reply.body.size(),
                                                                reply.body.substr(0, reply.body.size() / 2));
            cut.status = reply.status;
            cut.headers.emplace_back("Content-Type", reply.contentType);
            return cut;
        }
        return HttpServerResponse::text(reply.body, reply.status, reply.contentType);
    }

    // Copied under the lock, because stopEndless replaces the pointer.
    std::shared_ptr<const std::atomic<bool>> endlessEnd() {
        std::lock_guard<std::mutex> lock(mutex);
        return endlessStop;
    }

    // Sets the current flag and then replaces it. Answers started before the call end, and answers
    // started after it run until the next call.
    void stopEndless() {
        std::lock_guard<std::mutex> lock(mutex);
        endlessStop->store(true);
        endlessStop = std::make_shared<std::atomic<bool>>(false);
    }

    // The matching stallPaths entry is erased, so each stallOnce holds exactly one request. A
    // second request to the same path passes unless stallOnce was called twice.
    void holdIfStalled(const std::string& path) {
        std::unique_lock<std::mutex> lock(mutex);
        const auto found = stallPaths.find(path);
        if (found == stallPaths.end()) return;
        stallPaths.erase(found);
        // The generation is captured before waiting, and releaseStalled increments it. Every
        // request held at that moment goes, while one held later waits for the next release. The
        // predicate also absorbs spurious wakeups.
        const unsigned long generation = releaseGeneration;
        ++stalled;
        // Wakes waitUntilStalled, which waits on the same condition variable.
        stallChanged.notify_all();
        stallChanged.wait(lock, [&] { return stopping || releaseGeneration != generation; });
        --stalled;
    }

    // Pops the front of the path's queue. An absent path and an empty queue both give nullopt, and
    // the emptied deque stays in the map.
    static std::optional<CannedReply> takeOnce(std::map<std::string, std::deque<CannedReply>>& replies,
                                               const std::string& path) {
        auto found = replies.find(path);
        if (found == replies.end() || found->second.empty()) return std::nullopt;
        CannedReply reply = found->second.front();
        found->second.pop_front();
        return reply;
    }

    // Records the request and answers it; safe to call from the server's threads.
    CannedReply handle(RecordedRequest request) {
        // All handling, including the step logic and PKI signing, runs under the mutex, so
        // requests are handled one at a time.
        std::lock_guard<std::mutex> lock(mutex);
        // A malformed form is recorded as an empty form rather than failing, and submitRequest
        // then refuses it for wrong names. A JSON body that does not parse leaves json null, which
        // answer() rejects with 400.
        if (request.contentType == formContentType) {
            try {
                request.form = parseForm(request.body);
            } catch (const std::exception&) {
                request.form.clear();
            }
        } else {
            Json::Value parsed;
            if (parseJson(request.body, parsed)) {
                request.json = parsed;
            }
        }
        // Recorded before any canned reply is taken, so requests() lists every request that
        // reached handling, however it was answered.
        recorded.push_back(request);

        // A canned reply replaces the answer entirely, so the order's state does not change.
        if (auto canned = takeOnce(cannedReplies, request.path)) {
            return *canned;
        }
        // answer runs and its state change stays even if an after-handling reply replaces what is
        // sent. This models a server that did the work but whose reply never arrived.
        CannedReply answered = answer(request);
        if (auto lost = takeOnce(cannedAfterHandling, request.path)) {
            // For cut or endless, the real answer's status and body are kept and only the fault
            // mode is borrowed. For example, an issued certificate is sent half.
            if (lost->cut || lost->endless) {
                answered.cut = lost->cut;
                answered.endless = lost->endless;
                return answered;
            }
            return *lost;
        }
        return answered;
    }

    CannedReply answer(const RecordedRequest& request) {
        // Checked first, so a GET to any path gets 405, even an unknown one.
        if (request.method != "POST") {
            return CannedReply::httpStatus(405, "Only POST is served here");
        }
        // Step 4 is a form, so it is routed before the JSON content-type check.
        if (request.path == std::string(stepPathPrefix) + "4") {
            return submitRequest(request);
        }
        if (request.contentType != jsonContentType) {
            return CannedReply::httpStatus(415, "Expected " + std::string(jsonContentType));
        }
        if (!request.json.isObject()) {
            return CannedReply::httpStatus(400, "The body is not a JSON object");
        }
        try {
            if (request.path == lookupPath) {
                return CannedReply::params(lookUp(request.json));
            }
            if (request.path == std::string(stepPathPrefix) + "1") {
                return CannedReply::params(describe(request.json));
            }
            if (request.path == std::string(stepPathPrefix) + "2") {
                return CannedReply::params(authenticate(request.json));
            }
            if (request.path == std::string(stepPathPrefix) + "3") {
                return CannedReply::params(release(request.json));
            }
        } catch (const Refusal& refusal) {
            return CannedReply::erroValue(refusal.erro);
        }
        // A POSTed JSON object to any path that is not a step.
        return CannedReply::httpStatus(404, "Not found");
    }

    // Starts or restarts an order's flow from any stage. A new session replaces the old one, so
    // earlier session values stop matching.
    Json::Value lookUp(const Json::Value& request) {
        const Json::Value& origin = request["origem"];
        if (!origin.isString() || origin.asString().empty()) {
            refuse("Origem ausente");
        }
        const Json::Value& number = request["ped_cli"];
        // isUInt64 also accepts an integral real such as 5.0, so reals are excluded explicitly.
        // Negative numbers and strings fail too.
        if (!number.isUInt64() || number.type() == Json::realValue) {
            refuse("ped_cli deve ser um n\xC3\xBAmero inteiro");
        }
        auto found = orders.find(number.asUInt64());
        if (found == orders.end()) {
            refuse("Pedido " + std::to_string(number.asUInt64()) + " n\xC3\xA3o encontrado");
        }
        OrderState& state = found->second;
        state.stage = Stage::LookedUp;
        state.session = newSession();
        // Echoes the request and adds pedId as text and the session. The next step must send both
        // back.
        Json::Value params = request;
        params["pedId"] = std::to_string(state.order.number);
        params["sessao"] = state.session;
        return params;
    }

    // The order a step belongs to: the session the lookup handed out must come
    // back, with the order number, and the order must have reached minimum.
    OrderState& orderOf(const Json::Value& request, Stage minimum) {
        // pedId is compared as text with the decimal order number, so "007" does not match order
        // 7.
        const Json::Value& session = request["sessao"];
        const Json::Value& pedId = request["pedId"];
        if (!session.isString() || !pedId.isString()) {
            refuse("Sess\xC3\xA3o ausente: reenvie os par\xC3\xA2metros da etapa anterior");
        }
        for (auto& [number, state] : orders) {
            if (state.session == session.asString() && std::to_string(number) == pedId.asString()) {
                // Any stage at or above minimum passes, so an earlier step can be repeated.
                // describe then sets the stage back to Described.
                if (state.stage < minimum) {
                    refuse("Etapa fora de ordem");
                }
                return state;
            }
        }
        refuse("Sess\xC3\xA3o inv\xC3\xA1lida");
    }

    Json::Value describe(const Json::Value& request) {
        OrderState& state = orderOf(request, Stage::LookedUp);
        const FakeOrder& order = state.order;
        // Each step echoes the request fields and adds its own. A client that resends the previous
        // params therefore carries sessao and pedId forward.
        Json::Value params = request;
        params["nome"] = order.nome;
        params["cpf"] = order.cpf;
        params["email"] = order.email;
        params["nomeProdutoNovo"] = order.nomeProdutoNovo;
        params["keyLength"] = order.keyLength;
        params["tipoCertificado"] = order.tipoCertificado();
        params["certId"] = order.certId;
        params["arCliente"] = order.arCliente;
        Json::Value produto(Json::objectValue);
        produto["id"] = order.produtoId;
        produto["descricao"] = order.nomeProdutoNovo;
        params["produto"] = produto;
        params["renovacao"] = order.renewal();
        state.stage = Stage::Described;
        return params;
    }

    Json::Value authenticate(const Json::Value& request) {
        OrderState& state = orderOf(request, Stage::Described);
        const FakeOrder& order = state.order;
        // JSON value comparison needs the same type and content. A missing "nome" is null and
        // fails.
        if (request["nome"] != Json::Value(order.nome) || !request.isMember("produto")) {
            refuse("Dados do pedido incompletos");
        }
        // The fake accepts only this exact operating system value.
        if (request["so"] != Json::Value("win764")) {
            refuse("Sistema operacional n\xC3\xA3o informado");
        }
        // A renewal proves the holder with a signature in hidResposta and must send no codes. Any
        // other order must send code1 and code2 as pin1 and pin2, and no signature.
        if (order.renewal()) {
            if (request.isMember("pin1") || request.isMember("pin2")) {
                refuse("Renova\xC3\xA7\xC3\xA3o n\xC3\xA3o usa c\xC3\xB3\x64igos de emiss\xC3\xA3o");
            }
            const Json::Value& answer = request["hidResposta"];
            if (!answer.isString() || answer.asString().empty()) {
                refuseWithMsg("Assinatura de renova\xC3\xA7\xC3\xA3o ausente");
            }
            // An empty std::function accepts any non-empty answer. renewalSignatureCheck builds
            // one that verifies the signature.
            if (order.checkRenewalSignature) {
                const std::string problem = order.checkRenewalSignature(answer.asString());
                if (!problem.empty()) {
                    refuseWithMsg(problem);
                }
            }
        } else {
            if (request.isMember("hidResposta")) {
                refuse("Pedido n\xC3\xA3o \xC3\xA9 de renova\xC3\xA7\xC3\xA3o");
            }
            // Compared as JSON values, so a number sent in place of a text code fails.
            if (request["pin1"] != Json::Value(order.code1) || request["pin2"] != Json::Value(order.code2)) {
                refuseWithMsg("C\xC3\xB3\x64igos de emiss\xC3\xA3o inv\xC3\xA1lidos");
            }
        }
        Json::Value params = request;
        params["autenticado"] = true;
        state.stage = Stage::Authenticated;
        return params;
    }

    Json::Value release(const Json::Value& request) {
        OrderState& state = orderOf(request, Stage::Authenticated);
        // The flag that authenticate added must come back with the request.
        if (request["autenticado"] != Json::Value(true)) {
            refuse("Pedido n\xC3\xA3o autenticado");
        }
        Json::Value params = request;
        params["liberado"] = true;
        state.stage = Stage::Released;
        return params;
    }

    // Splits on '&' and on the first '=' of each pair; names are not decoded. For example,
    // "a=1&b=%41" gives (a,1) and (b,A). An empty body or a trailing '&' yields an empty pair,
    // which throws.
    static std::vector<std::pair<std::string, std::string>> parseForm(const std::string& body) {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::size_t start = 0;
        while (start <= body.size()) {
            // find returns npos after the last '&', and clamping it to the size makes the last
            // pair run to the end.
            const std::size_t end = std::min(body.find('&', start), body.size());
            const std::string pair = body.substr(start, end - start);
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos) {
                throw std::invalid_argument("form pair without '=': " + pair);
            }
            pairs.emplace_back(pair.substr(0, equals), issuance::decodeFormValue(pair.substr(equals + 1)));
            // After the last pair, start passes the size and the loop ends.
            start = end + 1;
        }
        return pairs;
    }

    CannedReply submitRequest(const RecordedRequest& request) {
        if (request.contentType != formContentType) {
            return CannedReply::httpStatus(415, "Expected " + std::string(formContentType));
        }
        const auto& form = request.form;
        const std::size_t expected = std::size(formNames);
        // The exact names must come in the exact order. An extra, missing or reordered field gets
        // one common error.
        bool namesInOrder = form.size() == expected;
        for (std::size_t i = 0; namesInOrder && i < expected; ++i) {
            namesInOrder = form[i].first == formNames[i];
        }
        if (!namesInOrder) {
            return CannedReply::csrError("Formul\xC3\xA1rio inv\xC3\xA1lido");
        }
        // Indices follow formNames: 0 orderId, 1 certificateId, 2 provider, 3 csr, and so on to 9
        // origem.
        auto value = [&form](std::size_t index) -> const std::string& { return form[index].second; };

        OrderState* state = nullptr;
        // orderId is matched as text with the decimal order number. Distinct numbers give distinct
        // text, so at most one order matches.
        for (auto& [number, candidate] : orders) {
            if (std::to_string(number) == value(0)) {
                state = &candidate;
            }
        }
        if (state == nullptr) {
            return CannedReply::csrError("Pedido desconhecido");
        }
        if (state->stage < Stage::Released) {
            return CannedReply::csrError("Pedido n\xC3\xA3o liberado para emiss\xC3\xA3o");
        }
        const FakeOrder& order = state->order;
        // provider must be empty and origem non-empty. The csr at index 3 is checked below.
        if (value(1) != order.certId || !value(2).empty() || value(4) != order.nome || value(5) != order.email ||
            value(6) != order.nomeProdutoNovo || value(7) != order.arCliente || value(8) != order.produtoId ||
            value(9).empty()) {
            return CannedReply::csrError("Dados do pedido divergentes");
        }
        std::string der;
        std::string publicKey;
        try {
            // base64Decode refuses empty or unpadded text, and requestPublicKey refuses a request
            // that does not decode or verify. Both failures give the same error text with the
            // reason appended.
            der = issuance::base64Decode(value(3));
            publicKey = requestPublicKey(der);
        } catch (const std::exception& e) {
            return CannedReply::csrError(std::string("CSR inv\xC3\xA1lido: ") + e.what());
        }
        // After the first issuance, a request with an already-issued public key gets that same
        // certificate again, and any other key is refused. Without singleRequest, every valid
        // request issues a new certificate.
        if (order.singleRequest && !state->issued.empty()) {
            for (std::size_t i = 0; i < state->issuedKeys.size(); ++i) {
                if (state->issuedKeys[i] == publicKey) {
                    return CannedReply::certificate(state->issued[i]);
                }
            }
            return CannedReply::csrError("Pedido j\xC3\xA1 emitido");
        }
        SignOptions options;
        options.icpBrasil = true;
        options.subject = issuance::holderSubject(order);
        options.subjectAltNames = issuance::holderAltNames(order);
        // The policy of the certificate type: A3 for a key made on a token or
        // card, A1 for a key made in software.
        options.policies = {order.tipoCertificado() == "HARDWARE" ? icp::kPolicyA3 : icp::kPolicyA1};
        std::string certificate;
        try {
            // A failed signing is reported the same way as a bad request.
            certificate = TestPki::instance().signRequest(der, options);
        } catch (const std::exception& e) {
            return CannedReply::csrError(std::string("CSR inv\xC3\xA1lido: ") + e.what());
        }
        // Appended together so that issued[i] and issuedKeys[i] stay paired.
        state->issued.push_back(certificate);
        state->issuedKeys.push_back(publicKey);
        return CannedReply::certificate(certificate);
    }

    // mutable so that const members of FakeIssuanceServer can lock it. It guards every member
    // below except http.
    mutable std::mutex mutex;
    std::string basePath;
    std::map<std::uint64_t, OrderState> orders;
    std::map<std::string, std::deque<CannedReply>> cannedReplies;
    std::map<std::string, std::deque<CannedReply>> cannedAfterHandling;
    std::vector<RecordedRequest> recorded;
    // Held requests: the paths still to hold, how many are held now, and a
    // counter that releaseStalled moves on.
    std::multiset<std::string> stallPaths;
    // Counted so that waitUntilStalled can see that some request is held.
    int stalled = 0;
    unsigned long releaseGeneration = 0;
    bool stopping = false;
    mutable std::condition_variable stallChanged;
    // Set to end the endless answers sent so far.
    std::shared_ptr<std::atomic<bool>> endlessStop = std::make_shared<std::atomic<bool>>(false);
    // Last member: destroyed first, so no handler runs on a half-destroyed server.
    std::unique_ptr<TestHttpServer> http;
};

FakeIssuanceServer::FakeIssuanceServer(const std::string& basePath, unsigned short port)
    : impl_(std::make_unique<Impl>(basePath)) {
    // The authority's keys are made before the first request, as a real
    // server has them: on a loaded machine making them inside the answer
    // took longer than a shortened exchange time-out.
    TestPki::instance().intermediate();
    // The handlers capture a raw Impl pointer. It stays valid because Impl owns the server and
    // destroys it before its other members.
    impl_->http = std::make_unique<TestHttpServer>(port);
    Impl* impl = impl_.get();
    // Every method reaches serve and is recorded; answer() then refuses GET and PUT with 405.
    for (const char* method : {"GET", "POST", "PUT"}) {
        impl_->http->handle(method, basePath + "/*",
                            [impl](const HttpServerRequest& request) { return impl->serve(request); });
    }
}

// Destroying Impl releases held requests and joins the handlers before the orders and queues go.
FakeIssuanceServer::~FakeIssuanceServer() = default;

std::string FakeIssuanceServer::url() const { return impl_->http->url(impl_->basePath); }

unsigned short FakeIssuanceServer::port() const { return impl_->http->port(); }

// Replaces any order with the same number, which resets its stage, session and issued
// certificates.
void FakeIssuanceServer::addOrder(const FakeOrder& order) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->orders[order.number] = OrderState{order, Stage::Known, {}, {}, {}};
}

// Replies queue per relative path and are used first in, first out, one per matching request.
void FakeIssuanceServer::replyOnce(const std::string& path, const CannedReply& reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->cannedReplies[path].push_back(reply);
}

// Queued replies are applied after the server's own handling; see handle.
void FakeIssuanceServer::replyAfterHandlingOnce(const std::string& path, const CannedReply& reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->cannedAfterHandling[path].push_back(reply);
}

// A multiset, so calling this twice for one path holds two requests to it.
void FakeIssuanceServer::stallOnce(const std::string& path) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->stallPaths.insert(path);
}

// Returns true once at least one request is held, including one held before the call, and false at
// the time-out.
bool FakeIssuanceServer::waitUntilStalled(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(impl_->mutex);
    return impl_->stallChanged.wait_for(lock, timeout, [this] { return impl_->stalled > 0; });
}

// Increments under the lock and notifies after it. This releases every request held at this
// moment.
void FakeIssuanceServer::releaseStalled() {
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        ++impl_->releaseGeneration;
    }
    impl_->stallChanged.notify_all();
}

void FakeIssuanceServer::stopEndlessAnswers() { impl_->stopEndless(); }

// Returns a copy taken under the lock, so callers can read it while handlers keep recording.
std::vector<RecordedRequest> FakeIssuanceServer::requests() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recorded;
}

std::vector<std::string> FakeIssuanceServer::paths() const {
    std::vector<std::string> out;
    for (const auto& request : requests()) {
        out.push_back(request.path);
    }
    return out;
}

// Clears only the record; orders, queues and stalls are unchanged.
void FakeIssuanceServer::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recorded.clear();
}

// An unknown order gives an empty list.
std::vector<std::string> FakeIssuanceServer::issuedCertificates(std::uint64_t orderNumber) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto found = impl_->orders.find(orderNumber);
    return found == impl_->orders.end() ? std::vector<std::string>() : found->second.issued;
}

// Writes settings.ini into a new folder and then makes that folder the working directory, so a
// relative settings file resolves there. The working directory belongs to the whole process, so
// every thread sees the change.
ScopedIssuanceSettings::ScopedIssuanceSettings(const std::string& url)
    : dir_("issuance-settings"), previous_(std::filesystem::current_path()) {
    write("[IssuerServer]\nurl = " + url + "\n");
    std::filesystem::current_path(dir_.path());
}

// Restores the previous directory. A failure is swallowed so that the destructor does not throw.
ScopedIssuanceSettings::~ScopedIssuanceSettings() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

const std::filesystem::path& ScopedIssuanceSettings::folder() const { return dir_.path(); }

std::filesystem::path ScopedIssuanceSettings::settingsFile() const { return dir_.path() / "settings.ini"; }

// Can be called again to replace the content; remove() deletes the file so a test can run without
// one.
void ScopedIssuanceSettings::write(const std::string& content) const { writeFile(settingsFile(), content); }

void ScopedIssuanceSettings::remove() const { std::filesystem::remove(settingsFile()); }

namespace issuance {

// Builds a check for FakeOrder::checkRenewalSignature. It returns empty on success, otherwise
// refusal text with the reason appended. The signature must be Base64 DER CMS that verifies
// against the test root and intermediate, its content must equal kRenewalSignedText, and exactly
// one signer must carry the order's CPF.
std::function<std::string(const std::string& signature)> renewalSignatureCheck(const std::string& cpf) {
    return [cpf](const std::string& signature) -> std::string {
        const std::string refused = "Assinatura de renova\xC3\xA7\xC3\xA3o inv\xC3\xA1lida";
        std::string der;
        try {
            der = base64Decode(signature);
        } catch (const std::exception&) {
            return refused + ": n\xC3\xA3o \xC3\xA9 Base64";
        }
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        // A null CMS from bad DER is caught by the check below, together with allocation failures.
        ossl::CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())));
        ossl::X509StorePtr store(X509_STORE_new());
        ossl::BioPtr content(BIO_new(BIO_s_mem()));
        if (!cms || !store || !content) {
            ossl::drainErrors();
            return refused + ": n\xC3\xA3o \xC3\xA9 CMS";
        }
        const TestPki& pki = TestPki::instance();
        // The trust store holds only the test PKI's root and intermediate. The signer's
        // certificate is looked for inside the CMS, since no extra certificates are passed.
        X509_STORE_add_cert(store.get(), pki.root().x509());
        X509_STORE_add_cert(store.get(), pki.intermediate().x509());
        // With CMS_BINARY, the content is written to the BIO unchanged, so the comparison below is
        // byte for byte.
        if (CMS_verify(cms.get(), nullptr, store.get(), nullptr, content.get(), CMS_BINARY) != 1) {
            return refused + ": " + ossl::drainErrors();
        }
        char* data = nullptr;
        // A negative length is clamped to zero before building the string.
        const long length = BIO_get_mem_data(content.get(), &data);
        if (std::string(data, static_cast<std::size_t>(std::max(length, 0L))) != kRenewalSignedText) {
            return refused + ": texto assinado incorreto";
        }
        // The stack is ours to free, its certificates stay the CMS structure's.
        struct StackOnly {
            void operator()(STACK_OF(X509) * stack) const noexcept { sk_X509_free(stack); }
        };
        const std::unique_ptr<STACK_OF(X509), StackOnly> signers(CMS_get0_signers(cms.get()));
        // No signer and more than one signer are both refused.
        X509* signer = signers && sk_X509_num(signers.get()) == 1 ? sk_X509_value(signers.get(), 0) : nullptr;
        // Both sides are padded. For example, an order CPF of "123" matches a certificate holding
        // "00000000123".
        if (!signer || personCpf(signer) != paddedCpf(cpf)) {
            return refused + ": o certificado n\xC3\xA3o \xC3\xA9 do titular do pedido";
        }
        return {};
    };
}

// The OU follows the certificate type. The CN is nome and the unpadded cpf joined by ':', for
// example "Ana:123".
std::vector<NameEntry> holderSubject(const FakeOrder& order) {
    return {{"C", "BR", StringType::Auto},
            {"O", "ICP-Brasil", StringType::Auto},
            {"OU", "Velko Test PKI", StringType::Auto},
            {"OU", order.tipoCertificado() == "HARDWARE" ? "Pessoa Fisica A3" : "Pessoa Fisica A1", StringType::Auto},
            {"CN", order.nome + ":" + order.cpf, StringType::Auto}};
}

std::vector<SanEntry> holderAltNames(const FakeOrder& order) {
    // personCpf reads characters 8 to 18 of this value, so the CPF is found only if
    // icp::kBirthDate is 8 characters long.
    const std::string person = std::string(icp::kBirthDate) + paddedCpf(order.cpf) + icp::kPisPasep + icp::kRg +
                               icp::kExpedidor;
    return {SanEntry::email(order.email), SanEntry::other("2.16.76.1.3.1", person),
            SanEntry::other("2.16.76.1.3.6", icp::kCei), SanEntry::other("2.16.76.1.3.5", icp::voterValue())};
}

// Issued directly rather than from a request. It always gets the A1 policy whatever the kind, with
// client authentication and email protection usages.
TestCert holderCertificate(const FakeOrder& order) {
    CertOptions options;
    options.subject = holderSubject(order);
    options.subjectAltNames = holderAltNames(order);
    options.policies = {icp::kPolicyA1};
    options.extendedKeyUsage = "clientAuth,emailProtection";
    return TestPki::instance().issue(options);
}

// Reads a JSON array of order objects. number is required, and other fields keep their defaults
// when absent. A wrong type throws with the file name and the order's 1-based position.
std::vector<FakeOrder> readOrders(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read the orders file " + file.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    Json::Value list;
    if (!parseJson(text.str(), list) || !list.isArray()) {
        throw std::runtime_error(file.string() + ": not a JSON array of orders");
    }
    const std::map<std::string, FakeOrder::Kind> kinds = {{"software", FakeOrder::Kind::Software},
                                                          {"hardware", FakeOrder::Kind::Hardware},
                                                          {"renewal", FakeOrder::Kind::Renewal},
                                                          {"hardware-renewal", FakeOrder::Kind::HardwareRenewal}};
    std::vector<FakeOrder> orders;
    for (const Json::Value& entry : list) {
        const std::string where = file.string() + ": order " + std::to_string(orders.size() + 1);
        // Reals are excluded explicitly, as in lookUp.
        if (!entry.isObject() || !entry["number"].isUInt64() || entry["number"].type() == Json::realValue) {
            throw std::runtime_error(where + ": \"number\" must be an unsigned integer");
        }
        FakeOrder order;
        order.number = entry["number"].asUInt64();
        // texts and names are parallel arrays: names[i] fills *texts[i], so both must keep the
        // same order and length.
        std::string* const texts[] = {&order.code1,           &order.code2,     &order.nome,   &order.cpf,
                                      &order.email,           &order.nomeProdutoNovo, &order.keyLength,
                                      &order.certId,          &order.arCliente, &order.produtoId};
        const char* const names[] = {"code1",     "code2",     "nome",   "cpf",       "email",
                                     "nomeProdutoNovo", "keyLength", "certId", "arCliente", "produtoId"};
        for (std::size_t i = 0; i < std::size(names); ++i) {
            if (!entry.isMember(names[i])) continue;
            if (!entry[names[i]].isString()) {
                throw std::runtime_error(where + ": \"" + names[i] + "\" must be a text");
            }
            *texts[i] = entry[names[i]].asString();
        }
        if (entry.isMember("kind")) {
            // A kind that is not a string counts as unknown.
            const auto kind = entry["kind"].isString() ? kinds.find(entry["kind"].asString()) : kinds.end();
            if (kind == kinds.end()) {
                throw std::runtime_error(where + ": unknown \"kind\"");
            }
            order.kind = kind->second;
        }
        if (entry.isMember("singleRequest")) {
            if (!entry["singleRequest"].isBool()) {
                throw std::runtime_error(where + ": \"singleRequest\" must be true or false");
            }
            order.singleRequest = entry["singleRequest"].asBool();
        }
        orders.push_back(order);
    }
    return orders;
}

// Strict percent decoding: letters and digits pass unchanged, and every other byte must be %XX
// with upper-case hex digits. '+' is refused. For example, "a%2Bb" gives "a+b".
std::string decodeFormValue(const std::string& encoded) {
    auto hexValue = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;  // lower-case escapes are not what the client sends
    };
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        const bool alphanumeric = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alphanumeric) {
            out += c;
            continue;
        }
        // Both hex digits must lie inside the string. For "%41", i is 0 and the size is 3, so the
        // check passes.
        if (c != '%' || i + 2 >= encoded.size() || hexValue(encoded[i + 1]) < 0 || hexValue(encoded[i + 2]) < 0) {
            throw std::invalid_argument("form value not encoded byte by byte: " + encoded);
        }
        out += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
        i += 2;
    }
    return out;
}

std::string base64Encode(const std::string& bytes) {
    // Room for 4 characters per 3 bytes, rounded up, plus the NUL that EVP_EncodeBlock writes. For
    // example, 5 bytes need 8 + 1. The returned length excludes the NUL, so the resize drops it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string base64Decode(const std::string& text) {
    // EVP_DecodeBlock works on whole 4-character groups. Empty text is refused too, so nothing
    // decodes to an empty result.
    if (text.empty() || text.size() % 4 != 0) {
        throw std::invalid_argument("not Base64");
    }
    // Upper bound on the output: 8 characters give room for 6 bytes.
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    // A negative result means a character outside the Base64 alphabet.
    if (length < 0) {
        throw std::invalid_argument("not Base64");
    }
    // EVP_DecodeBlock counts padding as zero bytes, so up to two trailing '=' are subtracted. For
    // example, "QQ==" decodes to length 3, and subtracting 2 leaves 1 byte.
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) {
        ++padding;
    }
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

}  // namespace issuance

}  // namespace velko::test
