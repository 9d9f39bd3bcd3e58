// Native text layer render: a 1080 x 240 layer with stroke, shadow and glow,
// rendered cold (new text: layout, pipelines, GPU passes, read-back) and then
// answered from the texture cache; then the preview command for such a layer
// answered from the cache, its reply as the bridge sends it, next to what
// encoding the cached image to its data URL costs (PNG with the command's own
// encoder and settings, then Base64), which every hit paid before the data URL
// was kept.
//
//   native_text_bench [rounds]

#include <algorithm>
#include <chrono>
#include <commands/dispatcher.h>
#include <commands/one_sentence_native_text/font_registry.h>
#include <commands/one_sentence_native_text/gpu_context.h>
#include <commands/one_sentence_native_text/png_util.h>
#include <commands/one_sentence_native_text/sdf_render.h>
#include <commands/security.h>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace vorlane;
using namespace vorlane::native_text;
using Clock = std::chrono::steady_clock;

static double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone; the report below still reads the first
// cold time from the front. The list must not be empty. For an even count it returns the upper of
// the two middle values, so 20 values give the eleventh smallest.
static double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main(int argc, char** argv)
{
    // At least one round runs, which keeps the lists passed to median from being empty.
    int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const char* font_path = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
    std::ifstream file(font_path, std::ios::binary);
    auto bytes = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    {
        // The lock ends with this block, before any text is rendered.
        auto registry = native_font_registry().lock(font_registry_poisoned).release_value();
        auto registered = register_native_font(*registry, "vezaza-sans-cn", bytes, font_path, "registered-font");
        if (registered.is_error()) {
            std::fprintf(stderr, "%s\n", registered.error().message.c_str());
            return 1;
        }
    }

    // Getting the shared GPU context here gives its creation a figure of its own, apart from the
    // cold renders.
    auto device_start = Clock::now();
    auto context = shared_native_gpu_context();
    if (context.is_error()) {
        std::fprintf(stderr, "%s\n", context.error().message.c_str());
        return 1;
    }
    double device_ms = milliseconds_since(device_start);

    Json style_json = {
        { "fontSize", 96 },
        { "strokeWidth", 12 },
        { "strokeColor", "#111111" },
        { "shadowOffsetX", 4 },
        { "shadowOffsetY", 6 },
        { "shadowBlur", 18 },
        { "glowRadius", 28 },
        { "glowIntensity", 0.9 },
        { "glowColor", "#00f5ff" },
    };
    // The direct renders take the parsed style and the preview command takes the JSON. Both come
    // from one object, because the data URL comparison at the end needs the two to draw the same
    // image.
    auto style = parse_text_style(style_json);
    std::vector<double> cold, cached;
    for (int round = 0; round < rounds; ++round) {
        // A new text each round: nothing of it is cached yet.
        auto text = "一句话生成爆款视频 " + std::to_string(round);
        auto start = Clock::now();
        auto first = render_sdf_text_layer(text, style, {}, 1080, 240);
        cold.push_back(milliseconds_since(start));
        if (first.is_error()) {
            std::fprintf(stderr, "%s\n", first.error().message.c_str());
            return 1;
        }
        start = Clock::now();
        // Repeats the text, style and size of the call above exactly, so the cache can answer it.
        auto again = render_sdf_text_layer(text, style, {}, 1080, 240);
        cached.push_back(milliseconds_since(start));
        // The fast answer counts only if it equals the cold one; a difference ends the run with an
        // error.
        if (again.is_error() || again.value().pixels != first.value().pixels) {
            std::fprintf(stderr, "cached render differs\n");
            return 1;
        }
    }
    std::printf("device %s: created in %.1f ms\n", context.value()->adapter_name.c_str(), device_ms);
    std::printf("1080x240 stroke+shadow+glow, %d rounds: cold median %.1f ms (first %.1f ms), cached median %.3f ms\n", rounds, median(cold),
        cold.front(), median(cached));

    // The entry is looked up once, outside the timing, so the search is not counted in the
    // command's figures.
    const CommandEntry* preview = nullptr;
    for (auto module : command_modules())
        for (auto& entry : module)
            if (entry.name == "render_one_sentence_native_text_preview")
                preview = &entry;
    AppHandle app;
    Json args = { { "text", "一句话生成爆款视频 预览" }, { "width", 1080 }, { "height", 240 }, { "style", style_json } };
    // Each call wraps a fresh copy of the arguments, so the same request can be sent again and
    // again. The reply is also turned into its envelope text here, which puts that cost inside the
    // measured time.
    auto call_preview = [&]() -> Result<std::string> {
        CommandArgs call_args("render_one_sentence_native_text_preview", shell::Payload(args));
        auto reply = TRY(preview->body(app, call_args));
        return shell::reply_envelope_text(true, reply);
    };
    auto start = Clock::now();
    // This text differs from those of the rounds above, so it has not been rendered yet. The reply
    // is kept as the reference for the comparison below.
    auto first = call_preview();
    double first_ms = milliseconds_since(start);
    if (first.is_error()) {
        std::fprintf(stderr, "%s\n", first.error().message.c_str());
        return 1;
    }
    std::vector<double> hits, encodes;
    size_t reply_bytes = first.value().size();
    // Same text, style and size as the preview request. It has to come after the first call:
    // rendered earlier, it could already be cached and the first call would no longer be a cold
    // one.
    auto image = render_sdf_text_layer("一句话生成爆款视频 预览", style, {}, 1080, 240).release_value();
    // At least 20 rounds, so the default of 9 becomes 20 here, while a request for 50 stays at 50.
    for (int round = 0; round < std::max(rounds, 20); ++round) {
        start = Clock::now();
        auto hit = call_preview();
        hits.push_back(milliseconds_since(start));
        // The flag is searched for as literal text, so the check depends on the reply being
        // written without a space after the colon.
        if (hit.is_error() || hit.value().find("\"cacheHit\":true") == std::string::npos) {
            std::fprintf(stderr, "preview missed the cache\n");
            return 1;
        }
        start = Clock::now();
        auto png = encode_rgba_png(image.pixels, image.width, image.height).release_value();
        // The length is passed along with the pointer because PNG data contains zero bytes, which
        // would cut a plain C string short.
        auto url = "data:image/png;base64," + base64_encode({ reinterpret_cast<const char*>(png.data()), png.size() });
        encodes.push_back(milliseconds_since(start));
        // The URL built here must appear byte for byte in the command's first reply, or the two
        // medians would not describe the same image and encoder settings. The search runs after
        // the time is taken, so it is not counted. It also needs the reply to leave the slashes of
        // Base64 unescaped.
        if (first.value().find(url) == std::string::npos) {
            std::fprintf(stderr, "the reference encodes another data URL\n");
            return 1;
        }
    }
    std::printf("preview command, 1080x240, reply %zu bytes: first call %.1f ms, cache hit median %.3f ms (command and reply text); "
                "encoding the cached image per hit: median %.3f ms\n",
        reply_bytes, first_ms, median(hits), median(encodes));
    return 0;
}
