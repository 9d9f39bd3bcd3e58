#include "facility_support.h"

#include <fmt/format.h>
#include <platform/opener.h>
#include <thread>

namespace vorlane::shell::facility {

namespace {

// A scope entry admits a value when its `key` pattern matches; deny entries win.
bool scope_admits(const PermissionScope& scope, const char* key, const std::string& value)
{
    auto matches = [&](const Json& entry) {
        return entry.is_object() && entry.contains(key) && entry[key].is_string() && url_glob_matches(entry[key].get<std::string>(), value);
    };
    for (auto& entry : scope.deny) {
        if (matches(entry))
            return false;
    }
    for (auto& entry : scope.allow) {
        if (matches(entry))
            return true;
    }
    return false;
}

}

void add_opener_facility(std::map<std::string, FacilityHandler>& facilities)
{
    // The `with` argument (a program chosen by the page) is never honoured:
    // everything opens with the user's default handler.
    facilities.try_emplace("plugin:opener|open_url", [](Shell&, const Json& args, const PermissionScope& scope, ReplyPtr reply) {
        auto url = text_arg(args, "url");
        if (url.is_error())
            return reply->reject(url.error().message);
        if (!scope_admits(scope, "url", url.value()))
            return reply->reject(fmt::format("Not allowed to open url {}", url.value()));
        // The opener may take a moment; the UI thread does not wait for it.
        std::thread([url = url.release_value(), reply] {
            if (auto opened = platform::open_url(url); opened.is_error())
                return reply->reject(fmt::format("Failed to open url {}: {}", url, opened.error().message));
            reply->resolve(nullptr);
        }).detach();
    });
    facilities.try_emplace("plugin:opener|open_path", [](Shell&, const Json& args, const PermissionScope& scope, ReplyPtr reply) {
        auto path = text_arg(args, "path");
        if (path.is_error())
            return reply->reject(path.error().message);
        // The scope names kinds of files by pattern; a path is opened only when
        // it is an existing regular file and both the path as written and the
        // file it resolves to pass, so a link named like a video cannot launch
        // a program.
        std::error_code error;
        std::filesystem::path written(path.value());
        auto resolved = written.is_absolute() ? std::filesystem::canonical(written, error) : std::filesystem::path();
        bool admitted = !resolved.empty() && !error && std::filesystem::is_regular_file(resolved, error) && !error
            && scope_admits(scope, "path", path.value()) && scope_admits(scope, "path", resolved.string());
        if (!admitted)
            return reply->reject(fmt::format("Not allowed to open path {}", path.value()));
        if (auto opened = platform::open_path(path.value()); opened.is_error())
            return reply->reject(fmt::format("Failed to open path {}: {}", path.value(), opened.error().message));
        reply->resolve(nullptr);
    });
    facilities.try_emplace("plugin:opener|reveal_item_in_dir", [](Shell&, const Json& args, const PermissionScope&, ReplyPtr reply) {
        std::vector<std::filesystem::path> paths;
        if (args.is_object() && args.contains("paths") && args["paths"].is_array()) {
            for (auto& value : args["paths"]) {
                if (!value.is_string())
                    return reply->reject("missing or invalid `paths`");
                paths.emplace_back(value.get<std::string>());
            }
        } else {
            auto path = path_arg(args, "path");
            if (path.is_error())
                return reply->reject(path.error().message);
            paths.push_back(path.release_value());
        }
        for (auto& path : paths) {
            std::error_code error;
            if (!path.is_absolute() || !std::filesystem::exists(path, error))
                return reply->reject(fmt::format("Failed to reveal {}: the path does not exist", path.string()));
        }
        std::thread([paths = std::move(paths), reply] {
            for (auto& path : paths) {
                if (auto revealed = platform::reveal_in_folder(path); revealed.is_error())
                    return reply->reject(fmt::format("Failed to reveal {}: {}", path.string(), revealed.error().message));
            }
            reply->resolve(nullptr);
        }).detach();
    });
}

}
