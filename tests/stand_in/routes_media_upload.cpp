/*
 * Keeps uploaded bytes in an in-process map and hands out addresses under /__oss/ that lead back
 * to them. A presign call only reserves a key and returns its addresses; the bytes arrive with a
 * later PUT, while the fallback upload writes them to the same map itself. Both take a number from
 * one counter, so two uploads of the same file name get different keys. The map and the counter
 * are static, so servers in one process share them and stored objects outlive a single server.
 */
#include "maker_server.h"

#include <atomic>
#include <base/strings.h>

// Media uploads: the presign route with the object storage behind its URLs
// (PUT to store, ranged GET to read back), the server upload of the fallback,
// the re-signing of files already on the server,
// and the background-music catalog with its tracks.

namespace vorlane::stand_in {

namespace {

// Keys are the part of the address after /__oss/, such as uploads/1-clip.mp4. Hold the mutex for
// every access, since httplib runs handlers on several threads.
struct ObjectStore {
    std::mutex mutex;
    std::map<std::string, std::string> objects;
};

// A signed-in caller must hold a known token; callers without one are served.
bool token_refused(MakerServer& server, const httplib::Request& request, httplib::Response& response)
{
    auto token = bearer_token(request);
    // The empty check comes first, so an anonymous caller passes without a user lookup.
    if (token.empty() || server.users().find_by_token(token))
        return false;
    // On true the 401 is already written, so the handler has to return without touching the
    // response.
    reply_json(response, 401, Json { { "success", false }, { "message", "登录状态已失效，请重新登录" } });
    return true;
}

// Makes a name fit for one URL path segment: "my clip.mp4" becomes "my_clip.mp4" and a slash
// becomes an underscore too. It works byte by byte, so in the default C locale a three-byte
// Chinese character turns into three underscores.
std::string object_name(std::string name)
{
    // The cast matters because isalnum is undefined for the negative values that UTF-8 bytes have
    // where char is signed.
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            c = '_';
    return name.empty() ? "media.bin" : name;
}

}

void add_media_upload_routes(MakerServer& server)
{
    // Static storage lets the handlers below use both without capturing them, long after this
    // function has returned.
    static ObjectStore store;
    static std::atomic<int> next_object { 1 };
    server.route("POST", "/api/client/oss/presign", [&server](const httplib::Request& request, httplib::Response& response) {
        if (token_refused(server, request, response))
            return;
        auto body = json_body(request);
        if (!body)
            return reply_json(response, 400, Json { { "success", false }, { "message", "请求格式错误" } });
        // With the counter at 1 and the name "a b.mp4" the key is uploads/1-a_b.mp4. The number is
        // spent even if no PUT follows.
        auto key = "uploads/" + std::to_string(next_object++) + "-" + object_name(text_member(*body, "fileName"));
        auto object = server.base_url() + "/__oss/" + key;
        reply_json(response, 200,
            Json { { "success", true }, { "presignedUrl", object + "?X-Signature=stand-in-signature" }, { "signedUrl", object + "?token=stand-in-read" },
                { "objectKey", key } });
    });
    server.route("PUT", R"(/__oss/(.+))", [](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(store.mutex);
        // A second PUT to the same key replaces the bytes. The query is not part of the match, so
        // the signature does not end up in the key.
        store.objects[request.matches[1]] = request.body;
        response.status = 200;
    });
    server.route("GET", R"(/__oss/(.+))", [](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(store.mutex);
        auto found = store.objects.find(request.matches[1]);
        if (found == store.objects.end())
            return reply_json(response, 404, Json { { "message", "NoSuchKey" } });
        // The whole object is set here and the status left alone; httplib cuts out a requested
        // range and answers 206 itself.
        response.set_content(found->second, "application/octet-stream");
    });
    server.route("POST", "/api/client/media/upload", [&server](const httplib::Request& request, httplib::Response& response) {
        if (token_refused(server, request, response))
            return;
        if (!request.has_file("media"))
            return reply_json(response, 400, Json { { "success", false }, { "message", "缺少媒体文件" } });
        auto media = request.get_file_value("media");
        // The type is optional and only echoed in the reply; it does not affect the key.
        auto type = request.has_file("mediaType") ? request.get_file_value("mediaType").content : std::string();
        auto key = "uploads/" + std::to_string(next_object++) + "-" + object_name(media.filename);
        {
            // The lock covers just the store, not the building of the reply.
            std::lock_guard lock(store.mutex);
            store.objects[key] = media.content;
        }
        auto url = server.base_url() + "/__oss/" + key;
        reply_json(response, 200,
            Json { { "success", true }, { "url", url }, { "signedUrl", url }, { "fileName", media.filename }, { "mediaType", type },
                { "contentType", media.content_type }, { "size", media.content.size() } });
    });
    // A file already on the server is only signed again: {mediaType, fileName, filePath}.
    server.route("POST", "/api/client/oss/upload", [&server](const httplib::Request& request, httplib::Response& response) {
        if (token_refused(server, request, response))
            return;
        auto body = json_body(request);
        auto path = body ? text_member(*body, "filePath") : std::string();
        // A missing or malformed body leaves the path empty, which fails the leading slash test
        // and gets the same 400. Two dots are refused anywhere, so "/a/../b.mp4" fails and so does
        // "/a..b.mp4".
        if (!path.starts_with("/") || path.find("..") != std::string::npos)
            return reply_json(response, 400, Json { { "success", false }, { "message", "文件路径无效" } });
        auto url = server.base_url() + path;
        reply_json(response, 200, Json { { "success", true }, { "signedUrl", url + "?token=stand-in-read" }, { "url", url } });
    });
}

}
