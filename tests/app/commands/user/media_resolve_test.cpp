/*
 * Follows a media reference from raw text to a local file. Small table tests cover the helpers:
 * recognising a file by its first bytes, taking a link out of pasted text, and naming a cache file
 * from the hash and extension of its URL. The local tests lay out files in several roots and check
 * which one a reference finds, or that it finds none. The RemoteMedia tests then run the whole
 * path against a local server, counting requests and looking at the cache folder to tell a
 * download from a reuse.
 */
#include "../media_fixture.h"

#include <atomic>
#include <commands/user/media_resolve.h>
#include <condition_variable>
#include <fmt/format.h>
#include <future>
#include <map>
#include <gtest/gtest.h>
#include <shell/shell.h>
#include <support/eventually.h>
#include <support/http_stand_in.h>
#include <thread>

using namespace vorlane;
using namespace vorlane::testing;

// Eight signature bytes and 100 of filler, 108 in all; the halting answer below sends them in two
// parts.
static const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p');
static const std::string mp3 = "ID3" + std::string(200, 'a');
static std::string mp4(size_t size)
{
    // The literal is split because a hex escape takes every hex digit that follows, and the f of
    // ftyp is one. The length 12 is given because the bytes start with zeros.
    std::string bytes("\0\0\0\x18" "ftypisom", 12);
    // resize pads with v or cuts, so a size under 12 would damage the header.
    bytes.resize(size, 'v');
    return bytes;
}

TEST(MediaLeadingBytes, TableOfExtensions)
{
    // Four dots stand where a RIFF file keeps its size, which puts the kind at offset 8. The
    // header is 12 bytes, so a size of 11 cuts off the last letter of the kind.
    auto riff = [](const char* kind, size_t size) {
        std::string bytes = std::string("RIFF....") + kind;
        bytes.resize(size, 'x');
        return bytes;
    };
    // Fills the bytes up to the given size, so a case can sit exactly on a length limit or one
    // below it.
    auto padded = [](std::string bytes, size_t size) {
        bytes.resize(size, 'x');
        return bytes;
    };
    // At offset 28 the mark ends with byte 32 and is still found; at offset 32 it is not.
    std::string ftyp_at_28 = std::string(28, '\0') + "ftyp";
    std::string ftyp_at_32 = std::string(32, '\0') + "ftyp";
    std::string ebml = "\x1a\x45\xdf\xa3";
    // Signature and length must both fit. The smallest accepted sizes are 1024 bytes for mp4, mov,
    // webm and mkv, 128 for mp3, 12 for the RIFF kinds, 8 for png and 3 for jpg. Other extensions
    // such as gif have no signature check and need 128 bytes. Upper case and a leading dot in the
    // extension make no difference.
    struct Case {
        const char* extension;
        std::string bytes;
        bool media;
    } cases[] = {
        { "mp4", mp4(1024), true },
        { "mp4", mp4(1023), false },
        { ".MP4", mp4(2000), true },
        { "mov", padded(ftyp_at_28, 1024), true },
        { "m4v", padded(ftyp_at_32, 1024), false },
        { "mp4", padded("<html>", 4096), false },
        { "webm", padded(ebml, 1024), true },
        { "mkv", padded(ebml, 1023), false },
        { "mkv", padded("\x1a\x45\xdf", 2048), false },
        { "avi", riff("AVI ", 12), true },
        { "avi", riff("AVI ", 11), false },
        { "avi", riff("WAVE", 64), false },
        { "mp3", padded("ID3", 128), true },
        { "mp3", padded("\xff\xfb", 128), true },
        { "mp3", padded("ID3", 127), false },
        { "mp3", padded("RIFF", 500), false },
        { "wav", riff("WAVE", 12), true },
        { "wav", riff("AVI ", 12), false },
        { "png", png.substr(0, 8), true },
        { "png", png.substr(0, 7), false },
        { "jpg", "\xff\xd8\xff", true },
        { "JPEG", "\xff\xd8\xff\xe0", true },
        { "jpg", "\xff\xd8", false },
        { "webp", riff("WEBP", 12), true },
        { "webp", riff("WAVE", 12), false },
        { "bmp", "BM", true },
        { "bmp", "MB", false },
        { "gif", std::string(128, 'g'), true },
        { "gif", std::string(127, 'g'), false },
        { "", std::string(200, 'x'), true },
        { "png", "", false },
        { "txt", "", false },
    };
    for (auto& c : cases)
        EXPECT_EQ(looks_like_media_file(c.extension, c.bytes), c.media) << c.extension << " " << c.bytes.size() << " bytes";
}

TEST(MediaShareText, LinkIsTakenOutOfPastedText)
{
    // Names the short-link host for this test, so the cases that use it do not depend on the
    // machine's environment.
    ScopedEnv host("VORLANE_SHORT_LINK_HOST", "s.example.test");
    // A link counts at the start of the text or after white space, which is why xhttps and <http
    // give back the whole trimmed text. Trailing punctuation is cut off. On the short-link host
    // the closing slashes go too, while a.test/v/2/ keeps its slash.
    struct Case {
        const char* text;
        const char* link;
    } cases[] = {
        { "https://a.test/v/1", "https://a.test/v/1" },
        { "  no link here  ", "no link here" },
        { "\u3000全角空格\u3000", "全角空格" },
        { "看看 https://a.test/v/2/， 复制打开", "https://a.test/v/2/" },
        // Only white space ends the link.
        { "看看 https://a.test/v/2/，复制打开", "https://a.test/v/2/，复制打开" },
        { "看看\u3000https://a.test/v/3。", "https://a.test/v/3" },
        { "https://a.test/x?y=1\";", "https://a.test/x?y=1" },
        { "http://a.test/p>!?", "http://a.test/p" },
        { " <http://a.test/p> ", "<http://a.test/p>" },
        { "9.99 复制 https://s.example.test/AbC/ 打开看看", "https://s.example.test/AbC" },
        { "https://s.example.test/AbC//，", "https://s.example.test/AbC" },
        { "ftp://a.test/x https://b.test/y", "https://b.test/y" },
        { "xhttps://a.test/z", "xhttps://a.test/z" },
        { "HTTPS://A.TEST/Z", "HTTPS://A.TEST/Z" },
    };
    for (auto& c : cases)
        EXPECT_EQ(extract_share_url(c.text), c.link) << c.text;
}

TEST(MediaCacheName, HashAndExtension)
{
    // The reference vector of the keyed hash (key 00..0f, message 00..0e).
    std::string message;
    // The message is built byte by byte because its first byte is zero, which would end a string
    // literal.
    for (int i = 0; i < 15; ++i)
        message.push_back(static_cast<char>(i));
    // The 16 key bytes are passed as two 64-bit numbers read in little-endian order, so bytes 00
    // to 07 become 0x0706050403020100.
    EXPECT_EQ(siphash(message, 2, 4, 0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull), 0xa129ca6149be45e5ull);
    // The cache hash adds one 0xff byte after the URL and runs with 1 and 3 rounds instead of 2
    // and 4. File names come from it, so a change here would leave files cached earlier unfound.
    EXPECT_EQ(media_cache_hash("https://a.test/x.png"), siphash(std::string("https://a.test/x.png") + '\xff', 1, 3));
    EXPECT_NE(media_cache_hash("https://a.test/x.png"), media_cache_hash("https://a.test/y.png"));

    // The extension comes from the last part of the path, not from the query, and is put in lower
    // case. It may have up to 8 characters: abcdefgh passes, while abcdefghi with 9 gives the
    // default. The default only loses its leading dots, so ..MP3 becomes MP3. A name that merely
    // starts with a dot has no extension.
    struct Case {
        const char* url;
        const char* default_extension;
        const char* extension;
    } cases[] = {
        { "https://a.test/v/clip.MP4", "mp4", "mp4" },
        { "https://a.test/v/cover.jpeg?sign=abc.png", "png", "jpeg" },
        { "https://a.test/v/download?name=a.png", "mp3", "mp3" },
        { "https://a.test/v/file.abcdefghi", "..MP3", "MP3" },
        { "https://a.test/v/file.abcdefgh", "mp3", "abcdefgh" },
        { "https://a.test/v/file.", "png", "png" },
        { "https://a.test/v/.hidden", "png", "png" },
        { "https://a.test/v/a.tar.gz", "png", "gz" },
    };
    for (auto& c : cases)
        EXPECT_EQ(media_cache_extension(c.url, c.default_extension), c.extension) << c.url;
    auto name = media_cache_file_name("https://a.test/x.png", "mp3");
    // Here the URL's own png wins over the default mp3.
    EXPECT_EQ(name, fmt::format("remote-{:x}.png", media_cache_hash("https://a.test/x.png")));
    // The hash is written without padding zeros, so a name could start with remote-0 only if the
    // whole hash were 0.
    EXPECT_EQ(name.find("remote-0"), std::string::npos);
}

namespace {

// Stands in for the real shell so that a test can choose the media base address. The other methods
// do nothing or return empty defaults.
class FakeShell : public shell::Shell {
public:
    explicit FakeShell(std::string base)
        : m_base(std::move(base))
    {
    }
    void emit(const std::string&, Json) override { }
    shell::AssetScope& asset_scope() override { return m_scope; }
    GtkWindow* window(const std::string&) override { return nullptr; }
    std::string media_base_url() const override { return m_base; }
    const shell::ShellConfig& config() const override { return m_config; }
    Result<void> set_window_icon(const std::string&, const std::string&) override { return {}; }

private:
    std::string m_base;
    shell::AssetScope m_scope;
    shell::ShellConfig m_config;
};

}

TEST(MediaLocalReference, EveryFormOfLocalReference)
{
    MediaFixture fixture;
    auto home = fixture.home.root();
    auto data = fixture.home.data_dir();
    auto custom = home / "custom";
    fixture.set_custom_root(custom);
    FakeShell shell("http://127.0.0.1:43210/token123/");
    // The app gets a bare pointer, so the shell has to live as long as calls are made through the
    // app.
    fixture.app.shell = &shell;

    auto plain = home / "my clips" / "v.mp4";
    write_file(plain, "v");
    write_file(home / "中文.mp4", "c");
    // The same name exists in both roots with different content, so the result shows which root is
    // searched first: the custom one.
    write_file(custom / "generated-videos" / "a.mp4", "custom");
    write_file(data / "generated-videos" / "a.mp4", "default");
    write_file(data / "generated-videos" / "only-default.mp4", "d");
    write_file(data / "generated-audio" / "s p a c e.mp3", "s");
    write_file(data / "generated-oral-video" / "o.mp4", "o");
    write_file(data / "uploads" / "u.png", "u");
    write_file(home / "secret.txt", "secret");
    fs::create_directories(custom / "generated-videos");
    // Both links lie in managed folders but lead out of them, so a check of the path text alone
    // would let them through.
    fs::create_symlink(home / "secret.txt", custom / "generated-videos" / "escape.mp4");
    fs::create_directory_symlink(home, data / "generated-audio" / "up");

    // "/tmp/x/my clips/v.mp4" as the page's convertFileSrc writes it.
    auto encoded = plain.string().substr(1);
    std::string spaced;
    for (char c : encoded)
        spaced += c == ' ' ? std::string("%20") : std::string(1, c);
    // Here every slash is encoded, the first one included, so the path has to be absolute again
    // after decoding.
    std::string slashes;
    for (char c : plain.string())
        slashes += c == '/' ? std::string("%2F") : c == ' ' ? std::string("%20") : std::string(1, c);

    // Absolute paths and asset URLs must name something that exists, and a folder will do. Other
    // references are searched for a marker such as /generated-videos/, whatever host or prefix
    // stands before it, and the rest is looked up in the custom root, then in the default one.
    // With the marker twice, the file named between the two is found.
    struct Case {
        std::string reference;
        std::optional<fs::path> expected;
    } cases[] = {
        { "", std::nullopt },
        { " \t ", std::nullopt },
        { plain.string(), plain },
        { "  " + plain.string() + "\n", plain },
        { "file://" + plain.string(), plain },
        { "asset://localhost/" + spaced, plain },
        { "asset://localhost/" + slashes, plain },
        { "http://asset.localhost/" + spaced, plain },
        { "http://127.0.0.1:43210/token123/" + spaced, plain },
        { (home / "my clips").string(), home / "my clips" },
        // Only the separators, the colon and the space are decoded.
        { "file://" + (home / "%E4%B8%AD%E6%96%87.mp4").string(), std::nullopt },
        // A relative path would depend on the working folder.
        { "my clips/v.mp4", std::nullopt },
        { "/generated-videos/a.mp4", custom / "generated-videos" / "a.mp4" },
        { "http://127.0.0.1:3000/api/generated-videos/only-default.mp4", data / "generated-videos" / "only-default.mp4" },
        { "/generated-videos/a.mp4/generated-videos/zzz", custom / "generated-videos" / "a.mp4" },
        { "/generated-audio/s%20p%20a%20c%20e.mp3", data / "generated-audio" / "s p a c e.mp3" },
        { "/api/generated-oral-video/o.mp4", data / "generated-oral-video" / "o.mp4" },
        { "https://server.test/uploads/u.png", data / "uploads" / "u.png" },
        // Climbing out of the folder a marker leads to, by name or by link.
        { "/generated-videos/../media-storage.json", std::nullopt },
        { "/generated-videos/..%2Fmedia-storage.json", std::nullopt },
        { "/uploads/../../../secret.txt", std::nullopt },
        { "/generated-videos/escape.mp4", std::nullopt },
        { "/generated-audio/up/secret.txt", std::nullopt },
        { "/generated-videos/missing.mp4", std::nullopt },
    };
    // Puts a real file where the climbing cases point, so that their refusal cannot come from the
    // file being missing.
    write_file(data / "media-storage.json", read_file(fixture.config_path()));
    for (auto& c : cases) {
        auto found = resolve_local_media_path(fixture.app, c.reference);
        EXPECT_EQ(found, c.expected) << c.reference;
    }
}

// A reference of megabytes (slashes, encoded slashes) is looked at in linear
// time: the page may send anything.
TEST(MediaLocalReference, HugeReferencesAnswer)
{
    MediaFixture fixture;
    write_file(fixture.home.root() / "v.mp4", "v");
    // Eight MiB of slashes name the root folder, which exists, so an answer is due and not just a
    // refusal.
    EXPECT_EQ(resolve_local_media_path(fixture.app, std::string(8 << 20, '/')), fs::path("/"));
    std::string encoded;
    // About two million encoded slashes, 6 MiB of text. Once decoded, they and the path's own
    // slash count as a single one.
    for (int i = 0; i < (2 << 20); ++i)
        encoded += "%2F";
    EXPECT_EQ(resolve_local_media_path(fixture.app, encoded + (fixture.home.root() / "v.mp4").string()), fixture.home.root() / "v.mp4");
}

TEST(MediaLocalReference, DevelopmentTreeFolders)
{
    MediaFixture fixture;
    auto project = fixture.home.root() / "project";
    write_file(project / "shell.conf.json", "{}");
    write_file(project / "public" / "generated-videos" / "p.mp4", "p");
    write_file(project / "public" / "uploads" / "q.png", "q");
    write_file(project / "public" / "assets" / "logo.png", "l");
    write_file(project / "server" / "background-music" / "b.mp3", "b");
    // Two steps up from project/public lead to this file. It exists, so the last case is refused
    // for its place and not for being missing.
    write_file(fixture.home.root() / "outside.txt", "o");
    fs::create_directories(project / "src" / "deep");
    auto previous = fs::current_path();
    // The working folder lies two levels below the project, so the project has to be found by
    // going up from it.
    fs::current_path(project / "src" / "deep");

    struct Case {
        const char* reference;
        std::optional<fs::path> expected;
    } cases[] = {
        { "/generated-videos/p.mp4", project / "public" / "generated-videos" / "p.mp4" },
        { "/uploads/q.png", project / "public" / "uploads" / "q.png" },
        { "/assets/logo.png", project / "public" / "assets" / "logo.png" },
        { "http://localhost:5173/background-music/b.mp3", project / "server" / "background-music" / "b.mp3" },
        { "/../../outside.txt", std::nullopt },
    };
    for (auto& c : cases)
        EXPECT_EQ(resolve_local_media_path(fixture.app, c.reference), c.expected) << c.reference;
    // The working folder belongs to the whole process; leaving it here would affect later tests
    // and keep them inside this test's home.
    fs::current_path(previous);
}

// A file server on 127.0.0.1 for the remote cases.
struct RemoteMedia : ::testing::Test {
    MediaFixture fixture;
    HttpStandIn server;
    // Guards half_sent and release, through which the halting handler and the test wait for each
    // other; changed announces a change of either.
    std::mutex mutex;
    std::condition_variable changed;
    bool half_sent = false;
    bool release = false;

    // Counted when the handler runs, before the answer goes out (the stand-in's
    // own log is written after it).
    std::mutex count_mutex;
    // Filled on the server's threads and read by the test, so count_mutex is needed on both sides.
    std::map<std::string, size_t> counts;

    void SetUp() override
    {
        auto& http = server.server();
        http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            std::lock_guard lock(count_mutex);
            ++counts[req.path];
            // Unhandled passes the request on to the routes below; this handler only counts.
            return httplib::Server::HandlerResponse::Unhandled;
        });
        http.Get("/img.png", [](const httplib::Request&, httplib::Response& res) { res.set_content(png, "image/png"); });
        // The mixed case in the type makes sure the check for text/html does not depend on case.
        http.Get("/page.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html></html>", "Text/HTML; charset=utf-8"); });
        http.Get("/data.png", [](const httplib::Request&, httplib::Response& res) { res.set_content("{}", "application/json"); });
        http.Get("/short.mp4", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(300, 'x'), "video/mp4"); });
        http.Get("/video.mp4", [](const httplib::Request&, httplib::Response& res) { res.set_content(mp4(4096), "video/mp4"); });
        // A general binary type has to be accepted; the bytes then decide whether it is media.
        http.Get("/download", [](const httplib::Request&, httplib::Response& res) { res.set_content(mp3, "application/octet-stream"); });
        http.Get("/big.mp3", [](const httplib::Request&, httplib::Response& res) { res.set_content(mp3 + std::string(8000, 'a'), "audio/mpeg"); });
        http.Get("/moved.png", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/img.png"); });
        http.Get("/missing.png", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        http.Get("/slow.png", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(png.size(), "image/png", [](size_t, size_t, httplib::DataSink& sink) {
                // The delay is three times the 500 ms limit the slow case is given.
                std::this_thread::sleep_for(std::chrono::milliseconds(1500));
                sink.write(png.data(), png.size());
                return true;
            });
        });
        http.Get("/truncated.mp4", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(5000, "video/mp4", [](size_t offset, size_t, httplib::DataSink& sink) {
                // The provider is called again with the number of bytes already sent, so the first
                // call has offset 0 and the second 2000.
                if (offset > 0)
                    return false; // the connection drops after 2000 of 5000 bytes
                auto part = mp4(2000);
                sink.write(part.data(), part.size());
                return true;
            });
        });
        http.Get("/halting.png", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(png.size(), "image/png", [this](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset == 0) {
                    // Sends 20 of the 108 bytes, then stops until the test allows the rest.
                    sink.write(png.data(), 20);
                    std::unique_lock lock(mutex);
                    half_sent = true;
                    changed.notify_all();
                    // Waiting gives up the mutex, so the test can set release. The limit of ten
                    // seconds keeps a failed test from blocking the server thread for good.
                    changed.wait_for(lock, std::chrono::seconds(10), [this] { return release; });
                    return true;
                }
                sink.write(png.data() + offset, png.size() - offset);
                return true;
            });
        });
        // The routes are all in place before the server starts to answer.
        server.start();
    }

    std::string url(const std::string& path) const { return server.base_url() + path; }
    fs::path cache(const std::string& subfolder = "cover-source-images") const { return fixture.home.data_dir() / subfolder; }
    std::vector<std::string> cache_names(const std::string& subfolder = "cover-source-images") const
    {
        std::vector<std::string> names;
        std::error_code ignored;
        // If the folder does not exist, the error goes to ignored and the loop does not run, so
        // the result is an empty list.
        for (auto& entry : fs::directory_iterator(cache(subfolder), ignored))
            names.push_back(entry.path().filename().string());
        // The order of directory entries is not defined, so the names are sorted to be comparable.
        std::sort(names.begin(), names.end());
        return names;
    }
    size_t requests_for(const std::string& path)
    {
        std::lock_guard lock(count_mutex);
        return counts[path];
    }
};

TEST_F(RemoteMedia, DownloadsOnceAndReusesCheckedImages)
{
    auto link = url("/img.png");
    auto first = resolve_media_to_local_file(fixture.app, "看看这个 " + link + "， 很好看", "cover-source-images", "png");
    ASSERT_TRUE(first.has_value()) << first.error().message;
    // The name is made from the link alone, so the words around it in the pasted text do not
    // change where the file is cached.
    EXPECT_EQ(first.value(), cache() / media_cache_file_name(link, "png"));
    EXPECT_EQ(read_file(first.value()), png);
    auto second = resolve_media_to_local_file(fixture.app, link, "cover-source-images", "png");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second.value(), first.value());
    // The second call was served from the cache.
    EXPECT_EQ(requests_for("/img.png"), 1u);

    // A damaged cache file is replaced by a new download.
    write_file(first.value(), "garbage");
    auto third = resolve_media_to_local_file(fixture.app, link, "cover-source-images", "png");
    ASSERT_TRUE(third.has_value());
    EXPECT_EQ(read_file(third.value()), png);
    EXPECT_EQ(requests_for("/img.png"), 2u);
    // The new download took the old name, and no temporary file is left beside it.
    EXPECT_EQ(cache_names(), std::vector<std::string> { first.value().filename().string() });
}

TEST_F(RemoteMedia, VideosAreFetchedAgainEveryTime)
{
    for (int round = 0; round < 2; ++round) {
        auto video = resolve_media_to_local_file(fixture.app, url("/video.mp4"), "generated-oral-video", "mp4");
        ASSERT_TRUE(video.has_value()) << video.error().message;
        EXPECT_EQ(fs::file_size(video.value()), 4096u);
    }
    // The first file was complete and valid, yet the second call asked the server again; images
    // are reused, videos are not.
    EXPECT_EQ(requests_for("/video.mp4"), 2u);
}

TEST_F(RemoteMedia, RedirectsAndQueryExtensions)
{
    // Downloads go straight to the server, whatever proxy the environment names.
    ScopedEnv proxy("http_proxy", "http://127.0.0.1:1");
    ScopedEnv no_proxy("no_proxy", std::nullopt);
    auto moved = resolve_media_to_local_file(fixture.app, url("/moved.png"), "cover-source-images", "png");
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
    EXPECT_EQ(read_file(moved.value()), png);
    // The file is named after the requested address and not after the one the redirect led to.
    EXPECT_EQ(moved.value().filename().string(), media_cache_file_name(url("/moved.png"), "png"));

    auto audio = resolve_media_to_local_file(fixture.app, url("/download?name=a.png"), "subtitle-bgm", "mp3");
    ASSERT_TRUE(audio.has_value()) << audio.error().message;
    // The name a.png stands in the query and does not count, so the default mp3 is used.
    EXPECT_EQ(audio.value().extension(), ".mp3");
    EXPECT_EQ(read_file(audio.value()), mp3);
}

TEST_F(RemoteMedia, RefusedAnswersLeaveNoCacheFile)
{
    RemoteMediaLimits quick;
    quick.total_timeout = std::chrono::milliseconds(500);
    RemoteMediaLimits small;
    small.max_bytes = 1024;
    // Only the start of the message is compared, because the timeout and the dropped connection
    // end in a reason that comes from the network layer.
    struct Case {
        std::string path;
        std::string extension;
        RemoteMediaLimits limits;
        std::string message_start;
    } cases[] = {
        { "/page.png", "png", {}, "远程媒体地址返回的不是音视频/图片内容（content-type: Text/HTML; charset=utf-8），请重新生成或导出后再试" },
        { "/data.png", "png", {}, "远程媒体地址返回的不是音视频/图片内容（content-type: application/json），请重新生成或导出后再试" },
        { "/short.mp4", "mp4", {}, "远程媒体下载结果不像有效的 .mp4 文件（300 bytes），请重新生成或导出后再试" },
        { "/missing.png", "png", {}, "Failed to download remote media: HTTP 404 Not Found" },
        { "/big.mp3", "mp3", small, "Failed to download remote media: the body is larger than 1024 bytes" },
        { "/slow.png", "png", quick, "Failed to download remote media: " },
        { "/truncated.mp4", "mp4", {}, "Failed to read remote media bytes: " },
    };
    for (auto& c : cases) {
        auto result = resolve_media_to_local_file(fixture.app, url(c.path), "cover-source-images", c.extension, c.limits);
        ASSERT_TRUE(result.is_error()) << c.path;
        EXPECT_TRUE(result.error().message.starts_with(c.message_start)) << c.path << ": " << result.error().message;
        // Neither the final file nor a temporary one may remain, and since the cases share one
        // folder, a leftover would also fail the next case.
        EXPECT_EQ(cache_names(), std::vector<std::string> {}) << c.path;
    }

    auto port_closed = resolve_media_to_local_file(fixture.app, "http://127.0.0.1:1/x.png", "cover-source-images", "png");
    ASSERT_TRUE(port_closed.is_error());
    EXPECT_TRUE(port_closed.error().message.starts_with("Failed to download remote media: ")) << port_closed.error().message;

    // None of these is a usable path or an http link. The message repeats the reference exactly as
    // given, so the three blanks stay untrimmed.
    for (auto reference : { "ftp://a.test/x.png", "   ", "C:\\nowhere\\x.png" }) {
        auto result = resolve_media_to_local_file(fixture.app, reference, "cover-source-images", "png");
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().message, std::string("Unable to resolve local media path: ") + reference);
    }
}

TEST_F(RemoteMedia, AReaderNeverSeesHalfAFile)
{
    auto link = url("/halting.png");
    auto final_path = cache() / media_cache_file_name(link, "png");
    // The download needs its own thread, because it cannot finish before this test sets release.
    auto download = std::async(std::launch::async, [&] { return resolve_media_to_local_file(fixture.app, link, "cover-source-images", "png"); });
    {
        std::unique_lock lock(mutex);
        // The flag is checked under the mutex, so it does not matter whether the server reached
        // that point before or after the wait began.
        ASSERT_TRUE(changed.wait_for(lock, vorlane::testing::patience, [this] { return half_sent; }));
    }
    // Part of the body has arrived; the cache file's name is not taken yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(final_path));
    // The single entry is the unfinished download under another name.
    EXPECT_EQ(cache_names().size(), 1u);
    {
        // Setting the flag under the lock keeps the handler from missing it between its check and
        // its wait.
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    auto result = download.get();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(read_file(final_path), png);
    // Only the final name is left, so the temporary file was renamed or removed.
    EXPECT_EQ(cache_names(), std::vector<std::string> { final_path.filename().string() });
}

TEST_F(RemoteMedia, LocalReferencesNeedNoNetwork)
{
    auto file = fixture.home.data_dir() / "generated-audio" / "voice.mp3";
    write_file(file, mp3);
    auto resolved = resolve_media_to_local_file(fixture.app, "file://" + file.string(), "generated-audio", "mp3");
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved.value(), file);
    std::lock_guard lock(count_mutex);
    EXPECT_TRUE(counts.empty());
}
