/*
 * Fixed JSON lists are registered next to the routes that send the media files they point at. A
 * list entry and its file are tied only by the address text, so changing one side means changing
 * the other. Several addresses share one file: the calm track and the plain tone address both send
 * tone.mp3. Files come from the directory that VORLANE_STAND_IN_MEDIA names at build time.
 */
#include "maker_server.h"

#include <filesystem>
#include <fstream>
#include <sstream>

// The asset lists of the library pages (music, storyboard materials) and the
// small real media files their previews, avatar clips and template pictures
// load. A list that should answer slowly is given a delay fault.

namespace vorlane::stand_in {

namespace {

std::string media_file(const std::string& name)
{
    // A failed open is not reported here: nothing is copied and the result is an empty string,
    // which serve_file turns into a 404. Binary mode keeps Windows from translating line endings
    // inside media bytes.
    std::ifstream stream(std::filesystem::path(VORLANE_STAND_IN_MEDIA) / name, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

void serve_file(MakerServer& server, const std::string& pattern, const std::string& file, const std::string& type)
{
    // The name and type are captured by value because the handler runs long after the references
    // passed to serve_file have ended. The file is read again on each request.
    server.route("GET", pattern, [file, type](const httplib::Request&, httplib::Response& response) {
        auto bytes = media_file(file);
        if (bytes.empty()) {
            reply_json(response, 404, Json { { "success", false }, { "message", "missing media" } });
            return;
        }
        response.set_content(bytes, type);
    });
}

}

void add_asset_routes(MakerServer& server)
{
    server.route("GET", "/api/bgm", [](const httplib::Request&, httplib::Response& response) {
        // The two tracks use different keys for the same facts: `id`, `name` and `audioUrl`
        // against `musicId`, `title` and `url`. A reader of this list has to accept both forms.
        reply_json(response, 200,
            Json { { "success", true },
                { "data", Json::array({
                              Json { { "id", "bgm-calm" }, { "name", "舒缓" }, { "description", "轻柔钢琴" }, { "category", "纯音乐" },
                                  { "mood", "平静" }, { "duration", 2 }, { "audioUrl", "/static/bgm/calm.mp3" } },
                              Json { { "musicId", "bgm-bright" }, { "title", "<b>轻快</b>" }, { "type", "流行" }, { "style", "欢快" },
                                  { "duration", 125 }, { "url", "/static/bgm/missing.mp3" } },
                          }) } });
    });
    server.route("GET", "/api/pip-materials/system", [](const httplib::Request&, httplib::Response& response) {
        reply_json(response, 200,
            Json { { "success", true },
                { "data", Json::array({
                              Json { { "id", "city" }, { "name", "城市夜景" }, { "kind", "image" }, { "path", "/static/pip/still.png" }, { "fileSize", 1046 } },
                              Json { { "materialId", "clip" }, { "title", "片头动画" }, { "type", "video" }, { "videoUrl", "/static/pip/clip.mp4" },
                                  { "thumbnail", "/static/pip/still.png" }, { "description", "四秒测试片头" } },
                          }) } });
    });
    serve_file(server, "/static/bgm/calm.mp3", "tone.mp3", "audio/mpeg");
    serve_file(server, "/static/media/tone.mp3", "tone.mp3", "audio/mpeg");
    serve_file(server, "/static/media/clip.mp4", "clip.mp4", "video/mp4");
    serve_file(server, "/static/media/still.png", "still.png", "image/png");
    serve_file(server, "/static/pip/still.png", "still.png", "image/png");
    serve_file(server, "/static/pip/clip.mp4", "clip.mp4", "video/mp4");
    serve_file(server, "/avatars/presenter.mp4", "clip.mp4", "video/mp4");
    serve_file(server, "/avatars/presenter.png", "still.png", "image/png");
    // The name part takes one path segment, so bold.png and clean.png both receive the same still
    // picture.
    serve_file(server, R"(/voice-agent/subtitle-templates/[^/]+\.png)", "still.png", "image/png");
}

}
