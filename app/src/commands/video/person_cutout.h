#pragma once

#include <base/result.h>
#include <commands/command.h>
#include <commands/one_sentence_native_text/color_util.h>
#include <commands/one_sentence_native_text/png_util.h>
#include <filesystem>
#include <string>

// The person cutout for covers: the cutout tool of the resource folder takes
// the person out of a picture, and the outline and shadow the page asks for
// are drawn around what it kept.
//
// The tool's contract: `extract_cover_person --input <png> --output <png>`;
// exit 0 leaves an RGBA PNG of the input's size whose background is
// transparent; any other exit is a failure explained on stderr.
namespace vorlane::person_cutout {

namespace fs = std::filesystem;

struct Outline {
    native_text::Rgba color { 1, 1, 1, 1 };
    double width = 0;       // pixels around the visible person
    double shadow_blur = 0; // pixels of soft shadow around person and outline
};

// The picture with the outline under the person and the shadow under both,
// at the same size; an outline of width 0 and a blur of 0 leave it as it is.
native_text::DecodedRgba add_outline_and_shadow(const native_text::DecodedRgba& person, const Outline& outline);

// Runs the tool on `input` (an RGBA PNG of `width` × `height`) with its
// output in `work`, and reads what it left. Failures: the lookup's
// "Tool … not found …", "人物抠图超时（已等待 {n} 秒）", "人物抠图失败：{stderr,
// masked}", "人物抠图结果无效：{reason}".
Result<native_text::DecodedRgba> run_cutout_tool(const AppHandle& app, const fs::path& input, uint32_t width, uint32_t height, const fs::path& work);

}
