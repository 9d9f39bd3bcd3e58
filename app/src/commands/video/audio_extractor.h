#pragma once

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <commands/user/media_tools.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The audio extractor: what a file's audio track is, one time range of it
// saved as an audio file (with a preview copy the page can play), and the
// short sound effects of a recording found and saved one file each.
//
// The commands are stateless: each resolves its input, runs ffprobe and then
// its ffmpeg runs one after the other inside its own task on the async
// runtime (never on the main thread), writes its files and replies.
namespace vorlane {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Shared by the segment export and the effect search
// ---------------------------------------------------------------------------

struct AudioTrackInfo {
    std::string audio_codec;
    int64_t duration_ms = 0;
    bool has_audio = false;
    uint64_t size_bytes = 0;
};

// The codec of the first audio stream, the container's duration and size.
// Failures: "启动 ffprobe 失败：{error}", "读取音频信息失败：{stderr}",
// "解析音频信息失败：{error}".
Result<AudioTrackInfo> probe_audio_track(const fs::path& ffprobe, const fs::path& file);
// The track facts of an ffprobe report.
AudioTrackInfo audio_track_info(const Json& report);

enum class AudioOutputFormat {
    Mp3,
    Wav,
    M4a,
    Aac,
    Flac,
};
// The page's format text, trimmed and lower-cased. Failure: "不支持的音频格式：{format}".
Result<AudioOutputFormat> parse_audio_output_format(std::string_view text);
// The file extension of a format (the format's own word).
std::string_view audio_format_extension(AudioOutputFormat format);

// What an export is for: a cut range keeps the source's rate and layout in
// WAV, an effect is written as 44.1 kHz stereo.
enum class AudioExportKind {
    Segment,
    Effect,
};
// The codec arguments that follow the common arguments of an export.
std::vector<std::string> audio_codec_arguments(AudioOutputFormat format, AudioExportKind kind);

// The "generated-audio" folder of the media storage root, created.
// Failure: the storage's own message, or "创建音频目录失败：{error}".
Result<fs::path> ensure_generated_audio_dir(const AppHandle& app);

// ---------------------------------------------------------------------------
// The effect search
// ---------------------------------------------------------------------------

// The search's settings after their defaults and limits.
struct EffectSearchSettings {
    double min_effect = 0.12;
    double max_effect = 0.9;
    double padding = 0;
    double target = 0.38;
    uint64_t segment_limit = 16;
    double speech_guard = 0.05;
    double min_gap = 0.25;
    double min_silence = 0.01;
    double noise_db = -40;
};

// The settings of a call's arguments (absent or null takes the default).
Result<EffectSearchSettings> effect_search_settings(const CommandArgs& args);

inline constexpr std::string_view speech_start_keys[] = { "start", "startTime", "start_time", "begin", "beginTime", "begin_time", "from", "offset",
    "start_ms", "startMs" };
inline constexpr std::string_view speech_end_keys[] = { "end", "endTime", "end_time", "finish", "stop", "stop_time", "to", "end_ms", "endMs" };

// The first of `keys` that holds a number (or a text that reads as one), in
// seconds: values beyond the file (or above 10000) are taken as milliseconds.
std::optional<double> read_time_field(const Json& object, std::span<const std::string_view> keys, double total);
// The speech ranges of the page's recognition items (their words, their
// sentences, or their own times), sorted and merged where they touch.
std::vector<TimeRange> collect_speech_ranges(const Json& values, double total);
// The pauses between speech ranges that are at least `minimum_gap` long once
// `guard` is kept clear on both sides.
std::vector<TimeRange> gaps_between_ranges(const std::vector<TimeRange>& ranges, double total, double minimum_gap, double guard);
// The element at n / 2 of the sorted values (the upper middle); 0 for none.
double median_value(std::vector<float> values);
double total_range_seconds(const std::vector<TimeRange>& ranges);

// Which ranges the search looks in.
struct EffectSearchPlan {
    std::string mode;
    std::vector<TimeRange> ranges;
    bool used_asr_gaps = false;
};
EffectSearchPlan plan_effect_search(const std::vector<TimeRange>& speech, bool has_speech_input, double total, const EffectSearchSettings& settings);

// The level of 320 samples of the 16 kHz waveform, and the time of the first.
struct LevelFrame {
    float level = 0;
    double time = 0;
};
inline constexpr uint32_t waveform_rate = 16000;
inline constexpr size_t level_frame_samples = 320;

// Builds the level envelope of a waveform that arrives in pieces of raw
// little-endian 32-bit float samples, so the waveform itself is never held.
class LevelEnvelope {
public:
    explicit LevelEnvelope(size_t step);
    void feed(std::string_view bytes);
    void feed_samples(std::span<const float> samples);
    const std::vector<LevelFrame>& frames() const { return m_frames; }
    uint64_t sample_count() const { return m_sample_count; }

private:
    void take_frames();

    size_t m_step;
    std::vector<float> m_window;
    uint64_t m_window_start = 0;
    uint64_t m_next_frame = 0;
    uint64_t m_sample_count = 0;
    std::string m_partial;
    std::vector<LevelFrame> m_frames;
};

struct EffectSegment {
    double start = 0;
    double end = 0;
    float score = 0;
    double peak_time = 0;
};

// Bursts inside the planned ranges (envelope step 80 samples).
std::vector<EffectSegment> search_ranges_for_effects(const std::vector<LevelFrame>& frames, uint64_t sample_count,
    const std::vector<TimeRange>& ranges, double total, const EffectSearchSettings& settings);
// The loudest isolated peaks of the whole file (envelope step 160 samples).
std::vector<LevelFrame> global_level_peaks(const std::vector<LevelFrame>& frames, uint64_t sample_count, double total,
    const EffectSearchSettings& settings);
// A clip of the target length around a peak; none when it would be too short.
std::optional<EffectSegment> peak_to_segment(const LevelFrame& peak, double total, const EffectSearchSettings& settings);
// The short sounding stretches between the silences.
std::vector<EffectSegment> island_segments(const std::vector<TimeRange>& silences, double total, const EffectSearchSettings& settings);
// Each segment drawn in to the silences around it; those left too short or
// too long are dropped.
std::vector<EffectSegment> tighten_to_silences(const std::vector<EffectSegment>& segments, const std::vector<TimeRange>& silences,
    const EffectSearchSettings& settings);

std::span<const CommandEntry> audio_extractor_commands();

}
