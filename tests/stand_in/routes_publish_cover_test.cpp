#include <gtest/gtest.h>
#include <httplib.h>
#include <stand_in/maker_server.h>

using namespace vorlane;

namespace {

std::string sign_in(httplib::Client& client, const std::string& name)
{
    Json user { { "username", name }, { "email", name + "@example.cn" }, { "password", "secret-1" }, { "role", "user" } };
    client.Post("/__stand_in/users", user.dump(), "application/json");
    auto reply = client.Post("/api/auth/login", Json { { "username", name }, { "password", "secret-1" } }.dump(), "application/json");
    // Without a reply the token is empty, and upload() then sends no Authorization header.
    return reply ? Json::parse(reply->body).value("token", "") : "";
}

std::pair<int, Json> upload(httplib::Client& client, const std::string& token, const Json& body)
{
    httplib::Headers headers;
    if (!token.empty())
        headers.emplace("Authorization", "Bearer " + token);
    auto reply = client.Post("/api/publish/cover", headers, body.dump(), "application/json");
    if (!reply)
        return { 0, nullptr };
    // Parsing without exceptions turns a body that is not JSON into a discarded value, so the
    // status can still be checked.
    return { reply->status, Json::parse(reply->body, nullptr, false) };
}

}

TEST(PublishCover, KeepsTheImageAndFollowsTheChosenMode)
{
    stand_in::MakerServer server;
    ASSERT_TRUE(server.start());
    httplib::Client client("127.0.0.1", server.port());
    auto token = sign_in(client, "cover-user");
    Json image { { "imageBase64", "data:image/png;base64,iVBORw0KGgo=" } };

    EXPECT_EQ(upload(client, "", image).first, 401);
    // The token is valid here, so the 400 is about the image: the space and the "!" are outside
    // the base64 alphabet.
    EXPECT_EQ(upload(client, token, Json { { "imageBase64", "not base64!" } }).first, 400);
    auto [status, reply] = upload(client, token, image);
    ASSERT_EQ(status, 200);
    EXPECT_TRUE(reply["success"].get<bool>());
    auto url = reply["coverUrl"].get<std::string>();
    // coverUrl is absolute, so the base is cut off to leave the path.
    auto kept = client.Get(url.substr(server.base_url().size()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->body, std::string("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ(client.Get("/covers/99999999999999999999.png")->status, 404);

    client.Post("/__stand_in/publish-cover", Json { { "mode", "refused" } }.dump(), "application/json");
    EXPECT_EQ(upload(client, token, image), (std::pair<int, Json> { 200, Json { { "success", false }, { "message", "封面存储空间已满" } } }));
    client.Post("/__stand_in/publish-cover", Json { { "mode", "502" } }.dump(), "application/json");
    EXPECT_EQ(upload(client, token, image).first, 502);
    EXPECT_EQ(client.Post("/__stand_in/publish-cover", Json { { "mode", "sometimes" } }.dump(), "application/json")->status, 400);
}
