#pragma once

#include <base/json.h>
#include <base/result.h>
#include <commands/command.h>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// Materials of the local library that the page designs with: the subtitle
// settings (one JSON document) and the user's own subtitle templates. System
// templates come from the maker's catalogue and are never stored here.
namespace vorlane {

// One template of a save call, ready to be written.
struct SubtitleTemplateRow {
    std::string id;       // trimmed
    std::string name;     // trimmed
    std::string template_json; // the whole object as sent, compact
    int64_t sort = 0;     // position in the saved list
    int64_t time = 0;     // the save call's one time
};

// Checks and converts every template in order; the first one that fails
// makes the whole conversion fail with its text.
Result<std::vector<SubtitleTemplateRow>> subtitle_template_rows(const std::vector<Json>& templates, int64_t time);

// The user's templates: isSystem 0, by sort, then newest updatedAt.
Result<Json> list_user_subtitle_templates(const AppHandle& app);

std::span<const CommandEntry> material_commands();

}
