#pragma once

#include <base/result.h>
#include <commands/command.h>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane {

// Media as base64, audio extraction, speech-recognition jobs, video text
// extraction, browser preview links and the voice-clone audio tools.
std::span<const CommandEntry> media_commands();

// A random version-4 UUID as 32 lower-case hex digits without hyphens.
std::string random_uuid_simple();

// The first `count` code points of a UTF-8 text (invalid bytes replaced first).
std::string utf8_prefix(std::string_view text, size_t count);

// The Content-Type header in lower case when it is visible ASCII (and tabs), else "".
std::string visible_content_type(const std::map<std::string, std::string>& headers);

// A page-given file extension, lower-cased, when it is 1 to 8 of [a-z0-9]; else none.
std::optional<std::string> safe_extension(std::string_view extension);

}
