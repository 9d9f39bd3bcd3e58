/*
 * Turns the page's JSON sound lists into bounded values, builds ffmpeg argument lists from them
 * and runs one audio pass at a time. run_audio_pass is the entry: it makes the pass's inputs into
 * local files, probes the current file for sound where the pass mixes, builds the arguments, runs
 * ffmpeg and then checks the output. The builders touch no files, so the values and paths they get
 * must be settled beforehand. Web addresses among the sound effects have to go through
 * download_remote_sound_events before the sound-effect pass, because that pass only looks for
 * local files.
 */
#include "vezozevudav_audio.h"

#include "one_sentence_media_overlay.h"
#include "vezozevudav.h"

#include <base/strings.h>
#include <cmath>
#include <commands/user/filter_helpers.h>
#include <commands/user/media_resolve.h>
#include <commands/user/media_tools.h>
#include <fmt/format.h>
#include <state/app_state.h>

namespace vorlane {

// Non-finite input becomes "0.000", so no "inf" or "nan" gets into a filter graph. A tiny negative
// such as -0.0002 rounds to "-0.000", which is returned without its sign.
std::string three_decimals(double value)
{
    if (!std::isfinite(value))
        value = 0;
    auto text = fmt::format("{:.3f}", value);
    return text == "-0.000" ? "0.000" : text;
}

std::optional<double> json_number(const Json& object, std::string_view key)
{
    if (!object.is_object())
        return std::nullopt;
    auto found = object.find(std::string(key));
    // A number written as a string, such as "35", counts as absent, so the caller's default
    // applies.
    if (found == object.end() || !found->is_number())
        return std::nullopt;
    double value = found->get<double>();
    // NaN is dropped here because std::clamp would hand it back unchanged, and the callers rely on
    // clamping for their ranges.
    if (std::isnan(value))
        return std::nullopt;
    return value;
}

// A member that is missing, not a string or only white space gives none, so callers have a single
// "not given" case to handle.
static std::optional<std::string> trimmed_text(const Json& object, const char* key)
{
    auto found = object.find(key);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    auto text = trim(found->get<std::string>());
    if (text.empty())
        return std::nullopt;
    return text;
}

std::optional<SoundEvent> parse_sound_event(const Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    auto sound_id = trimmed_text(element, "soundId");
    // The text is already trimmed, so " none " is skipped as well. An element without a sound id
    // is skipped even when it has a filePath.
    if (!sound_id || *sound_id == "none")
        return std::nullopt;
    SoundEvent event;
    event.sound_id = *sound_id;
    event.time = std::clamp(json_number(element, "time").value_or(0), 0.0, 7200.0);
    // The page sends a percentage and the event keeps a fraction: a missing volume gives 35 / 100
    // = 0.35, and 250 is held at 1.0.
    event.volume = std::clamp(json_number(element, "volume").value_or(35) / 100.0, 0.0, 1.0);
    event.duration = std::clamp(json_number(element, "duration").value_or(0), 0.0, 7200.0);
    // A fade may not outlast its sound: with duration 2, a fadeIn of 5 becomes 2. A duration of 0
    // means no length was given, so only the general limit of 600 seconds holds.
    double fade_limit = event.duration > 0.001 ? event.duration : 600;
    event.fade_in = std::min(std::clamp(json_number(element, "fadeIn").value_or(0), 0.0, 600.0), fade_limit);
    event.fade_out = std::min(std::clamp(json_number(element, "fadeOut").value_or(0), 0.0, 600.0), fade_limit);
    if (auto intensity = element.find("intensity"); intensity != element.end() && intensity->is_string())
        event.intensity = intensity->get<std::string>();
    // May stay empty; the event is still kept here, and resolve_sound_event_files later fails on
    // it with its sound id.
    event.file_path = trimmed_text(element, "filePath");
    return event;
}

std::optional<MediaAudioSource> parse_media_audio_source(const Json& element)
{
    if (!element.is_object())
        return std::nullopt;
    auto file = trimmed_text(element, "filePath");
    if (!file)
        return std::nullopt;
    MediaAudioSource source;
    source.file_path = *file;
    source.start = std::max(json_number(element, "start").value_or(0), 0.0);
    // The floor of 0.05 seconds keeps the later atrim from getting an empty or negative range. The
    // volume below stays a percentage, because media_audio_pass_arguments does the scaling.
    source.duration = std::max(json_number(element, "duration").value_or(0.05), 0.05);
    source.volume = json_number(element, "volume").value_or(100);
    return source;
}

std::vector<SoundEvent> parse_sound_events(const Json& value)
{
    std::vector<SoundEvent> events;
    if (value.is_array())
        for (auto& element : value)
            if (auto event = parse_sound_event(element))
                events.push_back(std::move(*event));
    return events;
}

std::vector<MediaAudioSource> parse_media_audio_sources(const Json& value)
{
    std::vector<MediaAudioSource> sources;
    if (value.is_array())
        for (auto& element : value)
            if (auto source = parse_media_audio_source(element))
                sources.push_back(std::move(*source));
    return sources;
}

double sound_intensity_factor(std::string_view intensity)
{
    if (intensity == "light")
        return 0.72;
    if (intensity == "strong")
        return 1.28;
    return 1.0;
}

static bool is_web_address(std::string_view text)
{
    return starts_with_ignore_case(text, "http://") || starts_with_ignore_case(text, "https://");
}

// Changes the events in place: a downloaded event gets its local path, while events without a file
// or with a non-web path are left alone. A failure doesn't stop the loop, so whether an event is
// usable is decided in resolve_sound_event_files.
void download_remote_sound_events(const AppHandle& app, std::vector<SoundEvent>& events)
{
    for (auto& event : events) {
        if (!event.file_path || !is_web_address(*event.file_path))
            continue;
        auto local = resolve_media_to_local_file(app, *event.file_path, "one-sentence-sound-effects", "mp3");
        if (local.has_value())
            event.file_path = local.value().string();
        else
            write_export_diagnostic(fmt::format("[one-sentence-video] download sound effect failed: {} ({})\n", *event.file_path, local.error().message));
    }
}

Result<std::vector<SoundEvent>> resolve_sound_event_files(const std::vector<SoundEvent>& events)
{
    auto roots = ToolSearchRoots::current();
    std::vector<SoundEvent> resolved;
    // Each event is copied, so the caller's list keeps its original references while the result
    // holds the paths found on disk.
    for (auto event : events) {
        std::optional<fs::path> file;
        if (event.file_path)
            file = find_sound_effect_file(roots, *event.file_path);
        if (!file)
            return Error("音效文件不存在或不可访问：" + event.sound_id);
        event.file_path = file->string();
        resolved.push_back(std::move(event));
    }
    return resolved;
}

// A path as an argument: absolute, so that no name can read as an option or a protocol.
static std::string plain_path(const fs::path& path) { return plain_media_path(path).string(); }

// The tail every pass ends with.
static void add_common_tail(std::vector<std::string>& arguments, const fs::path& output)
{
    // The audio graphs pad their sound without end, so -shortest is what stops the output at the
    // end of the picture. faststart moves the index to the front of the file, and -y replaces an
    // existing output without asking. The output path has to come last, after all of its options.
    arguments.insert(arguments.end(), { "-c:a", "aac", "-b:a", "192k", "-shortest", "-movflags", "+faststart", "-y", plain_path(output) });
}

std::vector<std::string> voice_pass_arguments(const fs::path& current, const fs::path& voice, const fs::path& output)
{
    // Only the picture of input 0 and the sound of input 1 are mapped, which drops the current
    // file's own sound. apad adds silence after the voice; without it, a 10-second voice under a
    // 30-second picture would make -shortest cut the video to 10 seconds. A longer voice is cut at
    // the end of the picture.
    std::vector<std::string> arguments = { "-nostdin", "-i", plain_path(current), "-i", plain_path(voice), "-map", "0:v:0", "-map", "1:a:0", "-c:v",
        "copy", "-af", "apad" };
    add_common_tail(arguments, output);
    return arguments;
}

std::vector<std::string> music_pass_arguments(const fs::path& current, bool current_has_audio, const MusicMix& mix, const fs::path& output)
{
    // With existing sound, duration=first ends the mix with that sound rather than with the
    // endless music, and normalize=0 stops amix from lowering the levels set by the two gains.
    // Without it, the music is the whole track and source_gain is not used.
    std::string graph = current_has_audio
        ? fmt::format("[0:a]volume={:.2f}[main];[1:a]volume={:.4f}[bgm];[main][bgm]amix=inputs=2:duration=first:dropout_transition=0:normalize=0,apad[aout]",
              mix.source_gain, mix.music_gain)
        : fmt::format("[1:a]volume={:.4f},apad[aout]", mix.music_gain);
    // -stream_loop -1 applies to the input after it, so it must stand directly before the music's
    // -i; it repeats a short tune for as long as the picture lasts.
    std::vector<std::string> arguments = { "-nostdin", "-threads", "1", "-filter_threads", "1", "-i", plain_path(current), "-stream_loop", "-1", "-i",
        plain_path(mix.music), "-filter_complex", graph, "-map", "0:v", "-map", "[aout]", "-c:v", "copy" };
    add_common_tail(arguments, output);
    return arguments;
}

// The start of a mixing pass: the current file, the silent stand-in when it
// has no sound, and the first mix label and own input index.
struct MixBase {
    std::vector<std::string> arguments;
    std::string first_label;
    size_t first_input = 1;
};

static MixBase mix_base(const fs::path& current, bool current_has_audio)
{
    MixBase base;
    base.arguments = { "-nostdin", "-i", plain_path(current) };
    if (current_has_audio) {
        base.first_label = "[0:a]";
        base.first_input = 1;
    } else {
        // The silent source takes input index 1, so the pass's own files begin at 2. It gives amix
        // a first input that never ends, leaving the length to -shortest.
        base.arguments.insert(base.arguments.end(), { "-f", "lavfi", "-i", "anullsrc=channel_layout=stereo:sample_rate=44100" });
        base.first_label = "[1:a]";
        base.first_input = 2;
    }
    return base;
}

// Joins the per-input segments and the mix into one graph. Call it after all -i arguments are
// added, since it appends output options and the output path. With two media sources over existing
// sound the mix starts "[0:a][va0][va1]amix=inputs=3": the first label plus one for each source.
static void finish_mix(MixBase& base, std::vector<std::string>& segments, const std::vector<std::string>& labels, const fs::path& output)
{
    std::string mix = base.first_label;
    for (auto& label : labels)
        mix += label;
    mix += fmt::format("amix=inputs={}:duration=first:dropout_transition=0:normalize=0,apad[aout]", labels.size() + 1);
    segments.push_back(std::move(mix));
    std::string graph;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i > 0)
            graph += ";";
        graph += segments[i];
    }
    base.arguments.insert(base.arguments.end(), { "-filter_complex", graph, "-map", "0:v", "-map", "[aout]", "-c:v", "copy" });
    add_common_tail(base.arguments, output);
}

// adelay is given whole milliseconds: 1.5 seconds becomes 1500, and a negative time becomes 0.
static int64_t delay_ms(double seconds) { return std::llround(std::max(0.0, seconds * 1000.0)); }

std::vector<std::string> media_audio_pass_arguments(const fs::path& current, bool current_has_audio,
    const std::vector<std::pair<fs::path, MediaAudioSource>>& sources, const fs::path& output)
{
    auto base = mix_base(current, current_has_audio);
    std::vector<std::string> segments;
    std::vector<std::string> labels;
    for (size_t i = 0; i < sources.size(); ++i) {
        auto& [file, source] = sources[i];
        base.arguments.insert(base.arguments.end(), { "-i", plain_path(file) });
        double gain = std::clamp(source.volume / 100.0, 0.0, 2.0);
        auto ms = delay_ms(source.start);
        // The trim must come before the delay, or the added silence would count towards the
        // duration. The delay is written twice, once for each stereo channel. Start 2.5, duration
        // 4 and volume 150 as the first source over existing sound give
        // "[1:a]atrim=0:4.000,asetpts=PTS-STARTPTS,volume=1.500,adelay=2500|2500[va0]".
        segments.push_back(fmt::format("[{}:a]atrim=0:{},asetpts=PTS-STARTPTS,volume={:.3f},adelay={}|{}[va{}]", base.first_input + i,
            three_decimals(source.duration), gain, ms, ms, i));
        labels.push_back(fmt::format("[va{}]", i));
    }
    finish_mix(base, segments, labels, output);
    return base.arguments;
}

std::vector<std::string> sound_effect_pass_arguments(const fs::path& current, bool current_has_audio, const std::vector<SoundEvent>& events,
    const fs::path& output)
{
    auto base = mix_base(current, current_has_audio);
    std::vector<std::string> segments;
    std::vector<std::string> labels;
    for (size_t i = 0; i < events.size(); ++i) {
        auto& event = events[i];
        // Expects events from resolve_sound_event_files, which sets a path on each one it returns.
        base.arguments.insert(base.arguments.end(), { "-i", plain_path(event.file_path.value_or("")) });
        auto ms = delay_ms(event.time);
        // Volume 0.35 at "strong" gives 0.35 * 1.28 = 0.448. Parsed volumes end at 1.0, so they
        // reach 1.28 at most; the cap of 1.6 bounds events built in other ways.
        double gain = std::min(1.6, std::max(0.0, event.volume * sound_intensity_factor(event.intensity)));
        std::string fades;
        if (event.fade_in > 0.001)
            fades += fmt::format("afade=t=in:st=0:d={},", three_decimals(event.fade_in));
        // A fade-out is placed by counting back from the end, so it needs a known duration:
        // duration 3 and fade_out 0.5 give a fade starting at 2.500. These times count from the
        // start of the effect, which is why the fades stand before adelay in the segment. Each
        // piece ends with a comma so that it joins straight onto adelay.
        if (event.fade_out > 0.001 && event.duration > 0.001)
            fades += fmt::format("atrim=0:{},afade=t=out:st={}:d={},", three_decimals(event.duration),
                three_decimals(std::max(0.0, event.duration - event.fade_out)), three_decimals(event.fade_out));
        segments.push_back(fmt::format("[{}:a]{}adelay={}|{},volume={:.3f}[sfx{}]", base.first_input + i, fades, ms, ms, gain, i));
        labels.push_back(fmt::format("[sfx{}]", i));
    }
    finish_mix(base, segments, labels, output);
    return base.arguments;
}

std::string report_export_ffmpeg_failure(const std::string& label, const fs::path& ffmpeg, std::string_view stderr_bytes)
{
    auto kept = drop_ffmpeg_banner_lines(to_valid_utf8(stderr_bytes));
    // With 50 kept lines the report starts at index 30; with 20 or fewer it has them all. The tail
    // is kept because ffmpeg prints its fatal error near the end.
    size_t first = kept.size() > 20 ? kept.size() - 20 : 0;
    std::string lines;
    for (size_t i = first; i < kept.size(); ++i) {
        if (i > first)
            lines += "\n";
        lines += kept[i];
    }
    write_export_diagnostic(fmt::format("[one-sentence-export] {} 失败\nFFmpeg: {}\n{}\n", label, to_valid_utf8(ffmpeg.string()), lines));
    return label + "失败，请重试；若持续失败，请把导出日志发给客服。";
}

namespace {

// The texts that differ between passes: `what` names the pass to the child runner and in the
// failure report, `check_label` goes to the duration check, and `run_failure` is put before the
// runner's own error.
struct PassWording {
    const char* what;
    const char* check_label;
    const char* run_failure;
};

PassWording wording_of(AudioPass pass)
{
    switch (pass) {
    case AudioPass::Voice:
        return { "配音混音", "One sentence voice audio", "Failed to run FFmpeg for one sentence voice audio mix: " };
    case AudioPass::Music:
        return { "背景音乐混音", "One sentence BGM", "Failed to run FFmpeg for one sentence BGM mix: " };
    case AudioPass::MediaAudio:
        return { "视频原声混音", "One sentence media audio", "Failed to run FFmpeg for media audio mix: " };
    case AudioPass::SoundEffects:
        break;
    }
    return { "音效混音", "One sentence card sounds", "Failed to run FFmpeg for card sound effects: " };
}

// Gets the pass's inputs ready and picks the matching builder. Any input that can't be resolved
// fails the whole pass before ffmpeg is started.
Result<std::vector<std::string>> pass_arguments(const AppHandle& app, AudioPass pass, const AudioPassInputs& inputs, const fs::path& current,
    const fs::path& output)
{
    auto& ffprobe = app.state->ffprobe_path;
    switch (pass) {
    case AudioPass::Voice: {
        auto voice = resolve_media_to_local_file(app, inputs.voice_audio_file, "one-sentence-voice-audio", "mp3");
        if (voice.is_error())
            return Error("无法获取配音音频路径: " + voice.error().message);
        std::error_code error;
        // The error_code overload doesn't throw, so a path that can't be examined is reported as
        // not existing.
        if (!fs::exists(voice.value(), error))
            return Error("配音音频不存在: " + voice.value().string());
        return voice_pass_arguments(current, voice.value(), output);
    }
    case AudioPass::Music: {
        auto music = resolve_media_to_local_file(app, inputs.bgm_file, "subtitle-bgm", "mp3");
        if (music.is_error())
            return Error("无法获取背景音乐路径: " + music.error().message);
        MusicMix mix { music.value(), volume_percent_to_gain(inputs.bgm_volume), std::clamp(inputs.original_volume / 100.0, 0.0, 2.0) };
        // std::clamp lets NaN through because both of its comparisons are false, so a NaN volume
        // is caught afterwards and leaves the original sound at its own level.
        if (std::isnan(mix.source_gain))
            mix.source_gain = 1;
        return music_pass_arguments(current, has_audio_stream(ffprobe, current), mix, output);
    }
    case AudioPass::MediaAudio: {
        // Probed on the current file at each mixing pass, since an earlier pass may have given a
        // silent video a sound track.
        bool has_audio = has_audio_stream(ffprobe, current);
        std::vector<std::pair<fs::path, MediaAudioSource>> sources;
        for (auto& source : inputs.media) {
            auto local = resolve_media_to_local_file(app, source.file_path, "one-sentence-media-audio", "mp4");
            if (local.is_error())
                return Error(fmt::format("视频素材原声不可访问：{} ({})", source.file_path, local.error().message));
            // File and source are stored as a pair in list order, because the builder derives both
            // the input number and the label from the position.
            sources.emplace_back(local.release_value(), source);
        }
        return media_audio_pass_arguments(current, has_audio, sources, output);
    }
    case AudioPass::SoundEffects: {
        auto events = TRY(resolve_sound_event_files(inputs.sounds));
        return sound_effect_pass_arguments(current, has_audio_stream(ffprobe, current), events, output);
    }
    }
    return Error("unknown audio pass");
}

}

// `current` and `output` must be different files, as ffmpeg can't write over the file it is
// reading. Errors come in stages: preparing the inputs, running the child, a non-zero exit status,
// and last the duration check, so an exit status of 0 alone is not success.
Result<void> run_audio_pass(const AppHandle& app, AudioPass pass, const AudioPassInputs& inputs, const fs::path& current, const fs::path& output)
{
    auto wording = wording_of(pass);
    auto arguments = TRY(pass_arguments(app, pass, inputs, current, output));
    auto command = hidden_command(app.state->ffmpeg_path);
    command.arguments = std::move(arguments);
    auto run = run_cancellable_child_with_timeout(app, std::move(command), inputs.task_id, wording.what);
    if (run.is_error())
        return Error(wording.run_failure + run.error().message);
    if (run.value().status != 0)
        return Error(report_export_ffmpeg_failure(wording.what, app.state->ffmpeg_path, run.value().stderr_bytes));
    return verify_export_duration(app.state->ffprobe_path, output, wording.check_label);
}

}
