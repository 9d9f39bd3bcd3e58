#include "asr_configs.h"

#include <base/log.h>
#include <base/strings.h>
#include <cerrno>
#include <commands/user/database.h>
#include <commands/user/library_support.h>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <platform/folders.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane {

using namespace library;

static constexpr std::string_view log_target = "vorlaneai::commands::asr_configs";

// ---- the secret store --------------------------------------------------------
// The per-user store: XChaCha20-Poly1305 under a 32-byte key in
// <config home>/VorlaneAI/secret.key (0600, folder 0700). A blob is the
// nonce followed by the ciphertext and its tag. Only seal_secret and
// open_secret below touch it.

namespace {

constexpr size_t key_size = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr size_t nonce_size = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr size_t tag_size = crypto_aead_xchacha20poly1305_ietf_ABYTES;

struct StoreKey {
    unsigned char bytes[key_size] {};
    ~StoreKey() { sodium_memzero(bytes, sizeof bytes); }
};

std::filesystem::path store_key_path() { return platform::config_home() / "VorlaneAI" / "secret.key"; }

Result<bool> read_store_key(StoreKey& key)
{
    auto path = store_key_path();
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return false;
        return Error(std::string("cannot open the secret key: ") + std::strerror(errno));
    }
    struct stat info {};
    bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid() && static_cast<size_t>(info.st_size) == key_size
        && ::pread(fd, key.bytes, key_size, 0) == static_cast<ssize_t>(key_size);
    ::close(fd);
    if (!usable)
        return Error(std::string("the secret key is unusable"));
    return true;
}

Result<void> create_store_key(StoreKey& key)
{
    auto path = store_key_path();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return Error("cannot create the secret key folder: " + error.message());
    ::chmod(path.parent_path().c_str(), 0700);
    randombytes_buf(key.bytes, key_size);
    auto temporary = path.parent_path() / (".secret.key." + std::to_string(::getpid()) + "." + std::to_string(randombytes_random()));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Error(std::string("cannot create the secret key: ") + std::strerror(errno));
    bool written = ::write(fd, key.bytes, key_size) == static_cast<ssize_t>(key_size) && ::fsync(fd) == 0;
    ::close(fd);
    int linked = written ? ::link(temporary.c_str(), path.c_str()) : -1;
    int link_error = errno;
    ::unlink(temporary.c_str());
    if (!written)
        return Error(std::string("cannot write the secret key"));
    if (linked == 0)
        return {};
    if (link_error != EEXIST)
        return Error(std::string("cannot store the secret key: ") + std::strerror(link_error));
    // Another process made the key first: use that one.
    if (!TRY(read_store_key(key)))
        return Error(std::string("the secret key vanished"));
    return {};
}

std::mutex& store_mutex()
{
    static std::mutex mutex;
    return mutex;
}

}

static Result<std::string> seal_secret(std::string_view plaintext)
{
    if (sodium_init() < 0)
        return Error(std::string("the crypto library could not start"));
    StoreKey key;
    {
        std::lock_guard lock(store_mutex());
        if (!TRY(read_store_key(key)))
            TRY(create_store_key(key));
    }
    std::string blob(nonce_size + plaintext.size() + tag_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    randombytes_buf(out, nonce_size);
    unsigned long long sealed = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + nonce_size, &sealed, reinterpret_cast<const unsigned char*>(plaintext.data()),
        plaintext.size(), nullptr, 0, nullptr, out, key.bytes);
    blob.resize(nonce_size + sealed);
    return blob;
}

static Result<std::string> open_secret(std::string_view blob)
{
    if (sodium_init() < 0)
        return Error(std::string("the crypto library could not start"));
    if (blob.size() < nonce_size + tag_size)
        return Error(std::string("the sealed data is truncated"));
    StoreKey key;
    {
        std::lock_guard lock(store_mutex());
        if (!TRY(read_store_key(key)))
            return Error(std::string("no secret key exists"));
    }
    std::string plain(blob.size() - nonce_size - tag_size, '\0');
    unsigned long long opened = 0;
    auto* in = reinterpret_cast<const unsigned char*>(blob.data());
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &opened, nullptr, in + nonce_size,
            blob.size() - nonce_size, nullptr, 0, in, key.bytes)
        != 0)
        return Error(std::string("the sealed data does not open for this user"));
    plain.resize(opened);
    return plain;
}

// ---- the key envelope ----------------------------------------------------------

static std::string to_base64(std::string_view bytes)
{
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(std::strlen(text.c_str()));
    return text;
}

static Result<std::string> from_base64(std::string_view text)
{
    std::string bytes(text.size(), '\0');
    size_t length = 0;
    const char* end = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
            sodium_base64_VARIANT_ORIGINAL)
            != 0
        || end != text.data() + text.size())
        return Error(std::string("Invalid symbol or padding"));
    bytes.resize(length);
    return bytes;
}

Result<std::string> seal_api_key(std::string_view key)
{
    auto sealed = seal_secret(key);
    if (sealed.is_error()) {
        log::warn(log_target, "[vorlaneai] secret store refused to seal: {}", sealed.error().message);
        return Error(std::string("Failed to encrypt local config with Windows DPAPI"));
    }
    Json envelope { { "version", 1 }, { "encrypted", true }, { "algorithm", "windows-dpapi" }, { "data", to_base64(sealed.value()) } };
    try {
        return envelope.dump();
    } catch (const std::exception& error) {
        return Error(std::string("Failed to serialize encrypted data: ") + error.what());
    }
}

Result<std::string> open_api_key(std::string_view stored)
{
    auto envelope = parse_json(stored);
    if (!envelope || !envelope->is_object() || !json_get_bool(*envelope, "encrypted"))
        return std::string(stored);
    auto data = envelope->find("data");
    if (data == envelope->end() || !data->is_string())
        return Error(std::string("Encrypted data is missing"));
    auto bytes = from_base64(data->get<std::string>());
    if (bytes.is_error())
        return Error("Failed to decode encrypted data: " + bytes.error().message);
    auto opened = open_secret(bytes.value());
    if (opened.is_error())
        return Error(std::string("Failed to decrypt local config with Windows DPAPI"));
    if (!is_valid_utf8(opened.value()))
        return Error(std::string("Decrypted data is not valid UTF-8: invalid utf-8 sequence"));
    return opened.release_value();
}

// ---- commands ------------------------------------------------------------------

static Result<Json> list_asr_configs(AppHandle& app, const CommandArgs&)
{
    auto database = TRY(open_local_database(app));
    auto prepared = database.prepare("SELECT id, name, provider, api_url, api_key, model, enabled, is_default, config, createdAt, updatedAt "
                                     "FROM asr_configs ORDER BY is_default DESC, updatedAt DESC");
    if (prepared.is_error())
        return Error("Failed to prepare ASR configs query: " + prepared.error().message);
    auto statement = prepared.release_value();
    Json records = Json::array();
    while (true) {
        auto stepped = statement.step();
        if (stepped.is_error())
            return Error("Failed to load ASR configs: " + stepped.error().message);
        if (!stepped.value())
            break;
        auto id = column_int(statement, 0);
        auto name = column_text(statement, 1);
        auto provider = column_text(statement, 2);
        if (!id || !name || !provider)
            return Error(std::string("Failed to read ASR config: Invalid column type Null"));
        Json record { { "id", *id }, { "name", *name }, { "provider", *provider } };
        if (auto url = column_text(statement, 3))
            record["apiUrl"] = *url;
        if (auto stored = column_text(statement, 4); stored && !stored->empty()) {
            auto key = open_api_key(*stored);
            if (key.has_value())
                record["apiKey"] = key.value();
            else
                log::warn(log_target, "Failed to decrypt API key: {}", key.error().message);
        }
        if (auto model = column_text(statement, 5))
            record["model"] = *model;
        record["enabled"] = column_int(statement, 6).value_or(0) != 0;
        record["isDefault"] = column_int(statement, 7).value_or(0) != 0;
        if (auto config = column_text(statement, 8)) {
            if (auto parsed = parse_json(*config))
                record["config"] = *parsed;
        }
        if (auto created = column_int(statement, 9))
            record["createdAt"] = *created;
        if (auto updated = column_int(statement, 10))
            record["updatedAt"] = *updated;
        records.push_back(std::move(record));
    }
    return records;
}

static sqlite::Value text_or_null(const std::string& text)
{
    if (text.empty())
        return sqlite::Null {};
    return text;
}

static Result<Json> save_asr_config(AppHandle& app, const CommandArgs& args)
{
    auto input = TRY(args.json("config"));
    auto database = TRY(open_local_database(app));
    auto now = now_millis();
    int64_t id = 0;
    if (input.is_object()) {
        if (auto found = input.find("id"); found != input.end() && found->is_number()) {
            if (found->is_number_float())
                id = static_cast<int64_t>(found->get<double>());
            else
                id = json_get_u64_or(input, "id", 0);
        }
    }
    auto name = json_get_string(input, "name");
    auto provider = json_get_string(input, "provider");
    if (name.empty() || provider.empty())
        return Error(std::string("Name and provider are required"));
    auto key = json_get_string(input, "apiKey");
    sqlite::Value stored_key = sqlite::Null {};
    if (!key.empty())
        stored_key = TRY(seal_api_key(key));
    int64_t enabled = json_get_bool(input, "enabled") ? 1 : 0;
    bool is_default = json_get_bool(input, "isDefault");
    sqlite::Value config = sqlite::Null {};
    if (input.is_object() && input.contains("config"))
        config = to_json_text(input["config"]);

    if (id > 0) {
        if (is_default) {
            if (auto cleared = database.execute("UPDATE asr_configs SET is_default = 0 WHERE is_default = 1 AND id != ?1", { id }); cleared.is_error())
                return Error("Failed to update default flag: " + cleared.error().message);
        }
        auto updated = database.execute("UPDATE asr_configs SET name = ?1, provider = ?2, api_url = ?3, api_key = ?4, model = ?5, enabled = ?6, "
                                        "is_default = ?7, config = ?8, updatedAt = ?9 WHERE id = ?10",
            { name, provider, text_or_null(json_get_string(input, "apiUrl")), stored_key, text_or_null(json_get_string(input, "model")), enabled,
                int64_t(is_default ? 1 : 0), config, now, id });
        if (updated.is_error())
            return Error("Failed to update ASR config: " + updated.error().message);
        return Json { { "id", id }, { "success", true } };
    }
    if (is_default) {
        if (auto cleared = database.execute("UPDATE asr_configs SET is_default = 0"); cleared.is_error())
            return Error("Failed to update default flag: " + cleared.error().message);
    }
    auto inserted = database.execute("INSERT INTO asr_configs (name, provider, api_url, api_key, model, enabled, is_default, config, createdAt, "
                                     "updatedAt) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9)",
        { name, provider, text_or_null(json_get_string(input, "apiUrl")), stored_key, text_or_null(json_get_string(input, "model")), enabled,
            int64_t(is_default ? 1 : 0), config, now });
    if (inserted.is_error())
        return Error("Failed to save ASR config: " + inserted.error().message);
    return Json { { "id", database.last_insert_rowid() }, { "success", true } };
}

static Result<Json> delete_asr_config(AppHandle& app, const CommandArgs& args)
{
    auto id = TRY(args.integer("id"));
    auto database = TRY(open_local_database(app));
    if (auto deleted = database.execute("DELETE FROM asr_configs WHERE id = ?1", { id }); deleted.is_error())
        return Error("Failed to delete ASR config: " + deleted.error().message);
    return Json { { "success", true } };
}

static const CommandEntry commands[] = {
    // {} -> [AsrConfigRecord], the default first, then newest updatedAt
    { "list_asr_configs", CommandKind::Sync, list_asr_configs },
    // {config} -> {id, success}
    { "save_asr_config", CommandKind::Sync, save_asr_config },
    // {id} -> {success}
    { "delete_asr_config", CommandKind::Sync, delete_asr_config },
};

std::span<const CommandEntry> asr_config_commands() { return commands; }

}
