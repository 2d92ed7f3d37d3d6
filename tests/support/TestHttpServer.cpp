#include "tests/support/TestHttpServer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fstream>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

// Asio's fences are outside what the thread sanitizer models; its warning
// about them is about the library, not this server.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic pop
#endif
#include <sys/socket.h>

namespace velko::test {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

std::string lower(std::string text) {
    // Going through unsigned char keeps tolower defined for bytes above 127. Header names are
    // stored lowered, so header() lookups ignore case.
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One block of pseudo-random bytes, repeated: cheap to send at any rate.
const std::string& generatedBlock() {
    // Built once on first use, with xorshift32 from a fixed seed, so every run yields the same
    // bytes and generatedBytes can reproduce any slice of a generated body.
    static const std::string block = [] {
        std::string b(1 << 20, '\0');
        uint32_t x = 0x12345678u;
        for (auto& c : b) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x >> 24);
        }
        return b;
    }();
    return block;
}

std::string reason(int status) {
    const auto text = http::obsolete_reason(static_cast<http::status>(status));
    // Status codes with no known reason phrase get "Status".
    return text.empty() ? std::string("Status") : std::string(text.data(), text.size());
}

struct Route {
    std::string method;
    std::string path;
    bool prefix = false;
    HttpHandler handler;
};

std::string listingPage(const std::string& urlPath, const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string() + (entry.is_directory() ? "/" : ""));
    std::sort(names.begin(), names.end());
    std::string page = "<html>\r\n<head><title>Index of " + urlPath + "</title></head>\r\n<body>\r\n<h1>Index of " +
                       urlPath + "</h1><hr><pre><a href=\"../\">../</a>\r\n";
    for (const auto& name : names) page += "<a href=\"" + name + "\">" + name + "</a>\r\n";
    return page + "</pre><hr></body>\r\n</html>\r\n";
}

}  // namespace

std::string HttpServerRequest::header(const std::string& name) const {
    // The name is lowered to match the lowered keys, and a missing header yields an empty text.
    const auto it = headers.find(lower(name));
    return it == headers.end() ? std::string() : it->second;
}

HttpServerResponse HttpServerResponse::text(std::string body, int status, const std::string& contentType) {
    HttpServerResponse r;
    r.status = status;
    r.body = std::move(body);
    r.headers.emplace_back("Content-Type", contentType);
    return r;
}

HttpServerResponse HttpServerResponse::redirect(int status, const std::string& location) {
    HttpServerResponse r = text("<a href=\"" + location + "\">moved</a>", status);
    r.headers.emplace_back("Location", location);
    return r;
}

// A nonzero generatedLength is what sends writeResponse down the generated path; with zero it
// sends an ordinary empty body.
HttpServerResponse HttpServerResponse::generated(uint64_t length) {
    HttpServerResponse r;
    r.generatedLength = length;
    r.headers.emplace_back("Content-Type", "application/octet-stream");
    return r;
}

// declaredLength is the Content-Length advertised, and sentBody is what is actually written before
// the fault takes over.
HttpServerResponse HttpServerResponse::faulty(Fault fault, uint64_t declaredLength, std::string sentBody) {
    HttpServerResponse r;
    r.fault = fault;
    r.declaredLength = declaredLength;
    r.body = std::move(sentBody);
    return r;
}

std::string TestHttpServer::generatedBytes(uint64_t offset, std::size_t count) {
    const std::string& block = generatedBlock();
    std::string out;
    out.reserve(count);
    while (out.size() < count) {
        // Wraps around the 1 MiB block: offset 1048570 with count 10 takes the block's last 6
        // bytes, then 4 from its start.
        const std::size_t at = static_cast<std::size_t>((offset + out.size()) % block.size());
        out.append(block, at, std::min(block.size() - at, count - out.size()));
    }
    return out;
}

class TestHttpServer::Impl {
public:
    Impl(const TlsIdentity* tls, unsigned short port) : acceptor_(io_) {
        if (tls) {
            tls_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
            tls_->use_certificate_chain(asio::buffer(tls->certificateChainPem));
            tls_->use_private_key(asio::buffer(tls->privateKeyPem), asio::ssl::context::pem);
        }
        // Port 0 lets the system choose a free port, which port_ then reads back from the bound
        // socket.
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        acceptor_.open(endpoint.protocol());
        // Lets a fixed port be bound again soon after an earlier server on it has closed.
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        // Started last, so the accept loop only sees fully built members.
        acceptThread_ = std::thread([this] { acceptLoop(); });
    }

    ~Impl() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            // Shutting sockets down makes the blocking reads and writes in session threads fail,
            // so serveConnection returns.
            for (int fd : openSockets_) ::shutdown(fd, SHUT_RDWR);
        }
        // Wakes Trickle and Stall responses that wait on the condition.
        stopped_.notify_all();
        // Wake the blocking accept with a connection of our own.
        try {
            asio::io_context io;
            tcp::socket wake(io);
            // The accept then returns, and the loop sees stopping_ and exits. Errors are swallowed
            // so the destructor never throws.
            wake.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
        } catch (const std::exception&) {
        }
        // Only the accept thread adds to sessions_, so once it has joined the list no longer
        // changes.
        acceptThread_.join();
        for (auto& t : sessions_) t.join();
    }

    unsigned short port() const { return port_; }
    bool secure() const { return tls_ != nullptr; }

    void addRoute(Route route) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A route with the same method, path and prefix kind replaces the earlier one, so a test
        // can re-register a path.
        routes_.erase(std::remove_if(routes_.begin(), routes_.end(),
                                     [&](const Route& r) {
                                         return r.method == route.method && r.path == route.path &&
                                                r.prefix == route.prefix;
                                     }),
                      routes_.end());
        routes_.push_back(std::move(route));
    }

    std::vector<HttpServerRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::size_t connections() const { return connections_.load(); }

private:
    void acceptLoop() {
        for (;;) {
            tcp::socket socket(io_);
            boost::system::error_code ec;
            // Accept blocks without the mutex; the lock is taken afterwards so the stop check and
            // the append to sessions_ cannot interleave with the destructor.
            acceptor_.accept(socket, ec);
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return;
            // A failed accept is retried.
            if (ec) continue;
            ++connections_;
            // Elements of a std::list never move, so threads already started stay where the
            // destructor will join them.
            sessions_.emplace_back([this, s = std::move(socket)]() mutable { runSession(std::move(s)); });
        }
    }

    void runSession(tcp::socket socket) {
        const int fd = socket.native_handle();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // A session that starts after the stop began returns at once, and its socket closes
            // with the parameter.
            if (stopping_) return;
            openSockets_.insert(fd);
        }
        // The descriptor leaves the set before its socket is closed: once
        // closed, the number may belong to another connection's socket,
        // which the destructor must not miss nor shut down by mistake.
        bool forgotten = false;
        struct Forget {
            Impl& impl;
            int fd;
            bool& done;
            // Runs however the scope ends, including by exception, and marks the descriptor as
            // already forgotten.
            ~Forget() {
                impl.forget(fd);
                done = true;
            }
        };
        if (tls_) {
            try {
                asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
                // Declared after the stream, so it is destroyed before the stream closes the
                // socket.
                const Forget forgetFirst{*this, fd, forgotten};
                boost::system::error_code ec;
                stream.handshake(asio::ssl::stream_base::server, ec);
                if (!ec) serveConnection(stream);
            } catch (const std::exception&) {
                // The client went away mid-write.
            }
            // Reached without the guard when the stream's construction threw.
            if (!forgotten) forget(fd);  // no stream was made; the socket closes on return
        } else {
            // The socket parameter outlives the body's locals, so the descriptor is forgotten
            // before the socket closes.
            const Forget forgetFirst{*this, fd, forgotten};
            try {
                serveConnection(socket);
            } catch (const std::exception&) {
                // The client went away mid-write.
            }
        }
    }

    void forget(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        openSockets_.erase(fd);
    }

    HttpServerResponse dispatch(const HttpServerRequest& request) {
        HttpHandler handler;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Recorded before matching, so requests that end in a 404 still appear in requests().
            requests_.push_back(request);
            const Route* best = nullptr;
            for (const auto& r : routes_) {
                if (r.method != request.method) continue;
                // An exact match wins at once. Prefix routes are tested against the full target,
                // query included, and the longest one wins: for "/a/b/c", "/a/b/" beats "/a/".
                if (!r.prefix && r.path == request.path) {
                    best = &r;
                    break;
                }
                if (r.prefix && request.target.compare(0, r.path.size(), r.path) == 0 &&
                    (!best || (best->prefix && best->path.size() < r.path.size())))
                    best = &r;
            }
            // The handler is copied and then called outside the lock, so a slow handler does not
            // block other connections, and a handler may register routes.
            if (best) handler = best->handler;
        }
        if (!handler) return HttpServerResponse::text("Not Found", 404, "text/plain");
        return handler(request);
    }

    template <class Stream>
    void serveConnection(Stream& stream) {
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> parser;
            // 256 MiB, so large uploads are accepted instead of being rejected by the parser's
            // smaller default limit.
            parser.body_limit(256 * 1024 * 1024);
            boost::system::error_code ec;
            http::read(stream, buffer, parser, ec);
            // A closed connection or a malformed request ends the session without a response.
            if (ec) return;
            const auto& message = parser.get();
            HttpServerRequest request;
            request.method = std::string(message.method_string());
            request.target = std::string(message.target());
            // path drops the query string, while target keeps it for prefix matching.
            request.path = request.target.substr(0, request.target.find('?'));
            for (const auto& field : message)
                request.headers[lower(std::string(field.name_string()))] = std::string(field.value());
            request.body = message.body();
            const bool head = message.method() == http::verb::head;
            const bool keepAlive = message.keep_alive();

            const HttpServerResponse response = dispatch(request);
            const After after = writeResponse(stream, response, keepAlive, head);
            if (after == After::Abort) return;
            if (after == After::Close || !keepAlive) {
                // Closes only the sending side, so the client reads the end of the stream right
                // after the response.
                stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ec);
                return;
            }
        }
    }

    enum class After { KeepOpen, Close, Abort };

    template <class Stream>
    After writeResponse(Stream& stream, const HttpServerResponse& r, bool keepAlive, bool head) {
        if (r.fault == HttpServerResponse::Fault::None && r.generatedLength == 0) {
            // The 11 is HTTP/1.1.
            http::response<http::string_body> message{static_cast<http::status>(r.status), 11};
            for (const auto& [name, value] : r.headers) message.insert(name, value);
            message.keep_alive(keepAlive);
            message.body() = r.body;
            // prepare_payload sets Content-Length from the body, and chunked replaces it with
            // chunked transfer coding.
            if (r.chunked) message.chunked(true);
            else message.prepare_payload();
            if (head) {
                http::response_serializer<http::string_body> serializer(message);
                // A HEAD request gets only the header, which still gives the length of the body
                // that would have been sent.
                http::write_header(stream, serializer);
            } else {
                http::write(stream, message);
            }
            return After::KeepOpen;
        }
        // From here the header is written by hand, so Content-Length can differ from what is
        // really sent.
        const bool generated = r.fault == HttpServerResponse::Fault::None;
        const uint64_t length = generated ? r.generatedLength : r.declaredLength;
        std::string header = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
        for (const auto& [name, value] : r.headers) header += name + ": " + value + "\r\n";
        header += "Content-Length: " + std::to_string(length) + "\r\n";
        // Fault responses always announce Connection: close, and generated ones keep the
        // connection only when the client asked for it.
        header += keepAlive && generated ? "\r\n" : "Connection: close\r\n\r\n";
        asio::write(stream, asio::buffer(header));
        // A HEAD request for a generated body keeps the connection; one for a fault closes it.
        if (head) return generated ? After::KeepOpen : After::Close;
        if (generated) {
            const std::string& block = generatedBlock();
            for (uint64_t sent = 0; sent < length;) {
                // Sent in block-sized slices, so 2.5 MiB goes out as 1, 1 and 0.5 MiB, the same
                // bytes generatedBytes(0, length) returns.
                const std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(block.size(), length - sent));
                asio::write(stream, asio::buffer(block.data(), n));
                sent += n;
            }
            return After::KeepOpen;
        }
        if (!r.body.empty()) asio::write(stream, asio::buffer(r.body));
        switch (r.fault) {
        case HttpServerResponse::Fault::Trickle: {
            std::unique_lock<std::mutex> lock(mutex_);
            // Forces at least one byte per step, so a zero trickleStep still advances.
            const std::size_t step = std::max<std::size_t>(1, r.trickleStep);
            for (uint64_t sent = r.body.size(); sent < length; sent += step) {
                // Waits 50 ms per step but returns early when the server stops. With 1000 bytes
                // declared, 100 sent and a step of 100, the loop makes 9 writes over about 450 ms.
                if (stopped_.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping_; }))
                    return After::Abort;
                // Lets a test end the trickle through its own flag.
                if (r.trickleEnd && r.trickleEnd->load()) return After::Abort;
                // Unlocked during the write, so other sessions and the destructor can take the
                // mutex.
                lock.unlock();
                boost::system::error_code ec;
                const std::string bytes(static_cast<std::size_t>(std::min<uint64_t>(step, length - sent)), 'x');
                asio::write(stream, asio::buffer(bytes), ec);
                lock.lock();
                if (ec) return After::Abort;
            }
            return After::Close;
        }
        case HttpServerResponse::Fault::Stall: {
            std::unique_lock<std::mutex> lock(mutex_);
            // Sends nothing more and holds the connection until the server stops; the wait
            // releases the mutex meanwhile.
            stopped_.wait(lock, [this] { return stopping_; });
            return After::Abort;
        }
        case HttpServerResponse::Fault::Reset: {
            // Closing with a zero linger time sends RST instead of FIN.
            boost::system::error_code ec;
            stream.lowest_layer().set_option(asio::socket_base::linger(true, 0), ec);
            // Abort also skips the send-side shutdown, which would send a FIN before the close.
            return After::Abort;
        }
        default:
            // Any other fault stops after sentBody, so the client gets fewer bytes than
            // Content-Length announced, followed by a close.
            return After::Close;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::unique_ptr<asio::ssl::context> tls_;
    unsigned short port_ = 0;
    std::thread acceptThread_;

    // Guards stopping_, sessions_, openSockets_, routes_ and requests_, and serves the condition
    // variable's waits.
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::list<std::thread> sessions_;
    std::set<int> openSockets_;
    std::vector<Route> routes_;
    std::vector<HttpServerRequest> requests_;
    // Atomic, so connections() reads it without the mutex.
    std::atomic<std::size_t> connections_{0};
};

TestHttpServer::TestHttpServer() : impl_(std::make_unique<Impl>(nullptr, 0)) {}

TestHttpServer::TestHttpServer(unsigned short port) : impl_(std::make_unique<Impl>(nullptr, port)) {}

TestHttpServer::TestHttpServer(const TlsIdentity& tls) : impl_(std::make_unique<Impl>(&tls, 0)) {}

TestHttpServer::~TestHttpServer() = default;

unsigned short TestHttpServer::port() const { return impl_->port(); }

std::string TestHttpServer::url(const std::string& path) const {
    return std::string(impl_->secure() ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
}

void TestHttpServer::handle(const std::string& method, const std::string& path, HttpHandler handler) {
    Route route;
    route.method = method;
    // A trailing '*' marks a prefix route and is dropped from the stored path.
    route.prefix = !path.empty() && path.back() == '*';
    route.path = route.prefix ? path.substr(0, path.size() - 1) : path;
    route.handler = std::move(handler);
    impl_->addRoute(std::move(route));
}

void TestHttpServer::serve(const std::string& path, HttpServerResponse response) {
    // The response is captured by value and copied out for each request.
    handle("GET", path, [response](const HttpServerRequest&) { return response; });
}

void TestHttpServer::serveFolder(const std::string& prefix, const std::filesystem::path& folder) {
    handle("GET", prefix + "*", [prefix, folder](const HttpServerRequest& request) {
        const std::string rest = request.path.substr(prefix.size());
        std::filesystem::path file = folder;
        std::size_t start = 0;
        // Splits the rest of the path on '/', refuses ".." with 403 and skips empty and "."
        // segments; with prefix "/f/", "/f/a//./b" maps to folder/a/b.
        while (start < rest.size()) {
            std::size_t end = rest.find('/', start);
            if (end == std::string::npos) end = rest.size();
            const std::string segment = rest.substr(start, end - start);
            if (segment == "..") return HttpServerResponse::text("Forbidden", 403, "text/plain");
            if (!segment.empty() && segment != ".") file /= segment;
            start = end + 1;
        }
        std::error_code ec;
        if (std::filesystem::is_directory(file, ec)) {
            // A folder requested without a trailing slash is redirected, so the listing's relative
            // links resolve inside it.
            if (!request.path.empty() && request.path.back() != '/')
                return HttpServerResponse::redirect(301, request.path + "/");
            return HttpServerResponse::text(listingPage(request.path, file));
        }
        std::ifstream in(file, std::ios::binary);
        // Anything that is neither a folder nor a readable file gets a 404.
        if (!in) return HttpServerResponse::text("Not Found", 404, "text/plain");
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return HttpServerResponse::text(std::move(bytes), 200, "application/octet-stream");
    });
}

std::vector<HttpServerRequest> TestHttpServer::requests() const { return impl_->requests(); }

std::size_t TestHttpServer::connections() const { return impl_->connections(); }

}  // namespace velko::test
