/*
 * Asks an update endpoint for a newer version, then downloads, verifies and swaps in the package
 * it names. `create` checks the endpoint and parses the key, `check` turns the feed's JSON into an
 * AppUpdate, and `download_and_install` takes that value back together with the running version.
 * The feed's fields are mere claims until `signed_version` has matched them against the
 * signature's trusted comment, and the package's bytes are used only after
 * `verify_file_signature`. The object holds just the endpoint and the key; everything else travels
 * through arguments, and failures come back as Result errors.
 */
#include "app_updater.h"

#include "resource_manager.h"
#include <archive/extract.h>
#include <archive/zip_reader.h>
#include <base/http_client.h>
#include <base/json.h>
#include <base/log.h>
#include <base/strings.h>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <functional>
#include <packages/versions.h>
#include <unistd.h>

namespace vorlane {

namespace fs = std::filesystem;

// Strictly newer, so equal versions give false. For 5.0.18 against 5.0.9 the last parts compare as
// numbers, 18 over 9, and the result is true. A version that does not parse is an error rather
// than false, and the callers pass it on through TRY.
Result<bool> is_newer_version(const std::string& candidate, const std::string& current)
{
    auto a = parse_semantic_version(candidate);
    if (!a)
        return Error(fmt::format("invalid version `{}`", version_for_message(candidate)));
    auto b = parse_semantic_version(current);
    if (!b)
        return Error(fmt::format("invalid version `{}`", version_for_message(current)));
    return compare_versions(*a, *b) > 0;
}

// Walks the text once with the cursor `at`; the two helpers advance it only on a match, and the
// first mismatch gives none. 2024-01-02T03:04:05.120Z becomes 2024-01-02 3:04:05.12 +00:00:00.
std::optional<std::string> format_update_date(const std::string& text)
{
    // YYYY-MM-DD[Tt ]hh:mm:ss[.fraction](Z|±hh:mm), read by hand: the feed is
    // the server's and unsigned.
    size_t at = 0;
    auto digits = [&](size_t count) -> std::optional<std::string> {
        // `at` never passes the end of the text, so this unsigned subtraction cannot wrap around.
        if (text.size() - at < count)
            return std::nullopt;
        for (size_t i = 0; i < count; ++i)
            if (text[at + i] < '0' || text[at + i] > '9')
                return std::nullopt;
        at += count;
        return text.substr(at - count, count);
    };
    auto literal = [&](std::string_view choices) {
        if (at < text.size() && choices.find(text[at]) != std::string_view::npos) {
            ++at;
            return true;
        }
        return false;
    };
    auto year = digits(4);
    if (!year || !literal("-"))
        return std::nullopt;
    auto month = digits(2);
    if (!month || !literal("-"))
        return std::nullopt;
    auto day = digits(2);
    if (!day || !literal("Tt "))
        return std::nullopt;
    auto hour = digits(2);
    if (!hour || !literal(":"))
        return std::nullopt;
    auto minute = digits(2);
    if (!minute || !literal(":"))
        return std::nullopt;
    auto second = digits(2);
    if (!second)
        return std::nullopt;
    std::string fraction_digits;
    if (literal(".")) {
        size_t start = at;
        // Takes up to ten digits although nine are allowed, so that a tenth is noticed and refused
        // by the check below.
        while (at < text.size() && at - start < 10 && text[at] >= '0' && text[at] <= '9')
            ++at;
        if (at == start || at - start > 9)
            return std::nullopt;
        fraction_digits = text.substr(start, at - start);
    }
    std::string offset;
    if (literal("Zz")) {
        offset = "+00:00:00";
    } else {
        if (at >= text.size() || (text[at] != '+' && text[at] != '-'))
            return std::nullopt;
        char sign = text[at++];
        auto hours = digits(2);
        if (!hours || !literal(":"))
            return std::nullopt;
        auto minutes = digits(2);
        if (!minutes)
            return std::nullopt;
        offset = fmt::format("{}{}:{}:00", sign, *hours, *minutes);
    }
    // Text left over after the offset makes the whole date unreadable.
    if (at != text.size())
        return std::nullopt;
    // Trailing zeros are dropped, so 120 keeps 12. A fraction that is absent or all zeros gives
    // npos and is written as a single 0.
    size_t kept = fraction_digits.find_last_not_of('0');
    std::string fraction = kept == std::string::npos ? std::string(1, '0') : fraction_digits.substr(0, kept + 1);
    // stoi turns the hour 03 into 3; it cannot throw here, because `digits` let through exactly
    // two decimal digits.
    return fmt::format("{}-{}-{} {}:{}:{}.{} {}", *year, *month, *day, std::stoi(*hour), *minute, *second, fraction, offset);
}

Result<AppUpdater> AppUpdater::create(const std::string& endpoint, const std::string& public_key)
{
    if (!endpoint.starts_with("https://") && !endpoint.starts_with("http://"))
        return Error(fmt::format("invalid update endpoint `{}`", endpoint));
    // Parsing the key here makes an unusable one fail at construction instead of in the middle of
    // an update.
    auto key = parse_update_public_key(public_key);
    if (key.is_error())
        return key.release_error();
    return AppUpdater(endpoint, key.value());
}

// An empty optional means there is nothing to install, an error that the question could not be
// answered. A 204 reply and a feed version that is not newer both give the empty optional.
Result<std::optional<AppUpdate>> AppUpdater::check(const std::string& current_version) const
{
    http::Request request;
    request.url = m_endpoint;
    request.headers.emplace_back("Accept", "application/json");
    request.connect_timeout = std::chrono::seconds(15);
    request.total_timeout = std::chrono::seconds(30);
    request.max_body_bytes = 1024 * 1024;
    auto response = TRY(http::send(request));
    if (response.status == 204)
        return std::optional<AppUpdate> {};
    if (response.status < 200 || response.status > 299)
        return Error(fmt::format("the update endpoint returned status {}", http::status_line(response.status)));
    Json feed;
    // Json::parse throws on malformed text; the catch turns that into an error Result like the
    // other failures.
    try {
        feed = Json::parse(response.body);
    } catch (const std::exception& error) {
        return Error(fmt::format("invalid update feed: {}", error.what()));
    }
    if (!feed.is_object() || !feed.contains("version") || !feed["version"].is_string())
        return Error("invalid update feed: missing field `version`");
    AppUpdate update;
    update.version = feed["version"].get<std::string>();
    // One leading v is dropped, so v5.0.18 is kept as 5.0.18. `signed_version` does the same to
    // the signed version before comparing the two as strings, so both places must strip alike.
    if (!update.version.empty() && (update.version[0] == 'v' || update.version[0] == 'V'))
        update.version = update.version.substr(1);
    // Comes before the url is required, so a feed with nothing newer to offer may leave the url
    // out.
    if (!TRY(is_newer_version(update.version, current_version)))
        return std::optional<AppUpdate> {};
    // A field that is missing or not a string, such as null, reads as empty. Of these only the url
    // is required here; an empty signature passes and is refused later by `signed_version`.
    auto text = [&](const char* key) -> std::string {
        auto found = feed.find(key);
        return found != feed.end() && found->is_string() ? found->get<std::string>() : std::string();
    };
    update.notes = text("notes");
    if (auto date = text("pub_date"); !date.empty())
        update.date = format_update_date(date);
    update.url = text("url");
    update.signature = text("signature");
    if (update.url.empty())
        return Error("invalid update feed: missing field `url`");
    return std::optional<AppUpdate>(std::move(update));
}

namespace {

// Writes all of `size` bytes; an error text on failure.
std::optional<std::string> write_fully(int fd, const char* data, size_t size)
{
    size_t written = 0;
    // write may take fewer bytes than asked, so each round continues at the first unwritten byte.
    // A call interrupted by a signal is simply repeated.
    while (written < size) {
        ssize_t n = ::write(fd, data + written, size - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return archive::os_error_text(errno);
        written += size_t(n);
    }
    return std::nullopt;
}

// Streams the body straight to disk. A failure can leave a partial file at `path`, which the
// caller removes. The request's callbacks hold `fd` and the locals by reference, so the descriptor
// is closed only after perform has returned.
Result<void> download_package(const std::string& url, const fs::path& path, const AppUpdater::Callbacks& callbacks)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error(fmt::format("failed to create {}: {}", path.string(), archive::os_error_text(errno)));
    std::optional<uint64_t> length;
    std::optional<std::string> write_error;
    http::Request request;
    request.url = url;
    request.connect_timeout = std::chrono::seconds(20);
    request.total_timeout = std::chrono::milliseconds(0);
    request.on_response = [&](long status, const std::map<std::string, std::string>& headers) {
        if (auto found = headers.find("content-length"); found != headers.end()) {
            char* end = nullptr;
            auto value = std::strtoull(found->second.c_str(), &end, 10);
            if (end && *end == '\0')
                length = value;
        }
        // Refusing a status outside 200 to 299 here keeps an error page from being written into
        // the package file.
        return status >= 200 && status <= 299;
    };
    request.on_body = [&](const char* data, size_t size) {
        // The error is kept outside the callback, since the false returned below can only stop the
        // transfer, not say why.
        write_error = write_fully(fd, data, size);
        if (write_error)
            return false;
        if (callbacks.on_chunk)
            callbacks.on_chunk(size, length);
        return true;
    };
    auto outcome = http::perform(request);
    ::close(fd);
    if (write_error)
        return Error(fmt::format("failed to write the update package: {}", *write_error));
    long status = outcome.ok() ? outcome.response->status : outcome.failure.status;
    // A status refused by on_response comes back as an Aborted failure, so this check names the
    // status before the general message below can hide it.
    if ((outcome.ok() || outcome.failure.kind == http::FailureKind::Aborted) && (status < 200 || status > 299))
        return Error(fmt::format("the update package download returned status {}", http::status_line(status)));
    if (!outcome.ok())
        return Error(fmt::format("failed to download the update package: {}", outcome.failure.message));
    return {};
}

Result<void> move_entry(const fs::path& source, const fs::path& target)
{
    std::error_code error;
    fs::rename(source, target, error);
    if (!error)
        return {};
    // EXDEV means source and target lie on different file systems, where rename cannot work; only
    // then is the entry copied. The copy leaves the source in place, and it goes when the caller
    // removes the staging folder.
    if (error.value() != EXDEV)
        return Error(fmt::format("failed to move {} -> {}: {}", source.string(), target.string(), io_error_text(error)));
    std::error_code type_error;
    if (fs::is_directory(source, type_error))
        return copy_dir_recursive(source, target);
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error)
        return Error(fmt::format("failed to copy {} -> {}: {}", source.string(), target.string(), io_error_text(error)));
    return {};
}

}

// Cuts the query and fragment, then scheme and host, and keeps what follows the last slash: a path
// /dl/app%201.zip?t=2 gives "app 1.zip". A URL with no path after the host gives an empty name
// instead of the host. Decoding comes last, so an encoded slash does not split the path.
std::string update_package_file_name(const std::string& url)
{
    auto end = url.find_first_of("?#");
    std::string_view path = std::string_view(url).substr(0, end);
    if (auto scheme = path.find("://"); scheme != std::string_view::npos) {
        path.remove_prefix(scheme + 3);
        auto slash = path.find('/');
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);
    }
    auto last = path.find_last_of('/');
    return percent_decode(last == std::string_view::npos ? path : path.substr(last + 1));
}

// Ties the unsigned feed to the signature without needing the package itself: file name and
// version must both equal the feed's. The signed version is then compared with the running one
// again, so the answer does not rest on `check` having been called first.
Result<std::string> AppUpdater::signed_version(const AppUpdate& update, const std::string& current_version) const
{
    if (update.signature.empty())
        return Error("the update carries no signature");
    auto comment = TRY(verified_trusted_comment(update.signature, m_key));
    auto version = trusted_comment_field(comment, "version");
    auto file = trusted_comment_field(comment, "file");
    if (!version || !file)
        return Error("the update signature does not name the package's version and file");
    std::string signed_version = *version;
    if (!signed_version.empty() && (signed_version[0] == 'v' || signed_version[0] == 'V'))
        signed_version = signed_version.substr(1);
    auto package_file = update_package_file_name(update.url);
    if (*file != package_file)
        return Error(fmt::format("the update signature is for the file {}, not {}", version_for_message(*file), version_for_message(package_file)));
    if (signed_version != update.version)
        return Error(fmt::format("the update signature is for version {}, not {}", version_for_message(signed_version), version_for_message(update.version)));
    if (!TRY(is_newer_version(signed_version, current_version)))
        return Error(fmt::format("the update package's version {} is not newer than the running version {}", signed_version, current_version));
    return signed_version;
}

Result<std::string> AppUpdater::download_and_install(const AppUpdate& update, const std::string& current_version, const Callbacks& callbacks, const fs::path& work_dir, const fs::path& install_dir) const
{
    // What installs is what the key holder signed: the trusted comment names
    // the version and the file, so an old signed package served again under a
    // new feed entry, or any package not newer than this program, is refused
    // before anything is downloaded.
    auto version = TRY(signed_version(update, current_version));
    // The version becomes part of the package and staging names under `work_dir`, so it has to be
    // a plain path component.
    if (!is_safe_resource_component(version))
        return Error(fmt::format("invalid update version `{}`", version_for_message(version)));
    std::error_code error;
    fs::create_directories(work_dir, error);
    if (error)
        return Error(fmt::format("failed to create {}: {}", work_dir.string(), io_error_text(error)));
    fs::path package = work_dir / ("vorlaneai-" + version + ".zip");
    auto downloaded = download_package(update.url, package, callbacks);
    if (downloaded.is_error()) {
        fs::remove(package, error);
        return downloaded.release_error();
    }
    if (callbacks.on_download_finished)
        callbacks.on_download_finished();

    // Nothing is unpacked, let alone run, before the signature holds.
    if (auto verified = verify_file_signature(package, update.signature, m_key); verified.is_error()) {
        fs::remove(package, error);
        return verified.release_error();
    }

    fs::path staging = work_dir / ("staging-" + version);
    // An earlier run for the same version may have left files here, and they would otherwise be
    // installed along with the new ones.
    fs::remove_all(staging, error);
    fs::create_directories(staging, error);
    if (error)
        return Error(fmt::format("failed to create {}: {}", staging.string(), io_error_text(error)));
    if (auto extracted = archive::extract_zip(package, staging, archive::ExtractMessages::Application); extracted.is_error()) {
        fs::remove_all(staging, error);
        return extracted.release_error();
    }

    // Each top-level entry replaces its namesake; the old one waits under a
    // backup name until every move has succeeded. The resources folder holds
    // the installed resource packages, so it is merged one level down instead
    // of being replaced as a whole.
    fs::create_directories(install_dir, error);
    // `backups` pairs each original path with its backup, and `placed` lists the targets that new
    // entries were or were about to be moved to. Together they are what `rollback` needs to undo
    // the swap.
    std::vector<std::pair<fs::path, fs::path>> backups;
    std::vector<fs::path> placed;
    auto rollback = [&] {
        std::error_code ignored;
        // New entries go first, because a backup folder cannot be renamed onto a non-empty folder.
        // Errors are ignored so that one failed step does not stop the remaining ones.
        for (auto it = placed.rbegin(); it != placed.rend(); ++it)
            fs::remove_all(*it, ignored);
        for (auto it = backups.rbegin(); it != backups.rend(); ++it)
            fs::rename(it->second, it->first, ignored);
        fs::remove_all(staging, ignored);
    };
    // Runs at most two levels deep: the call for the resources folder passes false for
    // `top_level`, so a resources folder inside it is replaced like any other entry. A
    // std::function is used because the lambda calls itself.
    std::function<Result<void>(const fs::path&, const fs::path&, bool)> replace_entries = [&](const fs::path& from, const fs::path& into, bool top_level) -> Result<void> {
        std::vector<fs::path> entries;
        std::error_code list_error;
        // The names are collected before anything moves, since the loop below takes entries out of
        // the very folder being listed.
        for (fs::directory_iterator it(from, list_error); !list_error && it != fs::directory_iterator(); it.increment(list_error))
            entries.push_back(it->path());
        if (list_error)
            return Error(fmt::format("failed to read {}: {}", from.string(), io_error_text(list_error)));
        for (auto& entry : entries) {
            fs::path target = into / entry.filename();
            std::error_code step_error;
            if (top_level && entry.filename() == "resources" && fs::is_directory(entry, step_error)) {
                if (!fs::is_directory(target, step_error)) {
                    fs::create_directories(target, step_error);
                    if (step_error)
                        return Error(fmt::format("failed to create {}: {}", target.string(), io_error_text(step_error)));
                }
                TRY(replace_entries(entry, target, false));
                continue;
            }
            // symlink_status looks at the link itself, so a link whose destination is gone still
            // counts as present and is backed up.
            if (fs::exists(fs::symlink_status(target, step_error))) {
                fs::path backup = target;
                backup += ".update-old";
                // A target named app is set aside as app.update-old. A leftover backup of that
                // name is removed first, as a non-empty folder there would make the rename fail.
                fs::remove_all(backup, step_error);
                fs::rename(target, backup, step_error);
                if (step_error)
                    return Error(fmt::format("failed to back up {}: {}", target.string(), io_error_text(step_error)));
                backups.emplace_back(target, backup);
            }
            // Recorded before the move, so that a copy failing halfway is also deleted by
            // `rollback`; listed afterwards, its partial files would stay and block the backup's
            // return.
            placed.push_back(target);
            TRY(move_entry(entry, target));
        }
        return {};
    };
    if (auto replaced = replace_entries(staging, install_dir, true); replaced.is_error()) {
        rollback();
        return replaced.release_error();
    }
    std::error_code ignored;
    // The old entries are deleted only now that every move has succeeded; from here on there is
    // nothing left to roll back to. Errors are ignored because the new version is already in
    // place.
    for (auto& [original, backup] : backups)
        fs::remove_all(backup, ignored);
    fs::remove_all(staging, ignored);
    fs::remove(package, ignored);
    log::info("updater", "application updated to {} in {}", version, install_dir.string());
    return version;
}

}
