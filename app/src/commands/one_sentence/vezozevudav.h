#pragma once

#include <base/result.h>
#include <commands/command.h>
#include <commands/user/tool_lookup.h>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// One-sentence video projects: the project folder and its save, source video
// import, export clean-up, sound-effect lookup and the project render with its
// audio mix (vezozevudav_render.cpp, vezozevudav_audio.cpp), the render-script
// runner (vezozevudav_script.h), and the page's overlay commands
// (one_sentence_pixi.h). One command table serves them all.
namespace vorlane {

namespace fs = std::filesystem;

std::span<const CommandEntry> vezozevudav_commands();

// ---------------------------------------------------------------------------
// Paths of the page's references
// ---------------------------------------------------------------------------

// Every "%XX" of two hex digits becomes its byte; other bytes are copied; the
// result is read as UTF-8 with invalid sequences replaced.
std::string percent_decode_lossy(std::string_view text);
// More than 2 bytes: an ASCII letter, ":" and "/" ("C:/…").
bool is_slash_drive_path(std::string_view text);
// Settles the leading slashes of a URL's path part: a drive path loses the
// slash before it ("/C:/x" -> "C:/x"; "//C:/x" -> "/C:/x"); any other text
// keeps one leading slash, since on this system it is an absolute path
// ("///home/x" -> "/home/x"; "home/x" stays relative).
std::string strip_leading_slashes(std::string_view text);
// A media reference as a local path: white space, then quotes and backticks
// trimmed from both ends; a file:// URL (any case) is percent-decoded, a
// leading "localhost" dropped and its slashes settled; any other text is the
// path as it stands. Never fails and never checks the file.
fs::path local_path_from_media_reference(std::string_view reference);
// The overlay commands' name for the same conversion.
inline fs::path normalize_input_path(std::string_view text) { return local_path_from_media_reference(text); }

// True for an absolute path that the page's own server serves ("/uploads/…",
// "/api/…", "/file/…", …, and protocol-relative "//…"), which is therefore
// no local file; any other absolute path is local.
bool is_page_server_path(std::string_view text);

// ---------------------------------------------------------------------------
// Files of the resource folder
// ---------------------------------------------------------------------------

// A file of the render framework: <exe>/vezozevudav-framework/<relative>,
// <resources>/vezozevudav-framework/<relative>, <exe>/<relative>,
// <resources>/<relative>, then, in a development run from the source tree
// only, the tree's resources/vezozevudav-framework/<relative>.
std::optional<fs::path> find_render_framework_file(const ToolSearchRoots& roots, std::string_view relative);
// The notification sound avatars/chatUserActionRequired.mp3 of the executable's
// folder, the resource folder, then the source tree's resources.
std::optional<fs::path> find_user_action_sound_file(const ToolSearchRoots& roots);
// The local file of a sound-effect reference: the reference itself, else its
// part after "/sound-effects/" (or without leading "resources/sound-effects/")
// under the executable's sound-effects/, the resource folder's sound-effects/,
// then the source tree's resources/sound-effects/.
std::optional<fs::path> find_sound_effect_file(const ToolSearchRoots& roots, std::string_view reference);

// ---------------------------------------------------------------------------
// Project folders
// ---------------------------------------------------------------------------

// <app data>/vezozevudav-one-sentence/projects (not created).
Result<fs::path> one_sentence_projects_root(const AppHandle& app);
// True when `folder`, canonically and by whole components, is the projects
// root or lies inside it. False when either cannot be resolved.
bool is_inside_one_sentence_projects(const fs::path& root, const fs::path& folder);
// The canonical project folder of the page's text, which must lie inside the
// project area. Failures: the data folder's text, "Failed to resolve
// one-sentence project root: {error}", "Failed to resolve one-sentence project
// dir: {error}", "Pixi text frame project path is outside one-sentence projects".
Result<fs::path> resolve_pixi_project_dir(const AppHandle& app, std::string_view project_dir);
// <project>/pixi-text-frames
inline fs::path pixi_text_frames_dir(const fs::path& project) { return project / "pixi-text-frames"; }

// A whole file's bytes; the error is the system's text.
Result<std::string> read_file_bytes(const fs::path& path);
// Writes the bytes, replacing any file of that name; the error is the system's text.
Result<void> write_file_bytes(const fs::path& path, std::string_view bytes);

// Picture, video and audio files by extension: the only files a project save
// copies out of the HTML's references.
bool is_project_media_file_name(const fs::path& path);

}
