#pragma once

#include <base/json.h>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vorlane::shell {

// Who may call a facility command: a grant names the window patterns and the
// content (the application's own pages, or a remote URL pattern) it admits.
struct CommandGrant {
    std::vector<std::string> window_patterns;
    std::vector<std::string> webview_patterns;
    std::optional<int> scope_number;
    std::optional<std::string> remote_url_pattern; // none: the application's own content
};

struct PermissionScope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

enum class CallingContent {
    Own,
    Remote,
};

struct CallOrigin {
    std::string window_label;
    std::string webview_label;
    CallingContent content = CallingContent::Own;
    std::string url;
};

// The resolved permission table of the facility commands ("plugin:x|y" keys).
// Built once at start-up, read-only afterwards.
class CommandPermissionTable {
public:
    static const CommandPermissionTable& application();

    std::map<std::string, std::vector<CommandGrant>> allowed;
    std::map<std::string, std::vector<CommandGrant>> denied;
    std::map<int, PermissionScope> command_scopes;
    std::map<std::string, PermissionScope> facility_scopes;

    // The scope a facility receives for an allowed call, or none when the call
    // is refused ("Command {key} not allowed by ACL").
    std::optional<PermissionScope> check(const std::string& key, const CallOrigin& origin) const;
};

std::string acl_refusal_text(const std::string& key);

}
