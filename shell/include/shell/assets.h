#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::shell {

// The page set carried inside the program (compressed at build time).
class EmbeddedAssets {
public:
    virtual ~EmbeddedAssets() = default;
    // The plain bytes of the file with this key ("/index.html"), or none.
    virtual std::optional<std::string> get(std::string_view key) const = 0;
    // The script hashes followed by the inline hashes of this page.
    virtual std::vector<std::string> script_hashes(std::string_view key) const = 0;
};

struct ResolvedAsset {
    std::string key;
    std::string bytes;
    std::string mime_type;
};

// Serving rule of the page's origin: exact key, then "<path>.html",
// "<path>/index.html" and finally "/index.html".
std::optional<ResolvedAsset> resolve_asset(const EmbeddedAssets& assets, std::string_view request_path);

std::string mime_type_for_path(std::string_view path);

// The content-security policy of every reply of the asset scheme. The files
// there are the user's (a saved scene page, or anything left in a folder the
// page may read), and a page among them may be framed by the window: it runs
// its own inline script and styles and shows pictures, media and fonts of the
// program (asset URLs, the media server at `media_origin`, inline data), but
// loads nothing from the network, talks to no server and may be framed only by
// the window's own page (`page_origin`).
std::string asset_document_policy(std::string_view page_origin, std::string_view media_origin);

}
