#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testing;

TEST(OneSentenceLibrary, WritesAndReadsEachLibraryInItsOwnFile)
{
    ScopedHome home;
    auto components = home.data_dir() / "one-sentence-video" / "component-templates" / "components.json";
    auto presets = home.data_dir() / "one-sentence-video" / "template-presets" / "presets.json";
    auto document = std::string("{\n  \"schema\": \"one-sentence-video-component-templates\",\n  \"components\": [{\"name\": \"绿色卡片\"}]\n}");
    auto outcomes = call_all({
        { "read_one_sentence_studio_library_local", { { "library", "components" } } },
        { "write_one_sentence_studio_library_local", { { "library", "components" }, { "text", document } } },
        { "read_one_sentence_studio_library_local", { { "library", "components" } } },
        { "write_one_sentence_studio_library_local", { { "library", "presets" }, { "text", "{\"presets\": []}" } } },
    });
    for (auto& outcome : outcomes)
        ASSERT_TRUE(outcome.ok) << outcome.error;
    EXPECT_EQ(outcomes[0].value, Json({ { "path", components.string() }, { "exists", false }, { "text", nullptr } }));
    EXPECT_EQ(outcomes[1].value, Json({ { "path", components.string() } }));
    EXPECT_EQ(outcomes[2].value, Json({ { "path", components.string() }, { "exists", true }, { "text", document } }));
    EXPECT_EQ(read_file(components), document);
    EXPECT_EQ(read_file(presets), "{\"presets\": []}");
    // Nothing is left beside the files by the replacing writes.
    EXPECT_EQ(std::distance(fs::directory_iterator(components.parent_path()), fs::directory_iterator()), 1);
}

TEST(OneSentenceLibrary, RefusesOtherLibrariesAndDocumentsThatAreNotObjects)
{
    ScopedHome home;
    struct Case {
        const char* command;
        Json args;
        const char* message;
    } cases[] = {
        { "read_one_sentence_studio_library_local", { { "library", "../../.ssh/id" } }, "Unsupported studio library: ../../.ssh/id" },
        { "write_one_sentence_studio_library_local", { { "library", "presets" }, { "text", "[1, 2]" } }, "Invalid studio library document: not a JSON object" },
        { "write_one_sentence_studio_library_local", { { "library", "presets" }, { "text", "{\"presets\": " } }, "Invalid studio library document: not a JSON object" },
    };
    for (auto& c : cases)
        EXPECT_EQ(failure(c.command, c.args), c.message) << c.args.dump();
    EXPECT_FALSE(fs::exists(home.data_dir() / "one-sentence-video" / "template-presets" / "presets.json"));
}
