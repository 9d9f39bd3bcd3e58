#include "maker_server.h"

#include <atomic>

// /api/client/video/generate-digital-human*: a job that is done at once.

namespace vorlane::stand_in {

void add_client_video_routes(MakerServer& server)
{
    static std::atomic<int> next_job { 1 };
    auto start = [](const httplib::Request& request, httplib::Response& response) {
        if (!json_body(request) && request.body != "null")
            return reply_json(response, 400, Json { { "success", false }, { "message", "请求格式错误" } });
        auto id = "dh-" + std::to_string(next_job++);
        reply_json(response, 200, Json { { "success", true }, { "task_id", id }, { "status", "processing" } });
    };
    server.route("POST", "/api/client/video/generate-digital-human", start);
    server.route("POST", "/api/client/video/generate-digital-human/start", start);
    server.route("POST", "/api/client/video/generate-digital-human/status", [](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        auto id = body ? text_member(*body, "task_id") : std::string();
        if (id.empty())
            return reply_json(response, 400, Json { { "success", false }, { "message", "缺少 task_id" } });
        reply_json(response, 200,
            Json { { "success", true }, { "task_id", id }, { "status", "completed" }, { "progress", 100 },
                { "video_url", "/static/videos/" + id + ".mp4" } });
    });
}

}
