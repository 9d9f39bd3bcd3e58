#pragma once

#include <memory>
#include <shell/asset_scope.h>
#include <string>

namespace vorlane::shell {

// Media elements of the webview cannot play from a custom scheme, so local
// media is served over loopback HTTP: 127.0.0.1, a random port, a random token
// per start in every path, the asset scope's checks and byte ranges.
// The server runs on a thread of its own. Only the page of `page_origin` may
// read what it serves from script (none when empty); media elements of any
// page play it.
class MediaServer {
public:
    static std::unique_ptr<MediaServer> start(std::shared_ptr<const AssetScope> scope, std::string page_origin = {});
    ~MediaServer();

    // "http://127.0.0.1:<port>/<token>/"; a file's URL is this base followed by
    // its percent-encoded absolute path without the leading "/".
    const std::string& base_url() const { return m_base_url; }
    // "http://127.0.0.1:<port>"
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int port() const { return m_port; }

private:
    MediaServer() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_base_url;
    int m_port = 0;
};

struct ByteRange {
    uint64_t first = 0;
    uint64_t last = 0; // inclusive
};

enum class RangeOutcome {
    Whole,         // no (usable) Range header: answer 200 with everything
    Partial,       // answer 206 with `range`
    Unsatisfiable, // answer 416
};

// Parses a single-range "bytes=" header against a file of `size` bytes.
RangeOutcome parse_byte_range(std::string_view header, uint64_t size, ByteRange& range);

std::string random_token_hex(size_t bytes);

}
