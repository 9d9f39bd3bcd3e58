#pragma once

#include <commands/command.h>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

// Segment cutting by stream copy: pieces of a video copied out one by one and
// joined with ffmpeg's concat demuxer, and the clean-up of the scratch folder.
namespace vorlane {

// The concat demuxer's list: "file '{path}'\n" per piece, each path with "/"
// for "\" and every apostrophe closed, escaped and reopened ("'\''").
std::string concat_list_text(const std::vector<std::filesystem::path>& pieces);

std::span<const CommandEntry> cutting_commands();

}
