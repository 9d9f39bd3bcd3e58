#include <platform/registry.h>

#include <base/files.h>
#include <base/strings.h>
#include <cerrno>
#include <fstream>
#include <platform/folders.h>
#include <sstream>

namespace vorlane::platform {

namespace {

constexpr std::string_view hive = "HKEY_CURRENT_USER\\";

std::string full_key(std::string_view key)
{
    return std::string(hive) + std::string(key);
}

// The document, or none when it is missing or cannot be read as one.
std::optional<Json> read_document(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    if (!stream)
        return std::nullopt;
    std::stringstream buffer;
    buffer << stream.rdbuf();
    // Text that is not UTF-8 reads with replacement characters, as a UTF-16
    // value with an unpaired surrogate would.
    auto document = Json::parse(to_valid_utf8(buffer.str()), nullptr, false);
    if (document.is_discarded() || !document.is_object())
        return std::nullopt;
    return document;
}

}

std::filesystem::path user_registry_path()
{
    return config_home() / "VorlaneAI" / "registry.json";
}

std::optional<RegistryValue> read_user_registry_value(std::string_view key, std::string_view name)
{
    auto document = read_document(user_registry_path());
    if (!document)
        return std::nullopt;
    auto found_key = document->find(full_key(key));
    if (found_key == document->end() || !found_key->is_object())
        return std::nullopt;
    auto found_value = found_key->find(std::string(name));
    if (found_value == found_key->end() || !found_value->is_object())
        return std::nullopt;
    auto type = found_value->find("type");
    auto data = found_value->find("value");
    if (type == found_value->end() || !type->is_string() || data == found_value->end() || !(data->is_string() || data->is_number()))
        return std::nullopt;
    return RegistryValue { type->get<std::string>(), *data };
}

Result<void> write_user_registry_text(std::string_view key, std::string_view name, std::string_view text)
{
    auto path = user_registry_path();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return Error(os_error_text(error.value()));
    auto lock_path = path;
    lock_path += ".lock";
    FileLock lock(lock_path);

    Json document = Json::object();
    if (std::filesystem::exists(path, error)) {
        if (auto existing = read_document(path)) {
            document = std::move(*existing);
        } else {
            // Not ours to understand: keep it aside rather than lose it silently.
            auto aside = path;
            aside += ".broken";
            std::filesystem::rename(path, aside, error);
        }
    }
    auto& entry = document[full_key(key)];
    if (!entry.is_object())
        entry = Json::object();
    entry[std::string(name)] = Json { { "type", "REG_SZ" }, { "value", std::string(text) } };
    return write_file_atomically(path, document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n", 0600);
}

}
