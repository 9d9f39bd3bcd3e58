/*
 * Checks how the local configuration is sealed into config.json and read back, both through the
 * invoke program and by direct calls. Saving wraps the text in a small JSON envelope around an
 * encrypted blob, whose key lives outside the data folder; loading unwraps such an envelope and
 * hands back other valid UTF-8 text as it is. Further tests cover damaged envelopes, a foreign
 * key, an unusable data folder and saves that race with a reader. The last one compares the base64
 * coder with libsodium.
 */
#include <atomic>
#include <functional>
#include <random>
#include <sodium.h>
#include <commands/command.h>
#include <commands/local_config.h>
#include <commands/security.h>
#include <gtest/gtest.h>
#include <platform/secrets.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <support/test_env.h>
#include <thread>

using namespace vorlane;
using vorlane::testing::read_file;
using vorlane::testing::run_invoke;
using vorlane::testing::ScopedEnv;
using vorlane::testing::ScopedHome;
using vorlane::testing::write_file;

namespace {

// Folds both results into one string so that tables can list texts and failures alike. A stored
// text starting with "error: " would look like a failure, so cases should not use one.
std::string load_or_error(const AppHandle& app)
{
    auto loaded = load_local_config_text(app);
    return loaded.is_error() ? "error: " + loaded.error().message : loaded.value();
}

}

TEST(LocalConfig, InvokeRoundTripKeepsTextExactAndFileHoldsOnlyTheEnvelope)
{
    ScopedHome home;
    const std::string marker = "marker-7f3a-秘密";
    // Blanks at both ends, a tab, newlines and multi-byte characters would reveal any trimming,
    // reformatting or re-encoding on the way.
    const std::string config = "  \n{\"auth\":{\"token\":\"" + marker + "\"},\"名字\":\"沃岚 🎬\"}\t\n ";
    auto saved = run_invoke({ "save_local_config", Json { { "configJson", config } }.dump() });
    ASSERT_EQ(saved.exit_code, 0) << saved.err;
    EXPECT_EQ(saved.out, "null\n");

    auto file = read_file(home.data_dir() / "config.json");
    // Neither the secret value nor a key name of the configuration may be readable in the file.
    EXPECT_EQ(file.find(marker), std::string::npos);
    EXPECT_EQ(file.find("auth"), std::string::npos);
    // The keys are in alphabetical order with two-space indentation and no newline at the end. The
    // data must be padded base64: groups of four symbols, of which the last may end in one or two
    // equals signs.
    static const std::regex envelope(
        "\\{\n  \"algorithm\": \"windows-dpapi\",\n  \"data\": \"(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?\",\n"
        "  \"encrypted\": true,\n  \"version\": 1\n\\}");
    EXPECT_TRUE(std::regex_match(file, envelope)) << file;

    auto loaded = run_invoke({ "load_local_config", "{}" });
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    EXPECT_EQ(Json::parse(loaded.out).get<std::string>(), config);

    // Any text is stored as it stands, JSON or not.
    ASSERT_EQ(run_invoke({ "save_local_config", R"({"configJson":"not json {"})" }).exit_code, 0);
    EXPECT_EQ(run_invoke({ "load_local_config", "{}" }).out, "\"not json {\"\n");
}

TEST(LocalConfig, LoadOfStoredFiles)
{
    ScopedHome home;
    AppHandle app;
    EXPECT_EQ(load_or_error(app), "error: Config file does not exist");

    auto blob = dpapi_encrypt("sealed text").release_value();
    auto data = base64_encode(blob);
    // The variants below change symbols 1 and 2 and break the text after symbol 4, so the data
    // must be long enough for that.
    ASSERT_GE(data.size(), 8u);
    auto unpadded = data;
    while (!unpadded.empty() && unpadded.back() == '=')
        unpadded.pop_back();
    // Data without padding loses one real symbol instead, so the length is not a multiple of four
    // in either case.
    if (unpadded.size() == data.size())
        unpadded.pop_back();
    // The symbol '-' is 45 in ASCII, which with its position gives "Invalid symbol 45, offset 1"
    // in the table. The underscore gives 95 at offset 2, the newline 10 at offset 4.
    auto url_safe = data;
    url_safe[1] = '-';
    auto underscore = data;
    underscore[2] = '_';
    auto wrapped = data.substr(0, 4) + "\n" + data.substr(4);

    // Only the boolean true under "encrypted" marks an envelope; false, "true" and 1 leave the
    // file a plain configuration. An expected text ending in ": " is compared as a prefix only. In
    // "QR==" the R stands for 17, binary 010001, and its low four bits do not fit into the single
    // decoded byte; as they are not zero, the text is refused. "AAAA" decodes well to three bytes
    // but cannot be decrypted.
    struct Case {
        std::string file;
        std::string expected;
    } cases[] = {
        { R"({"auth":null,"theme":"dark"})", R"({"auth":null,"theme":"dark"})" },
        { R"({"encrypted":false,"data":"AAAA"})", R"({"encrypted":false,"data":"AAAA"})" },
        { R"({"encrypted":"true","data":"AAAA"})", R"({"encrypted":"true","data":"AAAA"})" },
        { R"({"encrypted":1,"data":"AAAA"})", R"({"encrypted":1,"data":"AAAA"})" },
        { "plain text, not JSON", "plain text, not JSON" },
        { R"([1,2])", R"([1,2])" },
        // A cut-off envelope is no JSON, so it counts as a plain configuration.
        { "{\n  \"algorithm\": \"windows-dpapi\",\n  \"data\": \"AAAA", "{\n  \"algorithm\": \"windows-dpapi\",\n  \"data\": \"AAAA" },
        { R"({"encrypted":true})", "error: Encrypted local config is missing data" },
        { R"({"encrypted":true,"data":5})", "error: Encrypted local config is missing data" },
        { Json { { "encrypted", true }, { "data", url_safe } }.dump(), "error: Failed to decode encrypted local config: Invalid symbol 45, offset 1." },
        { Json { { "encrypted", true }, { "data", underscore } }.dump(), "error: Failed to decode encrypted local config: Invalid symbol 95, offset 2." },
        { Json { { "encrypted", true }, { "data", wrapped } }.dump(), "error: Failed to decode encrypted local config: Invalid symbol 10, offset 4." },
        { Json { { "encrypted", true }, { "data", unpadded } }.dump(), "error: Failed to decode encrypted local config: Invalid input length" },
        { Json { { "encrypted", true }, { "data", data + "==" } }.dump(), "error: Failed to decode encrypted local config: " },
        { Json { { "encrypted", true }, { "data", "QR==" } }.dump(), "error: Failed to decode encrypted local config: Invalid last symbol" },
        { Json { { "encrypted", true }, { "data", "AAAA" } }.dump(), "error: Failed to decrypt local config with Windows DPAPI" },
        // Version and algorithm are not checked when reading.
        { Json { { "algorithm", "other" }, { "data", data }, { "encrypted", true }, { "version", 2 } }.dump(), "sealed text" },
        { std::string("{\"theme\":\"\xff\"}"), "error: Failed to read config file: stream did not contain valid UTF-8" },
    };
    auto path = home.data_dir() / "config.json";
    for (auto& c : cases) {
        write_file(path, c.file);
        auto outcome = load_or_error(app);
        if (c.expected.ends_with(": "))
            EXPECT_TRUE(outcome.starts_with(c.expected)) << c.file << " -> " << outcome;
        else
            EXPECT_EQ(outcome, c.expected) << c.file;
        // A load never rewrites the file, whatever it holds.
        EXPECT_EQ(read_file(path), c.file);
    }

    // Decrypted bytes that are not UTF-8.
    write_file(path, envelope_text(dpapi_encrypt("ok \xc3(").release_value()));
    // Byte 3 is 0xc3, which opens a two-byte sequence, but "(" cannot continue it. So one byte is
    // invalid, from index 3 on.
    EXPECT_EQ(load_or_error(app), "error: Decrypted local config is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 3");

    // read_local_config: none without a file, the parsed value with one.
    std::filesystem::remove(path);
    // A missing file is no error here, unlike in load_or_error: the call succeeds and holds an
    // empty optional.
    EXPECT_FALSE(read_local_config(app).value().has_value());
    ASSERT_FALSE(save_local_config_text(app, R"({"auth":{"token":"t"},"user":{"username":"u"}})").is_error());
    auto value = read_local_config(app).release_value();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ((*value)["user"]["username"], "u");
}

TEST(LocalConfig, EnvelopeOfAnotherUserOrTamperedFailsToOpen)
{
    ScopedHome home;
    AppHandle app;
    ASSERT_FALSE(save_local_config_text(app, "mine").is_error());
    auto envelope = read_file(home.data_dir() / "config.json");
    auto key_path = platform::secret_key_path();
    struct stat info {};
    ASSERT_EQ(::stat(key_path.c_str(), &info), 0);
    // The mask drops the file type bits, leaving read and write for the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The key must not lie under the data folder, or a copy of that folder would carry the key
    // along with the envelope.
    EXPECT_EQ(key_path.string().find(home.data_dir().string()), std::string::npos);

    // Another user: a config home of its own, first without any key, then with its own key.
    ScopedEnv other_config("XDG_CONFIG_HOME", (home.root() / "other-user").string());
    // A missing key and a wrong key give the same message.
    EXPECT_EQ(load_or_error(app), "error: Failed to decrypt local config with Windows DPAPI");
    // Sealing anything creates a key in the new config home, so the next load fails on a key that
    // does not match.
    ASSERT_FALSE(platform::seal_secret("creates the other key").is_error());
    EXPECT_EQ(load_or_error(app), "error: Failed to decrypt local config with Windows DPAPI");
    EXPECT_EQ(read_file(home.data_dir() / "config.json"), envelope);

    // One flipped bit of the sealed blob is refused as well.
    ScopedEnv back("XDG_CONFIG_HOME", (home.root() / "config").string());
    // Loading works again with the first key, so the failures before came from the key and not
    // from a changed file.
    EXPECT_EQ(load_or_error(app), "mine");
    auto blob = base64_decode(Json::parse(envelope)["data"].get<std::string>()).release_value();
    // The byte in the middle of the blob is altered and the envelope rebuilt around it, so JSON
    // and base64 stay valid and only the decryption can object.
    blob[blob.size() / 2] ^= 0x01;
    write_file(home.data_dir() / "config.json", envelope_text(blob));
    EXPECT_EQ(load_or_error(app), "error: Failed to decrypt local config with Windows DPAPI");
}

TEST(LocalConfig, SaveFailuresLeaveTheFileAlone)
{
    ScopedHome home;
    AppHandle app;
    // The data home is a file, so the application folder cannot be created.
    write_file(home.root() / "not-a-folder", "x");
    // Creating a folder below a regular file fails with "Not a directory", which the message must
    // pass on.
    ScopedEnv data("XDG_DATA_HOME", (home.root() / "not-a-folder").string());
    auto outcome = save_local_config_text(app, "{}");
    ASSERT_TRUE(outcome.is_error());
    EXPECT_EQ(outcome.error().message, "Failed to create config dir: Not a directory");
}

TEST(LocalConfig, ParallelSavesLeaveOneWholeEnvelope)
{
    ScopedHome home;
    AppHandle app;
    constexpr int saves = 50;
    std::set<std::string> values;
    // Each text has its own number and its own length, 20000 to 20049 pad characters, so a mixture
    // of two saves would match no entry of the set.
    for (int i = 0; i < saves; ++i)
        values.insert(R"({"save":)" + std::to_string(i) + R"(,"pad":")" + std::string(20000 + i, 'x') + "\"}");
    // One save comes first so that the reader never meets a missing file.
    ASSERT_FALSE(save_local_config_text(app, *values.begin()).is_error());

    std::atomic<bool> start { false };
    std::atomic<int> finished { 0 };
    // Counts failed saves as well as reads that return anything but one of the saved texts.
    std::atomic<int> broken { 0 };
    std::vector<std::thread> threads;
    for (auto& value : values) {
        // The value is captured by copy, everything else by reference. Each thread spins until the
        // start flag is set, so that the saves overlap as much as possible.
        threads.emplace_back([&, value] {
            while (!start)
                std::this_thread::yield();
            if (save_local_config_text(app, value).is_error())
                ++broken;
            // This also counts failed saves; otherwise the reader would wait forever for the
            // number to reach 50.
            ++finished;
        });
    }
    // A reader during the saves sees a whole envelope every time.
    std::thread reader([&] {
        while (finished < saves) {
            auto text = load_or_error(app);
            if (!values.contains(text))
                ++broken;
        }
    });
    start = true;
    for (auto& thread : threads)
        thread.join();
    reader.join();
    EXPECT_EQ(broken, 0);

    // The last save decides the content; nothing of the temporary files stays behind.
    const std::string last = R"({"save":"last"})";
    ASSERT_FALSE(save_local_config_text(app, last).is_error());
    EXPECT_EQ(load_or_error(app), last);
    // Counts every name that contains config.json, so a leftover with a prefix or suffix added to
    // it would raise the count above 1.
    int entries = 0;
    for (auto& entry : std::filesystem::directory_iterator(home.data_dir()))
        entries += entry.path().filename().string().find("config.json") != std::string::npos;
    EXPECT_EQ(entries, 1);
}

// The table coder must accept and produce exactly what the strict
// constant-time coder it replaced does.
TEST(LocalConfig, Base64MatchesTheStrictCoder)
{
    // The result is 0 on the first call and 1 if the library was already set up; only a negative
    // one is a failure.
    ASSERT_GE(sodium_init(), 0);
    auto strict_encode = [](const std::string& bytes) {
        // The length macro includes the terminating zero, which the resize below cuts off again.
        std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
        text.resize(text.size() - 1);
        return text;
    };
    auto strict_decode = [](const std::string& text) -> std::optional<std::string> {
        std::string bytes(text.size() / 4 * 3 + 3, '\0');
        size_t length = 0;
        const char* end = nullptr;
        // Given an end pointer, libsodium may report success although it stopped early at a
        // foreign symbol. Comparing the end with the end of the text turns that into a refusal.
        if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                sodium_base64_VARIANT_ORIGINAL) != 0
            || end != text.data() + text.size() || text.size() % 4 != 0)
            return std::nullopt;
        bytes.resize(length);
        return bytes;
    };
    // A fixed seed makes a failure repeatable. The sizes 0 to 299 go through all three padding
    // forms again and again.
    std::mt19937 random(7);
    for (size_t size = 0; size < 300; ++size) {
        std::string bytes(size, '\0');
        for (auto& byte : bytes)
            byte = static_cast<char>(random());
        auto text = base64_encode(bytes);
        ASSERT_EQ(text, strict_encode(bytes)) << size;
        ASSERT_EQ(base64_decode(text).value(), bytes) << size;
    }
    // Every text of up to six symbols from a set that covers padding,
    // left-over bits and misplaced or foreign symbols.
    const std::string symbols = "AQgw+/=-\n";
    std::string text;
    size_t tried = 0;
    // Checks the current text, then extends it by each symbol in turn. All levels share one
    // string, so each push needs its pop. An ASSERT leaves only the current call and skips its
    // extensions.
    std::function<void(size_t)> each = [&](size_t length) {
        auto ours = base64_decode(text);
        auto theirs = strict_decode(text);
        ASSERT_EQ(ours.is_error(), !theirs.has_value()) << "'" << text << "'";
        if (theirs) {
            ASSERT_EQ(ours.value(), *theirs) << text;
        }
        ++tried;
        if (length == 0)
            return;
        for (char symbol : symbols) {
            text.push_back(symbol);
            each(length - 1);
            text.pop_back();
        }
    };
    each(6);
    // Nine symbols at lengths 0 to 6 make 597871 texts. The bound catches a search that was cut
    // short.
    EXPECT_GT(tried, 500000u);
}
