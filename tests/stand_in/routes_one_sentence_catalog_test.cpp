#include <gtest/gtest.h>
#include <httplib.h>
#include <stand_in/maker_server.h>

using namespace vorlane;

namespace {

struct Catalog {
    Catalog()
    {
        EXPECT_TRUE(server.start());
        client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
        client->set_read_timeout(20);
        // The records are static in the process, so what an earlier test stored would still be
        // there and upset the expected sizes and versions.
        client->Delete("/__stand_in/one-sentence-catalog");
    }

    // Creates the user through the control route, then logs in for a token. Without a reply or a
    // token it returns an empty string, which call() sends as a request with no Authorization
    // header.
    std::string sign_in(const std::string& name, const std::string& role)
    {
        Json user { { "username", name }, { "email", name + "@example.cn" }, { "password", "secret-1" }, { "role", role } };
        client->Post("/__stand_in/users", user.dump(), "application/json");
        auto reply = client->Post("/api/auth/login", Json { { "username", name }, { "password", "secret-1" } }.dump(), "application/json");
        return reply ? Json::parse(reply->body).value("token", "") : "";
    }

    // Any method other than GET or DELETE goes out as PUT, and only then is the body sent. A
    // failed connection gives status 0 with null, so a status check fails instead of reading a
    // missing reply.
    std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& token = {}, const Json& body = Json::object())
    {
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        httplib::Result reply = method == "GET" ? client->Get(path, headers)
            : method == "DELETE"                ? client->Delete(path, headers)
                                                : client->Put(path, headers, body.dump(), "application/json");
        if (!reply)
            return { 0, nullptr };
        return { reply->status, Json::parse(reply->body, nullptr, false) };
    }

    // Declared before the client, so the client is destroyed first and the server outlives its
    // connection.
    stand_in::MakerServer server;
    std::unique_ptr<httplib::Client> client;
};

// Carries no id, source or version, so those fields in a reply come from the server.
const Json component { { "name", "云端卡片" }, { "kind", "shot_card" }, { "elements", Json::array({ { { "kind", "text" } } }) } };

} // namespace

TEST(OneSentenceCatalog, AdminWritesNeedAManagerToken)
{
    Catalog catalog;
    auto user = catalog.sign_in("os-plain", "user");
    auto designer = catalog.sign_in("os-designer", "designer");
    // Both kinds use the id card_1. The lists are separate, so the second round starts from an
    // empty list again.
    for (const auto* kind : { "components", "templates" }) {
        auto path = std::string("/api/admin/one-sentence-video/") + kind + "/official/card_1";
        EXPECT_EQ(catalog.call("PUT", path, {}, component).first, 401) << kind;
        EXPECT_EQ(catalog.call("PUT", path, "not-a-token", component).first, 401) << kind;
        EXPECT_EQ(catalog.call("PUT", path, user, component).first, 403) << kind;
        // Still empty after three refused PUTs, which shows that a refusal stores nothing.
        EXPECT_EQ(catalog.call("GET", std::string("/api/one-sentence-video/") + kind + "/official").second["data"].size(), 0u) << kind;
        EXPECT_EQ(catalog.call("PUT", path, designer, component).first, 200) << kind;
        EXPECT_EQ(catalog.call("DELETE", path, user).first, 403) << kind;
        // The record is still there after the plain user's refused DELETE.
        EXPECT_EQ(catalog.call("GET", std::string("/api/one-sentence-video/") + kind + "/official").second["data"].size(), 1u) << kind;
    }
    auto me = catalog.call("GET", "/api/auth/me", designer).second["data"];
    // Ties the reported capabilities to the same roles that the writes above accepted and refused.
    EXPECT_TRUE(me["capabilities"]["can_admin_official_video_components"].get<bool>());
    EXPECT_FALSE(catalog.call("GET", "/api/auth/me", user).second["data"]["capabilities"]["can_admin_official_video_templates"].get<bool>());
}

TEST(OneSentenceCatalog, ComponentVersionsRiseAndDeleteRemoves)
{
    Catalog catalog;
    auto admin = catalog.sign_in("os-admin", "admin");
    auto path = std::string("/api/admin/one-sentence-video/components/official/card_2");
    EXPECT_EQ(catalog.call("PUT", path, admin, component).second["data"]["version"], 1);
    // The same body again, so the rise to 2 comes from the stored record and not from the request.
    auto second = catalog.call("PUT", path, admin, component).second["data"];
    EXPECT_EQ(second["version"], 2);
    EXPECT_EQ(second["source"], "official");
    EXPECT_EQ(catalog.call("DELETE", path, admin).first, 200);
    // The first DELETE removed the record, so the id is no longer found.
    EXPECT_EQ(catalog.call("DELETE", path, admin).first, 404);
    auto base = catalog.call("GET", "/api/one-sentence-video/components/base").second["data"];
    // The base list still has its one node, as it does not depend on the official records.
    ASSERT_EQ(base.size(), 1u);
    EXPECT_EQ(base[0]["group"], "component");
}
