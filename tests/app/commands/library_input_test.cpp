/*
 * Feeds the library commands arguments and files they must turn away, next to some they must
 * accept, and compares the replies word for word. Each test lists its inputs in a table, sends
 * them in table order and matches the answers by index. Afterwards it looks at the database or
 * asks a list command, so that a refusal that still stored something is caught.
 */
#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testing;

// Records the library cannot store as sent are refused with an argument
// error before anything is written: list elements that are no objects, and
// numbers their INTEGER column cannot hold (never cast into one).
TEST(LibraryInput, RecordsThatCannotBeStoredAreRefused)
{
    ScopedHome home;
    // The oral video case needs a file that exists, so that its height is what gets refused.
    auto clip = home.root() / "clip.mp3";
    write_file(clip, "ID3" + std::string(200, '\0'));
    // This is the largest unsigned 64-bit number, about twice what i64 can hold. The next value,
    // 1e308, is a finite double that is far out of range as well.
    Json huge = 18446744073709551615ull;
    Json far = 1e308;
    // The error is the complete text expected. Where a list starts with a good element, as with m1
    // before "x", the message must point at index 1, and the good element must not be stored
    // either. Messages about `id` of save_asr_config name no field, unlike those for the other
    // numbers.
    struct Case {
        const char* command;
        Json args;
        std::string error;
    } cases[] = {
        { "save_cover_materials", { { "materials", { { { "id", "m1" }, { "name", "N" }, { "type", "t" }, { "data", "d" } }, "x" } } },
            "invalid args `materials` for command `save_cover_materials`: invalid type: string \"x\" at index 1, expected a map" },
        { "save_cover_materials", { { "materials", { nullptr } } },
            "invalid args `materials` for command `save_cover_materials`: invalid type: null at index 0, expected a map" },
        { "save_pip_bindings", { { "bindings", { { { "id", "b" }, { "materialId", "m" } }, 7 } } },
            "invalid args `bindings` for command `save_pip_bindings`: invalid type: integer `7` at index 1, expected a map" },
        { "save_pip_bindings", { { "bindings", { { { "id", "b" }, { "materialId", "m" }, { "segmentIndex", huge } } } } },
            "invalid args `bindings` for command `save_pip_bindings`: invalid value: integer `18446744073709551615` for `segmentIndex`, expected i64" },
        { "save_pip_bindings", { { "bindings", { { { "id", "b" }, { "materialId", "m" }, { "z_index", huge } } } } },
            "invalid args `bindings` for command `save_pip_bindings`: invalid value: integer `18446744073709551615` for `z_index`, expected i64" },
        { "save_asr_config", { { "config", { { "id", far }, { "name", "A" }, { "provider", "p" } } } },
            "invalid args `config` for command `save_asr_config`: invalid value: floating point `1e+308`, expected i64" },
        { "save_asr_config", { { "config", { { "id", -1e19 }, { "name", "A" }, { "provider", "p" } } } },
            "invalid args `config` for command `save_asr_config`: invalid value: floating point `-1e+19`, expected i64" },
        { "save_custom_avatar_local", { { "input", { { "name", "A" }, { "id", "a1" }, { "width", huge } } } },
            "invalid args `input` for command `save_custom_avatar_local`: invalid value: integer `18446744073709551615` for `width`, expected i64" },
        { "save_custom_voice_local", { { "input", { { "name", "V" }, { "fileSize", huge }, { "audioBase64", "SUQz" } } } },
            "invalid args `input` for command `save_custom_voice_local`: invalid value: integer `18446744073709551615` for `fileSize`, expected i64" },
        { "save_generated_oral_video_history_local", { { "input", { { "filePath", clip.string() }, { "height", far } } } },
            "invalid args `input` for command `save_generated_oral_video_history_local`: invalid value: floating point `1e+308` for `height`, expected i64" },
    };
    std::vector<std::pair<std::string, Json>> calls;
    for (auto& c : cases)
        calls.emplace_back(c.command, c.args);
    // One process runs the whole table, so this also shows that a refused command does not stop
    // the ones after it.
    auto outcomes = call_all(calls);
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_FALSE(outcomes[i].ok) << cases[i].command << " replied " << outcomes[i].value.dump();
        EXPECT_EQ(outcomes[i].error, cases[i].error) << cases[i].command;
    }
    auto db = library_db_path(home);
    // The row counts of the six tables are added up, so a single stray row in one of them changes
    // the 0.
    EXPECT_EQ(run_sql(db, "SELECT (SELECT count(*) FROM cover_materials) + (SELECT count(*) FROM pip_bindings) + (SELECT count(*) FROM asr_configs) "
                          "+ (SELECT count(*) FROM custom_avatars) + (SELECT count(*) FROM custom_voices) + (SELECT count(*) FROM generated_oral_videos)"),
        "0\n");
    // Nothing was written for the refused voice either.
    EXPECT_FALSE(fs::exists(home.data_dir() / "my-voices") && !fs::is_empty(home.data_dir() / "my-voices"));

    // Numbers that fit are kept as the records say: a fraction of an id is cut.
    EXPECT_EQ(reply("save_asr_config", { { "config", { { "id", 2.9 }, { "name", "A" }, { "provider", "p" } } } }), Json({ { "id", 2 }, { "success", true } }));
}

// Imports take a file for what its leading bytes show, whatever its name.
TEST(LibraryInput, ImportsCheckTheFileIsAudioOrVideo)
{
    ScopedHome home;
    auto music = home.root() / "music";
    // Byte strings with embedded zeros pass an explicit length, since otherwise they would end at
    // the first zero: the WAV header is 16 bytes, 4 each for RIFF, the size, WAVE and "fmt ". The
    // M4A literal is split after \x20 because the f of ftyp is a hex digit and would be read as
    // part of the escape.
    struct File {
        const char* name;
        std::string bytes;
        bool audio;
    } files[] = {
        { "tag.mp3", "ID3\x04" + std::string(60, '\0'), true },
        { "frames.mp3", std::string("\xff\xfb\x90\x64", 4) + std::string(60, '\0'), true },
        { "adts.aac", std::string("\xff\xf1\x50\x80", 4) + std::string(60, '\0'), true },
        { "a.wav", std::string("RIFF\x24\0\0\0WAVEfmt ", 16), true },
        { "a.flac", "fLaC" + std::string(40, '\0'), true },
        { "a.ogg", "OggS" + std::string(40, '\0'), true },
        { "a.m4a", std::string("\0\0\0\x20" "ftypM4A ", 12), true },
        { "a.webm", std::string("\x1a\x45\xdf\xa3", 4) + std::string(40, '\0'), true },
        { "a.wma", std::string("\x30\x26\xb2\x75\x8e\x66\xcf\x11", 8) + std::string(40, '\0'), true },
        { "notes.mp3", "just some text, not audio", false },
        { "page.wav", "<html><body>hi</body></html>", false },
        { "empty.mp3", "", false },
        { "image.mp3", std::string("\x89PNG\r\n\x1a\n", 8), false },
    };
    std::vector<std::string> paths;
    for (auto& file : files) {
        write_file(music / file.name, file.bytes);
        paths.push_back((music / file.name).string());
    }
    // All paths go into one call. The command answers with one entry per path in the same order,
    // so a bad file does not spoil the rest.
    auto results = reply("import_audio_to_local", { { "filePaths", paths } });
    ASSERT_EQ(results.size(), std::size(files));
    size_t imported = 0;
    for (size_t i = 0; i < std::size(files); ++i) {
        if (files[i].audio) {
            EXPECT_EQ(results[i]["audioType"], "import") << files[i].name << ": " << results[i].dump();
            ++imported;
        } else {
            // The whole object is compared, so a refused entry may carry no further fields, and it
            // must repeat the path as it was sent.
            EXPECT_EQ(results[i], Json({ { "success", false }, { "path", paths[i] }, { "error", "不是有效的音频文件" } })) << files[i].name;
        }
    }
    // Nine of the thirteen files are audio, and only those may be listed.
    EXPECT_EQ(reply("list_imported_audio_local", Json::object()).size(), imported);

    // A video material must be a video; an image is copied as it is.
    auto fake = home.root() / "fake.mp4";
    write_file(fake, "not a video at all");
    // The upper-case extension must not matter. The content is a 4-byte box size followed by
    // ftypmp42, 12 bytes in all, then padding.
    auto movie = home.root() / "movie.MP4";
    write_file(movie, std::string("\0\0\0\x18" "ftypmp42", 12) + std::string(100, '\0'));
    auto outcomes = call_all({
        { "save_pip_material_local", { { "input", { { "name", "F" }, { "kind", "video" }, { "path", fake.string() } } } } },
        { "save_pip_material_local", { { "input", { { "name", "M" }, { "kind", "video" }, { "path", movie.string() } } } } },
    });
    EXPECT_EQ(outcomes[0].error, "不是有效的视频文件");
    EXPECT_TRUE(outcomes[1].ok) << outcomes[1].error;
    // Only M is stored; the refused F leaves no material behind.
    EXPECT_EQ(reply("load_pip_materials", Json::object()).size(), 1u);
}
