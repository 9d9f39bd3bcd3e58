/*
 * Drives the media upload commands and the background music command against HTTP servers on
 * loopback, then checks replies, received requests and logs. An upload first asks the API server
 * for a presigned URL, PUTs the file there and, for video, reads one byte back. A refused presign
 * or exhausted PUT attempts lead to a multipart upload to the API server instead. Fixture tests
 * set fault switches in the shared peers before calling a command and read what the peers recorded
 * after it returns.
 */
#include "command_harness.h"

#include <chrono>
#include <commands/security.h>
#include <commands/upload.h>
#include <gtest/gtest.h>
#include <atomic>
#include <stand_in/maker_server.h>
#include <support/eventually.h>
#include <support/http_stand_in.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

// The maker's server (presign, server upload) and the object storage behind
// its presigned URLs, on one loopback port, with switches for the faults.
struct UploadPeers {
    HttpStandIn server;
    int presign_status = 200;
    std::string presign_body; // empty: a good reply pointing at this server
    int put_failures = 0;     // PUTs answered 500 before one succeeds
    // 206 answers a one-byte range request. Values below 300 serve the first stored byte, while
    // 300 and above serve an HTML refusal page.
    int verify_status = 206;
    // Checked before verify_status picks a body: the whole object is sent, and verify_status then
    // sets only the status code.
    bool ignore_range = false;
    int upload_status = 200;
    std::string upload_body = R"({"success":true,"url":"http://127.0.0.1/uploads/x.mp4"})";
    std::string upload_type = "application/json";
    std::string stored;
    std::vector<std::string> uploads; // raw multipart bodies of the server upload
    std::vector<std::chrono::steady_clock::time_point> put_times;
    // The PUT handler holds this while it touches put_failures, put_times and stored, and the
    // upload handler while it appends to uploads, because handlers run on the server's threads.
    std::mutex mutex;

    // The handlers capture this, so the object has to stay at one address. The mutex member
    // guarantees that by making the struct neither copyable nor movable.
    UploadPeers()
    {
        server.server().Post("/api/client/oss/presign", [this](const httplib::Request&, httplib::Response& response) {
            // The PUT link and the read link carry different secrets, so a log check can tell
            // which one leaked. The plain "url" is a decoy that must lose to signedUrl.
            auto body = presign_body.empty()
                ? Json { { "success", true }, { "presignedUrl", server.base_url() + "/bucket/obj.mp4?X-Signature=s3cr3tsig" },
                      { "signedUrl", server.base_url() + "/bucket/obj.mp4?token=readtoken" }, { "url", "http://unused/" },
                      { "objectKey", "media/obj.mp4" } }
                      .dump()
                : presign_body;
            // Applied to custom bodies too, so a test can pair status 500 with a body that claims
            // success.
            response.status = presign_status;
            response.set_content(body, "application/json");
        });
        server.server().Put("/bucket/obj.mp4", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            // Noted before the failure switch is looked at, so refused attempts count as well and
            // the gaps between entries give the retry pauses.
            put_times.push_back(std::chrono::steady_clock::now());
            if (put_failures > 0) {
                --put_failures;
                response.status = 500;
                response.set_content("storage busy", "text/plain");
                return;
            }
            stored = request.body;
            response.status = 200;
        });
        server.server().Get("/bucket/obj.mp4", [this](const httplib::Request&, httplib::Response& response) {
            response.status = verify_status;
            if (ignore_range) {
                // The whole object, streamed (the server cannot cut it to the range).
                response.set_chunked_content_provider("video/mp4", [this](size_t, httplib::DataSink& sink) {
                    sink.write(stored.data(), stored.size());
                    sink.done();
                    return true;
                });
                return;
            }
            if (verify_status < 300) {
                response.set_content(stored.substr(0, 1), "video/mp4");
                return;
            }
            // Streamed, so that the server does not cut the page to the asked range.
            response.set_chunked_content_provider("text/html", [](size_t, httplib::DataSink& sink) {
                // 19 is the exact length of the page: 6 for the opening tag, 6 for the word and 7
                // for the closing tag. It must change along with the text.
                sink.write("<html>denied</html>", 19);
                sink.done();
                return true;
            });
        });
        server.server().Post("/api/client/media/upload", [this](const httplib::Request&, httplib::Response& response,
                                                              const httplib::ContentReader& reader) {
            // The parts in their order, each as "name=..., filename=..., type, blank line, content".
            std::string body;
            // The first callback runs once at the start of a part, and the second may run several
            // times for its content. Appending to one string therefore keeps headers and data in
            // wire order.
            reader(
                [&](const httplib::MultipartFormData& part) {
                    body += "name=\"" + part.name + "\"";
                    // A plain form field such as mediaType has no filename, so it is recorded
                    // without a Content-Type line. The tests' expected strings depend on this.
                    if (!part.filename.empty())
                        body += "; filename=\"" + part.filename + "\"\r\nContent-Type: " + part.content_type;
                    body += "\r\n\r\n";
                    return true;
                },
                [&](const char* data, size_t size) {
                    body.append(data, size);
                    return true;
                });
            {
                // Taken only once the body has been read in full, so a slow upload does not block
                // the PUT handler.
                std::lock_guard lock(mutex);
                uploads.push_back(body);
            }
            response.status = upload_status;
            response.set_content(upload_body, upload_type);
        });
        // Comes last, so that no request can arrive before its route is registered.
        server.start();
    }
    // The server logs a request after answering it, so a caller that waits
    // for `at_least` entries gives the log that moment.
    std::vector<HttpStandIn::Received> requests(const std::string& method, const std::string& path, size_t at_least = 0)
    {
        // The path is matched exactly and without its query. With at_least at 0 the first look is
        // enough. The outcome of the wait is not passed on, so callers must still assert the size.
        std::vector<HttpStandIn::Received> out;
        vorlane::testing::eventually([&] {
            // Each retry rescans the whole log, so without this the entries found earlier would be
            // added again.
            out.clear();
            for (auto& request : server.requests())
                if (request.method == method && request.path == path)
                    out.push_back(request);
            return out.size() >= at_least;
        });
        return out;
    }
};

// GoogleTest builds a new fixture for each test, so the switches start from their defaults every
// time and no test has to reset them for the next.
struct UploadTest : ::testing::Test {
    CommandHarness harness;
    UploadPeers peers;
    fs::path file;

    void SetUp() override
    {
        harness.state.api_base_url = peers.server.base_url();
        // Differs from the default upload name clip.mp4, so a reply shows whether the given name
        // or the file's own was used.
        file = harness.home.root() / "clip one.mp4";
        write_file(file, std::string(3000, 'v'));
    }
    Result<Json> upload(const std::string& type, const std::string& name = "clip.mp4", std::optional<fs::path> path = {})
    {
        return harness.call("upload_client_media_local",
            { { "filePath", (path ? *path : file).string() }, { "fileName", name }, { "mediaType", type } });
    }
};

}

// Blanks and trailing slashes around the base go, and a missing slash before the path is added. A
// base ending in /api, in either case, absorbs the path's own /api and keeps its spelling, but
// "apix" is a different segment and stays. An empty base returns the path unchanged.
TEST(JoinApiUrl, OneSlashAndNoDoubledApi)
{
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    } cases[] = {
        { "http://h", "/api/client/oss/presign", "http://h/api/client/oss/presign" },
        { " http://h/// ", "api/x", "http://h/api/x" },
        { "http://h/API", "/api/client/oss/presign", "http://h/API/client/oss/presign" },
        { "http://h/api", "apix", "http://h/api/apix" },
        { "", "/api/x", "/api/x" },
    };
    for (auto& c : cases)
        EXPECT_EQ(join_api_url(c.base, c.path), c.expected) << c.base << " " << c.path;
}

// The path without faults: presign, PUT, one-byte read, reply.
TEST_F(UploadTest, PresignedPutVerifiedAndReplied)
{
    auto reply = upload("video");
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    auto file_url = peers.server.base_url() + "/bucket/obj.mp4?token=readtoken";
    // Compares the whole object, so a missing or an additional key fails the test. The four URL
    // keys all hold the signed read link, and both object keys hold the same value.
    EXPECT_EQ(reply.value(), (Json { { "success", true }, { "uploadMethod", "oss" }, { "fileName", "clip.mp4" }, { "url", file_url },
                                 { "fileUrl", file_url }, { "signedUrl", file_url }, { "ossUrl", file_url }, { "objectKey", "media/obj.mp4" },
                                 { "ossObjectKey", "media/obj.mp4" }, { "mediaType", "video" } }));
    EXPECT_EQ(peers.stored, std::string(3000, 'v'));

    auto presign = peers.requests("POST", "/api/client/oss/presign", 1);
    ASSERT_EQ(presign.size(), 1u);
    EXPECT_EQ(Json::parse(presign[0].body), (Json { { "fileName", "clip.mp4" }, { "mediaType", "video" } }));
    auto put = peers.requests("PUT", "/bucket/obj.mp4", 1);
    ASSERT_EQ(put.size(), 1u);
    EXPECT_EQ(put[0].headers.find("Content-Length")->second, "3000");
    // The signature in a presigned URL can cover request headers, so an added Content-Type could
    // make real storage refuse the PUT. The account's Authorization header has no place there
    // either.
    EXPECT_EQ(put[0].headers.count("Content-Type"), 0u);
    EXPECT_EQ(put[0].headers.count("Authorization"), 0u);
    auto verify = peers.requests("GET", "/bucket/obj.mp4", 1);
    ASSERT_EQ(verify.size(), 1u);
    // Range ends are inclusive, so 0-0 asks for exactly one byte, enough to prove the object
    // readable without downloading it.
    EXPECT_EQ(verify[0].headers.find("Range")->second, "bytes=0-0");

    // Signed and presigned URLs never reach the log in the clear.
    auto logs = CommandHarness::all_logs();
    // These two lines must be present first; otherwise an empty log would satisfy the absence
    // checks that follow.
    EXPECT_NE(logs.find("[OSS] 预签名接口返回"), std::string::npos);
    EXPECT_NE(logs.find("[OSS] upload verified"), std::string::npos);
    EXPECT_EQ(logs.find("s3cr3tsig"), std::string::npos);
    EXPECT_EQ(logs.find("readtoken"), std::string::npos);
}

TEST_F(UploadTest, FileUrlChoiceNameChoiceAndAudioSkipsVerify)
{
    // Neither signedUrl nor objectKey is given, so the file URL comes from "url" and the object
    // key in the reply becomes an empty string.
    peers.presign_body = Json { { "success", true }, { "presignedUrl", peers.server.base_url() + "/bucket/obj.mp4" },
        { "url", "http://127.0.0.1:1/only-url" } }
                             .dump();
    auto reply = upload("audio", "  ");
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value()["signedUrl"], "http://127.0.0.1:1/only-url");
    EXPECT_EQ(reply.value()["ossUrl"], "http://127.0.0.1:1/only-url");
    EXPECT_EQ(reply.value()["objectKey"], "");
    // The name passed in was only blanks, so the local file's own name takes its place.
    EXPECT_EQ(reply.value()["fileName"], "clip one.mp4");
    EXPECT_TRUE(peers.requests("GET", "/bucket/obj.mp4").empty());
    EXPECT_NE(CommandHarness::all_logs().find("[OSS] audio upload verify skipped"), std::string::npos);
}

// Four ways a presign is refused: an error status even with a body claiming success, a body that
// is not JSON, success false, and success given as the string "true" rather than a boolean. Each
// must still end in a successful server upload.
TEST_F(UploadTest, PresignRefusalsFallBackToServerUpload)
{
    struct Case {
        int status;
        std::string body;
    } cases[] = {
        { 500, R"({"success":true})" },
        { 200, "<html>gateway</html>" },
        { 200, R"({"success":false,"message":"disabled"})" },
        { 200, R"({"success":"true","presignedUrl":"x","url":"y"})" },
    };
    for (auto& c : cases) {
        peers.server.clear_requests();
        peers.presign_status = c.status;
        peers.presign_body = c.body;
        auto reply = upload("image", "cover.JPG");
        ASSERT_FALSE(reply.is_error()) << c.body << ": " << reply.error().message;
        EXPECT_EQ(reply.value()["uploadMethod"], "server") << c.body;
        EXPECT_EQ(reply.value()["success"], true);
        ASSERT_EQ(peers.uploads.size(), 1u) << c.body;
        auto body = peers.uploads[0];
        // Emptied on each pass so that the size check of 1 holds for the next case; the body was
        // copied just before.
        peers.uploads.clear();
        // The part's type follows the given name cover.JPG, whose capital ending counts, although
        // the bytes come from an .mp4 file.
        EXPECT_NE(body.find("name=\"media\"; filename=\"cover.JPG\"\r\nContent-Type: image/jpeg\r\n\r\n" + std::string(3000, 'v')), std::string::npos);
        // The mediaType field must close the body, after the file part.
        EXPECT_TRUE(body.ends_with("name=\"mediaType\"\r\n\r\nimage")) << body.substr(body.size() - 40);
        EXPECT_LT(body.find("name=\"media\""), body.find("name=\"mediaType\""));
    }
    auto logs = CommandHarness::all_logs();
    EXPECT_NE(logs.find("[OSS] 预签名接口返回 HTTP 500 Internal Server Error，回退直传服务器"), std::string::npos);
    EXPECT_NE(logs.find("[OSS] 解析预签名响应失败，回退直传服务器"), std::string::npos);
    EXPECT_NE(logs.find("OSS 预签名接口返回失败，回退直传服务器"), std::string::npos);
    EXPECT_NE(logs.find("[OSS] FALLBACK: 回退到服务器直传 cover.JPG (3000 bytes)"), std::string::npos);
}

// A presign reply that reports success but lacks a usable URL is an error, not a reason to fall
// back. In the second case fileUrl is the number 5, which counts as no URL.
TEST_F(UploadTest, PresignReplyWithoutUrlsFailsWithoutFallback)
{
    struct Case {
        std::string body;
        std::string expected;
    } cases[] = {
        { R"({"success":true,"url":"http://x/"})", "预签名 URL 为空" },
        { R"({"success":true,"presignedUrl":"http://x/","fileUrl":5})", "OSS 文件 URL 为空" },
    };
    for (auto& c : cases) {
        peers.presign_body = c.body;
        EXPECT_EQ(upload("video").error().message, c.expected);
    }
    EXPECT_TRUE(peers.requests("POST", "/api/client/media/upload").empty());
}

TEST_F(UploadTest, FailedPutsRetryWithPausesThenFallBack)
{
    // Larger audio (one byte over 20 MiB) gets three attempts, paused 2 s and 4 s.
    auto large = harness.home.root() / "large.mp3";
    write_file(large, std::string(20971521, 'a'));
    // Three failures use up all three attempts. A fourth PUT would succeed and turn uploadMethod
    // into "oss", so this also catches one attempt too many.
    peers.put_failures = 3;
    auto reply = upload("audio", "large.mp3", large);
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value()["uploadMethod"], "server");
    // Asserted rather than expected, because pause(1) reads the third entry.
    ASSERT_EQ(peers.put_times.size(), 3u);
    // The gap runs from one PUT's handler to the next, so it includes sending the 20 MiB again.
    // The upper bounds leave 1.5 s for that on top of the 2 s and 4 s pauses.
    auto pause = [&](int i) { return std::chrono::duration<double>(peers.put_times[i + 1] - peers.put_times[i]).count(); };
    EXPECT_GE(pause(0), 2.0);
    EXPECT_LT(pause(0), 3.5);
    EXPECT_GE(pause(1), 4.0);
    EXPECT_LT(pause(1), 5.5);
    auto logs = CommandHarness::all_logs();
    EXPECT_NE(logs.find("(attempt 3/3), file=large.mp3: OSS PUT HTTP 500 Internal Server Error: storage busy"), std::string::npos);
    EXPECT_NE(logs.find("falling back to the server upload: OSS PUT HTTP 500 Internal Server Error: storage busy"), std::string::npos);

    // Audio up to 20 MiB gets two; a success on the second attempt is an OSS upload.
    peers.put_times.clear();
    // One refusal and then success: the second attempt lands, so no fallback takes place.
    peers.put_failures = 1;
    reply = upload("audio", "small.mp3");
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value()["uploadMethod"], "oss");
    EXPECT_EQ(peers.put_times.size(), 2u);
}

TEST_F(UploadTest, TwoFailedAudioPutsFallBack)
{
    // More failures than the client has attempts, so the count of two comes from the client's own
    // limit and not from the server recovering.
    peers.put_failures = 5;
    auto reply = upload("audio", "small.mp3");
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value()["uploadMethod"], "server");
    EXPECT_EQ(peers.put_times.size(), 2u);
}

// Storage may answer a range request with 200 and the full body. The check has to accept that as
// readable, just like a 206.
TEST_F(UploadTest, StorageIgnoringTheRangeStillVerifies)
{
    peers.verify_status = 200;
    peers.ignore_range = true;
    auto reply = upload("video");
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value()["uploadMethod"], "oss");
}

// Unlike a failed PUT, an object that was stored but cannot be read back ends the command with an
// error, and no server upload is tried. The message carries the status and the page text.
TEST_F(UploadTest, VerifyFailureEndsTheUpload)
{
    peers.verify_status = 403;
    EXPECT_EQ(upload("video").error().message, "OSS upload finished but object is not readable: HTTP 403 Forbidden <html>denied</html>");
    EXPECT_TRUE(peers.requests("POST", "/api/client/media/upload").empty());
}

TEST_F(UploadTest, ServerUploadAnswers)
{
    // Keeps the presign refused, so every case below goes through the server upload.
    peers.presign_status = 503;
    struct Case {
        int status;
        std::string body;
        std::string type;
        // The error cases show the order of judgement: an HTML gateway page, a body that is not
        // JSON, then a JSON error whose message is trimmed, or left blank when there is no message
        // text. With status 200 any JSON passes through, even success false.
        std::string expected; // empty: success
    } cases[] = {
        { 502, "<html>bad gateway</html>", "text/html", "媒体上传服务暂不可用 (HTTP 502 Bad Gateway)" },
        { 200, "not json", "text/plain", "媒体上传接口返回了非 JSON 内容 (HTTP 200 OK): endpoint=" + peers.server.base_url() + "/api/client/media/upload, response=not json" },
        { 413, R"({"message":"  too big "})", "application/json", "媒体上传接口失败 (HTTP 413 Payload Too Large): too big" },
        { 500, R"({"error":1})", "application/json", "媒体上传接口失败 (HTTP 500 Internal Server Error): " },
        { 200, R"({"success":false,"message":"quota"})", "application/json", "" },
        { 200, R"([1,2])", "application/json", "" },
    };
    for (auto& c : cases) {
        peers.upload_status = c.status;
        peers.upload_body = c.body;
        peers.upload_type = c.type;
        auto reply = upload("video");
        if (c.expected.empty()) {
            ASSERT_FALSE(reply.is_error()) << c.body << reply.error().message;
            auto expected = Json::parse(c.body);
            // Only an object can take the uploadMethod key, so the array [1,2] is expected back
            // unchanged.
            if (expected.is_object())
                expected["uploadMethod"] = "server";
            EXPECT_EQ(reply.value(), expected);
        } else {
            ASSERT_TRUE(reply.is_error()) << c.body;
            // Only the start is compared, since some messages go on with the endpoint and the
            // response text.
            EXPECT_TRUE(reply.error().message.starts_with(c.expected)) << reply.error().message;
        }
    }
    // upload_type is still application/json from the last case, so the page is quoted in the
    // message even though its header calls it JSON.
    peers.upload_status = 502;
    peers.upload_body = "<html>x</html>";
    auto message = upload("video").error().message;
    EXPECT_TRUE(message.ends_with("endpoint=" + peers.server.base_url() + "/api/client/media/upload, response=<html>x</html>")) << message;
}

TEST_F(UploadTest, UnsendablePresignFallsBackAndFails)
{
    // Without a base URL there is no host to reach, so the presign cannot be sent and neither can
    // the fallback. The error returned is the fallback's, while the presign failure shows only in
    // the log.
    harness.state.api_base_url = "";
    auto message = upload("video").error().message;
    EXPECT_TRUE(message.starts_with("上传媒体到服务器失败: ")) << message;
    EXPECT_NE(CommandHarness::all_logs().find("获取 OSS 预签名失败，回退直传服务器"), std::string::npos);
}

TEST_F(UploadTest, FileChecksBeforeAnyRequest)
{
    auto empty = harness.home.root() / "empty.mp4";
    write_file(empty, "");
    auto huge = harness.home.root() / "huge.bin";
    write_file(huge, "");
    // 512 * 1024 * 1024 is 536870912, so this is one byte over the limit. Resizing extends the
    // file with zeros and saves writing that much data from memory.
    fs::resize_file(huge, 536870913);
    struct Case {
        fs::path path;
        std::string type;
        // The excess byte is lost in rounding, so the message gives 512MB both as the size and as
        // the limit. An image that is too large gets the video wording.
        std::string expected;
    } cases[] = {
        { harness.home.root() / "missing.mp4", "video", "未找到待上传的本地文件: " + (harness.home.root() / "missing.mp4").string() },
        { empty, "video", "待上传媒体文件为空" },
        { huge, "video", "视频过大（512MB），请压缩到 512MB 以内后重试" },
        { huge, "audio", "音频过大（512MB），请压缩到 512MB 以内后重试" },
        { huge, "image", "视频过大（512MB），请压缩到 512MB 以内后重试" },
    };
    for (auto& c : cases)
        EXPECT_EQ(upload(c.type, "x", c.path).error().message, c.expected);
    // Not even a presign request may go out for a file that fails these checks.
    EXPECT_TRUE(peers.server.requests().empty());
}

TEST_F(UploadTest, Base64Upload)
{
    // Starts with bytes that are not text, so finding this string whole in the upload proves that
    // decoding and sending kept the data binary.
    std::string png = "\x89PNG\r\n\x1a\n" + std::string(100, 'p');
    auto encoded = base64_encode(png);
    struct Case {
        std::string data;
        std::string name;
        std::string type;
        // A blank name is replaced by a default: template-asset.png for the image, media.mp4 for
        // video and media.mp3 for audio. A given name is kept as it is, even without an extension.
        std::string expected_name;
    } cases[] = {
        { "data:image/png;base64," + encoded, "", "image", "template-asset.png" },
        { encoded, " ", "video", "media.mp4" },
        { encoded, "", "audio", "media.mp3" },
        { encoded, "cover", "video", "cover" },
    };
    // Sends the uploads to the API server, where the multipart body shows the chosen filename.
    peers.presign_status = 500;
    for (auto& c : cases) {
        peers.server.clear_requests();
        auto reply = harness.call("upload_client_media_base64_to_oss", { { "base64Data", c.data }, { "fileName", c.name }, { "mediaType", c.type } });
        ASSERT_FALSE(reply.is_error()) << reply.error().message;
        ASSERT_EQ(peers.uploads.size(), 1u);
        EXPECT_NE(peers.uploads[0].find("filename=\"" + c.expected_name + "\""), std::string::npos) << c.expected_name;
        EXPECT_NE(peers.uploads[0].find(png), std::string::npos);
        peers.uploads.clear();
    }
    // Temporary files are gone after the upload.
    for (auto& entry : fs::directory_iterator(harness.state.temp_dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with("base64_media_upload_")) << entry.path();

    struct Failure {
        std::string data;
        // A data prefix with nothing after it and a string of blanks both count as empty. A space
        // inside the data and missing padding are decoding errors, whose messages continue with
        // details, hence the comparison by prefix.
        std::string expected;
    } failures[] = {
        { "data:image/png;base64,", "Base64 media data is empty" },
        { "   ", "Base64 media data is empty" },
        { "QUJD RA==", "Failed to decode base64 media: " },
        { "QUJDRA", "Failed to decode base64 media: " },
    };
    for (auto& f : failures) {
        auto message = harness.call("upload_client_media_base64_to_oss", { { "base64Data", f.data }, { "fileName", "" }, { "mediaType", "image" } })
                           .error()
                           .message;
        EXPECT_TRUE(message.starts_with(f.expected)) << f.data << " -> " << message;
    }
}

TEST_F(UploadTest, RemoteUpload)
{
    peers.server.server().Get("/media/voice.wav", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(2048, 'w'), "audio/wav");
    });
    peers.server.server().Get("/media/gone", [](const httplib::Request&, httplib::Response& response) {
        response.status = 404;
        response.set_content("no such object", "text/plain");
    });
    peers.server.server().Get("/media/empty", [](const httplib::Request&, httplib::Response& response) { response.set_content("", "audio/wav"); });
    peers.presign_status = 500;
    auto base = peers.server.base_url();
    // The link sits inside a sentence, as in pasted share text, and has to be picked out of it.
    auto reply = harness.call("upload_client_media_remote_to_oss",
        { { "url", "听这段 " + base + "/media/voice.wav 好听吗" }, { "fileName", "" }, { "mediaType", "image" } });
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    ASSERT_EQ(peers.uploads.size(), 1u);
    // Pins both choices for a blank name: the part is called audio.mp3 although the link ends in
    // .wav, and its type is image/png because the media type asked for is image.
    EXPECT_NE(peers.uploads[0].find("filename=\"audio.mp3\"\r\nContent-Type: image/png"), std::string::npos);
    EXPECT_NE(peers.uploads[0].find(std::string(2048, 'w')), std::string::npos);

    struct Failure {
        std::string url;
        // Compared in full. An unreadable source is reported with its status and body, and a 200
        // reply without content is an error of its own.
        std::string expected;
    } failures[] = {
        { "HTTPS://example.invalid/a.mp4", "Invalid remote media URL: HTTPS://example.invalid/a.mp4" },
        { base + "/media/gone", "Remote media is not readable: HTTP 404 Not Found no such object" },
        { base + "/media/empty", "Remote media file is empty" },
    };
    for (auto& f : failures)
        EXPECT_EQ(harness.call("upload_client_media_remote_to_oss", { { "url", f.url }, { "fileName", "" }, { "mediaType", "video" } }).error().message,
            f.expected);
    // Looked at after the failures as well, so a refused or empty download must not leave its
    // temporary file behind either.
    for (auto& entry : fs::directory_iterator(harness.state.temp_dir))
        EXPECT_FALSE(entry.path().filename().string().starts_with("remote_media_upload_")) << entry.path();
}

TEST(PrepareSystemBgm, LocalAndCatalogTracks)
{
    CommandHarness harness;
    HttpStandIn server;
    // The zero bytes make the later comparison fail if the file is cut at the first one or handled
    // as text.
    std::string mp3 = "ID3\x04" + std::string(4000, '\0');
    // Atomic because the handler raises it on a server thread while the test reads it on its own.
    std::atomic<int> served = 0;
    server.server().Get("/bgm/calm.mp3", [&](const httplib::Request&, httplib::Response& r) {
        ++served;
        r.set_content(mp3, "audio/mpeg");
    });
    server.start();
    auto local = harness.home.root() / "mine.mp3";
    write_file(local, mp3);
    EXPECT_EQ(harness.call("prepare_system_bgm_local", { { "bgmUrl", local.string() } }).value(),
        (Json { { "success", true }, { "filePath", "file://" + local.string() }, { "sourceUrl", local.string() } }));

    auto link = server.base_url() + "/bgm/calm.mp3";
    auto first = harness.call("prepare_system_bgm_local", { { "bgmUrl", link } });
    ASSERT_FALSE(first.is_error()) << first.error().message;
    auto path = first.value()["filePath"].get<std::string>().substr(7);
    EXPECT_EQ(fs::path(path).parent_path(), harness.home.data_dir() / "subtitle-bgm");
    EXPECT_EQ(read_file(path), mp3);
    EXPECT_EQ(first.value()["sourceUrl"], link);
    // The second call must give an identical reply while the served count stays at 1, so it is
    // answered from the file already downloaded.
    EXPECT_EQ(harness.call("prepare_system_bgm_local", { { "bgmUrl", link } }).value(), first.value());
    EXPECT_EQ(served, 1);

    // Neither an existing file nor a link; the command puts its own text before the resolver's
    // message.
    auto message = harness.call("prepare_system_bgm_local", { { "bgmUrl", "nowhere.mp3" } }).error().message;
    EXPECT_EQ(message, "无法获取背景音乐路径: Unable to resolve local media path: nowhere.mp3");
}

TEST(UploadToMakerServer, SignedInUploadsCarryTheBearerTokenToTheServerOnly)
{
    CommandHarness harness;
    stand_in::MakerServer server;
    ASSERT_TRUE(server.start());
    auto user = server.users().create("amy", "amy@example.com", "pw").value();
    auto token = server.users().new_session(user.id).value();
    harness.state.api_base_url = server.base_url();
    harness.state.set_current_account(CurrentAccount { user.id, "amy", "amy@example.com", "user", token });
    auto file = harness.home.root() / "clip.mp4";
    write_file(file, std::string(3000, 'v'));
    auto upload = [&] {
        return harness.call("upload_client_media_local", { { "filePath", file.string() }, { "fileName", "clip.mp4" }, { "mediaType", "video" } });
    };

    auto reply = upload();
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value()["uploadMethod"], "oss");
    // Keyed by method and path, with every storage path shortened to one prefix so that the
    // lookups need not know the object's name. A later request with the same key replaces the
    // earlier one.
    std::map<std::string, std::optional<std::string>> authorization;
    for (auto& request : server.requests())
        authorization[request.method + " " + (request.path.starts_with("/__oss/") ? std::string("/__oss/") : request.path)] = request.header("Authorization");
    EXPECT_EQ(authorization["POST /api/client/oss/presign"], "Bearer " + token);
    // Has to precede the lookup below: operator[] on a missing key would insert an empty optional
    // and look like a PUT without the header.
    EXPECT_EQ(authorization.count("PUT /__oss/"), 1u);
    EXPECT_EQ(authorization["PUT /__oss/"], std::nullopt);
    EXPECT_EQ(authorization["GET /__oss/"], std::nullopt);
    EXPECT_EQ(CommandHarness::all_logs().find(token), std::string::npos);

    // The server upload of the fallback carries it too.
    stand_in::Fault presign_down;
    presign_down.path = "/api/client/oss/presign";
    presign_down.status = 503;
    presign_down.body = "busy";
    server.add_fault(presign_down);
    // Drops the first upload's requests, so that only those of the fallback are counted.
    server.clear_requests();
    reply = upload();
    ASSERT_FALSE(reply.is_error()) << reply.error().message;
    EXPECT_EQ(reply.value()["uploadMethod"], "server");
    // contentType and size come from the server's own answer, which shows that its fields reach
    // the caller alongside uploadMethod.
    EXPECT_EQ(reply.value()["contentType"], "video/mp4");
    EXPECT_EQ(reply.value()["size"], 3000);
    auto posted = server.requests_to("/api/client/media/upload");
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted[0].header("Authorization"), "Bearer " + token);

    // A session the server no longer knows is refused there, with its message.
    harness.state.set_current_account(CurrentAccount { user.id, "amy", "amy@example.com", "user", "expired-token" });
    // The presign fault is still in place, so the refusal seen here is that of the server upload:
    // a 401 with the server's message passed on.
    EXPECT_EQ(upload().error().message, "媒体上传接口失败 (HTTP 401 Unauthorized): 登录状态已失效，请重新登录");
}
