/*
 * Builds the content security policy for asset pages and maps request paths to embedded assets.
 * resolve_asset turns a request path into a series of lookup keys; the first key the asset store
 * can supply gives the bytes and, through mime_type_for_path, the content type. Nothing here keeps
 * state between calls.
 */
#include <base/log.h>
#include <shell/assets.h>

namespace vorlane::shell {

// default-src 'none' blocks each kind of load that has no directive of its own. frame-ancestors,
// form-action and base-uri do not inherit from default-src, so they have to be spelled out.
std::string asset_document_policy(std::string_view page_origin, std::string_view media_origin)
{
    std::string media = media_origin.empty() ? std::string() : " " + std::string(media_origin);
    return "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline' asset:; img-src asset: data: blob:" + media
        + "; media-src asset: data: blob:" + media + "; font-src asset: data:; frame-ancestors " + std::string(page_origin)
        + "; form-action 'none'; base-uri 'none'";
}

std::string mime_type_for_path(std::string_view path)
{
    static constexpr std::pair<std::string_view, std::string_view> types[] = {
        { ".html", "text/html" }, { ".htm", "text/html" }, { ".js", "text/javascript" }, { ".mjs", "text/javascript" },
        { ".css", "text/css" }, { ".json", "application/json" }, { ".png", "image/png" }, { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" }, { ".gif", "image/gif" }, { ".webp", "image/webp" }, { ".svg", "image/svg+xml" },
        { ".ico", "image/x-icon" }, { ".bmp", "image/bmp" }, { ".woff", "font/woff" }, { ".woff2", "font/woff2" },
        { ".ttf", "font/ttf" }, { ".otf", "font/otf" }, { ".ttc", "font/collection" }, { ".wasm", "application/wasm" },
        { ".mp4", "video/mp4" }, { ".m4v", "video/mp4" }, { ".mov", "video/quicktime" }, { ".webm", "video/webm" },
        { ".mkv", "video/x-matroska" }, { ".avi", "video/x-msvideo" }, { ".mp3", "audio/mpeg" }, { ".wav", "audio/wav" },
        { ".m4a", "audio/mp4" }, { ".aac", "audio/aac" }, { ".ogg", "audio/ogg" }, { ".flac", "audio/flac" },
        { ".txt", "text/plain" }, { ".srt", "text/plain" }, { ".vtt", "text/vtt" },
    };
    auto dot = path.rfind('.');
    auto slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: in "/v1.2/readme" the dot is at 3 and
    // the slash at 5, so the file has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    std::string extension;
    // tolower is undefined for negative char values, hence the cast.
    for (char c : path.substr(dot))
        extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (auto& [suffix, type] : types) {
        if (extension == suffix)
            return std::string(type);
    }
    return "application/octet-stream";
}

std::optional<ResolvedAsset> resolve_asset(const EmbeddedAssets& assets, std::string_view request_path)
{
    std::string path(request_path);
    while (!path.empty() && path.front() == '/')
        path.erase(path.begin());
    if (path.empty())
        path = "index.html";
    // The type comes from the key that matched, not from the request: "docs/intro" found as
    // "/docs/intro.html" is served as text/html.
    auto attempt = [&](std::string key) -> std::optional<ResolvedAsset> {
        if (auto bytes = assets.get(key))
            return ResolvedAsset { key, std::move(*bytes), mime_type_for_path(key) };
        return std::nullopt;
    };
    if (auto found = attempt("/" + path))
        return found;
    log::debug("vorlaneai::shell", "Asset `{}` not found; fallback to {}.html", path, path);
    if (auto found = attempt("/" + path + ".html"))
        return found;
    log::debug("vorlaneai::shell", "Asset `{}` not found; fallback to {}/index.html", path, path);
    if (auto found = attempt("/" + path + "/index.html"))
        return found;
    log::debug("vorlaneai::shell", "Asset `{}` not found; fallback to index.html", path);
    // An unknown path ends at the start page, so the result is empty only when that page cannot be
    // supplied either.
    return attempt("/index.html");
}

}
