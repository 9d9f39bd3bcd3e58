#include "asr_configs.h"

#include <fmt/format.h>

#include <base/log.h>
#include <base/strings.h>
#include <commands/security.h>
#include <commands/user/database.h>
#include <commands/user/library_support.h>

namespace vorlane {

using namespace library;

static constexpr std::string_view log_target = "vorlaneai::commands::asr_configs";

// ---- the key envelope ----------------------------------------------------------

Result<std::string> seal_api_key(std::string_view key)
{
    auto sealed = TRY(dpapi_encrypt(key));
    Json envelope { { "version", 1 }, { "encrypted", true }, { "algorithm", "windows-dpapi" }, { "data", base64_encode(sealed) } };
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
    auto bytes = base64_decode(data->get<std::string>());
    if (bytes.is_error())
        return Error("Failed to decode encrypted data: " + bytes.error().message);
    auto opened = TRY(dpapi_decrypt(bytes.value()));
    if (auto fault = utf8_fault(opened))
        return Error("Decrypted data is not valid UTF-8: " + *fault);
    return opened;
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
            if (found->is_number_float()) {
                // A number no row id can be is refused, not cast (that cast is undefined).
                double value = found->get<double>();
                if (!(value > -9223372036854775808.0 && value < 9223372036854775808.0))
                    return args.invalid("config", fmt::format("invalid value: floating point `{}`, expected i64", found->dump()));
                id = static_cast<int64_t>(value);
            } else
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

    // The default flag moves and the row is written in one transaction: a
    // crash never leaves two defaults, or none where one was asked for.
    return database.transaction("Failed to save ASR config: ", [&]() -> Result<Json> {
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
    });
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
