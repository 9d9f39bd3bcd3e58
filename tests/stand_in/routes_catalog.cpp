#include "maker_server.h"

// Catalogues: the system voices and avatars, and the model catalogue of the
// model settings page.

namespace vorlane::stand_in {

void add_catalog_routes(MakerServer& server)
{
    server.route("GET", "/api/voices/system", [](const httplib::Request&, httplib::Response& response) {
        reply_json(response, 200,
            Json { { "success", true },
                { "voices", Json::array({ Json { { "id", "voice-standard-female" }, { "name", "标准女声" }, { "gender", "female" } },
                                Json { { "id", "voice-standard-male" }, { "name", "标准男声" }, { "gender", "male" } } }) } });
    });
    server.route("GET", "/api/avatars/system", [](const httplib::Request&, httplib::Response& response) {
        reply_json(response, 200,
            Json { { "success", true },
                { "avatars", Json::array({ Json { { "id", "avatar-presenter" }, { "name", "主播形象" }, { "preview_url", "/static/avatars/presenter.png" } } }) } });
    });
    server.route("GET", "/api/models/all", [&server](const httplib::Request& request, httplib::Response& response) {
        auto token = bearer_token(request);
        if (!token.empty() && !server.users().find_by_token(token))
            return reply_json(response, 401, Json { { "success", false }, { "message", "登录状态已失效，请重新登录" } });
        reply_json(response, 200,
            Json { { "success", true },
                { "llm", Json::array({ Json { { "id", "llm-standard" }, { "name", "标准对话模型" } } }) },
                { "tts", Json::array({ Json { { "id", "tts-standard" }, { "name", "标准语音合成" } } }) },
                { "avatar", Json::array() },
                { "asr", Json::array({ Json { { "id", "asr-standard" }, { "name", "标准语音识别" } } }) } });
    });
}

}
