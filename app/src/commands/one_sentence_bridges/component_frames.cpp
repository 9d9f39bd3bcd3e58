/*
 * Renders a project's overlay components to image frames by handing the page and its layers to a
 * Node.js script. The inputs are written into the project folder, the script runs with that folder
 * and an output folder as arguments, and the manifest it leaves there becomes the reply. Each step
 * returns on failure, so the script starts only once both inputs and the output folder are in
 * place.
 */
#include "periphery.h"

#include <base/strings.h>
#include <commands/one_sentence_native_text/json_order.h>
#include <commands/user/command_utils.h>
#include <commands/one_sentence/vezozevudav.h>
#include <commands/one_sentence/vezozevudav_script.h>
#include <platform/process.h>

namespace vorlane::one_sentence {

// A reply or manifest larger than this is no frame list.
static constexpr uint64_t max_manifest_bytes = 64ull << 20;

Result<Json> render_component_frames(const AppHandle& app, std::string_view project_dir, std::string_view html, std::string_view layers_json,
    const std::optional<std::string>& task_id)
{
    // Resolved before anything else, so nothing is written for a folder that is refused.
    auto project = TRY(resolve_pixi_project_dir(app, project_dir));
    auto parsed = native_text::parse_document(layers_json);
    if (parsed.is_error())
        return Error("Failed to parse component frame layers: " + parsed.error().message);
    auto* layers = native_text::json_member(parsed.value(), "layers");
    // Nothing to draw counts as success: the reply has no assets and is marked skipped, and
    // neither files nor a process are made. Layers that are not valid JSON have already failed
    // above, even when the page is blank.
    if (trim(html).empty() || !layers || !layers->is_array() || layers->empty())
        return Json { { "assets", Json::array() }, { "skipped", true }, { "success", true } };

    if (auto written = write_file_bytes(project / "component-overlay.html", html); written.is_error())
        return Error("Failed to write component overlay html: " + written.error().message);
    // The text is stored exactly as it came, not written again from the parsed value.
    if (auto written = write_file_bytes(project / "component-frame-layers.json", layers_json); written.is_error())
        return Error("Failed to write component frame layers: " + written.error().message);

    auto data = app.app_data_dir();
    if (data.is_error())
        return Error("Failed to get app data dir: " + data.error().message);
    // The folder is named after the checked project folder, never after
    // anything the page sent.
    auto name = project.filename().string();
    // A path ending in a separator has an empty last part, which would put the frames straight
    // into the shared parent folder.
    if (trim(name).empty())
        name = "default";
    auto output = data.value() / "vezozevudav-one-sentence" / "component-frames" / name;
    std::error_code error;
    fs::create_directories(output, error);
    if (error)
        return Error("Failed to create component frame dir: " + error.message());

    auto script = find_render_framework_file(ToolSearchRoots::current(), "scripts/render-component-frames.mjs");
    if (!script)
        return Error("Component frame render script missing");
    // When the lookup finds nothing, the bare name is left for the process start to resolve, and a
    // failure shows up there.
    auto command = hidden_command(platform::find_program("node").value_or(fs::path("node")));
    command.arguments = { script->string(), project.string(), output.string() };
    command.working_directory = project;
    // With the watchdog off, long silence does not stop the script; cancellation and the total
    // time limit still do.
    auto run = run_render_script(app, std::move(command), task_id, StallWatchdog::Off);
    if (run.is_error())
        return Error("Component frame render failed: " + run.error().message);
    // The runner reports a non-zero exit as an ordinary result, so it has to be turned into an
    // error here. The script's stderr is preferred, with stdout used when that is blank.
    if (run.value().status != 0) {
        auto text = lenient_trimmed_text(run.value().stderr_bytes);
        if (text.empty())
            text = lenient_trimmed_text(run.value().stdout_bytes);
        return Error("Component frame render failed: " + text);
    }

    auto manifest_path = output / "component-frame-manifest.json";
    // A zero exit alone does not prove that frames were written. Passing the error code keeps the
    // test from throwing.
    if (!fs::exists(manifest_path, error))
        return Error("Component frame manifest missing after render");
    auto bytes = read_file_bytes(manifest_path);
    if (bytes.is_error())
        return Error("Failed to read component frame manifest: " + bytes.error().message);
    if (bytes.value().size() > max_manifest_bytes)
        return Error("Failed to read component frame manifest: the file is larger than 64 MiB");
    auto manifest = native_text::parse_document(bytes.value());
    if (manifest.is_error())
        return Error("Failed to parse component frame manifest: " + manifest.error().message);
    // Both pointers refer into the parsed manifest and may be null. Missing or malformed assets
    // become an empty list and a missing canvas becomes null, so the reply keeps its shape.
    auto* assets = native_text::json_member(manifest.value(), "assets");
    auto* canvas = native_text::json_member(manifest.value(), "canvas");
    return Json { { "assets", assets && assets->is_array() ? *assets : Json::array() }, { "canvas", canvas ? *canvas : Json(nullptr) },
        { "manifestPath", path_to_slash_string(manifest_path) }, { "success", true } };
}

}
