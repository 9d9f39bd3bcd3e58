/*
 * Plays the server side of a cover editor, keeping template records and uploaded pictures in
 * memory. One store, shared by every server in the process, holds both behind a single mutex, so
 * records outlast the server that took them until the control route clears them. The write routes
 * check the token and role first, then the request body, and touch the store last. An upload
 * answers with the path that is also the key of the picture, and a later GET of that path finds
 * the bytes by it.
 */
#include "maker_server.h"

#include <atomic>
#include <base/strings.h>
#include <chrono>
#include <sodium.h>

// Cover templates and the picture catalogues of the cover editor:
//   GET    /api/cover-templates[?summary=1]      the official list (summaries without the design)
//   GET    /api/cover-templates/{id}             one record with its design
//   POST   /api/cover-templates/official         create (bearer token of a designer or admin)
//   PUT    /api/cover-templates/{id}             update (the same)
//   DELETE /api/cover-templates/{id}             delete (the same)
//   POST   /api/cover-templates/thumbnail        {imageBase64, templateId} -> data.url
//   POST   /api/cover-templates/asset            {imageBase64, filename} -> data.relativeUrl
//   POST   /api/admin/asset-images/upload        multipart `image`, the fallback of the asset route
//   GET    /api/auth/me                          the user with the cover template capabilities
//   GET    /api/client/asset-image-categories, /api/client/asset-images, /api/backgrounds,
//          /api/pip-materials/system             the catalogues
// Uploaded pictures are served under /asset-images/ and /cover-template-thumbnails/
// with cross-origin headers; /static/no-cors/ serves the seed pictures without
// them, so a page drawing one gets a tainted canvas.
// Control: GET /__stand_in/cover-templates lists the stored records, POST adds one as it is.
// A 404 of the asset route (to reach the form fallback) is a fault of the control routes.

namespace vorlane::stand_in {

namespace {

// Two 48 x 48 solid pictures: the seeds of the catalogues.
constexpr const char* orange_png = "iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAYAAABXAvmHAAAAQUlEQVR42u3PMQ0AAAgDsPkPnocFXpIeFdB00s8iICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgIHC1Rc3bS1cdiHoAAAAASUVORK5CYII=";
constexpr const char* blue_png = "iVBORw0KGgoAAAANSUhEUgAAADAAAAAwCAYAAABXAvmHAAAARElEQVR42u3PQREAAAQAMEkEk1grKvi622MBFlk9n4WAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAwNUC7oY4LYyP58EAAAAASUVORK5CYII=";

// Takes bare base64 or a data URL, whose head is dropped up to the first comma without a look at
// the media type: "data:image/png;base64,iVBO" is decoded from "iVBO". A data URL without a comma
// gives nullopt. Empty text is no error and gives empty bytes, which is_png then turns away.
std::optional<std::string> decode_base64(std::string_view text)
{
    if (text.starts_with("data:")) {
        auto comma = text.find(',');
        if (comma == std::string_view::npos)
            return std::nullopt;
        text.remove_prefix(comma + 1);
    }
    // Four characters make at most three bytes, so a buffer as long as the text is large enough;
    // the resize below cuts it to the decoded length.
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    // Blanks and line breaks are skipped. With a null end pointer sodium fails on input it could
    // not consume to the end, so trailing rubbish is refused instead of cut off. This variant
    // expects + and / and the = padding, not the URL-safe alphabet.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
            sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// Compares the eight signature bytes and decodes nothing behind them.
bool is_png(const std::string& bytes) { return bytes.starts_with("\x89PNG\r\n\x1a\n"); }

// Makes a name fit for one path segment: "../../etc/passwd.png" becomes ".._.._etc_passwd.png". It
// works byte by byte, so one multi-byte character turns into several underscores. The cast matters
// because std::isalnum is undefined for negative char values.
std::string safe_name(std::string name)
{
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_')
            c = '_';
    return name.empty() ? "picture.png" : name;
}

int64_t now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The mutex guards templates and pictures. It is not recursive, so code that holds it must not
// call store_picture, which locks it again.
struct CoverStore {
    std::mutex mutex;
    // Kept in order of insertion, which is also the order of the list reply.
    std::vector<Json> templates;
    std::map<std::string, std::string> pictures; // "/asset-images/x.png" -> bytes
    // Atomic because numbers are taken before the mutex is locked. Template ids and picture paths
    // draw on the same counter, so either series can have gaps: official-1, then picture 2-a.png,
    // then official-3.
    std::atomic<int> next { 1 };
};

// Built on first use, which the language makes thread-safe, and kept until the process ends.
CoverStore& store()
{
    static CoverStore instance;
    return instance;
}

Json refusal(const std::string& message) { return Json { { "success", false }, { "message", message } }; }

// The signed-in designer or administrator, else a refusal is sent.
std::optional<StoredUser> official_writer(MakerServer& server, const httplib::Request& request, httplib::Response& response)
{
    auto token = bearer_token(request);
    auto user = token.empty() ? std::nullopt : server.users().find_by_token(token);
    // Status 401 means no token or an unknown one, 403 a known user with another role. With an
    // empty result the response is already filled in, so callers have nothing left to do but
    // return.
    if (!user) {
        reply_json(response, 401, refusal("未登录或登录已过期"));
        return std::nullopt;
    }
    if (user->role != "designer" && user->role != "admin") {
        reply_json(response, 403, refusal("没有官方模板管理权限"));
        return std::nullopt;
    }
    return user;
}

// Works on a copy, so the stored record keeps its design. The thumbnail is written back even where
// the record has none, so a summary carries the key with an empty string instead of lacking it.
Json summary_of(const Json& record)
{
    Json summary = record;
    summary.erase("snapshot");
    summary["thumbnail"] = record.value("thumbnail", "");
    return summary;
}

// The number in front keeps two uploads of the same name apart: a.png in asset-images with the
// counter at 5 is stored as /asset-images/5-a.png. Since safe_name leaves no character that needs
// escaping, the path can be requested exactly as it is stored.
std::string store_picture(const std::string& folder, const std::string& name, std::string bytes)
{
    auto path = "/" + folder + "/" + std::to_string(store().next++) + "-" + safe_name(name);
    std::lock_guard lock(store().mutex);
    store().pictures[path] = std::move(bytes);
    return path;
}

// The template of a write body with the server's own fields.
Json template_from_write(const Json& body, const StoredUser& user, const std::string& id)
{
    // A body without a template object is not refused; it yields a record made of the server's
    // fields and the defaults below.
    Json record = body.contains("template") && body["template"].is_object() ? body["template"] : Json::object();
    // Set after the copy, so an id, contributor or update time sent by the client is overwritten.
    record["id"] = id;
    record["contributorId"] = user.id;
    record["contributorName"] = user.username;
    record["updatedAt"] = now_ms();
    // A numeric creation time from the client is kept here; the PUT route later replaces it with
    // the stored one.
    if (!record.contains("createdAt") || !record["createdAt"].is_number())
        record["createdAt"] = now_ms();
    if (!record.contains("name") || !record["name"].is_string())
        record["name"] = "官方模板";
    return record;
}

// Finds the picture by the whole request path, folder included, and holds the lock while the bytes
// are copied into the response. The fixed content type fits because uploads must carry the PNG
// signature to be stored.
void serve_picture(const httplib::Request& request, httplib::Response& response)
{
    std::lock_guard lock(store().mutex);
    auto found = store().pictures.find(request.path);
    if (found == store().pictures.end())
        return reply_json(response, 404, refusal("Not Found"));
    response.set_content(found->second, "image/png");
}

}

// Seeds the two catalogue pictures, then registers the public routes and the control routes.
// Handlers that check tokens or build addresses keep a reference to the server, so it has to
// outlive them.
void add_cover_template_routes(MakerServer& server)
{
    {
        // Runs again for each server set up in the process. That rewrites the same two keys with
        // the same bytes and leaves uploaded pictures as they are.
        std::lock_guard lock(store().mutex);
        for (auto [path, data] : { std::pair { "/asset-images/seed-orange.png", orange_png }, std::pair { "/asset-images/seed-blue.png", blue_png } })
            store().pictures[path] = decode_base64(data).value_or("");
    }

    server.route("GET", "/api/cover-templates", [](const httplib::Request& request, httplib::Response& response) {
        // Takes the value 1 alone; summary=true gets the full records.
        bool summary = request.get_param_value("summary") == "1";
        Json list = Json::array();
        std::lock_guard lock(store().mutex);
        for (auto& record : store().templates)
            list.push_back(summary ? summary_of(record) : record);
        reply_json(response, 200, Json { { "success", true }, { "data", list } });
    });
    server.route("GET", R"(/api/cover-templates/([^/]+))", [](const httplib::Request& request, httplib::Response& response) {
        // The pattern asks for at least one character, so a record without an id, which reads as
        // empty below, cannot match.
        std::string id = request.matches[1];
        std::lock_guard lock(store().mutex);
        for (auto& record : store().templates)
            if (record.value("id", "") == id)
                return reply_json(response, 200, Json { { "success", true }, { "data", Json { { "template", record } } } });
        reply_json(response, 404, refusal("模板不存在"));
    });
    server.route("POST", "/api/cover-templates/official", [&server](const httplib::Request& request, httplib::Response& response) {
        auto user = official_writer(server, request, response);
        if (!user)
            return;
        auto body = json_body(request);
        if (!body)
            return reply_json(response, 400, refusal("请求格式错误"));
        // An id inside the template is kept; otherwise one is made from the counter, such as
        // official-3 when it stands at 3.
        auto given = body->contains("template") && (*body)["template"].is_object() ? text_member((*body)["template"], "id") : std::string();
        auto record = template_from_write(*body, *user, given.empty() ? "official-" + std::to_string(store().next++) : given);
        std::lock_guard lock(store().mutex);
        // Creating with an id that is already stored replaces that record and moves it to the end
        // of the list. Without the erase, GET would go on finding the older one first.
        std::erase_if(store().templates, [&](const Json& entry) { return entry.value("id", "") == record["id"].get<std::string>(); });
        store().templates.push_back(record);
        reply_json(response, 200, Json { { "success", true }, { "data", Json { { "template", record } } } });
    });
    // Replaces the record as a whole and merges nothing: a body without a snapshot leaves the
    // template without one. The contributor becomes the user who wrote last.
    server.route("PUT", R"(/api/cover-templates/([^/]+))", [&server](const httplib::Request& request, httplib::Response& response) {
        auto user = official_writer(server, request, response);
        if (!user)
            return;
        auto body = json_body(request);
        if (!body)
            return reply_json(response, 400, refusal("请求格式错误"));
        // The id in the path wins over one in the body, so an update cannot rename a record.
        std::string id = request.matches[1];
        auto record = template_from_write(*body, *user, id);
        std::lock_guard lock(store().mutex);
        for (auto& entry : store().templates) {
            if (entry.value("id", "") == id) {
                // The creation time survives updates, whatever the body says. A stored record
                // without one, as the control route may add, takes the time set by
                // template_from_write.
                if (entry.contains("createdAt"))
                    record["createdAt"] = entry["createdAt"];
                // Assigned in place, so the template keeps its position in the list. An unknown id
                // falls through to the 404 and creates nothing.
                entry = record;
                return reply_json(response, 200, Json { { "success", true }, { "data", Json { { "template", record } } } });
            }
        }
        reply_json(response, 404, refusal("模板不存在"));
    });
    // The role alone decides; the contributor of the record is not compared with the user.
    server.route("DELETE", R"(/api/cover-templates/([^/]+))", [&server](const httplib::Request& request, httplib::Response& response) {
        if (!official_writer(server, request, response))
            return;
        std::string id = request.matches[1];
        std::lock_guard lock(store().mutex);
        // The count tells a removed record from an unknown id, so deleting the same id twice
        // answers 200 and then 404.
        auto removed = std::erase_if(store().templates, [&](const Json& entry) { return entry.value("id", "") == id; });
        if (removed == 0)
            return reply_json(response, 404, refusal("模板不存在"));
        reply_json(response, 200, Json { { "success", true } });
    });

    // Builds the handler for both JSON uploads, which differ in folder, name field and reply key.
    // The handler copies these three because the parameters are gone once this lambda returns.
    auto picture_upload = [&server](const std::string& folder, const std::string& name_key, const char* address_key) {
        return [&server, folder, name_key, address_key](const httplib::Request& request, httplib::Response& response) {
            if (!official_writer(server, request, response))
                return;
            auto body = json_body(request);
            if (!body)
                return reply_json(response, 400, refusal("请求格式错误"));
            auto bytes = decode_base64(text_member(*body, "imageBase64"));
            // Broken base64 and sound base64 that is no PNG get the same refusal.
            if (!bytes || !is_png(*bytes))
                return reply_json(response, 400, refusal("图片数据无效"));
            // A template id has no extension, so .png is added: templateId "x" at number 4 gives
            // 4-x.png. A filename is used as it came, and an empty one becomes 4-picture.png
            // through safe_name.
            auto path = store_picture(folder, text_member(*body, name_key) + (name_key == "templateId" ? ".png" : ""), std::move(*bytes));
            reply_json(response, 200, Json { { "success", true }, { "data", Json { { address_key, path } } } });
        };
    };
    server.route("POST", "/api/cover-templates/thumbnail", picture_upload("cover-template-thumbnails", "templateId", "url"));
    server.route("POST", "/api/cover-templates/asset", picture_upload("asset-images", "filename", "relativeUrl"));
    // Takes the raw bytes from a form, so no base64 is involved, and answers with an absolute
    // address where the asset route gives a path.
    server.route("POST", "/api/admin/asset-images/upload", [&server](const httplib::Request& request, httplib::Response& response) {
        if (!official_writer(server, request, response))
            return;
        if (!request.has_file("image"))
            return reply_json(response, 400, refusal("缺少图片文件"));
        auto image = request.get_file_value("image");
        if (!is_png(image.content))
            return reply_json(response, 400, refusal("图片数据无效"));
        auto path = store_picture("asset-images", image.filename, image.content);
        reply_json(response, 200, Json { { "success", true }, { "data", Json { { "url", server.base_url() + path } } } });
    });
    server.route("GET", R"(/(asset-images|cover-template-thumbnails)/[^/]+)", serve_picture);
    server.route("GET", R"(/static/no-cors/(seed-orange|seed-blue)\.png)", [](const httplib::Request& request, httplib::Response& response) {
        std::string name = request.matches[1];
        {
            std::lock_guard lock(store().mutex);
            // The route pattern admits just the two seed names, so operator[] finds an existing
            // key and adds no empty picture.
            response.set_content(store().pictures["/asset-images/" + name + ".png"], "image/png");
        }
        // Removes what is on the response by the time the handler runs; a header added afterwards
        // would still reach the client.
        response.headers.erase("Access-Control-Allow-Origin");
        response.headers.erase("Vary");
    });

    server.route("GET", "/api/auth/me", [&server](const httplib::Request& request, httplib::Response& response) {
        auto token = bearer_token(request);
        auto user = token.empty() ? std::nullopt : server.users().find_by_token(token);
        if (!user)
            return reply_json(response, 401, refusal("未登录或登录已过期"));
        // The role test for managing cover templates repeats the one in official_writer. The two
        // must change together, or a client would be offered writes that are then refused. A
        // designer lacks just can_admin_official_cover_templates.
        Json capabilities { { "can_manage_official_cover_templates", user->role == "designer" || user->role == "admin" },
            { "can_admin_official_cover_templates", user->role == "admin" },
            // The one-sentence studio's official components and templates (see routes_one_sentence_catalog.cpp).
            { "can_admin_official_video_components", user->role == "designer" || user->role == "admin" },
            { "can_admin_official_video_templates", user->role == "designer" || user->role == "admin" } };
        reply_json(response, 200, Json { { "success", true }, { "data", Json { { "user", user->to_json() }, { "capabilities", capabilities } } } });
    });

    // The keys given here are the values that the category field of the asset images refers to.
    server.route("GET", "/api/client/asset-image-categories", [](const httplib::Request&, httplib::Response& response) {
        reply_json(response, 200,
            Json { { "success", true },
                { "data", Json::array({ Json { { "key", "shapes" }, { "label", "色块" }, { "icon", "🟧" } }, Json { { "key", "sky" }, { "label", "天空" }, { "icon", "" } } }) } });
    });
    // The blue entry has an empty thumbnailUrl and description, so a client meets both filled and
    // blank fields. The addresses are absolute, built from the base address at the time of the
    // request.
    server.route("GET", "/api/client/asset-images", [&server](const httplib::Request&, httplib::Response& response) {
        auto base = server.base_url();
        reply_json(response, 200,
            Json { { "success", true },
                { "data", Json::array({ Json { { "id", "asset-orange" }, { "name", "橙色方块" }, { "description", "纯色贴片" }, { "tags", Json::array({ "orange" }) },
                                            { "category", "shapes" }, { "thumbnailUrl", base + "/asset-images/seed-orange.png" }, { "imageUrl", base + "/asset-images/seed-orange.png" } },
                              Json { { "id", "asset-blue" }, { "name", "蓝色方块" }, { "description", "" }, { "tags", Json::array({ "blue", "sky" }) },
                                  { "category", "sky" }, { "thumbnailUrl", "" }, { "imageUrl", base + "/asset-images/seed-blue.png" } } }) } });
    });
    server.route("GET", "/api/backgrounds", [&server](const httplib::Request&, httplib::Response& response) {
        reply_json(response, 200,
            Json { { "success", true },
                { "data", Json::array({ Json { { "id", "sea" }, { "name", "蓝色背景" }, { "imageUrl", server.base_url() + "/asset-images/seed-blue.png" } } }) } });
    });
    // Paths are relative to the server here, unlike the absolute addresses of the two catalogues
    // above.
    server.route("GET", "/api/pip-materials/system", [](const httplib::Request&, httplib::Response& response) {
        reply_json(response, 200,
            Json { { "success", true },
                { "data", Json::array({ Json { { "id", "sticker" }, { "name", "橙色贴纸" }, { "kind", "image" }, { "path", "/asset-images/seed-orange.png" } },
                              Json { { "id", "clip" }, { "name", "片头视频" }, { "kind", "video" }, { "path", "/static/materials/intro.mp4" } } }) } });
    });

    server.control_route("GET", "/__stand_in/cover-templates", [](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(store().mutex);
        // Answers with a bare array, without the success and data wrapper of the public list, and
        // includes the designs.
        reply_json(response, 200, Json(store().templates));
    });
    server.control_route("POST", "/__stand_in/cover-templates", [](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        if (!body || text_member(*body, "id").empty())
            return reply_json(response, 400, refusal("expected a template object with an id"));
        std::lock_guard lock(store().mutex);
        // Nothing is filled in or replaced, so a record may lack a name or times and may repeat a
        // stored id. With a repeated id GET and PUT act on the first match, while DELETE removes
        // them all.
        store().templates.push_back(*body);
        reply_json(response, 200, Json { { "success", true } });
    });
    server.control_route("DELETE", "/__stand_in/cover-templates", [](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(store().mutex);
        // Pictures and the counter stay, so paths handed out before keep working and numbering
        // goes on.
        store().templates.clear();
        reply_json(response, 200, Json { { "success", true } });
    });
}

}
