#include "maker_server.h"

#include <deque>
#include <optional>
#include <string_view>
#include <vector>
#include <sodium.h>

// Speech recognition and language-model calls of the page, answered from
// queues the test fills (one answer per request, in order):
//   POST /api/client/asr/process      {audioBase64, durationSeconds, taskId} (vendor recognition)
//   POST /api/client/call/asr         {taskId, config: {provider, apiKey, baseUrl, model, language}, audioBase64, durationSeconds}
//   POST /api/client/vendor/call/llm  {prompt, maxTokens, taskId}
//   POST /api/client/call/llm         {config, prompt, maxTokens, taskId}
// Every route wants a signed-in user and a well-formed request (400 with a
// message otherwise, before an answer is taken); an empty queue answers 503.
//
// Control (not logged, no faults); each takes one answer object or an array:
//   POST   /__stand_in/asr  recognition answers:
//     text, segments ([{start, end, text}] in seconds)  what was recognised; either may be left out
//     units   "s" (default) or "ms": how the reply writes the times
//     shape   "top" (default: {success, text, segments}) or "data.result"
//             ({success, data: {result: {text, sentences}}})
//     status  an error reply with this HTTP status: {success: false, code, message}
//   POST   /__stand_in/llm  language-model answers:
//     result             200 {success: true, result}
//     mode "502"         502 {success: false, message: "502 Bad Gateway"}
//     mode "empty"       an empty body, with `status` (default 200)
//     mode "non-json"    200 with an HTML page
//     status, message    an error reply {success: false, message}
//     mode "keywords"    the subtitle keyword prompt answered from its own
//                        numbered lines after "字幕：" ("{n}. {text}"): each
//                        line's words are those of `words` found in it, else
//                        its first two characters; `shape` "json" (default,
//                        {"keywords": [{index, words}]}), "fenced" (the same
//                        in a json code fence), "numbered" ({"1": [...]}) or
//                        "none" (no usable word); 422 without such lines
//   DELETE /__stand_in/asr, /__stand_in/llm  empty the queue

namespace vorlane::stand_in {

namespace {

struct AnswerQueue {
    std::mutex mutex;
    std::deque<Json> answers;

    void add(const Json& value)
    {
        std::lock_guard lock(mutex);
        for (auto& answer : value.is_array() ? value : Json::array({ value }))
            answers.push_back(answer);
    }
    std::optional<Json> take()
    {
        std::lock_guard lock(mutex);
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void clear()
    {
        std::lock_guard lock(mutex);
        answers.clear();
    }
};

void add_queue_control(MakerServer& server, const std::string& path, std::shared_ptr<AnswerQueue> queue)
{
    server.control_route("POST", path, [queue](const httplib::Request& request, httplib::Response& response) {
        auto value = Json::parse(request.body, nullptr, false);
        if (value.is_discarded() || !(value.is_object() || value.is_array()))
            return reply_json(response, 400, Json { { "success", false }, { "message", "expected an answer object or an array of them" } });
        queue->add(value);
        reply_json(response, 200, Json { { "success", true } });
    });
    server.control_route("DELETE", path, [queue](const httplib::Request&, httplib::Response& response) {
        queue->clear();
        reply_json(response, 200, Json { { "success", true } });
    });
}

void bad_request(httplib::Response& response, const std::string& message)
{
    reply_json(response, 400, Json { { "success", false }, { "message", message } });
}

bool has_text(const Json& object, const char* key)
{
    return object.is_object() && object.contains(key) && object[key].is_string() && !object[key].get<std::string>().empty();
}

// The request's custom configuration must carry a key and an address.
bool custom_config_complete(const Json& body)
{
    return body.contains("config") && has_text(body["config"], "apiKey") && has_text(body["config"], "baseUrl");
}

size_t decoded_size(const std::string& text)
{
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), "\r\n", &length, nullptr,
            sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return 0;
    return length;
}

Json recognition_reply(const Json& answer)
{
    bool milliseconds = answer.value("units", "s") == "ms";
    Json segments = Json::array();
    if (answer.contains("segments") && answer["segments"].is_array()) {
        for (auto segment : answer["segments"]) {
            if (milliseconds && segment.is_object()) {
                for (auto key : { "start", "end" })
                    if (segment.contains(key) && segment[key].is_number())
                        segment[key] = static_cast<int64_t>(std::llround(segment[key].get<double>() * 1000));
            }
            segments.push_back(segment);
        }
    }
    bool with_segments = answer.contains("segments");
    if (answer.value("shape", "top") == "data.result") {
        Json result = Json::object();
        if (answer.contains("text"))
            result["text"] = answer["text"];
        if (with_segments)
            result["sentences"] = segments;
        return Json { { "success", true }, { "data", { { "result", result } } } };
    }
    Json reply = { { "success", true } };
    if (answer.contains("text"))
        reply["text"] = answer["text"];
    if (with_segments)
        reply["segments"] = segments;
    return reply;
}

void answer_recognition(MakerServer& server, AnswerQueue& queue, bool custom, const httplib::Request& request, httplib::Response& response)
{
    if (!require_signed_in(server, request, response))
        return;
    auto body = json_body(request);
    if (!body)
        return bad_request(response, "请求格式错误");
    if (!has_text(*body, "audioBase64") || decoded_size((*body)["audioBase64"].get<std::string>()) == 0)
        return bad_request(response, "缺少音频数据");
    if (!(*body)["durationSeconds"].is_number() || (*body)["durationSeconds"].get<double>() <= 0)
        return bad_request(response, "缺少音频时长");
    if (custom && !custom_config_complete(*body))
        return bad_request(response, "缺少语音识别配置");
    auto answer = queue.take();
    if (!answer)
        return reply_json(response, 503, Json { { "success", false }, { "message", "stand-in: no recognition answer queued" } });
    if (answer->contains("status")) {
        Json reply = { { "success", false }, { "message", answer->value("message", "语音识别失败") } };
        if (answer->contains("code"))
            reply["code"] = (*answer)["code"];
        return reply_json(response, answer->value("status", 500), reply);
    }
    reply_json(response, 200, recognition_reply(*answer));
}

// The numbered lines "{n}. {text}" after the prompt's "字幕：" marker.
std::vector<std::pair<int, std::string>> numbered_subtitle_lines(const std::string& prompt)
{
    std::vector<std::pair<int, std::string>> lines;
    static const std::string marker = "字幕：";
    auto at = prompt.rfind(marker);
    if (at == std::string::npos)
        return lines;
    std::string_view rest(prompt);
    rest.remove_prefix(at + marker.size());
    while (!rest.empty()) {
        auto end = rest.find('\n');
        auto line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        size_t digits = 0;
        while (digits < line.size() && digits < 6 && line[digits] >= '0' && line[digits] <= '9')
            digits++;
        if (digits == 0 || line.substr(digits, 2) != ". ")
            continue;
        lines.emplace_back(std::stoi(std::string(line.substr(0, digits))), std::string(line.substr(digits + 2)));
    }
    return lines;
}

// The first `count` UTF-8 characters of a text.
std::string first_characters(const std::string& text, size_t count)
{
    size_t end = 0;
    for (size_t seen = 0; end < text.size(); end++) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count)
            break;
    }
    return text.substr(0, end);
}

std::optional<std::string> keyword_answer(const Json& answer, const std::string& prompt)
{
    auto lines = numbered_subtitle_lines(prompt);
    if (lines.empty())
        return std::nullopt;
    auto shape = answer.value("shape", "json");
    Json listed = Json::array();
    Json numbered = Json::object();
    for (auto& [index, text] : lines) {
        Json words = Json::array();
        if (shape != "none" && answer.contains("words") && answer["words"].is_array()) {
            for (auto& word : answer["words"])
                if (word.is_string() && !word.get<std::string>().empty() && text.find(word.get<std::string>()) != std::string::npos)
                    words.push_back(word);
        } else if (shape != "none" && !text.empty()) {
            words.push_back(first_characters(text, 2));
        }
        listed.push_back({ { "index", index }, { "words", words } });
        numbered[std::to_string(index)] = words;
    }
    if (shape == "numbered")
        return numbered.dump();
    auto object = Json { { "keywords", listed } }.dump();
    return shape == "fenced" ? "好的，重点词如下：\n```json\n" + object + "\n```" : object;
}

void answer_language_model(MakerServer& server, AnswerQueue& queue, bool custom, const httplib::Request& request, httplib::Response& response)
{
    if (!require_signed_in(server, request, response))
        return;
    auto body = json_body(request);
    if (!body)
        return bad_request(response, "请求格式错误");
    if (!has_text(*body, "prompt") || !(*body)["maxTokens"].is_number_integer())
        return bad_request(response, "缺少 prompt 或 maxTokens");
    if (custom && !custom_config_complete(*body))
        return bad_request(response, "缺少 LLM 配置");
    auto answer = queue.take();
    if (!answer)
        return reply_json(response, 503, Json { { "success", false }, { "message", "stand-in: no language-model answer queued" } });
    auto mode = answer->value("mode", "");
    if (mode == "502")
        return reply_json(response, 502, Json { { "success", false }, { "message", "502 Bad Gateway" } });
    if (mode == "empty") {
        response.status = answer->value("status", 200);
        return;
    }
    if (mode == "non-json") {
        response.status = 200;
        return response.set_content("<html><body>stand-in gateway page</body></html>", "text/html");
    }
    if (mode == "keywords") {
        auto result = keyword_answer(*answer, (*body)["prompt"].get<std::string>());
        if (!result)
            return reply_json(response, 422, Json { { "success", false }, { "message", "stand-in: the prompt has no numbered lines after 字幕：" } });
        return reply_json(response, 200, Json { { "success", true }, { "result", *result } });
    }
    if (answer->contains("status"))
        return reply_json(response, answer->value("status", 500), Json { { "success", false }, { "message", answer->value("message", "") } });
    reply_json(response, 200, Json { { "success", true }, { "result", answer->contains("result") ? (*answer)["result"] : Json("") } });
}

}

void add_model_call_routes(MakerServer& server)
{
    auto recognition = std::make_shared<AnswerQueue>();
    auto language_model = std::make_shared<AnswerQueue>();
    add_queue_control(server, "/__stand_in/asr", recognition);
    add_queue_control(server, "/__stand_in/llm", language_model);
    server.route("POST", "/api/client/asr/process", [&server, recognition](const httplib::Request& request, httplib::Response& response) {
        answer_recognition(server, *recognition, false, request, response);
    });
    server.route("POST", "/api/client/call/asr", [&server, recognition](const httplib::Request& request, httplib::Response& response) {
        if (auto body = json_body(request); body && body->contains("videoUrl") && !body->contains("audioBase64")
            && server.recognition_by_address())
            return server.recognition_by_address()(request, response);
        answer_recognition(server, *recognition, true, request, response);
    });
    server.route("POST", "/api/client/vendor/call/llm", [&server, language_model](const httplib::Request& request, httplib::Response& response) {
        answer_language_model(server, *language_model, false, request, response);
    });
    server.route("POST", "/api/client/call/llm", [&server, language_model](const httplib::Request& request, httplib::Response& response) {
        answer_language_model(server, *language_model, true, request, response);
    });
}

}
