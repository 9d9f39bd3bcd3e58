/*
 * Checks the commands that save, list and delete rows of asr_configs by comparing their replies
 * with what SQL finds in the same database. Each test has its own ScopedHome, so ids start at 1.
 * The first test covers trimming, defaults and the rule that at most one row is the default, and
 * the second covers how API keys are stored and read back.
 */
#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testing;

TEST(AsrConfigs, SaveListDefaultsAndDelete)
{
    ScopedHome home;
    // The calls run in order on one library. The text id "7" does not select a row, so B is
    // inserted as 2. The number 99.7 is cut to 99 and reports success although no such row exists,
    // and nothing is inserted, as the list of two rows shows.
    auto outcomes = call_all({
        { "save_asr_config", { { "config", { { "name", " A " }, { "provider", "p" }, { "apiKey", "  " }, { "apiUrl", "" }, { "isDefault", true } } } } },
        { "save_asr_config", { { "config", { { "id", "7" }, { "name", "B" }, { "provider", "p" }, { "enabled", true }, { "isDefault", true }, { "config", "text" }, { "model", "m" } } } } },
        { "save_asr_config", { { "config", { { "name", "C" }, { "provider", " " } } } } },
        { "save_asr_config", { { "config", { { "id", 99.7 }, { "name", "gone" }, { "provider", "p" } } } } },
    });
    EXPECT_EQ(outcomes[0].value, Json({ { "id", 1 }, { "success", true } }));
    EXPECT_EQ(outcomes[1].value["id"], 2);
    EXPECT_EQ(outcomes[2].error, "Name and provider are required");
    EXPECT_EQ(outcomes[3].value, Json({ { "id", 99 }, { "success", true } }));

    auto db = library_db_path(home);
    // Blank keys and URLs are stored as NULL. Saving B as the default has cleared the flag on A,
    // and B's config is kept as JSON, hence the quotes in the column.
    EXPECT_EQ(run_sql(db, "SELECT id, api_url IS NULL, api_key IS NULL, enabled, is_default, config FROM asr_configs ORDER BY id"),
        "1|1|1|0|0|\n2|1|1|1|1|\"text\"\n");
    auto list = reply("list_asr_configs", Json::object());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "B");
    EXPECT_EQ(list[0]["config"], "text");
    EXPECT_EQ(list[0]["model"], "m");
    // Fields without a value are left out of the record. The two times change with each run, so
    // they are copied from the reply.
    EXPECT_EQ(list[1], Json::parse(R"({"id":1,"name":"A","provider":"p","enabled":false,"isDefault":false,
        "createdAt":)" + std::to_string(list[1]["createdAt"].get<int64_t>()) + R"(,"updatedAt":)" + std::to_string(list[1]["updatedAt"].get<int64_t>()) + "}"));

    // Updating A as the default takes the flag from B.
    reply("save_asr_config", { { "config", { { "id", 1 }, { "name", "A" }, { "provider", "p" }, { "isDefault", true } } } });
    EXPECT_EQ(run_sql(db, "SELECT id FROM asr_configs WHERE is_default = 1"), "1\n");
    // Deleting a row that is already gone succeeds as well, and B does not inherit the default
    // flag.
    EXPECT_EQ(reply("delete_asr_config", { { "id", 1 } }), Json({ { "success", true } }));
    EXPECT_EQ(reply("delete_asr_config", { { "id", 1 } }), Json({ { "success", true } }));
    EXPECT_EQ(run_sql(db, "SELECT COUNT(*) FROM asr_configs WHERE is_default = 1"), "0\n");
}

TEST(AsrConfigs, KeysAreStoredSealed)
{
    ScopedHome home;
    const std::string key = "sk-live-0123456789";
    reply("save_asr_config", { { "config", { { "name", "cloud" }, { "provider", "p" }, { "apiKey", " " + key + " " } } } });
    auto db = library_db_path(home);
    auto stored = run_sql(db, "SELECT api_key FROM asr_configs");
    EXPECT_EQ(stored.find(key), std::string::npos) << stored;
    // The column holds a JSON envelope around the sealed key.
    auto envelope = Json::parse(stored);
    EXPECT_EQ(envelope["version"], 1);
    EXPECT_EQ(envelope["encrypted"], true);
    EXPECT_EQ(envelope["algorithm"], "windows-dpapi");
    EXPECT_TRUE(envelope["data"].is_string());
    // Nothing of the key is anywhere in the database file.
    EXPECT_EQ(read_file(db).find(key), std::string::npos);
    EXPECT_EQ(reply("list_asr_configs", Json::object())[0]["apiKey"], key);

    // A plain key of an older database lists unchanged; an envelope sealed for
    // another user lists without its key while the rest still comes back.
    run_sql(db, "INSERT INTO asr_configs (name, provider, api_key, updatedAt) VALUES ('old', 'p', 'plain-key', 1)");
    auto key_file = home.root() / ".config" / "VorlaneAI" / "secret.key";
    // The key file lies under XDG_CONFIG_HOME if that is set, else under .config in the home.
    auto config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home)
        key_file = fs::path(config_home) / "VorlaneAI" / "secret.key";
    ASSERT_TRUE(fs::exists(key_file)) << key_file;
    // Without this file the envelope can no longer be opened, which stands for a different user.
    fs::remove(key_file);
    auto list = reply("list_asr_configs", Json::object());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].contains("apiKey"));
    EXPECT_EQ(list[0]["name"], "cloud");
    EXPECT_EQ(list[1]["apiKey"], "plain-key");
}
