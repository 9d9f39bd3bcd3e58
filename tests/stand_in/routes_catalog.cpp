/*
 * Catalogue requests are answered with fixed JSON written into the handlers, and track downloads
 * with a sound built in memory. Only the model catalogue looks at the caller, through the bearer
 * token and the user store. The voice and avatar replies hold their items twice, under their own
 * key and under `data`, with different members, so an id changed in one list must be changed in
 * the other.
 */
#include "maker_server.h"

// Catalogues: the system voices, avatars and subtitle templates, the model
// catalogue of the model settings page, and the system background music with
// its downloads.

namespace vorlane::stand_in {

namespace {

// A short silent WAV (8 kHz, mono, 16-bit, 0.25 s): enough for players to load.
std::string silent_wav()
{
    // At 8000 samples a second, 2000 samples last 0.25 s; at two bytes each they fill 4000 bytes.
    const uint32_t samples = 2000, data_size = samples * 2;
    std::string wav;
    // WAV numbers are stored low byte first, and shifting gives that order on any host: put(8000,
    // 4) writes 40 1F 00 00 in hex.
    auto put = [&wav](uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    };
    wav += "RIFF";
    // The RIFF size counts what follows this field: 4 bytes for "WAVE", 24 for the format chunk, 8
    // for the data header, then the samples. That is 36 + 4000 = 4036, in a file of 4044 bytes.
    put(36 + data_size, 4);
    wav += "WAVEfmt ";
    // In order: chunk length, PCM format, channels, sample rate, bytes per second, bytes per
    // frame, bits per sample. The values depend on each other: 16 bits mono makes 2 bytes a frame,
    // and 8000 × 2 makes 16000 bytes a second.
    put(16, 4), put(1, 2), put(1, 2), put(8000, 4), put(16000, 4), put(2, 2), put(16, 2);
    wav += "data";
    put(data_size, 4);
    // Zero is the middle of signed 16-bit samples, hence silence.
    wav.append(data_size, '\0');
    return wav;
}

}

void add_catalog_routes(MakerServer& server)
{
    server.route("GET", "/api/voices/system", [](const httplib::Request&, httplib::Response& response) {
        reply_json(response, 200,
            Json { { "success", true },
                { "voices", Json::array({ Json { { "id", "voice-standard-female" }, { "name", "标准女声" }, { "gender", "female" } },
                                Json { { "id", "voice-standard-male" }, { "name", "标准男声" }, { "gender", "male" } } }) },
                // The page's catalog reads `data`; an entry without a cloud voice id is not offered.
                { "data", Json::array({ Json { { "id", "voice-standard-female" }, { "name", "标准女声" }, { "aliyunVoiceId", "longanhuan" } },
                              Json { { "id", "voice-standard-male" }, { "name", "标准男声" }, { "aliyunVoiceId", "longanyang" } },
                              Json { { "id", "voice-retired" }, { "name", "停用音色" }, { "aliyunVoiceId", "" } } }) } });
    });
    server.route("GET", "/api/avatars/system", [](const httplib::Request&, httplib::Response& response) {
        // The `data` entry gives its video as a Windows path on the server's disk, while `preview`
        // is an address the asset routes serve. The last part of that path, presenter.mp4, is also
        // served there under /avatars/.
        reply_json(response, 200,
            Json { { "success", true },
                { "avatars", Json::array({ Json { { "id", "avatar-presenter" }, { "name", "主播形象" }, { "preview_url", "/static/avatars/presenter.png" } } }) },
                { "data", Json::array({ Json { { "id", "avatar-presenter" }, { "name", "主播形象" }, { "description", "正面半身口播" },
                              { "videoUrl", "" }, { "videoPath", "D:\\server\\avatars\\presenter.mp4" }, { "preview", "/avatars/presenter.png" } } }) } });
    });
    server.route("GET", "/api/subtitle-templates", [](const httplib::Request&, httplib::Response& response) {
        // The two templates differ in shape: the first names its picture in
        // `config.backgroundImage` with a directory path, the second in `preview` as a bare file
        // name.
        reply_json(response, 200,
            Json { { "success", true },
                { "data", Json::array({ Json { { "id", "system-bold" }, { "name", "醒目黄字" }, { "style", Json { { "color", "#FFE14D" }, { "fontColor", "#FFE14D" }, { "fontSize", 64 } } },
                                  { "previewSubtitleText", "今天教你三招" },
                                  { "config", Json { { "backgroundImage", "extra/common/cover-templates/bold.png" }, { "titleSubtitleConfig", Json { { "sourceTitle", "爆款标题" } } } } } },
                              Json { { "id", "system-clean" }, { "name", "简洁白字" }, { "style", Json { { "color", "#FFFFFF" }, { "fontSize", 56 } } }, { "preview", "clean.png" } } }) } });
    });
    // The music list itself is the asset routes' one; these are downloads of tracks
    // the server keeps behind its own address.
    server.route("GET", R"(/api/bgm/(bgm-tech|bgm-calm)/download)", [](const httplib::Request&, httplib::Response& response) {
        // Both track names get the same bytes, built anew for each request.
        response.set_content(silent_wav(), "audio/wav");
    });
    server.route("GET", "/api/models/all", [&server](const httplib::Request& request, httplib::Response& response) {
        auto token = bearer_token(request);
        // A caller without a token may read the catalogue, but one with an unknown token is
        // refused and not treated as anonymous.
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
