#pragma once

// The implementation side of HttpClientDownloader, shared by its translation
// units; not part of the public interface.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/iostreams/stream.hpp>

#include "net/HttpClientDownloader.h"
#include "net/HttpSource.h"

namespace velko::net {

class HttpClientDownloader::HttpClientDownloaderImpl {
public:
    HttpClientDownloaderImpl(const std::wstring& url, unsigned int timeoutMs, bool follow);

    // The response for rel (relative to the base URL). The open response is
    // returned again, without a new request, when rel is its path; otherwise a
    // new request is sent and, once it succeeded, replaces the open one.
    std::istream& getStream(const std::wstring& rel);
    void getMetadata(Metadata& out);

    // The files of the listing below the base URL that match patterns, as paths
    // relative to the base URL: depth first, in the order of the links.
    std::vector<std::wstring> listFiles(const std::wstring& patterns);

    std::wstring host;
    unsigned short port = 80;
    std::wstring basePath;
    bool secure = false;
    unsigned int method = 0;
    std::vector<char> body;
    std::vector<std::wstring> acceptTypes;
    std::unordered_map<std::wstring, std::wstring> headers;
    unsigned int timeout = 60000;
    bool followRedirects = true;
    bool stoppable = true;
    std::wstring currentPath;

private:
    struct Walk;
    void listFiles(const std::wstring& path, Walk& walk, int depth);

    std::shared_ptr<HttpConnection> connection_;
    std::unique_ptr<boost::iostreams::stream<HttpSource>> currentStream_;
};

}  // namespace velko::net
