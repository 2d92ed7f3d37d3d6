#include "net/HttpSource.h"

#include <algorithm>
#include <cstdint>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <curl/curl.h>

#include "foundation/StopRequest.h"
#include "foundation/TextConversion.h"

namespace velko::net {

namespace {

using Clock = std::chrono::steady_clock;

// Bytes kept waiting for the reader before the transfer is paused: enough to
// keep the socket busy, small enough that a body never piles up in memory.
constexpr std::size_t kPauseThreshold = 1024 * 1024;
constexpr long kReceiveBufferSize = 256 * 1024;
constexpr long kMaxRedirects = 20;
// Longest single wait inside curl, so the stall check and the program's stop
// request are looked at regularly.
constexpr int kPollSliceMs = 250;
// The low-speed limit: while the reader waits, at least this many bytes a
// second on average must move within every time-out period, or the transfer
// is given up. A server that trickles a byte now and then would otherwise hold
// a worker for ever, while a slow but working link stays far above it.
constexpr std::uint64_t kLowSpeedBytesPerSecond = 100;

struct EasyDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
    void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void append(Slist& list, const std::string& line) {
    // The head of a non-empty list never changes; a failed append leaves the list as it was.
    if (curl_slist* head = curl_slist_append(list.get(), line.c_str())) {
        (void)list.release();
        list.reset(head);
    }
}

void initialiseCurl() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    const std::size_t n = std::strlen(prefix);
    if (text.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// The request path as curl accepts it: rooted, with blanks, control bytes and
// bytes above ASCII percent-encoded (a listing may hand such names through).
std::string encodePath(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    if (!path.empty() && path.front() != '/') out.push_back('/');
    for (unsigned char c : path) {
        if (c <= 0x20 || c >= 0x7F) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

// curl follows every 3xx response that names a Location, not only the
// common redirects; the metadata must then come from where it went.
bool isFollowedRedirect(unsigned short status) { return status >= 300 && status < 400; }

}  // namespace

class HttpConnection {
public:
    HttpConnection() : multi_(curl_multi_init()) {}
    CURLM* multi() const { return multi_.get(); }
    bool valid() const { return multi_ != nullptr; }

    // Runs curl once and hands finished transfers their results.
    void perform();
    void poll(int milliseconds) { curl_multi_poll(multi_.get(), nullptr, 0, milliseconds, nullptr); }

private:
    MultiHandle multi_;
};

std::shared_ptr<HttpConnection> makeHttpConnection() {
    initialiseCurl();
    auto connection = std::make_shared<HttpConnection>();
    if (!connection->valid()) return nullptr;
    return connection;
}

class HttpTransfer {
public:
    explicit HttpTransfer(const HttpRequest& request);
    ~HttpTransfer() { close(); }
    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    std::streamsize read(char* s, std::streamsize n);
    void close();
    const Metadata& metadata() const { return metadata_; }

    void finished(CURLcode result) {
        done_ = true;
        result_ = result;
    }

private:
    static size_t onHeader(char* data, size_t size, size_t count, void* self);
    static size_t onBody(char* data, size_t size, size_t count, void* self);
    static int onProgress(void* self, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);

    size_t header(const std::string& line);
    size_t body(const char* data, size_t size);
    template <class Predicate>
    void driveUntil(Predicate ready);
    std::size_t buffered() const { return buffer_.size() - readPos_; }
    std::string failureText() const;
    // Ends the transfer here as a broken one, with why as its error text.
    void giveUp(CURLcode result, const std::string& why);

    std::shared_ptr<HttpConnection> connection_;
    std::wstring target_;  // host:port+path, for messages
    std::string url_;
    std::vector<char> requestBody_;
    Slist headerList_;
    EasyHandle easy_;
    bool attached_ = false;
    bool followRedirects_ = true;
    bool stoppable_ = true;
    std::chrono::milliseconds timeout_;

    Metadata metadata_;   // of the header block being read, then of the final response
    bool headersDone_ = false;
    std::vector<char> buffer_;
    std::size_t readPos_ = 0;
    bool paused_ = false;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
    // Progress window of the low-speed limit: when it began, and what moved since.
    Clock::time_point windowStart_;
    std::uint64_t windowBytes_ = 0;
    curl_off_t lastUp_ = 0;

    std::uint64_t lowSpeedMinimum() const;
    bool overdueAfterStop() const;
    void restartWindow();
    void progressed(std::uint64_t bytes);
    char errorText_[CURL_ERROR_SIZE] = {};
};

void HttpConnection::perform() {
    int running = 0;
    curl_multi_perform(multi_.get(), &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* owner = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &owner);
        if (owner) reinterpret_cast<HttpTransfer*>(owner)->finished(msg->data.result);
    }
}

HttpTransfer::HttpTransfer(const HttpRequest& request)
    : connection_(request.connection),
      target_(request.host + L":" + std::to_wstring(request.port) + request.path),
      requestBody_(request.body),
      followRedirects_(request.followRedirects),
      stoppable_(request.stoppable),
      timeout_(request.timeout) {
    if (!connection_) throw HostNotFoundException(target_);
    easy_.reset(curl_easy_init());
    if (!easy_) throw HostNotFoundException(target_);

    url_ = std::string(request.secure ? "https" : "http") + "://" + toNarrow(request.host) + ":" +
           std::to_string(request.port) + encodePath(toNarrow(request.path));

    std::string accept = "Accept: ";
    for (const auto& type : request.acceptTypes) accept += toNarrow(type) + ", ";
    accept += "*/*";
    append(headerList_, accept);
    bool hasContentType = false;
    for (const auto& [name, value] : request.headers) {
        append(headerList_, toNarrow(name) + ": " + toNarrow(value));
        hasContentType = hasContentType || startsWithNoCase(toNarrow(name) + ":", "content-type:");
    }
    const bool post = request.verb == L"POST";
    // curl would add a form content type and an expectation of 100-continue of
    // its own; the request carries only what the caller set.
    append(headerList_, "Expect:");
    if (post && !hasContentType) append(headerList_, "Content-Type:");

    CURL* h = easy_.get();
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_PRIVATE, reinterpret_cast<char*>(this));
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText_);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "QuelmarApplication");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headerList_.get());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // What comes over https may be run or trusted: a redirect must not hand
    // it to a plain-text server on the way.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.secure ? "https" : "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    // A Location may carry user information ("https://u:p@host/", "//u:p@",
    // "https://:p@", a bare "@", or curl's lenient "https:/u:p@"), which curl
    // would send on as an Authorization header. curl's own parser judges what
    // it is about to connect to, so it refuses every form before the hop is
    // sent (CURLE_LOGIN_DENIED); credentials of the proxy setting are not
    // affected. The first URL never has any: the client refuses such URLs.
    curl_easy_setopt(h, CURLOPT_DISALLOW_USERNAME_IN_URL, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.timeout));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* bundle = std::getenv("VELKO_CA_BUNDLE"); bundle && *bundle) {
        curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
        curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    }
    if (post) {
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, requestBody_.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requestBody_.size()));
    } else {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &HttpTransfer::onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &HttpTransfer::onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &HttpTransfer::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

    if (curl_multi_add_handle(connection_->multi(), h) != CURLM_OK) throw HostNotFoundException(target_);
    attached_ = true;
    restartWindow();

    driveUntil([this] { return headersDone_; });
    if (headersDone_ || (done_ && result_ == CURLE_OK)) {
        headersDone_ = true;
        return;
    }
    long connectCode = 0;
    curl_easy_getinfo(h, CURLINFO_HTTP_CONNECTCODE, &connectCode);
    if (connectCode == 407) {
        // The proxy wants credentials and there is nobody to ask: its answer
        // is the response.
        metadata_ = Metadata{};
        metadata_.statusCode = 407;
        headersDone_ = true;
        result_ = CURLE_OK;
        return;
    }
    close();
    // Only a redirect can bring user information (see the option above): it
    // is refused as the URL itself would have been.
    if (result_ == CURLE_LOGIN_DENIED) throw std::invalid_argument("Irregular URL");
    throw HostNotFoundException(target_);
}

size_t HttpTransfer::onHeader(char* data, size_t size, size_t count, void* self) {
    return static_cast<HttpTransfer*>(self)->header(std::string(data, size * count));
}

size_t HttpTransfer::onBody(char* data, size_t size, size_t count, void* self) {
    return static_cast<HttpTransfer*>(self)->body(data, size * count);
}

int HttpTransfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulNow) {
    // Received bytes are counted where they arrive; only the upload is seen here.
    auto* t = static_cast<HttpTransfer*>(self);
    if (ulNow > t->lastUp_) {
        t->progressed(static_cast<std::uint64_t>(ulNow - t->lastUp_));
        t->lastUp_ = ulNow;
    }
    return 0;
}

std::uint64_t HttpTransfer::lowSpeedMinimum() const {
    const auto perPeriod = kLowSpeedBytesPerSecond * static_cast<std::uint64_t>(timeout_.count()) / 1000;
    return std::max<std::uint64_t>(1, perPeriod);
}

bool HttpTransfer::overdueAfterStop() const {
    const auto stoppedAt = stopRequestTime();
    return stoppedAt && Clock::now() - *stoppedAt > timeout_;
}

void HttpTransfer::restartWindow() {
    windowStart_ = Clock::now();
    windowBytes_ = 0;
}

void HttpTransfer::progressed(std::uint64_t bytes) {
    windowBytes_ += bytes;
    if (windowBytes_ >= lowSpeedMinimum()) restartWindow();
}

size_t HttpTransfer::header(const std::string& line) {
    progressed(line.size());
    if (headersDone_) return line.size();  // trailers
    if (startsWithNoCase(line, "HTTP/")) {
        // A new response begins (after an interim one or a redirect).
        metadata_ = Metadata{};
        const auto blank = line.find(' ');
        if (blank != std::string::npos) {
            const int status = std::atoi(line.c_str() + blank + 1);
            if (status > 0 && status < 65536) metadata_.statusCode = static_cast<unsigned short>(status);
        }
        return line.size();
    }
    const std::string text = trim(line);
    if (text.empty()) {
        const unsigned short status = metadata_.statusCode;
        const bool interim = status >= 100 && status < 200;
        const bool redirected = followRedirects_ && isFollowedRedirect(status) && !metadata_.location.empty();
        if (!interim && !redirected) headersDone_ = true;
        return line.size();
    }
    const auto colon = text.find(':');
    if (colon == std::string::npos) return line.size();
    const std::string value = trim(text.substr(colon + 1));
    if (startsWithNoCase(text, "content-length:")) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long n = std::strtoull(value.c_str(), &end, 10);
        if (!value.empty() && value.find('-') == std::string::npos && end && *end == '\0' && errno == 0)
            metadata_.contentLength = n;
    } else if (startsWithNoCase(text, "last-modified:")) {
        metadata_.lastModified = toWide(value);
    } else if (startsWithNoCase(text, "location:")) {
        metadata_.location = toWide(value);
    }
    return line.size();
}

size_t HttpTransfer::body(const char* data, size_t size) {
    if (buffered() >= kPauseThreshold) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    headersDone_ = true;
    progressed(size);
    if (readPos_ == buffer_.size()) {
        buffer_.clear();
        readPos_ = 0;
    } else if (readPos_ > buffer_.size() / 2) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(readPos_));
        readPos_ = 0;
    }
    buffer_.insert(buffer_.end(), data, data + size);
    return size;
}

template <class Predicate>
void HttpTransfer::driveUntil(Predicate ready) {
    while (!ready() && !done_) {
        // Once the window is gone nobody waits for the answer: the transfer
        // ends as a broken one, before it is even sent when it has not been.
        if (stoppable_ && stopRequested()) {
            giveUp(CURLE_ABORTED_BY_CALLBACK, "the program is closing");
            break;
        }
        // A transfer that must finish keeps the program alive, and a server
        // that sends slowly but steadily never trips the low-speed limit: one
        // more time-out from the stop is all it gets.
        if (!stoppable_ && overdueAfterStop()) {
            giveUp(CURLE_OPERATION_TIMEDOUT, "no end " + std::to_string(timeout_.count()) +
                                                 " ms after the program's stop");
            break;
        }
        connection_->perform();
        if (ready() || done_) break;
        if (Clock::now() - windowStart_ > timeout_) {
            // Less than the low-speed minimum moved in a whole time-out: the
            // server stalled, or trickles too slowly to be waited for.
            giveUp(CURLE_OPERATION_TIMEDOUT, "less than " + std::to_string(lowSpeedMinimum()) + " bytes in " +
                                                 std::to_string(timeout_.count()) + " ms");
            break;
        }
        connection_->poll(kPollSliceMs);
    }
}

void HttpTransfer::giveUp(CURLcode result, const std::string& why) {
    finished(result);
    std::snprintf(errorText_, sizeof errorText_, "%s", why.c_str());
    if (attached_) curl_multi_remove_handle(connection_->multi(), easy_.get());
    attached_ = false;
}

std::string HttpTransfer::failureText() const {
    std::string text = "Transfer from " + toNarrow(target_) + " broke off: ";
    text += errorText_[0] ? errorText_ : curl_easy_strerror(result_);
    return text;
}

std::streamsize HttpTransfer::read(char* s, std::streamsize n) {
    for (;;) {
        if (buffered() > 0) {
            const std::size_t k = std::min<std::size_t>(buffered(), static_cast<std::size_t>(n));
            std::memcpy(s, buffer_.data() + readPos_, k);
            readPos_ += k;
            return static_cast<std::streamsize>(k);
        }
        if (done_) {
            if (result_ != CURLE_OK) throw std::ios_base::failure(failureText());
            return -1;
        }
        if (!easy_) return -1;  // closed
        if (paused_) {
            // Unpausing may hand the held data over at once.
            paused_ = false;
            restartWindow();
            curl_easy_pause(easy_.get(), CURLPAUSE_CONT);
            continue;
        }
        driveUntil([this] { return buffered() > 0; });
    }
}

void HttpTransfer::close() {
    if (attached_ && connection_) curl_multi_remove_handle(connection_->multi(), easy_.get());
    attached_ = false;
    easy_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    readPos_ = 0;
}

HttpSource::HttpSource(const HttpRequest& request) : transfer_(std::make_shared<HttpTransfer>(request)) {}

std::streamsize HttpSource::read(char* s, std::streamsize n) { return transfer_->read(s, n); }

void HttpSource::close() { transfer_->close(); }

const Metadata& HttpSource::metadata() const { return transfer_->metadata(); }

}  // namespace velko::net
