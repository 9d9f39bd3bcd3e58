/*
 * Exercises the probe that reports whether three model folders under a root are complete: asr, tts
 * and wav2lip, the last reported under the key "avatar". Tests build a folder layout in a fresh
 * scoped home, call probe_root and read its JSON reply, whose slots come in that fixed order. A
 * slot is ready when its folder exists and its missing list is empty, and readyCount counts the
 * ready slots. One test sends the request through run_invoke instead, to cover the command's
 * argument handling.
 */
#include <commands/local_models/local_models.h>
#include <gtest/gtest.h>
#include <support/test_env.h>

using namespace vorlane;
using vorlane::testing::ScopedHome;
using vorlane::testing::run_invoke;
namespace fs = std::filesystem;

TEST(LocalModels, JoinSlashPathSkipsEmptySegments)
{
    EXPECT_EQ(local_models::join_slash_path("/m", "checkpoints//wav2lip_gan.pth"), fs::path("/m/checkpoints/wav2lip_gan.pth"));
    // The leading slash must not make the part absolute: plain operator/ would drop /m and give
    // /tts/. The trailing slash has to go as well, because it adds an empty last element and the
    // two paths would then compare unequal.
    EXPECT_EQ(local_models::join_slash_path("/m", "/tts/"), fs::path("/m/tts"));
    // Only the forward slash splits. On POSIX a backslash is an ordinary file name character, so
    // this stays one segment.
    EXPECT_EQ(local_models::join_slash_path("/m", "a\\b"), fs::path("/m/a\\b"));
}

TEST(LocalModels, MissingRootListsEveryRequiredFile)
{
    ScopedHome home;
    auto reply = local_models::probe_root((home.root() / "nowhere").string());
    EXPECT_FALSE(reply["exists"].get<bool>());
    EXPECT_EQ(reply["readyCount"], 0);
    EXPECT_EQ(reply["total"], 3);
    ASSERT_EQ(reply["slots"].size(), 3u);
    EXPECT_EQ(reply["slots"][0]["key"], "asr");
    // The asr slot requires no particular file, so its absence shows only in exists, not in
    // missing.
    EXPECT_FALSE(reply["slots"][0]["exists"].get<bool>());
    EXPECT_EQ(reply["slots"][1]["missing"], Json::array({ "config.yaml" }));
    EXPECT_EQ(reply["slots"][2]["missing"], Json::array({ "checkpoints/wav2lip_gan.pth" }));
    // The folder is called wav2lip although the slot's key is "avatar".
    EXPECT_EQ(reply["slots"][2]["dir"], (home.root() / "nowhere" / "wav2lip").string());
}

TEST(LocalModels, EmptyFoldersAndAFileInPlaceOfAFolder)
{
    ScopedHome home;
    auto root = home.root() / "models";
    fs::create_directories(root / "asr");
    fs::create_directories(root / "tts");
    fs::create_directories(root / "wav2lip");
    // Blanks around the root are trimmed, and the reply carries the trimmed path.
    auto reply = local_models::probe_root("  " + root.string() + " ");
    EXPECT_EQ(reply["root"], root.string());
    EXPECT_TRUE(reply["exists"].get<bool>());
    // An empty asr folder is already ready, while tts and wav2lip each lack one file, hence a
    // readyCount of 1.
    EXPECT_TRUE(reply["slots"][0]["ready"].get<bool>());
    EXPECT_FALSE(reply["slots"][1]["ready"].get<bool>());
    EXPECT_EQ(reply["readyCount"], 1);

    vorlane::testing::write_file(root / "tts" / "config.yaml", "x: 1\n");
    fs::create_directories(root / "wav2lip" / "checkpoints" / "wav2lip_gan.pth");  // a folder counts as present
    EXPECT_TRUE(local_models::probe_root(root.string())["ready"].get<bool>());

    // The folder has to be removed before a file can take its name. Losing asr brings the count
    // from 3 down to 2.
    fs::remove_all(root / "asr");
    vorlane::testing::write_file(root / "asr", "not a folder");
    reply = local_models::probe_root(root.string());
    EXPECT_FALSE(reply["slots"][0]["exists"].get<bool>());
    EXPECT_FALSE(reply["ready"].get<bool>());
    EXPECT_EQ(reply["readyCount"], 2);
}

TEST(LocalModels, BlankRootThroughTheCommand)
{
    ScopedHome home;
    // A blank root is answered with exit code 0 and no slots, though total stays 3. Leaving
    // rootDir out altogether is an error.
    auto run = run_invoke({ "probe_local_model_root", R"({"rootDir":"   "})" });
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(Json::parse(run.out), Json::parse(R"({"root":"","exists":false,"ready":false,"readyCount":0,"total":3,"slots":[]})"));
    run = run_invoke({ "probe_local_model_root", "{}" });
    EXPECT_NE(run.exit_code, 0);
}

TEST(LocalModels, EdgeCases)
{
    // Each layout: folders ("d:") and files ("f:") under the root, then what the probe must say.
    struct Case {
        std::vector<std::string> layout;
        bool root_exists;
        std::vector<bool> slot_exists;
        std::vector<std::vector<std::string>> missing;
        int ready_count;
    } cases[] = {
        { {}, false, { false, false, false }, { {}, { "config.yaml" }, { "checkpoints/wav2lip_gan.pth" } }, 0 },
        { { "d:" }, true, { false, false, false }, { {}, { "config.yaml" }, { "checkpoints/wav2lip_gan.pth" } }, 0 },
        { { "d:asr", "d:tts", "d:wav2lip" }, true, { true, true, true }, { {}, { "config.yaml" }, { "checkpoints/wav2lip_gan.pth" } }, 1 },
        { { "f:asr", "d:tts", "f:tts/config.yaml" }, true, { false, true, false }, { {}, {}, { "checkpoints/wav2lip_gan.pth" } }, 1 },
        { { "d:asr", "f:tts/config.yaml", "f:wav2lip/checkpoints/wav2lip_gan.pth" }, true, { true, true, true }, { {}, {}, {} }, 3 },
        // A required file given as a folder still counts as present; a file named like a slot folder does not.
        { { "d:asr", "d:tts/config.yaml", "f:wav2lip" }, true, { true, true, false }, { {}, {}, { "checkpoints/wav2lip_gan.pth" } }, 2 },
    };
    for (size_t index = 0; index < std::size(cases); ++index) {
        auto& c = cases[index];
        ScopedHome home;
        auto root = home.root() / "models";
        for (auto& entry : c.layout) {
            // substr(2) cuts off the "d:" or "f:" mark. A bare "d:" leaves an empty name, so only
            // the root itself is made.
            auto path = root / entry.substr(2);
            if (entry.starts_with("d:")) {
                fs::create_directories(path);
            } else {
                // Parents are created on the way, so "f:tts/config.yaml" alone also brings the tts
                // folder into being.
                fs::create_directories(path.parent_path());
                vorlane::testing::write_file(path, "x");
            }
        }
        auto reply = local_models::probe_root(root.string());
        EXPECT_EQ(reply["exists"], c.root_exists) << index;
        EXPECT_EQ(reply["readyCount"], c.ready_count) << index;
        EXPECT_EQ(reply["ready"], c.ready_count == 3) << index;
        EXPECT_EQ(reply["total"], 3) << index;
        ASSERT_EQ(reply["slots"].size(), 3u);
        for (size_t slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(reply["slots"][slot]["key"], (std::array { "asr", "tts", "avatar" })[slot]);
            EXPECT_EQ(reply["slots"][slot]["exists"], c.slot_exists[slot]) << index << "/" << slot;
            EXPECT_EQ(reply["slots"][slot]["missing"], Json(c.missing[slot])) << index << "/" << slot;
            // Both conditions matter: with "f:asr" the missing list is empty, yet the slot is not
            // ready because no folder exists.
            EXPECT_EQ(reply["slots"][slot]["ready"], c.slot_exists[slot] && c.missing[slot].empty()) << index << "/" << slot;
        }
    }
    for (auto blank : { "", "   ", "\t\n" }) {
        auto reply = local_models::probe_root(blank);
        EXPECT_EQ(reply, Json::parse(R"({"root":"","exists":false,"ready":false,"readyCount":0,"total":3,"slots":[]})")) << blank;
    }
}
