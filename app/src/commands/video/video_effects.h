#pragma once

#include <commands/command.h>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Video effects for covers and the watermark tools: a video's first frame,
// the person cut out of a picture or a frame (with outline and shadow), the
// cover pictures the cover designer saves, the built-in cover layouts drawn
// over a frame, and the two folder commands of the watermark views.
namespace vorlane {

std::span<const CommandEntry> video_effects_commands();

// A title or subtitle cut into lines of at most `max_units` (a CJK character
// counts 1, others about half); at most `max_lines`, the last one ending in
// "…" when text was left over.
std::vector<std::string> wrap_cover_text(std::string_view text, double max_units, size_t max_lines);

}
