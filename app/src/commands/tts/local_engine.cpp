/*
 * Speaks a script with a speech engine run as a child process on this machine and returns one WAV,
 * as a file link and as base64. generate_local_tts checks the request and its paths, splits the
 * cleaned text into chunks and runs the engine once per chunk, in order, handing over the text in
 * a temporary file. Several chunk files are merged, then the output is post-processed and read
 * back. A chunk that fails ends the whole command with an error.
 */
#include "local_engine.h"

#include "speech_toolbox.h"

#include <base/log.h>
#include <base/strings.h>
#include <commands/security.h>
#include <commands/user/command_utils.h>
#include <commands/user/media_paths.h>
#include <commands/user/media_resolve.h>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <state/app_state.h>

namespace vorlane::tts {

namespace fs = std::filesystem;

static constexpr std::string_view log_target = "vorlaneai::commands::tts::local";
static constexpr uint64_t default_timeout_seconds = 600;

// Uses the overload with an error code, so a path that can't be examined counts as missing instead
// of throwing. The empty path, which stands for "nothing configured", is missing too.
static bool path_exists(const fs::path& path)
{
    std::error_code error;
    return !path.empty() && fs::exists(path, error);
}

std::optional<fs::path> speech_resource_root() { return ToolSearchRoots::current().resource_dir; }

// Turns a configured path into a usable one. Blank text gives the fallback, a path the media
// resolver knows is taken from there, and an absolute path is returned unchecked. A relative one
// is looked for under root, then the shipped folder, then beside the executable. When none exists
// the place under root is returned, so the caller has to test existence and its error can name
// that path.
fs::path resolve_model_path(const AppHandle& app, std::string_view configured, const fs::path& fallback, const fs::path& root,
    const std::optional<fs::path>& executable_dir, const std::optional<fs::path>& shipped_dir)
{
    auto text = trim_text(configured);
    if (text.empty())
        return fallback;
    if (auto resolved = resolve_local_media_path(app, text))
        return *resolved;
    fs::path path(text);
    if (path.is_absolute())
        return path;
    // Leading dots and slashes are dropped, so "./checkpoints" and "../checkpoints" both become
    // "checkpoints" and are looked up below the folders. Text made of dots and slashes alone
    // leaves an empty rest, which stands for the folder itself. A name such as ".cache" loses its
    // dot as well.
    size_t skip = text.find_first_not_of("./\\");
    auto rest = skip == std::string::npos ? std::string() : text.substr(skip);
    auto under_root = root / rest;
    if (path_exists(under_root))
        return under_root;
    if (shipped_dir && path_exists(*shipped_dir / rest))
        return *shipped_dir / rest;
    if (executable_dir && path_exists(*executable_dir / rest))
        return *executable_dir / rest;
    return under_root;
}

// The run's output as one detail text: stderr, else stdout, trimmed.
static std::string run_detail(const ToolRunOutput& output)
{
    auto detail = lenient_trimmed_text(output.stderr_bytes);
    return detail.empty() ? lenient_trimmed_text(output.stdout_bytes) : detail;
}

// One chunk's engine run. A time-out stops the engine's whole process group.
static Result<void> run_local_tts_process(ChildCommand command, uint64_t timeout_seconds)
{
    // A limit of 0 is raised to 1 second so that the engine gets a chance to start.
    auto run = run_child_until(std::move(command), std::chrono::seconds(std::max<uint64_t>(timeout_seconds, 1)));
    if (run.is_error())
        return Error("Failed to start local TTS process: " + run.error().message);
    auto detail = run_detail(run.value().output);
    // Tested before the exit status, because a stopped process has no meaningful one. Whatever the
    // engine printed until then is added to the message.
    if (run.value().timed_out)
        return Error(fmt::format("Local TTS timed out after {} seconds{}", timeout_seconds, detail.empty() ? "" : ": " + detail));
    if (run.value().output.status != 0)
        return Error("Local TTS failed: " + detail);
    return {};
}

static Result<std::string> read_whole_file(const fs::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return Error(std::strerror(errno));
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    // An empty file is not an error: it sets a failure flag on the string stream, not on this one,
    // and the result is an empty text.
    if (stream.bad())
        return Error(std::strerror(errno));
    return bytes.str();
}

static uint64_t timeout_setting(const Json& config)
{
    auto found = config.is_object() ? config.find("localTimeoutSeconds") : config.end();
    if (!config.is_object() || found == config.end())
        return default_timeout_seconds;
    // Whole numbers from 0 up are accepted. Values such as -5, 2.5 or "60" are ignored and give
    // the default of 600 seconds.
    if (found->is_number_unsigned())
        return found->get<uint64_t>();
    if (found->is_number_integer() && found->get<int64_t>() >= 0)
        return static_cast<uint64_t>(found->get<int64_t>());
    return default_timeout_seconds;
}

Result<Json> generate_local_tts(AppHandle& app, const CommandArgs& args)
{
    auto config = TRY(args.json("config"));
    auto text = TRY(args.text("text"));
    auto voice_config = TRY(args.optional_json("voiceConfig"));
    auto param = TRY(args.optional_json("param"));
    auto prompt_audio = TRY(args.optional_text("promptAudio"));
    const Json* request_param = param ? &*param : nullptr;

    auto script_text = trim_text(text);
    if (script_text.empty())
        return Error("Please enter text for local TTS");
    auto model_type = to_lower_ascii(config_string_or(config, "localModelType", "indextts"));
    if (model_type != "indextts")
        return Error("Unsupported local TTS model type: " + model_type);

    auto roots = ToolSearchRoots::current();
    auto root = speech_resource_root().value_or(fs::path());
    // The engine runs only from the resource folder the application installed.
    auto found = find_tool_file(roots, { { ToolRoot::Resources, "indextts/cli.py" } });
    if (!found)
        return Error("Local TTS script not found: " + (root / "indextts" / "cli.py").string());
    auto script = *found;

    // The model folder has to be resolved first, because its config.yaml is the fallback for the
    // configuration file.
    auto model_dir = resolve_model_path(app, config_string_or(config, "localPath", "./checkpoints"), root / "checkpoints", root, roots.executable_dir,
        roots.shipped_resource_dir);
    auto config_file = resolve_model_path(app, config_string_or(config, "localConfigPath", ""), model_dir / "config.yaml", root, roots.executable_dir,
        roots.shipped_resource_dir);
    std::string voice_text = prompt_audio && !trim_text(*prompt_audio).empty() ? *prompt_audio : config_string_or(config, "localVoicePath", "");
    // The fallback is an empty path, so with neither a prompt audio nor a configured voice the
    // existence test below fails and asks the user for a reference audio.
    auto voice = resolve_model_path(app, voice_text, fs::path(), root, roots.executable_dir, roots.shipped_resource_dir);
    if (!path_exists(model_dir))
        return Error("Local TTS model dir not found: " + model_dir.string());
    if (!path_exists(config_file))
        return Error("Local TTS config file not found: " + config_file.string());
    if (!path_exists(voice))
        return Error("Local TTS requires a default reference audio, or an uploaded prompt audio for voice clone");

    auto folder = TRY(ensure_media_storage_dir(app, "generated-audio"));
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create generated-audio dir: " + error.message());
    auto output = folder / output_file_name("local-tts", "wav");

    auto budget = tts_chunk_max_chars(config, request_param);
    auto sanitized = sanitize_tts_text(script_text);
    log::info(log_target, "[TTS Sanitized Text] before_len={}, after_len={}, preview={}", character_count(script_text),
        character_count(sanitized), character_prefix(sanitized, 120));
    auto chunks = split_tts_text(sanitized, budget);
    // The script was not blank before, but cleaning may have removed everything in it.
    if (chunks.empty())
        return Error("Please enter text for local TTS");

    auto device = trim_text(config_string_or(config, "localDevice", ""));
    // contains comes before the brackets because reading a missing member that way would add it as
    // null.
    bool fp16 = config.is_object() && config.contains("localUseFp16") && config["localUseFp16"].is_boolean() && config["localUseFp16"].get<bool>();
    auto timeout = timeout_setting(config);

    Json entries = Json::array();
    std::vector<fs::path> outputs;
    std::vector<fs::path> text_files;
    double total = 0;
    for (size_t i = 0; i < chunks.size(); ++i) {
        size_t number = i + 1;
        // A single chunk is written straight to the final file and needs no merge. With more, each
        // goes to its own numbered part file, and these stay on disk because the returned entries
        // refer to them.
        auto chunk_output = chunks.size() == 1 ? output : folder / part_file_name("local-tts", number, "wav");
        // Named after the chunk's audio file, so chunks don't share a text file: "x.wav" gives
        // "x.text.tmp".
        auto text_file = fs::path(chunk_output).replace_extension("text.tmp");
        {
            std::ofstream stream(text_file, std::ios::binary | std::ios::trunc);
            stream << chunks[i];
            // Closed before the check because a full disk may show up at the final flush. The
            // engine must also find the complete text when it starts.
            stream.close();
            if (!stream)
                return Error("Failed to write local TTS chunk text file: " + std::string(std::strerror(errno)));
        }
        text_files.push_back(text_file);

        auto command = python_script_command(roots, script, std::nullopt);
        for (auto& argument : { std::string("--text_file"), text_file.string(), std::string("--voice"), voice.string(), std::string("--output_path"),
                 chunk_output.string(), std::string("--config"), config_file.string(), std::string("--model_dir"), model_dir.string(),
                 std::string("--force") })
            command.arguments.push_back(argument);
        if (!device.empty()) {
            command.arguments.push_back("--device");
            command.arguments.push_back(device);
        }
        if (fp16)
            command.arguments.push_back("--fp16");
        // The user's own resource folder may not exist yet when the model lies elsewhere.
        command.working_directory = path_exists(root) ? root : model_dir;
        // Makes Python write its output in UTF-8 whatever the system's code page, so that error
        // details with non-English text stay readable.
        command.environment["PYTHONIOENCODING"] = "utf-8";

        auto run = run_local_tts_process(std::move(command), timeout);
        // Removed before the result is looked at, so a failed run does not leave the script's text
        // behind. Failure to remove is ignored; the pass after the loop tries again.
        fs::remove(text_file, error);
        if (run.is_error())
            return Error(fmt::format("Local TTS chunk {}/{} failed: {}", number, chunks.size(), run.error().message));
        // An exit status of 0 does not prove that a file was written, and a missing part would
        // otherwise surface later as a merge error.
        if (!path_exists(chunk_output))
            return Error(fmt::format("Local TTS chunk {} finished but output file is missing: {}", number, chunk_output.string()));

        auto duration = measured_or_estimated_duration(app.state->ffprobe_path, chunk_output, chunks[i]);
        // The total before adding is this chunk's start time: lengths of 2.5 and 3 seconds give
        // starts of 0 and 2.5.
        entries.push_back(chunk_entry(number, chunk_output, total, duration, chunks[i]));
        total += duration;
        outputs.push_back(chunk_output);
    }

    if (outputs.size() >= 2)
        TRY(merge_tts_audio_files(app.state->ffmpeg_path, outputs, output));
    for (auto& file : text_files)
        fs::remove(file, error);
    // Post-processing is optional: if it fails, a warning is logged and the command goes on with
    // the output file, whose existence is checked next.
    if (auto processed = post_process_audio(app.state->ffmpeg_path, output, parse_post_process_preset(config, request_param)); processed.is_error())
        log::warn(log_target, "[Local TTS] post-process skipped: {}", processed.error().message);

    if (!path_exists(output))
        return Error("Local TTS finished but output file is missing: " + output.string());
    auto bytes = read_whole_file(output);
    if (bytes.is_error())
        return Error("Failed to read local TTS output: " + bytes.error().message);
    auto encoded = base64_encode(bytes.value());
    // Measured anew on the final file instead of using the sum of the chunks, since merging and
    // post-processing can change the length.
    auto duration = measured_or_estimated_duration(app.state->ffprobe_path, output, script_text);
    auto url = path_to_file_url(output);
    // The link and the base64 text are each returned under two names with the same value. A
    // request without voiceConfig or param gets null back for it.
    return Json { { "success", true }, { "filePath", url }, { "fileUrl", url }, { "audioBase64", encoded }, { "base64", encoded }, { "format", "wav" },
        { "duration", duration }, { "chunked", chunks.size() >= 2 }, { "chunkCount", chunks.size() }, { "chunkMaxChars", budget },
        { "audioChunks", std::move(entries) }, { "modelConfig", Json { { "localModelType", model_type } } },
        { "voiceConfig", voice_config.value_or(Json()) }, { "param", param.value_or(Json()) } };
}

}
