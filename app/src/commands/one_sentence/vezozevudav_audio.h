#pragma once

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <commands/user/command_utils.h>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The audio passes of a one-sentence render: the voice-over replaces the
// track, background music goes under it, the sound of the timeline's video
// layers is laid in at their places, and the sound effects last. Each pass is
// one ffmpeg run that copies the picture and writes a new AAC track.
namespace vorlane {

namespace fs = std::filesystem;

struct SoundEvent {
    std::string sound_id;
    double time = 0;
    double volume = 0.35; // 0..1
    double duration = 0;
    double fade_in = 0;
    double fade_out = 0;
    std::string intensity = "standard";
    std::optional<std::string> file_path;
};

struct MediaAudioSource {
    std::string file_path;
    double start = 0;
    double duration = 0.05;
    double volume = 100; // percent, clamped in the pass
};

// A JSON number (integer or floating) of the object as a double; none otherwise.
std::optional<double> json_number(const Json& object, std::string_view key);

// One element of `soundEvents` / `mediaAudioSources`; none for an element that
// is skipped. A value that is not an array gives an empty list.
std::optional<SoundEvent> parse_sound_event(const Json& element);
std::optional<MediaAudioSource> parse_media_audio_source(const Json& element);
std::vector<SoundEvent> parse_sound_events(const Json& value);
std::vector<MediaAudioSource> parse_media_audio_sources(const Json& value);

// "light" 0.72, "strong" 1.28, anything else 1.0.
double sound_intensity_factor(std::string_view intensity);

// Downloads every sound event whose file is a web address; a failed download
// is written to standard error and leaves the event as it was.
void download_remote_sound_events(const AppHandle& app, std::vector<SoundEvent>& events);

// Every event's file as an existing local file, in order; the first one
// without fails with "音效文件不存在或不可访问：{soundId}".
Result<std::vector<SoundEvent>> resolve_sound_event_files(const std::vector<SoundEvent>& events);

// The arguments of one pass after the program name. The mixing passes need
// to know whether the current file has sound (else a silent source stands in).
struct MusicMix {
    fs::path music;
    double music_gain = 0; // volume_percent_to_gain(bgmVolume)
    double source_gain = 1; // originalVolume / 100 within 0..2
};
std::vector<std::string> voice_pass_arguments(const fs::path& current, const fs::path& voice, const fs::path& output);
std::vector<std::string> music_pass_arguments(const fs::path& current, bool current_has_audio, const MusicMix& mix, const fs::path& output);
std::vector<std::string> media_audio_pass_arguments(const fs::path& current, bool current_has_audio,
    const std::vector<std::pair<fs::path, MediaAudioSource>>& sources, const fs::path& output);
std::vector<std::string> sound_effect_pass_arguments(const fs::path& current, bool current_has_audio, const std::vector<SoundEvent>& events,
    const fs::path& output);

// The render's inputs of the four passes.
struct AudioPassInputs {
    std::optional<std::string> task_id;
    std::string voice_audio_file; // trimmed; empty: no voice pass
    std::string bgm_file;         // trimmed; empty: no music pass
    double bgm_volume = 30;
    double original_volume = 100;
    std::vector<MediaAudioSource> media;
    std::vector<SoundEvent> sounds;
};

enum class AudioPass {
    Voice,
    Music,
    MediaAudio,
    SoundEffects,
};

// Runs one pass from `current` to `output` (cancellable through the task row,
// 900 s at most) and checks the result with ffprobe.
Result<void> run_audio_pass(const AppHandle& app, AudioPass pass, const AudioPassInputs& inputs, const fs::path& current, const fs::path& output);

// Writes "[one-sentence-export] {label} 失败\nFFmpeg: {ffmpeg}\n{the last 20
// non-banner stderr lines}\n" to standard error and returns
// "{label}失败，请重试；若持续失败，请把导出日志发给客服。".
std::string report_export_ffmpeg_failure(const std::string& label, const fs::path& ffmpeg, std::string_view stderr_bytes);

// Seconds with exactly three decimals, as every time in these arguments is written.
std::string three_decimals(double value);

}
