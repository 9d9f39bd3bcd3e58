#pragma once

#include <commands/command.h>
#include <span>

// Hot-video research: the search through the page extractors, the saved
// samples and search tasks of the local library, and the article fetch.
namespace vorlane {

std::span<const CommandEntry> industry_hot_insight_commands();

}
