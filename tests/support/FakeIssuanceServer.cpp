#include "tests/support/FakeIssuanceServer.h"

#include "tests/support/TestHttpServer.h"
#include "tests/support/TestPki.h"

#include <json/reader.h>
#include <json/writer.h>
#include <openssl/evp.h>

#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <unistd.h>

namespace velko::test {

namespace {

const char* const jsonContentType = "application/json;charset=iso-8859-1";
const char* const formContentType = "application/x-www-form-urlencoded";
const char* const lookupPath = "/cliente/emissao/iniciar";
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

bool parseJson(const std::string& text, Json::Value& out) {
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    std::istringstream in(text);
    std::string errors;
    return Json::parseFromStream(builder, in, &out, &errors);
}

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

struct OrderState {
    FakeOrder order;
    Stage stage = Stage::Known;
    std::string session;
    std::vector<std::string> issued;
};

// A refusal of the server, sent as the envelope's erro.
struct Refusal {
    Json::Value erro;
};

[[noreturn]] void refuse(const std::string& text) { throw Refusal{Json::Value(text)}; }

[[noreturn]] void refuseWithMsg(const std::string& text) {
    Json::Value erro(Json::objectValue);
    erro["msg"] = text;
    throw Refusal{erro};
}

std::string newSession() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    std::ostringstream out;
    out << std::hex << generator() << generator();
    return out.str();
}

}  // namespace

std::string FakeOrder::tipoCertificado() const { return kind == Kind::Hardware ? "HARDWARE" : "SOFTWARE"; }

CannedReply CannedReply::erroText(const std::string& text) { return json(envelope(Json::Value(text), Json::Value())); }

CannedReply CannedReply::erroObject(const std::string& text) {
    Json::Value erro(Json::objectValue);
    erro["msg"] = text;
    return erroValue(erro);
}

CannedReply CannedReply::erroValue(const Json::Value& erro) { return json(envelope(erro, Json::Value())); }

CannedReply CannedReply::params(const Json::Value& params) { return json(envelope(Json::Value(), params)); }

CannedReply CannedReply::httpStatus(int status, const std::string& body) { return {status, "text/plain", body}; }

CannedReply CannedReply::notJson(const std::string& body) { return {200, "text/html", body}; }

CannedReply CannedReply::csrError(const Json::Value& error) {
    Json::Value reply(Json::objectValue);
    reply["error"] = error;
    return json(reply);
}

CannedReply CannedReply::json(const Json::Value& body) { return {200, "application/json", toJson(body)}; }

class FakeIssuanceServer::Impl {
public:
    explicit Impl(std::string base) : basePath(std::move(base)) {}

    HttpServerResponse serve(const HttpServerRequest& received) {
        RecordedRequest request;
        request.method = received.method;
        request.path = received.path.substr(basePath.size());
        request.contentType = received.header("Content-Type");
        request.body = received.body;
        const CannedReply reply = handle(std::move(request));
        return HttpServerResponse::text(reply.body, reply.status, reply.contentType);
    }

    // Records the request and answers it; safe to call from the server's threads.
    CannedReply handle(RecordedRequest request) {
        std::lock_guard<std::mutex> lock(mutex);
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
        recorded.push_back(request);

        auto canned = cannedReplies.find(request.path);
        if (canned != cannedReplies.end() && !canned->second.empty()) {
            CannedReply reply = canned->second.front();
            canned->second.pop_front();
            return reply;
        }
        return answer(request);
    }

    CannedReply answer(const RecordedRequest& request) {
        if (request.method != "POST") {
            return CannedReply::httpStatus(405, "Only POST is served here");
        }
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
        return CannedReply::httpStatus(404, "Not found");
    }

    Json::Value lookUp(const Json::Value& request) {
        const Json::Value& origin = request["origem"];
        if (!origin.isString() || origin.asString().empty()) {
            refuse("Origem ausente");
        }
        const Json::Value& number = request["ped_cli"];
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
        Json::Value params = request;
        params["pedId"] = std::to_string(state.order.number);
        params["sessao"] = state.session;
        return params;
    }

    // The order a step belongs to: the session the lookup handed out must come
    // back, with the order number, and the order must have reached minimum.
    OrderState& orderOf(const Json::Value& request, Stage minimum) {
        const Json::Value& session = request["sessao"];
        const Json::Value& pedId = request["pedId"];
        if (!session.isString() || !pedId.isString()) {
            refuse("Sess\xC3\xA3o ausente: reenvie os par\xC3\xA2metros da etapa anterior");
        }
        for (auto& [number, state] : orders) {
            if (state.session == session.asString() && std::to_string(number) == pedId.asString()) {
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
        params["renovacao"] = order.kind == FakeOrder::Kind::Renewal;
        state.stage = Stage::Described;
        return params;
    }

    Json::Value authenticate(const Json::Value& request) {
        OrderState& state = orderOf(request, Stage::Described);
        const FakeOrder& order = state.order;
        if (request["nome"] != Json::Value(order.nome) || !request.isMember("produto")) {
            refuse("Dados do pedido incompletos");
        }
        if (request["so"] != Json::Value("win764")) {
            refuse("Sistema operacional n\xC3\xA3o informado");
        }
        if (order.kind == FakeOrder::Kind::Renewal) {
            if (request.isMember("pin1") || request.isMember("pin2")) {
                refuse("Renova\xC3\xA7\xC3\xA3o n\xC3\xA3o usa c\xC3\xB3\x64igos de emiss\xC3\xA3o");
            }
            const Json::Value& answer = request["hidResposta"];
            if (!answer.isString() || answer.asString().empty()) {
                refuseWithMsg("Assinatura de renova\xC3\xA7\xC3\xA3o ausente");
            }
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
        if (request["autenticado"] != Json::Value(true)) {
            refuse("Pedido n\xC3\xA3o autenticado");
        }
        Json::Value params = request;
        params["liberado"] = true;
        state.stage = Stage::Released;
        return params;
    }

    static std::vector<std::pair<std::string, std::string>> parseForm(const std::string& body) {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::size_t start = 0;
        while (start <= body.size()) {
            const std::size_t end = std::min(body.find('&', start), body.size());
            const std::string pair = body.substr(start, end - start);
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos) {
                throw std::invalid_argument("form pair without '=': " + pair);
            }
            pairs.emplace_back(pair.substr(0, equals), issuance::decodeFormValue(pair.substr(equals + 1)));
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
        bool namesInOrder = form.size() == expected;
        for (std::size_t i = 0; namesInOrder && i < expected; ++i) {
            namesInOrder = form[i].first == formNames[i];
        }
        if (!namesInOrder) {
            return CannedReply::csrError("Formul\xC3\xA1rio inv\xC3\xA1lido");
        }
        auto value = [&form](std::size_t index) -> const std::string& { return form[index].second; };

        OrderState* state = nullptr;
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
        if (value(1) != order.certId || !value(2).empty() || value(4) != order.nome || value(5) != order.email ||
            value(6) != order.nomeProdutoNovo || value(7) != order.arCliente || value(8) != order.produtoId ||
            value(9).empty()) {
            return CannedReply::csrError("Dados do pedido divergentes");
        }
        std::string certificate;
        try {
            certificate = TestPki::instance().signRequest(issuance::base64Decode(value(3)));
        } catch (const std::exception& e) {
            return CannedReply::csrError(std::string("CSR inv\xC3\xA1lido: ") + e.what());
        }
        state->issued.push_back(certificate);
        Json::Value reply(Json::objectValue);
        reply["pkcs7Cert"] = issuance::base64Encode(certificate);
        return CannedReply::json(reply);
    }

    mutable std::mutex mutex;
    std::string basePath;
    std::map<std::uint64_t, OrderState> orders;
    std::map<std::string, std::deque<CannedReply>> cannedReplies;
    std::vector<RecordedRequest> recorded;
    // Last member: destroyed first, so no handler runs on a half-destroyed server.
    std::unique_ptr<TestHttpServer> http;
};

FakeIssuanceServer::FakeIssuanceServer(const std::string& basePath) : impl_(std::make_unique<Impl>(basePath)) {
    impl_->http = std::make_unique<TestHttpServer>();
    Impl* impl = impl_.get();
    for (const char* method : {"GET", "POST", "PUT"}) {
        impl_->http->handle(method, basePath + "/*",
                            [impl](const HttpServerRequest& request) { return impl->serve(request); });
    }
}

FakeIssuanceServer::~FakeIssuanceServer() = default;

std::string FakeIssuanceServer::url() const { return impl_->http->url(impl_->basePath); }

unsigned short FakeIssuanceServer::port() const { return impl_->http->port(); }

void FakeIssuanceServer::addOrder(const FakeOrder& order) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->orders[order.number] = OrderState{order, Stage::Known, {}, {}};
}

void FakeIssuanceServer::replyOnce(const std::string& path, const CannedReply& reply) {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->cannedReplies[path].push_back(reply);
}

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

void FakeIssuanceServer::clearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->recorded.clear();
}

std::vector<std::string> FakeIssuanceServer::issuedCertificates(std::uint64_t orderNumber) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    auto found = impl_->orders.find(orderNumber);
    return found == impl_->orders.end() ? std::vector<std::string>() : found->second.issued;
}

ScopedIssuanceSettings::ScopedIssuanceSettings(const std::string& url)
    : dir_("issuance-settings"), previous_(std::filesystem::current_path()) {
    write("[IssuerServer]\nurl = " + url + "\n");
    std::filesystem::current_path(dir_.path());
}

ScopedIssuanceSettings::~ScopedIssuanceSettings() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

const std::filesystem::path& ScopedIssuanceSettings::folder() const { return dir_.path(); }

std::filesystem::path ScopedIssuanceSettings::settingsFile() const { return dir_.path() / "settings.ini"; }

void ScopedIssuanceSettings::write(const std::string& content) const { writeFile(settingsFile(), content); }

void ScopedIssuanceSettings::remove() const { std::filesystem::remove(settingsFile()); }

namespace issuance {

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
        if (c != '%' || i + 2 >= encoded.size() || hexValue(encoded[i + 1]) < 0 || hexValue(encoded[i + 2]) < 0) {
            throw std::invalid_argument("form value not encoded byte by byte: " + encoded);
        }
        out += static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
        i += 2;
    }
    return out;
}

std::string base64Encode(const std::string& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    return out;
}

std::string base64Decode(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) {
        throw std::invalid_argument("not Base64");
    }
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) {
        throw std::invalid_argument("not Base64");
    }
    std::size_t padding = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '=' && padding < 2; ++it) {
        ++padding;
    }
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

}  // namespace issuance

}  // namespace velko::test
