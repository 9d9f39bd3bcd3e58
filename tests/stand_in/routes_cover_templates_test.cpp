#include <algorithm>
#include <gtest/gtest.h>
#include <httplib.h>
#include <stand_in/maker_server.h>

using namespace vorlane;

namespace {

// A 1 x 1 PNG.
constexpr const char* tiny_png = "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==";

struct Cover {
    Cover()
    {
        EXPECT_TRUE(server.start());
        client = std::make_unique<httplib::Client>("127.0.0.1", server.port());
        client->set_read_timeout(20);
        // The records live in a process-wide store, so without this the test that expects exactly
        // one summary could find leftovers of an earlier one.
        client->Delete("/__stand_in/cover-templates");
    }

    // The reply to the user creation is not looked at. If the login brings no token the result is
    // empty, call then sends no header, and the test sees 401.
    std::string sign_in(const std::string& name, const std::string& role)
    {
        Json user { { "username", name }, { "email", name + "@example.cn" }, { "password", "secret-1" }, { "role", role } };
        client->Post("/__stand_in/users", user.dump(), "application/json");
        auto reply = client->Post("/api/auth/login", Json { { "username", name }, { "password", "secret-1" } }.dump(), "application/json");
        return reply ? Json::parse(reply->body).value("token", "") : "";
    }

    // The body is dropped for GET and DELETE, and a method not named below goes out as POST.
    // Status 0 means that no reply came.
    std::pair<int, Json> call(const std::string& method, const std::string& path, const std::string& token = {}, const Json& body = nullptr)
    {
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("Authorization", "Bearer " + token);
        httplib::Result reply = method == "GET" ? client->Get(path, headers)
            : method == "DELETE"                ? client->Delete(path, headers)
            : method == "PUT"                   ? client->Put(path, headers, body.dump(), "application/json")
                                                : client->Post(path, headers, body.dump(), "application/json");
        if (!reply)
            return { 0, nullptr };
        return { reply->status, Json::parse(reply->body, nullptr, false) };
    }

    stand_in::MakerServer server;
    std::unique_ptr<httplib::Client> client;
};

// Leaves out the id, so the server makes one. The snapshot holds its design as a string that
// itself contains JSON, hence the escaped quotes.
Json write_body(const std::string& name)
{
    return { { "template", { { "name", name }, { "snapshot", { { "width", 720 }, { "height", 960 }, { "json", "{\"objects\":[]}" } } } } } };
}

}

TEST(CoverTemplateRoutes, OfficialWritesNeedADesignerOrAdministratorToken)
{
    Cover cover;
    auto user = cover.sign_in("ulla", "user");
    auto designer = cover.sign_in("dora", "designer");
    EXPECT_EQ(cover.call("POST", "/api/cover-templates/official", "", write_body("a")).first, 401);
    EXPECT_EQ(cover.call("POST", "/api/cover-templates/official", user, write_body("a")).first, 403);
    // The picture is a PNG and the id is given, so the 403 comes from the role and not from the
    // data.
    EXPECT_EQ(cover.call("POST", "/api/cover-templates/thumbnail", user, { { "imageBase64", tiny_png }, { "templateId", "x" } }).first, 403);

    auto [status, created] = cover.call("POST", "/api/cover-templates/official", designer, write_body("官方一号"));
    ASSERT_EQ(status, 200);
    auto id = created["data"]["template"]["id"].get<std::string>();
    EXPECT_EQ(created["data"]["template"]["contributorName"], "dora");

    // The summary list leaves the design out; the detail carries it.
    auto summaries = cover.call("GET", "/api/cover-templates?summary=1").second["data"];
    // Fatal because the next line indexes the list.
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_FALSE(summaries[0].contains("snapshot"));
    EXPECT_EQ(cover.call("GET", "/api/cover-templates/" + id).second["data"]["template"]["snapshot"]["width"], 720);

    EXPECT_EQ(cover.call("PUT", "/api/cover-templates/" + id, user, write_body("b")).first, 403);
    EXPECT_EQ(cover.call("PUT", "/api/cover-templates/" + id, designer, write_body("改名")).second["data"]["template"]["name"], "改名");
    // The 200 on the next line also proves that this refused delete removed nothing, since an
    // absent record would answer 404.
    EXPECT_EQ(cover.call("DELETE", "/api/cover-templates/" + id, user).first, 403);
    EXPECT_EQ(cover.call("DELETE", "/api/cover-templates/" + id, designer).first, 200);
    EXPECT_EQ(cover.call("GET", "/api/cover-templates/" + id).first, 404);
}

TEST(CoverTemplateRoutes, UploadedPicturesAreServedWithCrossOriginHeadersAndTheSeedsAlsoWithout)
{
    Cover cover;
    auto designer = cover.sign_in("dora", "designer");
    // The designer's token and the filename are in order, so the 400 is about the picture data.
    EXPECT_EQ(cover.call("POST", "/api/cover-templates/asset", designer, { { "imageBase64", "bm90IGEgcGljdHVyZQ==" }, { "filename", "a.png" } }).first, 400);
    auto [status, uploaded] = cover.call("POST", "/api/cover-templates/asset", designer,
        { { "imageBase64", std::string("data:image/png;base64,") + tiny_png }, { "filename", "../../etc/passwd.png" } });
    ASSERT_EQ(status, 200);
    auto path = uploaded["data"]["relativeUrl"].get<std::string>();
    EXPECT_TRUE(path.starts_with("/asset-images/")) << path;
    // One slash before the folder and one before the name, as in
    // /asset-images/2-.._.._etc_passwd.png; a slash kept from the given name would raise the
    // count.
    EXPECT_EQ(std::count(path.begin(), path.end(), '/'), 2) << "the given name stays one path segment: " << path;

    // Sent with both requests below, so the route alone accounts for the difference in headers.
    httplib::Headers origin { { "Origin", "vorlane://app" } };
    auto served = cover.client->Get(path, origin);
    ASSERT_TRUE(served && served->status == 200);
    EXPECT_TRUE(served->body.starts_with("\x89PNG"));
    EXPECT_TRUE(served->has_header("Access-Control-Allow-Origin"));
    auto tainted = cover.client->Get("/static/no-cors/seed-orange.png", origin);
    ASSERT_TRUE(tainted && tainted->status == 200);
    EXPECT_FALSE(tainted->has_header("Access-Control-Allow-Origin"));

    // The asset route can be switched off (404) to reach the multipart admin upload.
    Json fault { { "method", "POST" }, { "path", "/api/cover-templates/asset" }, { "status", 404 }, { "body", Json { { "success", false } } } };
    cover.client->Post("/__stand_in/faults", fault.dump(), "application/json");
    // Token and picture would pass the real handler, so the 404 shows that the fault answers in
    // its place.
    EXPECT_EQ(cover.call("POST", "/api/cover-templates/asset", designer, { { "imageBase64", tiny_png }, { "filename", "b.png" } }).first, 404);
    // The form route takes raw bytes, not base64, so the picture served above is sent again.
    std::string bytes = served->body;
    httplib::MultipartFormDataItems form { { "image", bytes, "b.png", "image/png" }, { "name", "b", "", "" } };
    auto fallback = cover.client->Post("/api/admin/asset-images/upload", httplib::Headers { { "Authorization", "Bearer " + designer } }, form);
    ASSERT_TRUE(fallback && fallback->status == 200) << (fallback ? fallback->body : "no reply");
    // Searches inside the address, because this route puts the base address in front of the path.
    EXPECT_NE(Json::parse(fallback->body)["data"]["url"].get<std::string>().find("/asset-images/"), std::string::npos);
}
