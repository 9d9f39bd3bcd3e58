#include "maker_server.h"

#include <atomic>

// The digital-human service behind the server:
//   POST /api/client/video/generate-digital-human         a job that is done at once (older clients)
//   POST /api/client/video/generate-digital-human/start   {text, audioUrl, avatarVideoUrl, ...} -> {success, taskId}
//   POST /api/client/video/generate-digital-human/status  {taskId} -> RUNNING, then the outcome of the mode
// /start and /status refuse an unknown bearer token (401); an unknown task
// number is a failed task, as the service reports it.
//
// Control (not logged, no faults):
//   POST /__stand_in/digital-human  {mode, runningPolls, failingPolls}
//     mode "success" (default)  SUCCESS with `videoUrl`, a loopback address of a real MP4
//          "outputs"            SUCCESS with the address only in data.outputs[].fileUrl
//          "failed"             FAILED with a message
//          "start-500"          /start answers HTTP 500 with an empty body
//     runningPolls  polls answered RUNNING before the outcome (default 1)
//     failingPolls  polls answered HTTP 502 first (default 0)
//   The setting holds for every later task; posting {} restores the defaults.

namespace vorlane::stand_in {

namespace {

struct DigitalHumanSettings {
    std::string mode = "success";
    int running_polls = 1;
    int failing_polls = 0;
};

struct DigitalHumanJob {
    DigitalHumanSettings settings;
    int polls = 0;
};

struct DigitalHumanState {
    std::mutex mutex;
    DigitalHumanSettings settings;
    std::map<std::string, DigitalHumanJob> jobs;
    int next_job = 1;
};

// Like the upload routes: a token must be a known one; the relay's own tests call without one.
bool signed_out(MakerServer& server, const httplib::Request& request, httplib::Response& response)
{
    auto token = bearer_token(request);
    if (token.empty() || server.users().find_by_token(token))
        return false;
    reply_json(response, 401, Json { { "success", false }, { "message", "登录状态已失效，请重新登录" } });
    return true;
}

}

void add_client_video_routes(MakerServer& server)
{
    static std::atomic<int> next_job { 1 };
    auto state = std::make_shared<DigitalHumanState>();

    server.route("POST", "/api/client/video/generate-digital-human", [](const httplib::Request& request, httplib::Response& response) {
        if (!json_body(request) && request.body != "null")
            return reply_json(response, 400, Json { { "success", false }, { "message", "请求格式错误" } });
        auto id = "dh-" + std::to_string(next_job++);
        reply_json(response, 200, Json { { "success", true }, { "task_id", id }, { "status", "processing" } });
    });

    server.route("POST", "/api/client/video/generate-digital-human/start", [&server, state](const httplib::Request& request, httplib::Response& response) {
        if (signed_out(server, request, response))
            return;
        std::unique_lock lock(state->mutex);
        auto settings = state->settings;
        if (settings.mode == "start-500") {
            response.status = 500;
            return;
        }
        auto body = json_body(request);
        if (!body)
            return reply_json(response, 400, Json { { "success", false }, { "message", "请求格式错误" } });
        auto id = "dh-task-" + std::to_string(state->next_job++);
        state->jobs[id] = DigitalHumanJob { settings, 0 };
        reply_json(response, 200, Json { { "success", true }, { "taskId", id }, { "status", "RUNNING" } });
    });

    server.route("POST", "/api/client/video/generate-digital-human/status", [&server, state](const httplib::Request& request, httplib::Response& response) {
        if (signed_out(server, request, response))
            return;
        auto body = json_body(request);
        auto id = body ? text_member(*body, "taskId") : std::string();
        if (id.empty() && body)
            id = text_member(*body, "task_id");
        std::unique_lock lock(state->mutex);
        auto found = state->jobs.find(id);
        if (found == state->jobs.end())
            return reply_json(response, 200, Json { { "success", false }, { "status", "FAILED" }, { "message", "no task " + id } });
        auto& job = found->second;
        int poll = ++job.polls;
        if (poll <= job.settings.failing_polls)
            return reply_json(response, 502, Json { { "success", false }, { "message", "502 Bad Gateway" } });
        if (poll <= job.settings.failing_polls + job.settings.running_polls)
            return reply_json(response, 200, Json { { "success", true }, { "taskId", id }, { "status", "RUNNING" } });
        auto video = server.base_url() + "/static/media/clip.mp4";
        if (job.settings.mode == "failed")
            return reply_json(response, 200, Json { { "success", true }, { "taskId", id }, { "status", "FAILED" }, { "message", "Generate digital human failed: unknown error" } });
        if (job.settings.mode == "outputs")
            return reply_json(response, 200,
                Json { { "success", true }, { "taskId", id }, { "status", "DONE" }, { "data", Json { { "outputs", Json::array({ Json { { "fileUrl", video } } }) } } } });
        reply_json(response, 200, Json { { "success", true }, { "taskId", id }, { "status", "SUCCESS" }, { "videoUrl", video } });
    });

    server.control_route("POST", "/__stand_in/digital-human", [state](const httplib::Request& request, httplib::Response& response) {
        auto value = Json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
        if (value.is_discarded() || !value.is_object())
            return reply_json(response, 400, Json { { "success", false }, { "message", "expected a settings object" } });
        DigitalHumanSettings settings;
        settings.mode = value.value("mode", settings.mode);
        settings.running_polls = value.value("runningPolls", settings.running_polls);
        settings.failing_polls = value.value("failingPolls", settings.failing_polls);
        std::lock_guard lock(state->mutex);
        state->settings = settings;
        reply_json(response, 200, Json { { "success", true } });
    });
}

}
