/*
 * Saves custom avatars and refreshes their storage addresses through the commands, with a scoped
 * home for files and database and one loopback server in the roles of both the service and the
 * object storage. A save decodes the video, writes it and its poster to disk, uploads the bytes
 * and stores a row; the ensure command then signs the stored key again or uploads the local video
 * anew. After each call the tests compare four things that must agree: the returned record, the
 * files, the database row and the requests the server saw.
 */
#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>
#include <regex>
#include <sodium.h>
#include <support/http_stand_in.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// The maker's server (presign and sign-url) and object storage in one
// loopback server; each reply can be switched per test.
struct StorageStandIn {
    HttpStandIn server;
    // The handlers run on the server's own threads, so they take this lock before they touch the
    // stored objects or read the switches below.
    std::mutex mutex;
    std::map<std::string, std::string> objects; // PUT bodies by path
    // When false, presign refuses and the fallback upload answers with an object key but no URL.
    bool upload_returns_url = true;
    // By default an empty object, which has neither success nor a URL. Tests that reach the
    // signing route set their own reply first.
    Json sign_reply = Json::object();
    int sign_status = 200;

    StorageStandIn()
    {
        // The handlers capture this, so the object must stay where it was built. A direct upload
        // takes three steps: this reply names a PUT address, the client sends the bytes there,
        // then it probes signedUrl with a GET.
        server.server().Post("/api/client/oss/presign", [this](const httplib::Request& request, httplib::Response& response) {
            auto body = Json::parse(request.body);
            auto name = body["fileName"].get<std::string>();
            Json reply { { "success", true }, { "presignedUrl", server.base_url() + "/put/" + name }, { "objectKey", "avatars/" + name },
                { "signedUrl", server.base_url() + "/obj/uploaded/" + name } };
            std::lock_guard lock(mutex);
            // Refused: the client falls back to the server upload, which here answers without a URL.
            if (!upload_returns_url)
                reply = { { "success", false } };
            response.set_content(reply.dump(), "application/json");
        });
        server.server().Post("/api/client/media/upload", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(Json { { "success", true }, { "objectKey", "avatars/server" } }.dump(), "application/json");
        });
        server.server().Put(R"(/put/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            // The key is the full request path, so a test looks for "/put/clip.mp4" and not for
            // the bare file name.
            objects[request.path] = request.body;
            response.status = 200;
        });
        server.server().Post("/api/client/oss/sign-url", [this](const httplib::Request&, httplib::Response& response) {
            std::lock_guard lock(mutex);
            response.status = sign_status;
            response.set_content(sign_reply.dump(), "application/json");
        });
        // Status 206 with one byte is what a client that asks for the range 0-0 expects from a
        // readable object.
        server.server().Get("/obj/readable", [](const httplib::Request&, httplib::Response& response) {
            response.status = 206;
            response.set_content("x", "video/mp4");
        });
        server.server().Get(R"(/obj/uploaded/(.+))", [](const httplib::Request&, httplib::Response& response) {
            response.status = 206;
            response.set_content("x", "video/mp4");
        });
        // An address that was signed but cannot be read. It forces the client past the signing
        // step into a new upload.
        server.server().Get("/obj/denied", [](const httplib::Request&, httplib::Response& response) { response.status = 403; });
        // Started last, when all routes are in place, so no request can arrive before its handler
        // exists.
        server.start();
    }

    // Log lines stay out of the failure texts the tests read.
    std::map<std::string, std::string> environment() { return { { "API_BASE_URL", server.base_url() + "/" }, { "LOG_FILTER", "error" } }; }

    // Lists method and path in the order of arrival. Comparing the whole list also catches an
    // additional request or a changed order.
    std::vector<std::string> paths()
    {
        std::vector<std::string> out;
        for (auto& request : server.requests())
            out.push_back(request.method + " " + request.path);
        return out;
    }
};

std::string base64_of(const std::string& bytes)
{
    // sodium_init returns 1 when the library is already set up, so calling this repeatedly is
    // fine; only a negative result is a failure.
    if (sodium_init() < 0)
        return {};
    // The length from the macro includes the closing zero byte. For the single byte "x" it gives
    // 5: four characters "eA==" and the zero, which the resize below cuts off.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

std::string make_video(const ScopedHome& home)
{
    // The test clip is made with ffmpeg, which must be on the PATH: half a second at 10 frames per
    // second gives 5 frames of 64 by 48. Both sides are even, as yuv420p needs. The path stands in
    // single quotes for the shell, so the home folder must not contain one.
    auto path = home.root() / "clip.mp4";
    auto run = std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=64x48:rate=10:duration=0.5 -pix_fmt yuv420p '" + path.string() + "'").c_str());
    EXPECT_EQ(run, 0);
    return read_file(path);
}

}

TEST(AvatarStorage, SaveStoresVideoPosterAndUpload)
{
    ScopedHome home;
    StorageStandIn stand_in;
    auto env = stand_in.environment();
    auto video = make_video(home);
    // The size 123 is deliberately not the real one, and 48.5 is not a whole number, to show below
    // which values are taken from the input and which are not.
    Json input { { "name", " Me " }, { "videoBase64", "data:video/mp4;base64," + base64_of(video) }, { "fileName", "clip.mp4" }, { "mimeType", "video/mp4" },
        { "fileSize", 123 }, { "durationSeconds", 0.5 }, { "width", 64 }, { "height", 48.5 } };

    EXPECT_EQ(failure("save_custom_avatar_local", { { "input", { { "name", " " } } } }, env), "请填写形象名称");
    // An id that matches no row gives no stored video to fall back on, so a save without a video
    // is refused.
    EXPECT_EQ(failure("save_custom_avatar_local", { { "input", { { "name", "x" }, { "id", "nobody" } } } }, env), "请选择视频文件");

    auto saved = reply("save_custom_avatar_local", { { "input", input } }, env);
    auto id = saved["id"].get<std::string>();
    // The input had no id, so one is generated: the prefix and 32 hex digits.
    EXPECT_TRUE(std::regex_match(id, std::regex("avatar-[0-9a-f]{32}"))) << id;
    EXPECT_EQ(saved["name"], "Me");
    EXPECT_EQ(saved["category"], "我的形象");
    // The size of the decoded bytes is stored, not the 123 from the input.
    EXPECT_EQ(saved["fileSize"], static_cast<int64_t>(video.size()));
    // A height that is not an integer is stored as 0; it is not rounded.
    EXPECT_EQ(saved["height"], 0);
    EXPECT_EQ(saved["ossUploadStatus"], "uploaded");
    EXPECT_EQ(saved["ossUrl"], stand_in.server.base_url() + "/obj/uploaded/clip.mp4");
    EXPECT_EQ(saved["ossObjectKey"], "avatars/clip.mp4");
    auto video_path = saved["videoPath"].get<std::string>();
    // The file name starts with the id and a dash, followed by a part that differs from save to
    // save. This lets a new video lie beside the old one until the row has been changed.
    EXPECT_TRUE(video_path.starts_with(file_url(home.data_dir() / "my-avatars" / (id + "-")))) << video_path;
    EXPECT_EQ(read_file(video_path.substr(7)), video);
    EXPECT_EQ(stand_in.objects["/put/clip.mp4"], video);
    auto poster = home.data_dir() / "my-avatars-posters" / (id + ".png");
    EXPECT_TRUE(fs::exists(poster));
    auto db = library_db_path(home);
    // SQLite prints a comparison as 1 or 0, so the middle column says that videoUrl and videoPath
    // are equal.
    EXPECT_EQ(run_sql(db, "SELECT posterPath, videoUrl = videoPath, status FROM custom_avatars"), file_url(poster) + "|1|ready\n");

    // The same name, file name and page size again: the same avatar, its first createdAt.
    run_sql(db, "UPDATE custom_avatars SET createdAt = 5, fileSize = 123");
    // The update above sets the stored size to 123, the number the page sends. The first save had
    // stored the real size, so without it the search by name, file name and size would not find
    // the row. The value 5 makes it easy to see that createdAt was kept.
    auto again = reply("save_custom_avatar_local", { { "input", input } }, env);
    EXPECT_EQ(again["id"], id);
    EXPECT_EQ(again["createdAt"], 5);
    // The avatar is the same, but the video goes into a new file each time.
    EXPECT_NE(again["videoPath"], video_path);

    // Another avatar with the same name, file name and size is never deleted by a save.
    run_sql(db, "INSERT INTO custom_avatars (id, name, videoPath, originalFileName, fileSize, updatedAt) VALUES ('twin', 'Me', 'file:///v.mp4', 'clip.mp4', "
            + std::to_string(video.size()) + ", 1)");
    // Without a new video the stored video, poster and storage fields stay.
    auto kept = reply("save_custom_avatar_local", { { "input", { { "id", id }, { "name", "Me" }, { "fileName", "clip.mp4" }, { "fileSize", static_cast<int64_t>(video.size()) } } } }, env);
    EXPECT_EQ(kept["videoPath"], again["videoPath"]);
    EXPECT_EQ(kept["ossUrl"], again["ossUrl"]);
    // Only what belongs to the stored video is kept. Descriptive fields that the input leaves out
    // are reset, here to an empty type and a duration of 0.
    EXPECT_EQ(kept["mimeType"], "");
    EXPECT_EQ(kept["durationSeconds"], 0.0);
    // The twin has the same name, file name and real size as the saved avatar, so only the id
    // tells them apart, and both rows must remain.
    EXPECT_EQ(run_sql(db, "SELECT id FROM custom_avatars ORDER BY id"), id + "\ntwin\n");
}

TEST(AvatarStorage, SaveOfAnUndecodableVideoAndAnUploadWithoutUrl)
{
    ScopedHome home;
    StorageStandIn stand_in;
    stand_in.upload_returns_url = false;
    // The video is given as bare base64 without a "data:" prefix, which the save accepts as well.
    auto saved = reply("save_custom_avatar_local", { { "input", { { "name", "Broken" }, { "videoBase64", base64_of("not a video at all") } } } }, stand_in.environment());
    // ffmpeg could not cut a poster: none is stored, and the save still succeeds.
    EXPECT_EQ(run_sql(library_db_path(home), "SELECT posterPath FROM custom_avatars"), "\n");
    // Without a readable URL the avatar is not counted as uploaded.
    EXPECT_EQ(saved["ossUrl"], "");
    EXPECT_EQ(saved["ossUploadStatus"], "pending");
    // The object key from the fallback upload is kept although the status is pending.
    EXPECT_EQ(saved["ossObjectKey"], "avatars/server");
    // The id becomes part of the video and poster file names, so one that contains a path is
    // refused.
    EXPECT_EQ(failure("save_custom_avatar_local", { { "input", { { "id", "../up" }, { "name", "n" }, { "videoBase64", base64_of("x") } } } }, stand_in.environment()),
        "形象 id 无效");
}

TEST(AvatarStorage, EnsureSignsOrUploadsAgain)
{
    ScopedHome home;
    StorageStandIn stand_in;
    auto env = stand_in.environment();
    create_library(home);
    auto video = home.data_dir() / "my-avatars" / "a1-x.mp4";
    write_file(video, "video bytes");
    auto db = library_db_path(home);
    // The two rows cover opposite cases. a1 has a local file and an object key but no original
    // file name, so an upload is named after the avatar, "One.mp4". a2 has a file name and a
    // stored URL, but no key and no local file.
    run_sql(db, "INSERT INTO custom_avatars (id, name, videoPath, ossUrl, ossObjectKey, ossUploadStatus, originalFileName, updatedAt) VALUES "
                "('a1', 'One', '" + file_url(video) + "', 'https://old', 'avatars/a1', 'uploaded', '', 1), "
                "('a2', 'Two', 'file:///no/such.mp4', '" + stand_in.server.base_url() + "/stored', '', 'uploaded', 'two.mp4', 1)");

    // The spaces around the URL are intended, as the expected address has none. The reply also
    // names a different key, a1b, which must replace the stored one.
    auto readable = Json { { "success", true }, { "signedUrl", " " + stand_in.server.base_url() + "/obj/readable " }, { "objectKey", "avatars/a1b" } };
    // All rows work on the same avatar, so each starts from what the one before it left in the
    // database. The expected requests show how far the command went: sign, probe, and only then
    // presign, upload and a probe of the new address.
    struct Case {
        const char* label;
        Json args;
        int sign_status;
        Json sign_reply;
        const char* status;
        std::string url;
        std::string key;
        std::vector<std::string> requests;
    } cases[] = {
        { "206 keeps the signed URL", { { "id", "custom_a1" } }, 200, readable, "signed", stand_in.server.base_url() + "/obj/readable", "avatars/a1b",
            { "POST /api/client/oss/sign-url", "GET /obj/readable" } },
        { "403 uploads again", { { "id", "a1" } }, 200, { { "success", true }, { "signedUrl", stand_in.server.base_url() + "/obj/denied" } }, "uploaded",
            stand_in.server.base_url() + "/obj/uploaded/One.mp4", "avatars/One.mp4",
            { "POST /api/client/oss/sign-url", "GET /obj/denied", "POST /api/client/oss/presign", "PUT /put/One.mp4", "GET /obj/uploaded/One.mp4" } },
        { "refused signing uploads again", { { "id", "a1" } }, 200, { { "success", false }, { "message", "no" } }, "uploaded",
            stand_in.server.base_url() + "/obj/uploaded/One.mp4", "avatars/One.mp4",
            { "POST /api/client/oss/sign-url", "POST /api/client/oss/presign", "PUT /put/One.mp4", "GET /obj/uploaded/One.mp4" } },
        { "server error uploads again", { { "id", "a1" } }, 500, Json::object(), "uploaded", stand_in.server.base_url() + "/obj/uploaded/One.mp4",
            "avatars/One.mp4", { "POST /api/client/oss/sign-url", "POST /api/client/oss/presign", "PUT /put/One.mp4", "GET /obj/uploaded/One.mp4" } },
        { "forced refresh never signs", { { "id", "a1" }, { "forceRefresh", true } }, 200, readable, "uploaded",
            stand_in.server.base_url() + "/obj/uploaded/One.mp4", "avatars/One.mp4", { "POST /api/client/oss/presign", "PUT /put/One.mp4", "GET /obj/uploaded/One.mp4" } },
    };
    // Switches are set and the request list is emptied before the call, so the list compared at
    // the end belongs to this row alone.
    for (auto& c : cases) {
        stand_in.sign_status = c.sign_status;
        stand_in.sign_reply = c.sign_reply;
        stand_in.server.clear_requests();
        auto record = reply("ensure_custom_avatar_oss_local", c.args, env);
        EXPECT_EQ(record["id"], "a1") << c.label;
        EXPECT_EQ(record["ossUploadStatus"], c.status) << c.label;
        EXPECT_EQ(record["ossUrl"], c.url) << c.label;
        EXPECT_EQ(record["ossObjectKey"], c.key) << c.label;
        EXPECT_EQ(stand_in.paths(), c.requests) << c.label;
    }
    stand_in.sign_reply = readable;
    stand_in.server.clear_requests();
    reply("ensure_custom_avatar_oss_local", { { "id", "a1" } }, env);
    auto sign = stand_in.server.requests().front();
    // The last row of the table uploaded the video again, so the key to be signed is now
    // avatars/One.mp4 and no longer the avatars/a1 that was inserted.
    EXPECT_EQ(Json::parse(sign.body), Json({ { "objectKey", "avatars/One.mp4" }, { "expires", 3600 } }));
    // Nobody is signed in so far, and the header is then left out.
    EXPECT_EQ(sign.headers.count("Authorization"), 0u);
    // The probe asks for a single byte, which is enough to learn whether the address can be read
    // without fetching the whole video.
    EXPECT_EQ(stand_in.server.requests().back().headers.find("Range")->second, "bytes=0-0");

    // The stored URL serves as the key when there is none; a missing local video cannot be uploaded again.
    stand_in.sign_reply = { { "success", true }, { "signedUrl", stand_in.server.base_url() + "/obj/denied" } };
    stand_in.server.clear_requests();
    // The signed address is denied, so the command turns to the upload and finds that the video
    // file does not exist. The text names the stored path.
    EXPECT_EQ(failure("ensure_custom_avatar_oss_local", { { "id", "a2" } }, env), "我的形象本地视频不存在，无法重新上传 OSS: file:///no/such.mp4");
    EXPECT_EQ(Json::parse(stand_in.server.requests().front().body)["objectKey"], stand_in.server.base_url() + "/stored");
    // Only one "custom_" is removed from the front. What remains is "custom_a1", and no row has
    // that id.
    EXPECT_EQ(failure("ensure_custom_avatar_oss_local", { { "id", "custom_custom_a1" } }, env), "我的形象不存在");

    // Signed in, the sign request says who asks.
    Json session = { { "auth", { { "isLoggedIn", true }, { "token", "tok-1" } } }, { "user", { { "username", "amy" } } } };
    stand_in.sign_reply = readable;
    stand_in.server.clear_requests();
    // Both commands run in order in one call, so the second finds the session that the first has
    // saved. The first request on the server must already be the signing, which shows that saving
    // the session sent nothing there.
    auto signed_in = call_all({ { "save_local_config", { { "configJson", session.dump() } } }, { "ensure_custom_avatar_oss_local", { { "id", "a1" } } } }, env);
    ASSERT_TRUE(signed_in[1].ok) << signed_in[1].error;
    auto with_token = stand_in.server.requests().front();
    ASSERT_EQ(with_token.path, "/api/client/oss/sign-url");
    EXPECT_EQ(with_token.headers.find("Authorization")->second, "Bearer tok-1");
    // Signs out again, so the refresh below runs without a session.
    reply("save_local_config", { { "configJson", Json { { "auth", { { "isLoggedIn", false } } } }.dump() } }, env);

    stand_in.upload_returns_url = false;
    // A save without a URL succeeds as pending, but a refresh exists to deliver an address, so the
    // same upload result is a failure here.
    EXPECT_EQ(failure("ensure_custom_avatar_oss_local", { { "id", "a1" }, { "forceRefresh", true } }, env), "刷新我的形象 OSS 地址失败：上传结果没有返回 URL");
    // The status is still "signed" from the signed-in call above: a failed refresh must leave the
    // row as it was.
    EXPECT_EQ(run_sql(db, "SELECT ossUploadStatus FROM custom_avatars WHERE id = 'a1'"), "signed\n");
}

// A new video replaces the old one only once the row names it: a failed row
// write keeps the old row, video and poster; a committed one removes them.
TEST(AvatarStorage, ReplacedVideoAndPosterGoOnlyAfterTheRowIsWritten)
{
    ScopedHome home;
    StorageStandIn stand_in;
    auto env = stand_in.environment();
    auto video = make_video(home);
    // The id is given by the input, so all saves in this test go to one row and the first poster
    // has the predictable name a1.png.
    Json input { { "id", "a1" }, { "name", "Me" }, { "videoBase64", base64_of(video) }, { "fileName", "clip.mp4" } };
    auto first = reply("save_custom_avatar_local", { { "input", input } }, env);
    auto first_video = fs::path(first["videoPath"].get<std::string>().substr(7));
    auto first_poster = fs::path(first["poster"].get<std::string>().substr(7));
    ASSERT_EQ(first_poster, home.data_dir() / "my-avatars-posters" / "a1.png");

    auto db = library_db_path(home);
    // The trigger fires only on updates, so the row has to exist already; that is why the first
    // save comes before it. It makes the database refuse the write while everything before it
    // still works.
    run_sql(db, "CREATE TRIGGER refuse_avatars BEFORE UPDATE ON custom_avatars BEGIN SELECT RAISE(ABORT, 'row refused'); END;");
    EXPECT_EQ(failure("save_custom_avatar_local", { { "input", input } }, env), "Failed to save custom avatar: row refused");
    auto count_files = [](const fs::path& folder) {
        size_t count = 0;
        // Does not descend into subfolders. Each entry adds 1 if it is a regular file and 0 if
        // not.
        for (auto& entry : fs::directory_iterator(folder))
            count += entry.is_regular_file();
        return count;
    };
    EXPECT_EQ(read_file(first_video), video);
    EXPECT_TRUE(fs::exists(first_poster));
    // Exactly one file in each folder means that the refused save also removed the new video and
    // poster it had written.
    EXPECT_EQ(count_files(first_video.parent_path()), 1u);
    EXPECT_EQ(count_files(first_poster.parent_path()), 1u);
    EXPECT_EQ(run_sql(db, "SELECT videoPath FROM custom_avatars"), first["videoPath"].get<std::string>() + "\n");

    run_sql(db, "DROP TRIGGER refuse_avatars");
    auto second = reply("save_custom_avatar_local", { { "input", input } }, env);
    auto second_poster = fs::path(second["poster"].get<std::string>().substr(7));
    // The new poster cannot take the name a1.png, because the old one must stay usable until the
    // row has been written.
    EXPECT_NE(second_poster, first_poster);
    EXPECT_TRUE(fs::exists(second_poster));
    EXPECT_FALSE(fs::exists(first_poster));
    EXPECT_FALSE(fs::exists(first_video));
    // One video is left, and as the first is gone, it is the one from the second save.
    EXPECT_EQ(count_files(first_video.parent_path()), 1u);
}
