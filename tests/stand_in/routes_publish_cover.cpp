#include "maker_server.h"

#include <atomic>
#include <memory>
#include <sodium.h>

// The cover upload of the voice-agent page:
//   POST /api/publish/cover  {imageBase64}  (signed-in users only)
//     200 {success: true, coverUrl, message}   the image is kept at coverUrl
// The test chooses how the next uploads end:
//   POST /__stand_in/publish-cover {mode}
//     "success" (default)  as above
//     "refused"            200 {success: false, message: "封面存储空间已满"}
//     "502"                502 {success: false, message: "502 Bad Gateway"}
// Kept covers are served back under GET /covers/<n>.png.

namespace vorlane::stand_in {

namespace {

struct CoverStore {
    std::mutex mutex;
    std::string mode = "success";
    std::vector<std::string> images;
};

// Standard base64, as a browser's FileReader writes it; a data-URL prefix is allowed.
std::optional<std::string> decoded_image(std::string text)
{
    if (auto comma = text.find(','); text.starts_with("data:") && comma != std::string::npos)
        text.erase(0, comma + 1);
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    size_t length = 0;
    if (text.empty()
        || sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr, &length,
               nullptr, sodium_base64_VARIANT_ORIGINAL)
            != 0
        || length == 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

}

void add_publish_cover_routes(MakerServer& server)
{
    auto store = std::make_shared<CoverStore>();
    server.control_route("POST", "/__stand_in/publish-cover", [store](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        auto mode = body ? text_member(*body, "mode") : std::string();
        if (mode != "success" && mode != "refused" && mode != "502")
            return reply_json(response, 400, Json { { "success", false }, { "message", "mode: success, refused or 502" } });
        std::lock_guard lock(store->mutex);
        store->mode = mode;
        reply_json(response, 200, Json { { "success", true } });
    });
    server.route("POST", "/api/publish/cover", [&server, store](const httplib::Request& request, httplib::Response& response) {
        if (!require_signed_in(server, request, response))
            return;
        auto body = json_body(request);
        auto image = body ? decoded_image(text_member(*body, "imageBase64")) : std::nullopt;
        if (!image)
            return reply_json(response, 400, Json { { "success", false }, { "message", "缺少封面图片" } });
        std::lock_guard lock(store->mutex);
        if (store->mode == "502")
            return reply_json(response, 502, Json { { "success", false }, { "message", "502 Bad Gateway" } });
        if (store->mode == "refused")
            return reply_json(response, 200, Json { { "success", false }, { "message", "封面存储空间已满" } });
        store->images.push_back(std::move(*image));
        auto url = server.base_url() + "/covers/" + std::to_string(store->images.size()) + ".png";
        reply_json(response, 200, Json { { "success", true }, { "coverUrl", url }, { "message", "封面已保存" } });
    });
    server.route("GET", R"(/covers/(\d{1,6})\.png)", [store](const httplib::Request& request, httplib::Response& response) {
        std::lock_guard lock(store->mutex);
        auto index = std::stoul(request.matches[1].str());
        if (index == 0 || index > store->images.size())
            return reply_json(response, 404, Json { { "success", false }, { "message", "not found" } });
        response.set_content(store->images[index - 1], "image/png");
    });
}

}
