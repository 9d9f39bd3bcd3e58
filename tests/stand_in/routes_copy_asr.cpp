#include "maker_server.h"

#include <base/strings.h>
#include <mutex>

// The two speech-recognition relays the copy card calls from the page:
//   POST /api/client/vendor/call/asr  {videoUrl, durationSeconds, taskId}
//   POST /api/client/call/asr         {taskId, config: {provider, apiKey, baseUrl, model, language}, videoUrl, durationSeconds}
// A signed-in caller must hold a known token. The relay fetches the audio
// address (loopback addresses only, never another host) so that a test sees
// the upload arrive where the page says it is, then answers with the
// transcript the test set, in the reply shape the test chose.
//
// Control (not logged, no faults):
//   POST   /__stand_in/copy-asr  merges settings into the current ones:
//     text          the recognised text (default: a short talk)
//     textPath      where the text stands: "text" (default), "data.text", "result.text", "raw.text", "data.result.text"
//     segmentsKey   the timed list's key: "segments" (default), "utterances", "sentences", "words", "items",
//                   "timestamp", "timestamps", or "none"
//     segmentsUnder where that key stands: "" (top, default), "data", "result", "raw", or "deep" (data.payload.detail)
//     segments      the timed list itself, as the recogniser would write it (default: the text's sentence pieces,
//                   one second each)
//     reply         "ok" (default), "success-without-text", "unauthorized" (401, an empty object),
//                   "error" (status and body below)
//     status        the HTTP status of "error" (default 402)
//     message, errorCode  members of the "error" body (left out when empty)
//   DELETE /__stand_in/copy-asr  restores the defaults

namespace vorlane::stand_in {

namespace {

struct AsrSettings {
    std::string text = "大家好，今天分享三个提高效率的小方法。第一，把最重要的事情放在上午完成。第二，每天留出半小时复盘。";
    std::string text_path = "text";
    std::string segments_key = "segments";
    std::string segments_under;
    std::string reply = "ok";
    int status = 402;
    std::string message;
    std::string error_code;
    Json segments; // null: made from the text
};

struct AsrState {
    std::mutex mutex;
    AsrSettings settings;

    AsrSettings current()
    {
        std::lock_guard lock(mutex);
        return settings;
    }
};

// Sentence pieces of the text with evenly spread times, one second each.
Json timed_segments(const std::string& text)
{
    Json list = Json::array();
    std::string piece;
    double start = 0;
    auto flush = [&] {
        if (trim(piece).empty())
            return;
        list.push_back(Json { { "start", start }, { "end", start + 1.0 }, { "text", piece } });
        start += 1.0;
        piece.clear();
    };
    for (size_t at = 0; at < text.size();) {
        // "。" and "，" are three bytes each in UTF-8.
        if (text.compare(at, 3, "。") == 0 || text.compare(at, 3, "，") == 0) {
            piece += text.substr(at, 3);
            at += 3;
            flush();
            continue;
        }
        piece += text[at++];
    }
    flush();
    return list;
}

Json& place(Json& reply, const std::string& path)
{
    Json* at = &reply;
    for (auto& part : split(path, '.')) {
        if (part.empty())
            continue;
        if (!at->contains(part) || !(*at)[part].is_object())
            (*at)[part] = Json::object();
        at = &(*at)[part];
    }
    return *at;
}

// The audio address answers, when it is one of ours; other hosts are never contacted.
std::optional<std::string> audio_unreachable(const std::string& address)
{
    static constexpr std::string_view prefixes[] = { "http://127.0.0.1:", "http://localhost:" };
    std::string_view rest;
    for (auto prefix : prefixes) {
        if (std::string_view(address).starts_with(prefix)) {
            rest = std::string_view(address).substr(prefix.size());
            break;
        }
    }
    if (rest.empty())
        return "音频地址不可访问（只接受本机地址）";
    auto slash = rest.find('/');
    auto port_text = std::string(rest.substr(0, slash));
    int port = 0;
    try {
        port = std::stoi(port_text);
    } catch (const std::exception&) {
        return "音频地址不可访问";
    }
    auto target = slash == std::string_view::npos ? std::string("/") : std::string(rest.substr(slash));
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(5);
    client.set_read_timeout(10);
    auto fetched = client.Get(target);
    if (!fetched || fetched->status != 200 || fetched->body.empty())
        return "音频地址不可访问";
    return std::nullopt;
}

void answer(AsrState& state, MakerServer& server, const httplib::Request& request, httplib::Response& response, bool with_config)
{
    auto token = bearer_token(request);
    if (!token.empty() && !server.users().find_by_token(token))
        return reply_json(response, 401, Json { { "success", false }, { "message", "授权校验失败，请重新登录" } });
    auto body = json_body(request);
    if (!body)
        return reply_json(response, 400, Json { { "success", false }, { "message", "请求格式错误" } });
    auto address = text_member(*body, "videoUrl");
    if (address.empty())
        return reply_json(response, 400, Json { { "success", false }, { "message", "缺少 videoUrl" } });
    if (with_config) {
        auto config = body->contains("config") && (*body)["config"].is_object() ? (*body)["config"] : Json::object();
        if (text_member(config, "apiKey").empty() || text_member(config, "baseUrl").empty())
            return reply_json(response, 400, Json { { "success", false }, { "message", "语音识别配置不完整" } });
    }

    auto settings = state.current();
    if (settings.reply == "unauthorized")
        return reply_json(response, 401, Json::object());
    if (settings.reply == "error") {
        Json failure { { "success", false } };
        if (!settings.message.empty())
            failure["message"] = settings.message;
        if (!settings.error_code.empty())
            failure["errorCode"] = settings.error_code;
        return reply_json(response, settings.status, failure);
    }
    if (auto unreachable = audio_unreachable(address))
        return reply_json(response, 502, Json { { "success", false }, { "message", *unreachable } });
    Json reply { { "success", true }, { "taskId", text_member(*body, "taskId") } };
    if (settings.reply == "success-without-text") {
        reply["data"] = Json::object();
        return reply_json(response, 200, reply);
    }
    auto last_dot = settings.text_path.rfind('.');
    auto container = last_dot == std::string::npos ? std::string() : settings.text_path.substr(0, last_dot);
    auto key = last_dot == std::string::npos ? settings.text_path : settings.text_path.substr(last_dot + 1);
    place(reply, container)[key] = settings.text;
    if (settings.segments_key != "none") {
        auto under = settings.segments_under == "deep" ? std::string("data.payload.detail") : settings.segments_under;
        place(reply, under)[settings.segments_key] = settings.segments.is_array() ? settings.segments : timed_segments(settings.text);
    }
    reply_json(response, 200, reply);
}

}

void add_copy_asr_routes(MakerServer& server)
{
    auto state = std::make_shared<AsrState>();
    server.control_route("POST", "/__stand_in/copy-asr", [state](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        if (!body)
            return reply_json(response, 400, Json { { "success", false }, { "message", "expected a JSON object" } });
        std::lock_guard lock(state->mutex);
        auto& settings = state->settings;
        for (auto [key, target] : { std::pair { "text", &settings.text }, std::pair { "textPath", &settings.text_path },
                 std::pair { "segmentsKey", &settings.segments_key }, std::pair { "reply", &settings.reply },
                 std::pair { "message", &settings.message }, std::pair { "errorCode", &settings.error_code } }) {
            if (body->contains(key) && (*body)[key].is_string())
                *target = (*body)[key].get<std::string>();
        }
        if (body->contains("segmentsUnder") && (*body)["segmentsUnder"].is_string())
            settings.segments_under = (*body)["segmentsUnder"].get<std::string>();
        if (body->contains("status") && (*body)["status"].is_number_integer())
            settings.status = (*body)["status"].get<int>();
        if (body->contains("segments") && (*body)["segments"].is_array())
            settings.segments = (*body)["segments"];
        reply_json(response, 200, Json { { "success", true } });
    });
    server.control_route("DELETE", "/__stand_in/copy-asr", [state](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        state->settings = AsrSettings();
        reply_json(response, 200, Json { { "success", true } });
    });
    server.route("POST", "/api/client/vendor/call/asr", [state, &server](const httplib::Request& request, httplib::Response& response) {
        answer(*state, server, request, response, false);
    });
    server.set_recognition_by_address([state, &server](const httplib::Request& request, httplib::Response& response) {
        answer(*state, server, request, response, true);
    });
}

}
