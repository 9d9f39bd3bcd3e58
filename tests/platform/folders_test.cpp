#include <gtest/gtest.h>
#include <platform/folders.h>
#include <support/test_env.h>

using namespace vorlane;
using namespace vorlane::testing;

// Where a program's resource packages go: beside what it shipped while the
// user may write there, else the user's own resource folder. (A folder the
// user may only read is tried as another user by the resource command tests.)
TEST(ResourceFolder, ShippedWhileTheUserMayWriteThereElseTheUsersOwn)
{
    ScopedHome home;
    auto users = home.root() / "data" / "vorlaneai" / "resources";
    EXPECT_EQ(platform::user_resource_dir(), users);

    auto program = home.root() / "program";
    // Missing yet, but it can be made.
    EXPECT_EQ(platform::resource_dir_for(program), program / "resources");
    fs::create_directories(program / "resources");
    EXPECT_EQ(platform::resource_dir_for(program), program / "resources");

    // A file where the folder should be, or below the way to it.
    write_file(home.root() / "file-in-the-way" / "resources", "");
    EXPECT_EQ(platform::resource_dir_for(home.root() / "file-in-the-way"), users);
    write_file(home.root() / "plain-file", "");
    EXPECT_EQ(platform::resource_dir_for(home.root() / "plain-file" / "program"), users);

    // A relative folder is judged from the working folder.
    ScopedCurrentDir here(home.root() / "work");
    EXPECT_EQ(platform::resource_dir_for("installed"), fs::path("installed") / "resources");
}
