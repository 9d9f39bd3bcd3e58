#include "vezozevudav.h"

#include "one_sentence_media_overlay.h"
#include "one_sentence_pixi.h"
#include "vezozevudav_render.h"

#include <base/files.h>
#include <base/strings.h>
#include <commands/security.h>
#include <commands/user/command_utils.h>
#include <commands/user/unfinished_files.h>
#include <commands/user/output_files.h>
#include <commands/user/library_support.h>
#include <commands/user/media_resolve.h>
#include <fmt/format.h>
#include <algorithm>
#include <map>
#include <state/app_state.h>

namespace vorlane {

namespace {

bool path_exists(const fs::path& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

void replace_all(std::string& text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return;
    std::string out;
    size_t start = 0;
    while (true) {
        auto at = text.find(from, start);
        if (at == std::string::npos)
            break;
        out.append(text, start, at - start);
        out.append(to);
        start = at + from.size();
    }
    if (start == 0)
        return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

// A byte that may stand next to a whole reference: a quote, a blank or the
// punctuation around a value (an attribute, a CSS url(), a list).
bool is_reference_boundary(char c)
{
    return c == '"' || c == '\'' || c == '`' || c == '(' || c == ')' || c == '=' || c == ',' || c == ';' || c == '<' || c == '>' || c == ' '
        || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Every occurrence of `from` that is a whole reference, not the tail or the
// head of a longer one: a plain path inside a later file:// URL of the same
// file stays as it is (that URL has its own pair).
void replace_whole_references(std::string& text, std::string_view from, std::string_view to)
{
    if (from.empty())
        return;
    std::string out;
    size_t start = 0;
    bool changed = false;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + 1)) {
        auto end = at + from.size();
        bool whole = (at == 0 || is_reference_boundary(text[at - 1])) && (end == text.size() || is_reference_boundary(text[end]));
        if (!whole || at < start)
            continue;
        out.append(text, start, at - start);
        out.append(to);
        start = end;
        changed = true;
    }
    if (!changed)
        return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

bool is_word_byte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// One `src=` or `poster=` attribute value of the HTML: the text between its
// quotes and where the attribute ends.
struct AttributeValue {
    std::string value;
    size_t end = 0;
};

// The attribute that starts at `at`, matched as the case-insensitive pattern
// \b(?:src|poster)\s*=\s*["']([^"']+)["'] would match it; in linear time.
std::optional<AttributeValue> attribute_at(std::string_view html, size_t at)
{
    if (at > 0 && is_word_byte(html[at - 1]))
        return std::nullopt;
    size_t i = at;
    if (starts_with_ignore_case(html.substr(i), "src"))
        i += 3;
    else if (starts_with_ignore_case(html.substr(i), "poster"))
        i += 6;
    else
        return std::nullopt;
    while (i < html.size() && is_space_byte(html[i]))
        ++i;
    if (i >= html.size() || html[i] != '=')
        return std::nullopt;
    ++i;
    while (i < html.size() && is_space_byte(html[i]))
        ++i;
    if (i >= html.size() || (html[i] != '"' && html[i] != '\''))
        return std::nullopt;
    size_t value_start = ++i;
    while (i < html.size() && html[i] != '"' && html[i] != '\'')
        ++i;
    if (i >= html.size() || i == value_start)
        return std::nullopt;
    return AttributeValue { std::string(html.substr(value_start, i - value_start)), i + 1 };
}

// The local file an HTML reference names, when it is one: asset-protocol
// URLs, plain paths and file URLs; never data, blob or web addresses, nor
// paths the page's server serves.
std::optional<fs::path> referenced_local_file(std::string_view raw)
{
    constexpr std::string_view quotes = "\"'` \t\r\n\f\v";
    auto start = raw.find_first_not_of(quotes);
    if (start == std::string_view::npos)
        return std::nullopt;
    auto value = raw.substr(start, raw.find_last_not_of(quotes) - start + 1);
    auto lower = to_lower_ascii(value);
    fs::path path;
    bool handled = false;
    for (std::string_view prefix : { "asset://localhost/", "http://asset.localhost/", "https://asset.localhost/" }) {
        if (lower.starts_with(prefix)) {
            // The prefix's last "/" stays: it is the root of the path after it.
            path = fs::path(strip_leading_slashes(percent_decode_lossy(value.substr(prefix.size() - 1))));
            handled = true;
            break;
        }
    }
    if (!handled) {
        for (std::string_view skipped : { "data:", "blob:", "http://", "https://", "./", "../" })
            if (lower.starts_with(skipped))
                return std::nullopt;
        if (value.starts_with('/') && is_page_server_path(value))
            return std::nullopt;
        path = local_path_from_media_reference(value);
    }
    if (path.empty() || !path.is_absolute() || !path_exists(path))
        return std::nullopt;
    return path;
}

// The extension of a copied asset: its ASCII letters and digits, "bin" when none.
std::string asset_extension(const fs::path& source)
{
    std::string kept;
    auto extension = source.extension().string();
    if (is_valid_utf8(extension))
        for (char c : extension)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
                kept.push_back(c);
    return kept.empty() ? "bin" : kept;
}

Result<std::string> copy_timeline_assets(std::string html, const fs::path& project)
{
    auto timeline = project / "assets" / "timeline";
    std::error_code error;
    fs::create_directories(timeline, error);
    if (error)
        return Error("Failed to create timeline asset dir: " + error.message());
    std::map<fs::path, std::string> copied;
    std::vector<std::pair<std::string, std::string>> replacements;
    for (size_t at = 0; at < html.size();) {
        auto attribute = attribute_at(html, at);
        if (!attribute) {
            ++at;
            continue;
        }
        at = attribute->end;
        auto raw = trim(attribute->value);
        auto source = referenced_local_file(raw);
        // Only media goes into the project: a reference to any other file
        // (a key, a document) is left as it is and nothing is copied.
        if (!source || !is_project_media_file_name(*source))
            continue;
        std::error_code canonical_error;
        auto identity = fs::canonical(*source, canonical_error);
        if (canonical_error)
            identity = *source;
        auto known = copied.find(identity);
        if (known == copied.end()) {
            auto name = fmt::format("asset-{}.{}", library::uuid_v4_hex(), asset_extension(*source));
            std::error_code copy_error;
            fs::copy_file(*source, timeline / name, fs::copy_options::overwrite_existing, copy_error);
            if (copy_error)
                return Error(fmt::format("Failed to copy timeline asset {}: {}", source->string(), copy_error.message()));
            known = copied.emplace(identity, "./assets/timeline/" + name).first;
        }
        replacements.emplace_back(raw, known->second);
    }
    for (auto& [raw, relative] : replacements)
        replace_whole_references(html, raw, relative);
    return html;
}

// The source video's element goes first into the stage: the render and the
// offline preview play it under the scene.
void mark_source_video(std::string& html)
{
    constexpr std::string_view stage_start = "<div class=\"stage";
    auto tag = html.find(stage_start);
    if (tag == std::string::npos)
        return;
    auto close = html.find('>', tag);
    if (close == std::string::npos)
        return;
    auto start_tag = html.substr(tag, close - tag);
    replace_all(start_tag, " without-source-video", " with-source-video");
    html.replace(tag, close - tag, start_tag);
    close = tag + start_tag.size();
    if (html.find("id=\"sourceVideo\"") == std::string::npos)
        html.insert(close + 1,
            "\n    <video id=\"sourceVideo\" src=\"./source.mp4\" playsinline preload=\"auto\" data-start=\"0\" data-duration=\"30\" class=\"source-video\"></video>");
}

Result<Json> save_one_sentence_vezozevudav_project(AppHandle& app, const CommandArgs& args)
{
    auto spec = TRY(args.text("specText"));
    auto html_source = TRY(args.text("htmlSource"));
    auto composition = TRY(args.optional_text("compositionJson"));
    auto source_video = TRY(args.optional_text("sourceVideoPath"));
    auto render_config = TRY(args.optional_text("renderConfig"));
    if (trim(html_source).empty())
        return Error("Preview HTML source is empty");

    auto project_id = library::uuid_v4_hex();
    auto data = app.app_data_dir();
    if (data.is_error())
        return Error("Failed to get app data dir: " + data.error().message);
    // The project is written into a folder of a partial name and renamed to
    // its id only once whole: a killed save never leaves a project without
    // its index.html, and the next start removes the partial folder.
    auto projects = data.value() / "vezozevudav-one-sentence" / "projects";
    auto final_project = projects / project_id;
    auto project = projects / unfinished::partial_name(project_id, "");
    std::error_code error;
    fs::create_directories(projects, error);
    if (!error) {
        unfinished::note(project);
        fs::create_directory(project, error);
    }
    if (error)
        return Error("Failed to create preview project dir: " + error.message());
    ScratchFolder unfinished_project = ScratchFolder::adopt(project);

    if (auto written = write_file_bytes(project / "video-spec.md", spec); written.is_error())
        return Error("Failed to write video-spec.md: " + written.error().message);
    if (composition && !trim(*composition).empty()) {
        if (auto written = write_file_bytes(project / "composition.json", *composition); written.is_error())
            return Error("Failed to write composition.json: " + written.error().message);
    }

    auto roots = ToolSearchRoots::current();
    auto runtime = find_render_framework_file(roots, "assets/gsap.min.js");
    if (!runtime)
        return Error("Offline preview runtime asset missing");
    auto assets = project / "assets";
    fs::create_directories(assets, error);
    if (error)
        return Error("Failed to create preview asset dir: " + error.message());
    fs::copy_file(*runtime, assets / "gsap.min.js", fs::copy_options::overwrite_existing, error);
    if (error)
        return Error("Failed to copy preview runtime: " + error.message());
    auto sound = find_user_action_sound_file(roots);
    if (sound) {
        fs::copy_file(*sound, assets / "chatUserActionRequired.mp3", fs::copy_options::overwrite_existing, error);
        if (error)
            return Error("Failed to copy preview sound: " + error.message());
    }

    auto runtime_text = read_file_bytes(assets / "gsap.min.js");
    if (runtime_text.is_error())
        return Error("Failed to read preview runtime: " + runtime_text.error().message);
    std::string html = html_source;
    replace_all(html, "<script src=\"./assets/gsap.min.js\"></script>", "<script>\n" + runtime_text.value() + "\n</script>");
    if (sound) {
        if (auto bytes = read_file_bytes(*sound); bytes.has_value())
            replace_all(html, "./assets/chatUserActionRequired.mp3", "data:audio/mpeg;base64," + base64_encode(bytes.value()));
    }

    if (source_video && !trim(*source_video).empty()) {
        auto reference = trim(*source_video);
        auto resolved = resolve_media_to_local_file(app, reference, "one-sentence-source-video", "mp4");
        if (resolved.is_error()) {
            write_export_diagnostic(fmt::format("[one-sentence-video] resolve source video failed: {} ({})\n", reference, resolved.error().message));
        } else if (path_exists(resolved.value())) {
            fs::copy_file(resolved.value(), project / "source.mp4", fs::copy_options::overwrite_existing, error);
            if (error)
                return Error("Failed to copy project source.mp4: " + error.message());
            mark_source_video(html);
        }
    }

    html = TRY(copy_timeline_assets(std::move(html), project));

    if (render_config) {
        if (auto written = write_file_bytes(project / "render-config.json", *render_config); written.is_error())
            return Error("Failed to write render-config.json: " + written.error().message);
    }
    if (auto written = write_file_bytes(project / "index.html", html); written.is_error())
        return Error("Failed to write index.html: " + written.error().message);
    fs::rename(project, final_project, error);
    if (error)
        return Error("Failed to create preview project dir: " + error.message());
    unfinished_project.keep();
    project = final_project;

    auto dir = path_to_slash_string(project);
    return Json { { "success", true }, { "projectId", project_id }, { "projectDir", dir }, { "indexPath", dir + "/index.html" },
        { "specPath", dir + "/video-spec.md" }, { "compositionPath", dir + "/composition.json" }, { "previewHtml", html } };
}

Result<Json> import_one_sentence_source_video(AppHandle& app, const CommandArgs& args)
{
    auto source = local_path_from_media_reference(TRY(args.text("sourceVideoPath")));
    if (!path_exists(source))
        return Error("Source video not found: " + source.string());
    TRY(refuse_special_file(source));
    auto extension = source.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    if (!is_valid_utf8(extension) || trim(extension).empty())
        extension = "mp4";
    auto data = app.app_data_dir();
    if (data.is_error())
        return Error("Failed to get app data dir: " + data.error().message);
    auto folder = data.value() / "vezozevudav-one-sentence" / "source-videos";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return Error("Failed to create source video dir: " + error.message());
    auto target = folder / fmt::format("source-{}.{}", library::uuid_v4_hex(), extension);
    fs::copy_file(source, target, error);
    if (error)
        return Error("Failed to import source video: " + error.message());
    auto text = path_to_slash_string(target);
    return Json { { "success", true }, { "filePath", text }, { "videoUrl", text } };
}

// Removes the entries of `folder` (all, or those whose name starts with
// `prefix`), links as links; the count of those removed.
int64_t remove_entries(const fs::path& folder, std::string_view prefix)
{
    int64_t removed = 0;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return 0;
    std::vector<fs::path> chosen;
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            break;
        if (entries->path().filename().string().starts_with(prefix))
            chosen.push_back(entries->path());
    }
    for (auto& path : chosen) {
        std::error_code removal;
        fs::remove_all(path, removal);
        if (!removal)
            ++removed;
    }
    return removed;
}

// A step result the page had written beside the export: its name is the
// work-file form ("one-sentence-preview-<32 hex>.<step>.mp4").
bool is_export_work_file_name(std::string_view name)
{
    constexpr std::string_view prefix = "one-sentence-preview-";
    if (!name.starts_with(prefix) || !name.ends_with(".mp4") || name.size() < prefix.size() + 32 + 1 + 1 + 4)
        return false;
    auto hex = name.substr(prefix.size(), 32);
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
        return false;
    auto step = name.substr(prefix.size() + 32, name.size() - prefix.size() - 32 - 4);
    if (step.size() < 2 || step[0] != '.')
        return false;
    return std::all_of(step.begin() + 1, step.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
}

Result<Json> cleanup_one_sentence_export_temp_files(AppHandle& app, const CommandArgs& args)
{
    // Step results of this export, written beside its output: removed only
    // when the name is a work file's and the file is one this process wrote.
    auto work_files = TRY(args.optional_text_list("workFiles")).value_or(std::vector<std::string> {});
    auto data = app.app_data_dir();
    if (data.is_error())
        return Error("Failed to get app data dir: " + data.error().message);
    int64_t removed = remove_entries(data.value() / "vezozevudav-one-sentence" / "component-frames", "");
    if (app.state && !app.state->temp_dir.empty())
        removed += remove_entries(app.state->temp_dir, "one-sentence-media-bridge-");
    for (auto& text : work_files) {
        auto path = normalize_input_path(text);
        if (!path.is_absolute() || !is_export_work_file_name(path.filename().string()) || !path_exists(path)
            || check_output_replaceable(path).is_error())
            continue;
        std::error_code error;
        if (fs::remove(path, error))
            ++removed;
    }
    return Json { { "success", true }, { "removed", removed } };
}

Result<Json> resolve_one_sentence_sound_effect_file_path(AppHandle& app, const CommandArgs& args)
{
    auto file_path = TRY(args.text("filePath"));
    auto reference = trim(file_path);
    auto reply = [](const fs::path& path, bool downloaded) {
        return Json { { "success", true }, { "filePath", path.string() }, { "fileUrl", path_to_slash_string(path) }, { "downloaded", downloaded } };
    };
    if (auto found = find_sound_effect_file(ToolSearchRoots::current(), reference))
        return reply(*found, false);
    if (reference.starts_with("http://") || reference.starts_with("https://")) {
        auto local = TRY(resolve_media_to_local_file(app, reference, "one-sentence-sound-effects", "mp3"));
        return reply(local, true);
    }
    return Error("音效文件不存在或不可访问：" + file_path);
}

Result<Json> render_one_sentence_vezozevudav_project(AppHandle& app, const CommandArgs& args) { return render_one_sentence_project(app, args); }

constexpr CommandEntry vezozevudav_table[] = {
    // {specText, htmlSource, compositionJson?, sourceVideoPath?, renderConfig?}
    //   -> {success, projectId, projectDir, indexPath, specPath, compositionPath, previewHtml}
    { "save_one_sentence_vezozevudav_project", CommandKind::Async, save_one_sentence_vezozevudav_project },
    // {sourceVideoPath} -> {success, filePath, videoUrl}
    { "import_one_sentence_source_video", CommandKind::Async, import_one_sentence_source_video },
    // {} -> {success, removed}
    { "cleanup_one_sentence_export_temp_files", CommandKind::Async, cleanup_one_sentence_export_temp_files },
    // {filePath} -> {success, filePath, fileUrl, downloaded}
    { "resolve_one_sentence_sound_effect_file_path", CommandKind::Async, resolve_one_sentence_sound_effect_file_path },
    // {projectDir} -> {frameDir}
    { "prepare_one_sentence_pixi_text_frames", CommandKind::Async, one_sentence_pixi::prepare_text_frames },
    // {projectDir, frameName, dataUrl} -> null
    { "write_one_sentence_pixi_text_frame", CommandKind::Async, one_sentence_pixi::write_text_frame },
    // {projectDir, manifestJson} -> null
    { "write_one_sentence_pixi_text_manifest", CommandKind::Async, one_sentence_pixi::write_text_manifest },
    // {inputVideoPath, outputPath, imageDataUrl, startTime?, endTime?} -> {filePath, videoUrl}
    { "overlay_one_sentence_pixi_static_image", CommandKind::Async, one_sentence_pixi::overlay_static_image },
    // {outputPath} -> {sessionId, rawFilePath}
    { "prepare_one_sentence_pixi_raw_file", CommandKind::Async, one_sentence_pixi::prepare_raw_file },
    // {sessionId, rgbaBase64} -> null
    { "append_one_sentence_pixi_raw_file_chunk", CommandKind::Async, one_sentence_pixi::append_raw_file_chunk },
    // {sessionId, inputVideoPath, outputPath, width, height, overlayX?, overlayY?, fps, canvasWidth?, canvasHeight?, loopOverlay?} -> {filePath, videoUrl}
    { "finish_one_sentence_pixi_raw_file_overlay", CommandKind::Async, one_sentence_pixi::finish_raw_file_overlay },
    // {sessionId} -> null
    { "cancel_one_sentence_pixi_raw_file", CommandKind::Async, one_sentence_pixi::cancel_raw_file },
    // {inputVideoPath, outputPath, width, height, overlayX?, overlayY?, fps, canvasWidth?, canvasHeight?} -> {sessionId, tempOutputPath, outputPath}
    { "begin_one_sentence_pixi_raw_overlay", CommandKind::Async, one_sentence_pixi::begin_raw_overlay },
    // {sessionId, rgbaBase64} -> null
    { "write_one_sentence_pixi_raw_overlay_frame", CommandKind::Async, one_sentence_pixi::write_raw_overlay_frame },
    // {sessionId} -> {filePath, videoUrl}
    { "finish_one_sentence_pixi_raw_overlay", CommandKind::Async, one_sentence_pixi::finish_raw_overlay },
    // {sessionId} -> null
    { "cancel_one_sentence_pixi_raw_overlay", CommandKind::Async, one_sentence_pixi::cancel_raw_overlay },
    // {width, height, overlayX?, overlayY?, fps, canvasWidth?, canvasHeight?} -> {sessionId}; frames as above, read by the render given it
    { "open_one_sentence_pixi_overlay_stream", CommandKind::Async, one_sentence_pixi::open_overlay_stream },
    // {projectDir, taskId?, addBgm?, bgmFile?, bgmVolume?, originalVolume?, voiceAudioFile?, soundEvents?, mediaAudioSources?, outputPath?, htmlRenderEnabled?,
    //  overlayStreamId?}
    //   -> {success, filePath, videoUrl, projectDir}
    { "render_one_sentence_vezozevudav_project", CommandKind::Async, render_one_sentence_vezozevudav_project },
};

}

std::span<const CommandEntry> vezozevudav_commands() { return vezozevudav_table; }

}
