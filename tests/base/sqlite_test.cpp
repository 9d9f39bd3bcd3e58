#include <base/sqlite.h>
#include <gtest/gtest.h>
#include <support/test_env.h>

using namespace vorlane;
using namespace vorlane::testing;

namespace {

int set_ups = 0;

Result<void> set_up(sqlite::Database& database)
{
    ++set_ups;
    return database.execute_script("CREATE TABLE IF NOT EXISTS items (id INTEGER PRIMARY KEY, name TEXT)");
}

constexpr sqlite::SharedFile items_file { "open: ", "set up: ", nullptr, set_up, 30000 };

int64_t count_items(sqlite::Database& database)
{
    auto rows = database.query("SELECT count(*) FROM items");
    return rows.is_error() ? -1 : sqlite::as_int(rows.value().at(0).at(0)).value_or(-1);
}

}

// A kept statement comes back reset and unbound; the same text prepared twice
// at once gives two statements; a Statement that outlives its Database is
// still safe to step and drop.
TEST(Sqlite, KeptStatementsComeBackClean)
{
    auto database = sqlite::Database::open_in_memory().release_value();
    ASSERT_TRUE(database.execute_script("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (2), (3);").has_value());
    const std::string sql = "SELECT v FROM t WHERE v >= ?1 ORDER BY v";
    {
        auto first = database.prepare(sql).release_value();
        ASSERT_TRUE(first.bind(1, int64_t(2)).has_value());
        ASSERT_TRUE(first.step().value());
        EXPECT_EQ(first.column_int(0), 2);
        // Still stepping: the same text now needs a statement of its own.
        auto second = database.prepare(sql).release_value();
        ASSERT_TRUE(second.bind(1, int64_t(3)).has_value());
        ASSERT_TRUE(second.step().value());
        EXPECT_EQ(second.column_int(0), 3);
        ASSERT_TRUE(first.step().value());
        EXPECT_EQ(first.column_int(0), 3);
    }
    // Back again: reset, and the old binding gone (NULL matches nothing).
    auto again = database.prepare(sql).release_value();
    EXPECT_FALSE(again.step().value());
    EXPECT_EQ(database.query(sql, { int64_t(1) }).value().size(), 3u);

    auto outliving = database.prepare("SELECT v FROM t").release_value();
    { auto gone = std::move(database); }
    EXPECT_TRUE(outliving.step().value());
}

// Connections of a shared file are kept and handed out again: the set-up runs
// once, settings stay, and a transaction a caller left open is rolled back
// before the next caller gets the connection.
TEST(Sqlite, SharedFileKeepsConnectionsAndSetsUpOnce)
{
    ScopedHome home;
    auto path = home.root() / "items.db";
    set_ups = 0;
    for (int i = 0; i < 5; ++i) {
        auto database = sqlite::Database::open_shared(path, items_file);
        ASSERT_TRUE(database.has_value()) << database.error().message;
    }
    EXPECT_EQ(set_ups, 1);
    {
        auto database = sqlite::Database::open_shared(path, items_file).release_value();
        EXPECT_EQ(sqlite::as_text(database.query("PRAGMA journal_mode").value().at(0).at(0)), "wal");
        EXPECT_EQ(sqlite::as_int(database.query("PRAGMA synchronous").value().at(0).at(0)), 1);
        ASSERT_TRUE(database.execute("BEGIN IMMEDIATE").has_value());
        ASSERT_TRUE(database.execute("INSERT INTO items (name) VALUES ('never committed')").has_value());
    }
    auto database = sqlite::Database::open_shared(path, items_file).release_value();
    EXPECT_EQ(count_items(database), 0);
    // The write lock went with the rollback: another writer is not kept waiting.
    auto other = sqlite::Database::open(path).release_value();
    other.set_busy_timeout(0);
    EXPECT_TRUE(other.execute("INSERT INTO items (name) VALUES ('x')").has_value());
    EXPECT_EQ(count_items(database), 1);
    EXPECT_EQ(set_ups, 1);
}
