/*
 * Holds two lists of JSON records in memory and serves both through the same handlers, with a
 * pointer to member choosing the list. A write passes the token and role check first, and a PUT
 * then the body check, before the lock is taken and the list changed. The records sit in a
 * function-local static, so servers in one process share them until they are deleted or the
 * control route clears them.
 */
#include "maker_server.h"

#include <algorithm>
#include <mutex>

// The one-sentence studio's official catalogs:
//   GET    /api/one-sentence-video/components/official     the official components
//   GET    /api/one-sentence-video/components/base         the server's base nodes
//   PUT    /api/admin/one-sentence-video/components/official/{id}   store one (new version)
//   DELETE /api/admin/one-sentence-video/components/official/{id}
//   GET    /api/one-sentence-video/templates/official      the official template presets
//   PUT    /api/admin/one-sentence-video/templates/official/{id}
//   DELETE /api/admin/one-sentence-video/templates/official/{id}
// Every admin write checks the bearer token: no token or an unknown one is
// refused with 401, a user without the right with 403, and nothing is stored.
// Administrators and designers hold the right (the same users /api/auth/me
// reports with the one-sentence capabilities).
// Control: DELETE /__stand_in/one-sentence-catalog empties both catalogs.

namespace vorlane::stand_in {

namespace {

// One mutex guards both lists. Records keep the order in which they were first stored.
struct Catalog {
    std::mutex mutex;
    std::vector<Json> components;
    std::vector<Json> templates;
};

// The instance is built on the first call, which C++ makes thread-safe, so handlers can reach it
// without capturing anything.
Catalog& catalog()
{
    static Catalog instance;
    return instance;
}

Json refusal(const std::string& message) { return Json { { "success", false }, { "message", message } }; }

bool may_manage(const StoredUser& user) { return user.role == "admin" || user.role == "designer"; }

// The signed-in manager of official records, else a refusal is sent.
std::optional<StoredUser> catalog_manager(MakerServer& server, const httplib::Request& request, httplib::Response& response)
{
    auto token = bearer_token(request);
    // An empty token skips the lookup and ends in the same 401 as an unknown one.
    auto user = token.empty() ? std::nullopt : server.users().find_by_token(token);
    if (!user) {
        // The reply is complete at this point, so a caller that gets nullopt only has to return.
        reply_json(response, 401, refusal("未登录或登录已过期"));
        return std::nullopt;
    }
    if (!may_manage(*user)) {
        reply_json(response, 403, refusal("没有官方组件和模板管理权限"));
        return std::nullopt;
    }
    return user;
}

// Linear search that returns end() when no record has the id. The caller must hold the catalog
// mutex until it is done with the iterator, because another request's push_back or erase could
// invalidate it.
std::vector<Json>::iterator find_id(std::vector<Json>& list, const std::string& id)
{
    return std::find_if(list.begin(), list.end(), [&](const Json& entry) { return text_member(entry, "id") == id; });
}

Json base_nodes()
{
    // Built afresh for each request and kept out of the catalog, so clearing or deleting official
    // records leaves it as it is.
    return Json::array({ Json { { "id", "server_keyword_badge" }, { "group", "component" }, { "name", "云端关键词徽标" },
        { "element", { { "kind", "text" }, { "name", "关键词" }, { "width", 240 }, { "height", 64 }, { "fontSize", 32 }, { "bindingKey", "visualTitle" } } },
        { "field", { { "key", "visualTitle" }, { "label", "画面标题" }, { "source", "computed" }, { "path", "visualTitle" }, { "sample", "核心方法" } } } } });
}

// Registers the read, store and delete routes for one kind. The kind only shapes the paths, while
// the list member picks the vector, so the two arguments have to match.
void add_official_list(MakerServer& server, const std::string& kind, std::vector<Json> Catalog::*list, bool versioned)
{
    server.route("GET", "/api/one-sentence-video/" + kind + "/official", [list](const httplib::Request&, httplib::Response& response) {
        // Held until the reply is written, as the list is copied into it here.
        std::lock_guard lock(catalog().mutex);
        reply_json(response, 200, Json { { "success", true }, { "data", Json(catalog().*list) } });
    });
    // The pattern takes one path segment, so an id cannot contain a slash.
    server.route("PUT", "/api/admin/one-sentence-video/" + kind + "/official/([^/]+)", [&server, list, versioned](const httplib::Request& request, httplib::Response& response) {
        // Runs before the body is parsed, so a caller without the right gets 401 or 403 even with
        // a broken body.
        if (!catalog_manager(server, request, response))
            return;
        auto body = json_body(request);
        if (!body || !body->is_object())
            return reply_json(response, 400, refusal("请求内容不是 JSON 对象"));
        std::string id = request.matches[1];
        Json record = *body;
        // The id from the path and the fixed source overwrite whatever the body carried, so
        // find_id can rely on the stored id.
        record["id"] = id;
        record["source"] = "official";
        // One lock spans search, version and store. Otherwise two PUTs could both read version 1
        // and both store version 2.
        std::lock_guard lock(catalog().mutex);
        auto& entries = catalog().*list;
        auto found = find_id(entries, id);
        // The first PUT stores 1, the next reads 1 and stores 2, whatever version the body names.
        // After a DELETE the count starts at 1 again. Unversioned records keep a version sent by
        // the client.
        if (versioned)
            record["version"] = found == entries.end() ? 1 : found->value("version", 0) + 1;
        // An existing record is replaced whole, not merged, and keeps its place in the list.
        if (found == entries.end())
            entries.push_back(record);
        else
            *found = record;
        reply_json(response, 200, Json { { "success", true }, { "data", record } });
    });
    server.route("DELETE", "/api/admin/one-sentence-video/" + kind + "/official/([^/]+)", [&server, list](const httplib::Request& request, httplib::Response& response) {
        if (!catalog_manager(server, request, response))
            return;
        std::lock_guard lock(catalog().mutex);
        auto& entries = catalog().*list;
        auto found = find_id(entries, request.matches[1]);
        if (found == entries.end())
            return reply_json(response, 404, refusal("官方记录不存在"));
        entries.erase(found);
        reply_json(response, 200, Json { { "success", true } });
    });
}

} // namespace

void add_one_sentence_catalog_routes(MakerServer& server)
{
    // Only components count versions; templates pass false.
    add_official_list(server, "components", &Catalog::components, true);
    add_official_list(server, "templates", &Catalog::templates, false);
    server.route("GET", "/api/one-sentence-video/components/base", [](const httplib::Request&, httplib::Response& response) {
        reply_json(response, 200, Json { { "success", true }, { "data", base_nodes() } });
    });
    // Asks for no token, so a test can reset the catalogs before it has any user.
    server.control_route("DELETE", "/__stand_in/one-sentence-catalog", [](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(catalog().mutex);
        catalog().components.clear();
        catalog().templates.clear();
        reply_json(response, 200, Json { { "success", true } });
    });
}

} // namespace vorlane::stand_in
