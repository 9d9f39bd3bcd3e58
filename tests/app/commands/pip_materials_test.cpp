/*
 * Checks the commands behind picture-in-picture materials, their bindings to segments, and the
 * folders that hold them. Each test works in a temporary home, sends commands by name, and
 * compares the replies with the database rows and the files on disk. Some rows are written or
 * altered directly with SQL to set up states such as an old timestamp or a loop of folders. In a
 * batch of calls the order matters, because later commands act on what earlier ones stored and the
 * outcomes are read by position.
 */
#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>
#include <regex>

using namespace vorlane;
using namespace vorlane::testing;

// Reduces a list of records to their ids in the order given, so a single comparison checks both
// which rows are there and how they are sorted. Each item must have an id.
static Json ids_of(const Json& list)
{
    Json ids = Json::array();
    for (auto& item : list)
        ids.push_back(item["id"]);
    return ids;
}

TEST(PipMaterials, SaveCopiesIntoOwnFolderAndLists)
{
    ScopedHome home;
    // The capital letters in the extension are deliberate: the copy is expected to end in ".png".
    auto picture = home.root() / "Pic.PNG";
    write_file(picture, "12345");
    auto store = home.data_dir() / "pip-materials";

    // A name of spaces counts as empty, so names are trimmed before they are checked.
    EXPECT_EQ(failure("save_pip_material_local", { { "input", { { "name", "  " }, { "kind", "image" }, { "path", picture.string() } } } }), "素材名称不能为空");
    EXPECT_EQ(failure("save_pip_material_local", { { "input", { { "name", "n" }, { "path", picture.string() } } } }), "素材类型不能为空");
    EXPECT_EQ(failure("save_pip_material_local", { { "input", { { "name", "n" }, { "kind", "image" } } } }), "素材路径不能为空");
    // Ids that would leave the materials folder are refused before anything is copied.
    EXPECT_EQ(failure("save_pip_material_local", { { "input", { { "id", "../x" }, { "name", "n" }, { "kind", "image" }, { "path", picture.string() } } } }), "素材 id 无效");
    EXPECT_EQ(failure("save_pip_material_local", { { "input", { { "name", "n" }, { "kind", "image" }, { "path", picture.string() }, { "folderId", ".." } } } }), "文件夹 id 无效");
    // The folder itself may or may not exist after the refused calls, but it must hold nothing.
    EXPECT_FALSE(fs::exists(store) && !fs::is_empty(store));

    // The spaces around the path are trimmed before the file is looked up. A thumbnail of the
    // wrong type does not make the save fail.
    auto saved = reply("save_pip_material_local", { { "input", { { "name", "Pic" }, { "kind", "image" }, { "path", " " + picture.string() + " " }, { "thumbnail", 3 } } } });
    auto id = saved["id"].get<std::string>();
    EXPECT_TRUE(std::regex_match(id, std::regex("pip-material-[0-9a-f-]{36}"))) << id;
    auto copy = fs::path(saved["path"].get<std::string>());
    EXPECT_EQ(copy.parent_path(), store);
    // The material's id starts the file name, so two materials copied from the same picture get
    // different names.
    EXPECT_TRUE(copy.filename().string().starts_with(id + "-"));
    EXPECT_EQ(copy.extension(), ".png");
    EXPECT_EQ(read_file(copy), "12345");
    EXPECT_EQ(saved["fileSize"], 5);
    EXPECT_EQ(saved["folderId"], nullptr);

    // No folder "f1" has been created. Saving does not require one and uses the id as the name of
    // a subfolder.
    auto in_folder = reply("save_pip_material_local", { { "input", { { "id", "m2" }, { "name", "Pic" }, { "kind", "image" }, { "path", picture.string() }, { "folderId", "f1" } } } });
    EXPECT_EQ(fs::path(in_folder["path"].get<std::string>()).parent_path(), store / "f1");
    // A source that does not exist is still saved: the trimmed path is kept as given, nothing is
    // copied and the size is 0.
    auto missing = reply("save_pip_material_local", { { "input", { { "id", "m3" }, { "name", "Gone" }, { "kind", "video" }, { "path", " /no/such.mp4 " }, { "thumbnail", " t " } } } });
    EXPECT_EQ(missing["path"], "/no/such.mp4");
    EXPECT_EQ(missing["fileSize"], 0);

    auto db = library_db_path(home);
    // Moves the creation time to a value that no new save could produce, so the check below can
    // tell a kept timestamp from a fresh one.
    run_sql(db, "UPDATE pip_materials SET createdAt = 1 WHERE id = 'm2'");
    auto again = reply("save_pip_material_local", { { "input", { { "id", "m2" }, { "name", "Again" }, { "kind", "image" }, { "path", picture.string() } } } });
    // Saving under an existing id makes a new copy with another path, and the earlier copy stays
    // on disk.
    EXPECT_NE(again["path"], in_folder["path"]);
    EXPECT_TRUE(fs::exists(in_folder["path"].get<std::string>()));
    EXPECT_EQ(again["createdAt"], again["updatedAt"]);
    // The row keeps its creation time of 1, although the reply gives the time of this save for
    // both stamps. Leaving out folderId takes the material out of its folder.
    EXPECT_EQ(run_sql(db, "SELECT createdAt, folder_id IS NULL FROM pip_materials WHERE id = 'm2'"), "1|1\n");

    auto list = reply("load_pip_materials", Json::object());
    ASSERT_EQ(list.size(), 3u);
    for (auto& item : list) {
        if (item["id"] == "m3") {
            // The list leaves the size out when the file is missing, whereas the reply to the save
            // gave 0.
            EXPECT_FALSE(item.contains("fileSize"));
            EXPECT_EQ(item["thumbnail"], "t");
        } else {
            EXPECT_EQ(item["fileSize"], 5);
        }
    }
}

TEST(PipMaterials, DeleteAndOpenFolder)
{
    ScopedHome home;
    auto recorded = home.root() / "opened.txt";
    auto opener = home.root() / "opener.sh";
    // Stands in for the system's file opener and appends its first two arguments as one line, so
    // the test can see what would have been opened.
    write_file(opener, "#!/bin/sh\nprintf '%s %s\\n' \"$1\" \"$2\" >> '" + recorded.string() + "'\n");
    // The script has to be executable, or it could not be started as a program.
    fs::permissions(opener, fs::perms::owner_all);
    std::map<std::string, std::string> env { { "VORLANE_OPENER", opener.string() } };
    auto pics = home.root() / "pics";
    fs::create_directories(pics);
    write_file(pics / "a.png", "x");

    auto outcomes = call_all({
        { "save_pip_bindings", { { "bindings", { { { "id", "b1" }, { "materialId", "m" } }, { { "id", "b2" }, { "materialId", "other" } } } } } },
        { "delete_pip_material_local", { { "id", "m" } } },
        { "delete_pip_material_local", { { "id", "none" } } },
        { "open_pip_material_folder", { { "path", "FILE://" + (pics / "a.png").string() } } },
        { "open_pip_material_folder", { { "path", pics.string() } } },
        { "open_pip_material_folder", { { "path", " file://  " } } },
        { "open_pip_material_folder", { { "path", "a.png" } } },
        { "open_pip_material_folder", { { "path", "/no/such/dir/a.png" } } },
    },
        env);
    // Deleting succeeds both for "m", which has bindings but was never saved as a material, and
    // for an id that nothing uses.
    EXPECT_EQ(outcomes[1].value, Json({ { "success", true } }));
    EXPECT_EQ(outcomes[2].value, Json({ { "success", true } }));
    // Deleting a material also removes the bindings that point to it, so b1 goes and b2, which
    // belongs to another material, stays.
    EXPECT_EQ(run_sql(library_db_path(home), "SELECT id FROM pip_bindings"), "b2\n");
    // The file prefix is recognised in capitals too. For a file the folder around it is opened,
    // while a folder, as in the next call, is opened itself.
    EXPECT_EQ(outcomes[3].value, Json({ { "success", true }, { "folder", pics.string() } }));
    EXPECT_EQ(outcomes[4].value["folder"], pics.string());
    // Nothing is left once the prefix and the spaces are removed, so this counts as an empty path.
    EXPECT_EQ(outcomes[5].error, "素材路径不能为空");
    // A bare file name has no folder part that could be opened.
    EXPECT_EQ(outcomes[6].error, "无法获取素材所在文件夹");
    EXPECT_EQ(outcomes[7].error, "Folder does not exist");
    // The opener runs detached.
    EXPECT_EQ(recorded_lines(recorded, 2), "open " + pics.string() + "\nopen " + pics.string() + "\n");
}

TEST(PipBindings, SaveConvertsAndOrders)
{
    ScopedHome home;
    // The last two entries have a blank id and no materialId. They are dropped without an error,
    // so three of the five are stored.
    Json bindings = {
        { { "id", "late" }, { "materialId", "m" }, { "segmentIndex", 1 }, { "zIndex", 2 }, { "maskShape", " circle " }, { "x", 3 } },
        { { "id", "none" }, { "materialId", "m" }, { "segmentIndex", 2.5 }, { "maskShape", "none" }, { "z_index", 3 } },
        { { "id", "nullz" }, { "materialId", "m" }, { "segmentIndex", 1 }, { "zIndex", nullptr }, { "z_index", 3 }, { "maskShape", "Circle" }, { "opacity", "1" } },
        { { "id", "  " }, { "materialId", "m" } },
        { { "id", "x" } },
    };
    auto saved = reply("save_pip_bindings", { { "bindings", bindings } });
    // Sorted by segment and then by zIndex, with null first: "none" is in segment 0, and in
    // segment 1 "nullz" comes before "late" with its 2.
    EXPECT_EQ(ids_of(saved), Json::array({ "none", "nullz", "late" }));
    // 2.5 is not a whole number and becomes 0; it is not rounded to 2 or 3.
    EXPECT_EQ(saved[0]["segmentIndex"], 0);
    // The snake_case key is read because zIndex is absent. In the next entry zIndex is present but
    // null, and that null wins over z_index.
    EXPECT_EQ(saved[0]["zIndex"], 3);
    EXPECT_EQ(saved[0]["maskShape"], "rect");
    EXPECT_EQ(saved[1]["zIndex"], nullptr);
    // Shapes are trimmed but compared with case, so " circle " is accepted while "Circle" falls
    // back to rect.
    EXPECT_EQ(saved[1]["maskShape"], "rect");
    // A number given as a string is not converted; it is stored as null.
    EXPECT_EQ(saved[1]["opacity"], nullptr);
    EXPECT_EQ(saved[2]["maskShape"], "circle");
    EXPECT_TRUE(saved[2]["x"].is_number_float());
    EXPECT_EQ(saved[2].size(), 12u);
    EXPECT_EQ(reply("load_pip_bindings", Json::object()), saved);

    // Both entries use the same id, so the second one cannot be stored.
    auto failed = failure("save_pip_bindings", { { "bindings", { { { "id", "d" }, { "materialId", "m" } }, { { "id", "d" }, { "materialId", "n" } } } } });
    EXPECT_EQ(failed.rfind("Failed to save pip binding: ", 0), 0u) << failed;
    // The save is all or nothing: the three earlier bindings are still there and the first "d" was
    // not kept.
    EXPECT_EQ(ids_of(reply("load_pip_bindings", Json::object())), Json::array({ "none", "nullz", "late" }));
    EXPECT_EQ(reply("save_pip_bindings", { { "bindings", Json::array() } }), Json::array());
}

TEST(PipFolders, CreateRenameAndNames)
{
    ScopedHome home;
    auto outcomes = call_all({
        { "create_pip_material_folder", { { "name", "A" } } },
        { "create_pip_material_folder", { { "name", " A " } } },
        { "create_pip_material_folder", { { "name", "a" } } },
        { "create_pip_material_folder", { { "name", "  " } } },
        { "create_pip_material_folder", { { "name", "Sub" }, { "parentId", "" } } },
    });
    // A copy, not a reference, because outcomes is assigned again further down.
    auto a = outcomes[0].value;
    EXPECT_TRUE(std::regex_match(a["id"].get<std::string>(), std::regex("pip-folder-[0-9a-f-]{36}")));
    EXPECT_EQ(a["parentId"], nullptr);
    EXPECT_EQ(a["sort"], 0);
    // The name is trimmed before the comparison, so " A " clashes with "A". The lower-case "a"
    // does not, since case counts.
    EXPECT_EQ(outcomes[1].error, "文件夹\"A\"已存在");
    // The refused folder in between used up no position, so the second folder stored gets 1.
    EXPECT_EQ(outcomes[2].value["sort"], 1);
    EXPECT_EQ(outcomes[3].error, "文件夹名称不能为空");
    // An empty parentId is looked up like any other id and does not mean the top level.
    EXPECT_EQ(outcomes[4].error, "父文件夹不存在");

    auto a_id = a["id"].get<std::string>();
    auto lower_id = outcomes[2].value["id"].get<std::string>();
    outcomes = call_all({
        { "create_pip_material_folder", { { "name", "c1" }, { "parentId", a_id } } },
        { "create_pip_material_folder", { { "name", "c2" }, { "parentId", a_id } } },
        { "create_pip_material_folder", { { "name", "a" }, { "parentId", a_id } } },
        { "rename_pip_material_folder", { { "id", a_id }, { "name", " A " } } },
        { "rename_pip_material_folder", { { "id", a_id }, { "name", "a" } } },
        { "rename_pip_material_folder", { { "id", lower_id }, { "name", "c1" } } },
        { "rename_pip_material_folder", { { "id", "nope" }, { "name", "x" } } },
        { "rename_pip_material_folder", { { "id", a_id }, { "name", "" } } },
        { "list_pip_material_folders", Json::object() },
    });
    // Positions start again at 0 under each parent.
    EXPECT_EQ(outcomes[0].value["sort"], 0);
    EXPECT_EQ(outcomes[1].value["sort"], 1);
    // There is an "a" at the top level too, but a name has to be unique just among folders with
    // the same parent.
    EXPECT_EQ(outcomes[2].value["parentId"], a_id);
    // A folder does not clash with itself, so renaming it to its own name succeeds.
    EXPECT_TRUE(outcomes[3].ok) << outcomes[3].error;
    EXPECT_EQ(outcomes[4].error, "文件夹\"a\"已存在");
    // This folder is at the top level, while the existing "c1" lies inside the first folder.
    EXPECT_TRUE(outcomes[5].ok) << outcomes[5].error;
    EXPECT_EQ(outcomes[6].error, "文件夹不存在");
    EXPECT_EQ(outcomes[7].error, "文件夹名称不能为空");
    auto& list = outcomes[8].value;
    // Two folders at the top level and three inside the first one; the refused calls added none.
    ASSERT_EQ(list.size(), 5u);
    for (auto& folder : list) {
        EXPECT_TRUE(folder.contains("parentId"));
        EXPECT_TRUE(folder.contains("createdAt") && folder.contains("updatedAt"));
    }
}

TEST(PipFolders, DeleteMoveAndACycle)
{
    ScopedHome home;
    // Creates the database and its tables first, so that rows can be inserted without going
    // through the commands.
    create_library(home);
    auto db = library_db_path(home);
    // The tree is top with c1 and c2, g inside c1, and twin inside other. twin has the same name
    // as c1 but a different parent, which matters once it is moved.
    run_sql(db, "INSERT INTO pip_material_folders (id, name, parent_id, sort) VALUES ('top', 'Top', NULL, 0), ('c1', 'C1', 'top', 0), "
                "('c2', 'C2', 'top', 1), ('g', 'G', 'c1', 0), ('other', 'Top2', NULL, 1), ('twin', 'C1', 'other', 0); "
                "INSERT INTO pip_materials (id, name, kind, path, folder_id) VALUES ('m1', 'n', 'image', '/p', 'c1'), ('m2', 'n', 'image', '/p', 'g'), "
                "('m3', 'n', 'image', '/p', 'other')");
    auto outcomes = call_all({
        { "move_pip_material_folder", { { "folderId", "top" }, { "targetParentId", "g" } } },
        { "move_pip_material_folder", { { "folderId", "top" }, { "targetParentId", "top" } } },
        { "move_pip_material_folder", { { "folderId", "top" }, { "targetParentId", "ghost" } } },
        { "move_pip_material_folder", { { "folderId", "ghost" } } },
        { "move_pip_material_folder", { { "folderId", "twin" }, { "targetParentId", "top" } } },
        { "move_pip_material_folder", { { "folderId", "c2" } } },
        { "move_pip_materials_to_folder", { { "materialIds", { "m3", "ghost" } }, { "folderId", "nope" } } },
        { "move_pip_materials_to_folder", { { "materialIds", { "m3", "ghost" } } } },
    });
    // g lies two levels below top, by way of c1, so the check has to follow the whole chain and
    // not just direct children.
    EXPECT_EQ(outcomes[0].error, "不能将文件夹移动到自身或其子文件夹下");
    EXPECT_EQ(outcomes[1].error, "不能将文件夹移动到自身或其子文件夹下");
    EXPECT_EQ(outcomes[2].error, "目标父文件夹不存在");
    EXPECT_EQ(outcomes[3].error, "文件夹不存在");
    EXPECT_TRUE(outcomes[4].ok) << outcomes[4].error; // two siblings named C1 now
    // Without a target the folder moves to the top level.
    EXPECT_TRUE(outcomes[5].ok) << outcomes[5].error;
    EXPECT_EQ(outcomes[6].error, "目标文件夹不存在");
    // The count is the number of ids sent, not of rows changed: "ghost" does not exist and still
    // counts.
    EXPECT_EQ(outcomes[7].value, Json({ { "success", true }, { "count", 2 } }));
    EXPECT_EQ(run_sql(db, "SELECT id, COALESCE(parent_id, '-') FROM pip_material_folders WHERE id IN ('twin', 'c2') ORDER BY id; "
                          "SELECT COALESCE(folder_id, '-') FROM pip_materials WHERE id = 'm3'"),
        "c2|-\ntwin|top\n-\n");

    // A loop of parent links in a damaged table neither hangs nor repeats the walk.
    run_sql(db, "UPDATE pip_material_folders SET parent_id = 'g' WHERE id = 'top'");
    auto moved = call("move_pip_material_folder", { { "folderId", "c1" }, { "targetParentId", "top" } });
    EXPECT_EQ(moved.error, "不能将文件夹移动到自身或其子文件夹下");
    auto deleted = reply("delete_pip_material_folder", { { "id", "c1" } });
    EXPECT_EQ(deleted, Json({ { "success", true }, { "deletedCount", 4 } })); // c1, g, top, twin
    // c2 survives because it was moved to the top level earlier. The materials that were in c1 and
    // g no longer point to a folder.
    EXPECT_EQ(run_sql(db, "SELECT id FROM pip_material_folders; SELECT COUNT(*) FROM pip_materials WHERE folder_id IS NOT NULL"), "c2\nother\n0\n");
    // The id that was asked for is counted even when no such folder exists.
    EXPECT_EQ(reply("delete_pip_material_folder", { { "id", "ghost" } })["deletedCount"], 1);
}
