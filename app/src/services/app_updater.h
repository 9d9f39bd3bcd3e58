#pragma once

#include <packages/update_signature.h>
#include <base/result.h>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

// The application's own updater. The feed at the configured endpoint is a JSON
// object {version, notes, pub_date, url, signature}; `signature` is the
// minisign signature of the package (the .minisig text or its Base64). The
// package is a zip of the program folder. It is verified against the update
// public key before anything is unpacked or replaced; then its top-level
// entries replace those of the program folder, with a rollback when a move
// fails. Blocking; runs on the async runtime.
//
// The feed itself is not signed, so what installs is decided by the
// signature alone: its trusted comment carries the package's file name and
// version as tab-separated fields,
//
//     timestamp:1700000000<TAB>file:vorlaneai-5.0.18.zip<TAB>version:5.0.18
//
// (sign with `minisign -S -t '...'`). The file must be the last path
// component of the feed's `url`, the version the feed's `version`, and that
// version newer than the running one.
namespace vorlane {

struct AppUpdate {
    std::string version;
    std::string notes;
    std::optional<std::string> date; // "2024-01-02 3:04:05.0 +00:00:00"
    std::string url;
    std::string signature;
};

class AppUpdater {
public:
    // Fails when the endpoint is not http(s) or the public key is unusable.
    static Result<AppUpdater> create(const std::string& endpoint, const std::string& public_key);

    // A newer version than `current_version`, or none.
    Result<std::optional<AppUpdate>> check(const std::string& current_version) const;

    struct Callbacks {
        // Once per received chunk: its length and the content length when known.
        std::function<void(size_t chunk, std::optional<uint64_t> content_length)> on_chunk;
        // Once the download is complete, before the install starts.
        std::function<void()> on_download_finished;
    };
    // The version the update's signature vouches for, once the trusted comment
    // matches the feed and is newer than `current_version`.
    Result<std::string> signed_version(const AppUpdate& update, const std::string& current_version) const;

    // Checks the signed version, downloads into `work_dir`, verifies the
    // signature, then installs into `install_dir`. The installed version.
    Result<std::string> download_and_install(const AppUpdate& update, const std::string& current_version, const Callbacks& callbacks,
        const std::filesystem::path& work_dir, const std::filesystem::path& install_dir) const;

private:
    AppUpdater(std::string endpoint, UpdatePublicKey key)
        : m_endpoint(std::move(endpoint))
        , m_key(key)
    {
    }

    std::string m_endpoint;
    UpdatePublicKey m_key;
};

// Semantic versions: true when `candidate` is newer than `current`.
Result<bool> is_newer_version(const std::string& candidate, const std::string& current);
// The file name a package URL ends in (its last path component, decoded).
std::string update_package_file_name(const std::string& url);
// RFC 3339 text in the form the update reply shows; none when unreadable.
std::optional<std::string> format_update_date(const std::string& rfc3339);

}
