#include "qavclient/Transport.h"

#include "foundation/TextConversion.h"
#include "net/HttpClientDownloader.h"
#include "qavclient/IssuingException.h"
#include "qavclient/QAVSettings.h"

#include <boost/property_tree/ini_parser.hpp>
#include <json/reader.h>
#include <json/writer.h>

#include <atomic>
#include <istream>
#include <memory>
#include <vector>

namespace velko::qavclient {

namespace {

std::atomic<std::chrono::milliseconds::rep> exchangeTimeoutMs{60000};

std::string serverBaseUrl() {
    try {
        return QAVSettings(settingsFileName).get("IssuerServer.url");
    } catch (const boost::property_tree::ini_parser_error&) {
        throw IssuingException("Arquivo settings.ini ausente ou corrompido.");
    }
}

// The server's replies are small JSON texts and short error pages; beyond
// this a reply is no answer of the server, and reading on would only fill the
// memory (or never end).
constexpr std::size_t kMaxReplySize = 8 * 1024 * 1024;

// The whole body, up to kMaxReplySize. A transfer that broke off leaves the
// stream bad; what arrived is still returned, and broken tells. tooLarge tells
// that more followed the limit.
std::string readBody(std::istream& in, bool& broken, bool& tooLarge) {
    std::string text;
    char buffer[4096];
    while (text.size() <= kMaxReplySize && (in.read(buffer, sizeof buffer) || in.gcount() > 0)) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    tooLarge = text.size() > kMaxReplySize;
    if (tooLarge) text.resize(kMaxReplySize);
    broken = in.bad();
    return text;
}

}  // namespace

Json::Value httpPost(const std::wstring& path, const std::string& body, const std::wstring& contentType,
                     Stoppable stoppable) {
    const std::wstring url = toWide(serverBaseUrl()) + path;

    net::HttpClientDownloader client(url);
    client.setMethod(1);
    client.setContentType(contentType);
    client.setBody(std::vector<char>(body.begin(), body.end()));
    client.setStoppable(stoppable == Stoppable::Yes);
    client.setTimeout(static_cast<unsigned int>(exchangeTimeout().count()));

    std::istream& reply = client.getStream();
    net::Metadata metadata;
    client.getMetadata(metadata);

    bool broken = false;
    bool tooLarge = false;
    const std::string text = readBody(reply, broken, tooLarge);
    if (metadata.statusCode != 200) {
        throw IssuingException("Erro de HTTP\nStatus Code : " + std::to_string(metadata.statusCode) +
                               "\nResposta textual : " + text + "\n");
    }
    // A cut-off reply must not pass for a whole one, even where its first part
    // happens to be valid JSON.
    if (broken) {
        throw IssuingException("Falha no parse - resposta interrompida\n");
    }
    if (tooLarge) {
        throw IssuingException("Falha no parse - resposta grande demais\n");
    }

    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &parsed, &errors)) {
        throw IssuingException("Falha no parse - " + errors);
    }
    return parsed;
}

void setExchangeTimeout(std::chrono::milliseconds timeout) noexcept { exchangeTimeoutMs.store(timeout.count()); }

std::chrono::milliseconds exchangeTimeout() noexcept { return std::chrono::milliseconds(exchangeTimeoutMs.load()); }

Json::Value postJson(const std::wstring& path, const Json::Value& request) {
    // Indented text as the server has always received it. Texts go out as the
    // bytes they hold: the params of one step are handed back to the server in
    // the next, and escaping them would presume UTF-8 where the server may have
    // sent other bytes (the escaper garbles those and the characters after them).
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    builder["emitUTF8"] = true;
    const std::string text = Json::writeString(builder, request);
    return checkReply(httpPost(path, text, L"application/json;charset=iso-8859-1"));
}

}  // namespace velko::qavclient
