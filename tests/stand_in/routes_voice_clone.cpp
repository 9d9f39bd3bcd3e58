/*
 * Plays a voice-cloning service: a start request checks its input and files a job, status polls
 * walk the job to its end, and the audio behind the result links is spoken when it is fetched. The
 * routes share one CloneState with the settings, the jobs and the speech already made. A job
 * advances only by being polled; no clock or background work is involved. Apart from the count of
 * retryable failures, which start fixes, the settings are read anew at each poll, so changing them
 * also affects jobs under way.
 */
#include "maker_server.h"

#include <atomic>
#include <base/strings.h>
#include <mutex>
#include <sodium.h>

// Voice cloning of the page:
//   GET  /api/client/voice/clone-dialect/configs  -> {success, configs}
//   POST /api/client/voice/clone-dialect/start    {configId, refText, targetText, audioBase64, styleId}
//        -> {success, taskId | task_id, batchId, segments, dialect, chars}
//   POST /api/client/voice/clone-dialect/status   {taskId, configId, batchId}
//        -> {success, status, segment, audioUrl, postProcess} or {success, status, segmentUrls, merge}
//   POST /api/client/call/voice-enrollment        multipart form -> {success, message, data: {voiceId}}
//   GET  /voice-samples/<name>.wav, /__dialect_audio/<task>[-<n>].wav  spoken audio
// Every API route wants a signed-in user. The status of a job answers
// "RUNNING" for `rounds` polls, then its result.
//
// Control (not logged, no faults):
//   POST   /__stand_in/voice-clone  merges settings into the current ones:
//     result        "audioUrl" (default) or "segmentUrls"
//     rounds        polls that answer "RUNNING" first (default 1)
//     segments      the start reply's `segments` (default 1); above 1 the running polls carry `segment`
//     taskIdKey     "taskId" (default) or "task_id"
//     endStatus     a status ending the job instead of a result (e.g. "cancelled"), with `message`
//     retryable     status polls that fail with a retryable 500 before the result (default 0)
//     merge, postProcess  objects copied into the result reply (left out when null)
//     sampleRefText the sample's text in the configuration (default: the sample's words)
//     requiresReferenceAudio  false for a configuration that needs none
//     enrollment    "ok" (default) or "error" (400 with `message`), "empty" (500 without a body)
//   DELETE /__stand_in/voice-clone  restores the defaults

namespace vorlane::stand_in {

namespace {

// Both the default sampleRefText and the words spoken under /voice-samples, so by default the text
// matches the audio. Setting sampleRefText changes the text alone.
const std::string sample_words = "今天天气很好，我们出去走走吧。";

struct CloneSettings {
    std::string result = "audioUrl";
    int rounds = 1;
    int segments = 1;
    std::string task_id_key = "taskId";
    std::string end_status;
    // Used in two places: with an endStatus in the status reply, and as the text of a refused
    // enrollment.
    std::string message;
    int retryable = 0;
    Json merge = nullptr;
    Json post_process = nullptr;
    std::string sample_ref_text = sample_words;
    bool requires_reference = true;
    std::string enrollment = "ok";
};

// target_text is kept because the audio is not made until its link is fetched. polls counts the
// accepted status calls, and retryable_left is the job's own countdown.
struct Job {
    std::string target_text;
    std::string batch_id;
    int polls = 0;
    int retryable_left = 0;
};

// The mutex guards the settings, the jobs and the cache. next_id is atomic and numbers jobs and
// enrolled voices alike, so a voice enrolled between two starts leaves a gap in the job numbers.
struct CloneState {
    std::mutex mutex;
    CloneSettings settings;
    std::map<std::string, Job> jobs;
    std::map<std::string, std::string> audio_cache;
    std::atomic<int> next_id { 1 };

    CloneSettings current()
    {
        std::lock_guard lock(mutex);
        return settings;
    }
};

// The decoded bytes are thrown away; only their count matters. A buffer as long as the text is
// enough, since 4 characters decode to at most 3 bytes. Line breaks are skipped. Invalid input
// gives 0 just as empty input does, and that includes a data-URL prefix, whose ":" is outside the
// alphabet.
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

void bad_request(httplib::Response& response, const std::string& message)
{
    reply_json(response, 400, Json { { "success", false }, { "message", message } });
}

// Spoken audio, made once per text (espeak-ng takes a while).
std::string cached_speech(CloneState& state, const std::string& text)
{
    {
        // The lock covers just the lookup and is released during the slow synthesis, so other
        // requests are not held up. Two first requests for the same text may therefore both speak
        // it, and the later one writes the entry again.
        std::lock_guard lock(state.mutex);
        if (auto found = state.audio_cache.find(text); found != state.audio_cache.end())
            return found->second;
    }
    auto audio = spoken_audio(text);
    std::lock_guard lock(state.mutex);
    state.audio_cache[text] = audio;
    return audio;
}

// Only the first entry follows the settings; the second one is fixed. The ids have to agree with
// those start_job() accepts.
Json configs(const CloneSettings& settings)
{
    return Json::array({ Json { { "id", "cfg-yue" }, { "name", "粤语（CosyVoice v3）" }, { "dialectLabel", "粤语" },
                             { "requiresReferenceAudio", settings.requires_reference }, { "sampleAudioUrl", "/voice-samples/yue.wav" },
                             { "sampleRefText", settings.sample_ref_text },
                             { "voiceStyles", Json::array({ Json { { "id", "warm" }, { "label", "温暖" }, { "previewAudioUrl", "/voice-samples/yue.wav" } },
                                                  Json { { "id", "bright" }, { "label", "明亮" }, { "previewAudioUrl", "" } },
                                                  Json { { "id", "" }, { "label", "无编号" } } }) } },
        Json { { "id", "cfg-sichuan" }, { "name", "四川话 · GPT-SoVITS v2" }, { "dialectLabel", "四川话" }, { "requiresReferenceAudio", true },
            { "sampleAudioUrl", "" }, { "voiceStyles", Json::array() } } });
}

void start_job(CloneState& state, MakerServer& server, const httplib::Request& request, httplib::Response& response)
{
    if (!require_signed_in(server, request, response))
        return;
    auto body = json_body(request);
    if (!body)
        return bad_request(response, "请求格式错误");
    auto settings = state.current();
    auto config_id = text_member(*body, "configId");
    if (config_id != "cfg-yue" && config_id != "cfg-sichuan")
        return bad_request(response, "音色档位不存在");
    auto target = text_member(*body, "targetText");
    // Trimming serves the check alone; the job keeps the text as it was sent.
    if (trim(target).empty())
        return bad_request(response, "目标文本不能为空");
    auto audio = text_member(*body, "audioBase64");
    // Audio that is not valid base64, or decodes to nothing, counts as missing.
    if (settings.requires_reference && (audio.empty() || decoded_size(audio) == 0))
        return bad_request(response, "缺少参考音频");
    // The reference text is demanded only when audio came along, so a start with neither passes
    // once the reference is not required.
    if (!audio.empty() && trim(text_member(*body, "refText")).empty())
        return bad_request(response, "缺少参考文本");
    // The audio route's pattern expects this "dialect-" prefix followed by digits, so the two have
    // to change together.
    auto id = "dialect-" + std::to_string(state.next_id++);
    // The retryable count is copied now, so a later change of that setting reaches new jobs only.
    // The first job's batch is "batch-dialect-1".
    Job job { target, "batch-" + id, 0, settings.retryable };
    {
        std::lock_guard lock(state.mutex);
        state.jobs[id] = job;
    }
    // The text is counted in code points, not bytes: "你好" gives 2 where its size would be 6.
    Json reply { { "success", true }, { settings.task_id_key == "task_id" ? "task_id" : "taskId", id }, { "batchId", job.batch_id },
        { "segments", settings.segments }, { "dialect", "粤语（CosyVoice）" }, { "chars", utf8_to_code_points(target).size() } };
    reply_json(response, 200, reply);
}

void job_status(CloneState& state, MakerServer& server, const httplib::Request& request, httplib::Response& response)
{
    if (!require_signed_in(server, request, response))
        return;
    auto body = json_body(request);
    if (!body)
        return bad_request(response, "请求格式错误");
    auto id = text_member(*body, "taskId");
    auto settings = state.current();
    // The counters advance under the lock, and job keeps what this poll saw, so the reply can be
    // built after the lock is released.
    Job job;
    {
        std::lock_guard lock(state.mutex);
        auto found = state.jobs.find(id);
        if (found == state.jobs.end())
            return reply_json(response, 404, Json { { "success", false }, { "message", "任务不存在" } });
        auto& stored = found->second;
        // Checked before the counter goes up, so a poll with the wrong batch does not bring the
        // job forward.
        if (text_member(*body, "batchId") != stored.batch_id)
            return bad_request(response, "批次编号不匹配");
        stored.polls++;
        // Copied after polls went up but before retryable_left goes down. With rounds 1 and
        // retryable 1, the first poll answers RUNNING, the second copies a 1 and answers 500, and
        // the third copies a 0 and gets the result.
        job = stored;
        if (stored.polls > settings.rounds && stored.retryable_left > 0)
            stored.retryable_left--;
    }
    if (job.polls <= settings.rounds) {
        Json running { { "success", true }, { "status", "RUNNING" } };
        // The index follows the polls and stops at the total: with 5 rounds and 3 segments the
        // polls show 1, 2, 3, 3, 3.
        if (settings.segments > 1)
            running["segment"] = Json { { "index", std::min(job.polls, settings.segments) }, { "total", settings.segments } };
        return reply_json(response, 200, running);
    }
    if (job.retryable_left > 0)
        return reply_json(response, 500, Json { { "success", false }, { "message", "分段合并暂时失败" }, { "retryable", true } });
    // The chosen status takes the place of the result, after the running and retryable polls are
    // used up. "success" stays true even for a status such as "cancelled".
    if (!settings.end_status.empty()) {
        Json ended { { "success", true }, { "status", settings.end_status } };
        if (!settings.message.empty())
            ended["message"] = settings.message;
        return reply_json(response, 200, ended);
    }
    // The job is not removed, so further polls give the result again.
    Json done { { "success", true }, { "status", "SUCCEEDED" } };
    auto base = server.base_url() + "/__dialect_audio/" + id;
    if (settings.result == "segmentUrls") {
        // The middle entry is blank, so a client has to skip it to be left with the two links.
        // Their "-1" and "-2" tell the audio route which part to speak.
        done["segmentUrls"] = Json::array({ base + "-1.wav", " ", base + "-2.wav" });
        // merge goes out only with segmentUrls, and postProcess only with audioUrl.
        if (!settings.merge.is_null())
            done["merge"] = settings.merge;
    } else {
        done["audioUrl"] = base + ".wav";
        if (!settings.post_process.is_null())
            done["postProcess"] = settings.post_process;
    }
    reply_json(response, 200, done);
}

void enroll(CloneState& state, MakerServer& server, const httplib::Request& request, httplib::Response& response)
{
    if (!require_signed_in(server, request, response))
        return;
    if (!request.is_multipart_form_data())
        return bad_request(response, "请求格式错误");
    // The HTTP library keeps text parts and uploads alike, so has_file() finds the plain fields
    // too. The reply names the first field that is missing or blank.
    for (auto field : { "name", "referenceText", "targetModel", "taskId" })
        if (!request.has_file(field) || trim(request.get_file_value(field).content).empty())
            return bad_request(response, std::string("缺少字段 ") + field);
    // A plain WAV header alone takes 44 bytes, so shorter content cannot hold a sound. The content
    // itself is not examined.
    if (!request.has_file("audio") || request.get_file_value("audio").content.size() < 44)
        return bad_request(response, "缺少参考音频");
    auto settings = state.current();
    // The chosen outcome applies after the form checks, so an incomplete form gets its own message
    // even when "error" or "empty" is set.
    if (settings.enrollment == "error")
        return bad_request(response, settings.message.empty() ? "复刻失败" : settings.message);
    if (settings.enrollment == "empty") {
        response.status = 500;
        return;
    }
    auto model = request.get_file_value("targetModel").content;
    // The voice id shows its model: a name starting with "qwen" in upper or lower case gets the
    // fixed prefix, while "my-model" gives "my-model-standin-1" if no id was drawn before.
    auto prefix = starts_with_ignore_case(model, "qwen") ? std::string("qwen-tts-vc-") : model + "-";
    reply_json(response, 200,
        Json { { "success", true }, { "message", "复刻成功" },
            { "data", Json { { "voiceId", prefix + "standin-" + std::to_string(state.next_id++) } } } });
}

}

// The handlers share ownership of the state. Those of the API routes also refer to the server,
// which therefore has to outlive them.
void add_voice_clone_routes(MakerServer& server)
{
    auto state = std::make_shared<CloneState>();
    server.control_route("POST", "/__stand_in/voice-clone", [state](const httplib::Request& request, httplib::Response& response) {
        auto body = json_body(request);
        if (!body)
            return reply_json(response, 400, Json { { "success", false }, { "message", "expected a JSON object" } });
        std::lock_guard lock(state->mutex);
        auto& settings = state->settings;
        // An empty text is accepted here, so a test can clear endStatus or message without
        // resetting the rest. Values of another type are ignored, and the reply is still a
        // success.
        for (auto [key, target] : { std::pair { "result", &settings.result }, std::pair { "taskIdKey", &settings.task_id_key },
                 std::pair { "endStatus", &settings.end_status }, std::pair { "message", &settings.message },
                 std::pair { "sampleRefText", &settings.sample_ref_text }, std::pair { "enrollment", &settings.enrollment } }) {
            if (body->contains(key) && (*body)[key].is_string())
                *target = (*body)[key].get<std::string>();
        }
        for (auto [key, target] : { std::pair { "rounds", &settings.rounds }, std::pair { "segments", &settings.segments },
                 std::pair { "retryable", &settings.retryable } }) {
            // Only whole numbers are taken; 2.0 is a floating-point value in JSON and leaves the
            // setting as it was.
            if (body->contains(key) && (*body)[key].is_number_integer())
                *target = (*body)[key].get<int>();
        }
        // Taken over whatever its type; posting null leaves the member out of the replies again.
        if (body->contains("merge"))
            settings.merge = (*body)["merge"];
        if (body->contains("postProcess"))
            settings.post_process = (*body)["postProcess"];
        if (body->contains("requiresReferenceAudio") && (*body)["requiresReferenceAudio"].is_boolean())
            settings.requires_reference = (*body)["requiresReferenceAudio"].get<bool>();
        reply_json(response, 200, Json { { "success", true } });
    });
    server.control_route("DELETE", "/__stand_in/voice-clone", [state](const httplib::Request&, httplib::Response& response) {
        std::lock_guard lock(state->mutex);
        // Jobs, cached speech and the id counter stay. A job under way can still be polled and
        // then follows the default settings, but keeps its own count of retryable failures.
        state->settings = CloneSettings();
        reply_json(response, 200, Json { { "success", true } });
    });

    server.route("GET", "/api/client/voice/clone-dialect/configs", [state, &server](const httplib::Request& request, httplib::Response& response) {
        if (!require_signed_in(server, request, response))
            return;
        reply_json(response, 200, Json { { "success", true }, { "configs", configs(state->current()) } });
    });
    server.route("POST", "/api/client/voice/clone-dialect/start", [state, &server](const httplib::Request& request, httplib::Response& response) {
        start_job(*state, server, request, response);
    });
    server.route("POST", "/api/client/voice/clone-dialect/status", [state, &server](const httplib::Request& request, httplib::Response& response) {
        job_status(*state, server, request, response);
    });
    server.route("POST", "/api/client/call/voice-enrollment", [state, &server](const httplib::Request& request, httplib::Response& response) {
        enroll(*state, server, request, response);
    });
    server.route("GET", R"(/voice-samples/([\w-]+)\.wav)", [state](const httplib::Request&, httplib::Response& response) {
        // The name in the path plays no part: each sample speaks the same words, which are
        // synthesized once and then come from the cache.
        auto audio = cached_speech(*state, sample_words);
        if (audio.empty())
            return reply_json(response, 500, Json { { "message", "speech failed" } });
        response.set_content(audio, "audio/wav");
    });
    // The part number is optional: "dialect-3-2.wav" is part 2 of job dialect-3, while
    // "dialect-3.wav" leaves the second group unmatched.
    server.route("GET", R"(/__dialect_audio/(dialect-\d+)(?:-(\d+))?\.wav)", [state](const httplib::Request& request, httplib::Response& response) {
        std::string text;
        {
            // The text is copied out and the lock released before cached_speech() is called,
            // because that locks the same mutex, and a std::mutex cannot be locked twice by one
            // thread.
            std::lock_guard lock(state->mutex);
            auto found = state->jobs.find(request.matches[1]);
            if (found == state->jobs.end())
                return reply_json(response, 404, Json { { "message", "NoSuchKey" } });
            text = found->second.target_text;
        }
        // Part 1 gets the first opening and other numbers the second. The parts thus sound
        // different, and as the cache is keyed by text, they have separate entries there.
        if (request.matches[2].matched)
            text = (std::string(request.matches[2]) == "1" ? "第一段，" : "第二段，") + text;
        auto audio = cached_speech(*state, text);
        if (audio.empty())
            return reply_json(response, 500, Json { { "message", "speech failed" } });
        response.set_content(audio, "audio/wav");
    });
}

}
