/*
 * Runs the studio library read and write commands and checks their replies as well as the files
 * they leave on disk. Each test builds a ScopedHome first and derives its expected paths from that
 * home's data folder. Commands go out in a list through call_all, where a later read is expected
 * to see an earlier write, or through failure when an error text is wanted. The link test lays out
 * folders and links by hand before calling, then looks at both sides of the links.
 */
#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace vorlane;
using namespace vorlane::testing;

TEST(OneSentenceLibrary, WritesAndReadsEachLibraryInItsOwnFile)
{
    ScopedHome home;
    auto components = home.data_dir() / "one-sentence-video" / "component-templates" / "components.json";
    auto presets = home.data_dir() / "one-sentence-video" / "template-presets" / "presets.json";
    // The line breaks, indentation and non-ASCII name would not all survive parsing and dumping in
    // another layout, so the comparisons below show that the text is stored exactly as given.
    auto document = std::string("{\n  \"schema\": \"one-sentence-video-component-templates\",\n  \"components\": [{\"name\": \"绿色卡片\"}]\n}");
    // The order matters: the first read finds no file and must answer with exists false and a null
    // text rather than an error, and the second must return what the write between them stored.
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
    // Messages are compared in full. The rows cover an unknown library name, valid JSON whose top
    // level is an array, and JSON cut off in the middle; the last two must give the same message.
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
    // Both refused writes named presets, so this file would exist if a document were stored before
    // being checked.
    EXPECT_FALSE(fs::exists(home.data_dir() / "one-sentence-video" / "template-presets" / "presets.json"));
}

// The documents live in the data folder itself: a link planted there, at the
// file or at a folder on the way, is neither read through nor written
// through, and what it points at stays as it was.
TEST(OneSentenceLibrary, NeitherReadsNorWritesThroughLinks)
{
    ScopedHome home;
    auto group = home.data_dir() / "one-sentence-video";
    auto elsewhere = home.root() / "elsewhere";
    fs::create_directories(group / "component-templates");
    fs::create_directories(elsewhere);
    write_file(elsewhere / "secret.json", "{\"secret\": true}");
    // One link stands at the file, the other at the folder above it. Each error must name the part
    // of the path that is the link.
    fs::create_symlink(elsewhere / "secret.json", group / "component-templates" / "components.json");
    fs::create_directory_symlink(elsewhere, group / "template-presets");

    auto components = group / "component-templates" / "components.json";
    auto presets_folder = group / "template-presets";
    EXPECT_EQ(failure("read_one_sentence_studio_library_local", { { "library", "components" } }),
        "Failed to read studio library: Refusing " + components.string() + ": it is a symbolic link");
    EXPECT_EQ(failure("read_one_sentence_studio_library_local", { { "library", "presets" } }),
        "Failed to read studio library: Refusing " + presets_folder.string() + ": it is a symbolic link");
    EXPECT_EQ(failure("write_one_sentence_studio_library_local", { { "library", "presets" }, { "text", "{\"presets\": []}" } }),
        "Failed to create studio library dir: Refusing " + presets_folder.string() + ": it is a symbolic link");
    // Listing the folder catches a presets.json created through the link, which comparing
    // secret.json alone would miss.
    EXPECT_EQ(folder_entries(elsewhere), std::vector<std::string> { "secret.json" });

    // A write puts the document where the link was, not through it.
    auto written = call_all({ { "write_one_sentence_studio_library_local", { { "library", "components" }, { "text", "{\"components\": []}" } } } });
    ASSERT_TRUE(written[0].ok) << written[0].error;
    EXPECT_FALSE(fs::is_symlink(components));
    EXPECT_EQ(read_file(components), "{\"components\": []}");
    EXPECT_EQ(read_file(elsewhere / "secret.json"), "{\"secret\": true}");

    // A FIFO in the document's place is refused at once.
    fs::remove(components);
    // Opening a FIFO for reading normally waits for a writer, and none comes here, so a plain open
    // would hang instead of failing. The earlier document has to be removed first because mkfifo
    // refuses an existing path.
    ASSERT_EQ(::mkfifo(components.c_str(), 0600), 0);
    EXPECT_EQ(failure("read_one_sentence_studio_library_local", { { "library", "components" } }),
        "Failed to read studio library: Refusing " + components.string() + ": it is not a regular file");
}
