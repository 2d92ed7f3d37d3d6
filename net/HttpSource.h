#pragma once

#include <ios>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/iostreams/categories.hpp>

#include "net/HttpClientDownloader.h"

namespace velko::net {

// The network side of one client: its connections stay alive between the
// client's requests. Opaque outside the implementation.
class HttpConnection;
class HttpTransfer;

// Everything one request is opened from. A copy: later changes to the client
// do not reach a request that is already open.
struct HttpRequest {
    std::shared_ptr<HttpConnection> connection;
    bool secure = false;
    bool followRedirects = true;
    bool stoppable = true;
    std::wstring verb;
    std::wstring host;
    unsigned short port = 80;
    std::wstring path;
    std::vector<char> body;
    std::vector<std::wstring> acceptTypes;
    std::unordered_map<std::wstring, std::wstring> headers;
    unsigned int timeout = 60000;
};

// Makes the network side of a client; null when it cannot be made, and the
// first request then fails with HostNotFoundException.
std::shared_ptr<HttpConnection> makeHttpConnection();

// An input device over one response. Constructing it sends the request and
// waits for the final response's headers (HostNotFoundException when there is
// none; std::invalid_argument "Irregular URL" when a redirect leads to a URL
// with user information, which is never asked for); reading pulls the body
// from the network; closing ends the transfer. Copies share the one transfer.
class HttpSource {
public:
    using char_type = char;
    struct category : boost::iostreams::source_tag, boost::iostreams::closable_tag {};

    explicit HttpSource(const HttpRequest& request);

    // Up to n bytes of the body, -1 at its regular end. A transfer that broke
    // off throws std::ios_base::failure (the stream turns it into badbit).
    std::streamsize read(char* s, std::streamsize n);
    void close();

    const Metadata& metadata() const;

private:
    std::shared_ptr<HttpTransfer> transfer_;
};

}  // namespace velko::net
