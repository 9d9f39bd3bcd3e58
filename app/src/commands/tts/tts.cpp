/*
 * Joins base64 audio chunks into one media file and lists the text to speech commands in the table
 * that commands() hands out. The merge decodes a chunk, checks that it is audio and writes it to
 * the generated-audio folder; once all chunks are on disk, two or more are joined with FFmpeg. The
 * two generate commands come from the included headers and are only registered here.
 */
#include "tts.h"

#include "local_engine.h"
#include "speech_toolbox.h"
#include "vendor_speech.h"

#include <base/strings.h>
#include <commands/security.h>
#include <commands/user/command_utils.h>
#include <commands/user/media_paths.h>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <state/app_state.h>

namespace vorlane::tts {

namespace fs = std::filesystem;

// "mp3", "wav", "m4a" or "aac" from the page's format name; none for others.
static std::optional<std::string> chunk_format(const std::optional<std::string>& given)
{
    auto format = to_lower_ascii(trim_text(given.value_or("mp3")));
    // Drops leading dots, so ".WAV" becomes "wav". Input made of dots alone ends up empty and then
    // counts as mp3.
    format.erase(0, format.find_first_not_of('.') == std::string::npos ? format.size() : format.find_first_not_of('.'));
    if (format.empty() || format == "mpeg")
        return "mp3";
    if (format == "mp3" || format == "wav" || format == "m4a" || format == "aac")
        return format;
    return std::nullopt;
}

static Result<Json> merge_tts_audio_chunks_local(AppHandle& app, const CommandArgs& args)
{
    auto chunks = TRY(args.text_list("audioBase64Chunks"));
    auto given_format = TRY(args.optional_text("format"));
    if (chunks.empty())
        return Error("No TTS audio chunks to merge");
    auto format = chunk_format(given_format);
    if (!format)
        return Error("Unsupported TTS chunk audio format: " + trim_text(given_format.value_or("")));

    auto folder = TRY(ensure_media_storage_dir(app, "generated-audio"));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create generated-audio dir: " + error.message());
    auto output = folder / output_file_name("tts-merged", *format);
    auto stem = output.stem().string();

    std::vector<fs::path> parts;
    for (size_t i = 0; i < chunks.size(); ++i) {
        size_t number = i + 1;
        std::string_view text = chunks[i];
        // A data URL such as "data:audio/mp3;base64,AAAA" keeps only what follows its first comma.
        // Plain base64 has no comma in its alphabet and passes unchanged.
        if (auto comma = text.find(','); comma != std::string_view::npos)
            text.remove_prefix(comma + 1);
        auto bytes = base64_decode(trim_text(text));
        if (bytes.is_error())
            return Error(fmt::format("Failed to decode TTS audio chunk {}: {}", number, bytes.error().message));
        if (bytes.value().empty() || !looks_like_audio(bytes.value()))
            return Error(fmt::format("TTS audio chunk {} is not recognizable audio", number));
        // A single chunk is written straight to the output name, which is why the merge below can
        // be skipped for it. Two or more get numbered part files, counted from 1.
        auto target = chunks.size() == 1 ? output : folder / part_file_name("tts-merged", number, *format);
        std::ofstream stream(target, std::ios::binary | std::ios::trunc);
        stream.write(bytes.value().data(), static_cast<std::streamsize>(bytes.value().size()));
        stream.close();
        // Checked after close(), since buffered bytes may reach the disk only then and a full disk
        // would otherwise go unnoticed.
        if (!stream)
            return Error(fmt::format("Failed to write TTS audio chunk {}: {}", number, std::strerror(errno)));
        parts.push_back(target);
    }
    if (parts.size() >= 2) {
        TRY(merge_tts_audio_files(app.state->ffmpeg_path, parts, output));
        // The parts are no longer needed once the output exists. A failed removal only sets the
        // error code and does not fail the command.
        for (auto& part : parts)
            fs::remove(part, error);
    }
    auto duration = probe_media_duration(app.state->ffprobe_path, output);
    auto url = path_to_file_url(output);
    // An unknown duration is replied as 0.0, so callers cannot tell it from a measured zero.
    return Json { { "success", true }, { "filePath", url }, { "fileUrl", url }, { "format", *format },
        { "duration", duration.has_value() ? duration.value() : 0.0 }, { "chunked", chunks.size() > 1 }, { "chunkCount", chunks.size() } };
}

static constexpr CommandEntry table[] = {
    // generate_local_tts {config, text, voiceConfig?, param?, promptAudio?}
    //   -> {success, filePath, fileUrl, audioBase64, base64, format, duration, chunked, chunkCount, chunkMaxChars, audioChunks, modelConfig, voiceConfig, param}
    { "generate_local_tts", CommandKind::Async, generate_local_tts },
    // generate_vendor_cloud_tts {text, voiceConfig?, param?, serverUrl?, wordTimestampEnabled?, authToken?}
    //   -> {success, filePath, fileUrl, format, duration, chunked, chunkCount, chunkMaxChars, audioChunks, modelConfig, subtitleSegments?}
    { "generate_vendor_cloud_tts", CommandKind::Async, generate_vendor_cloud_tts },
    // merge_tts_audio_chunks_local {audioBase64Chunks, format?} -> {success, filePath, fileUrl, format, duration, chunked, chunkCount}
    { "merge_tts_audio_chunks_local", CommandKind::Async, merge_tts_audio_chunks_local },
};

std::span<const CommandEntry> commands() { return table; }

}
