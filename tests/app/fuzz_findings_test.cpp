// Faults the argument fuzz (tools/fuzz_commands.sh) found, each kept as the
// call that showed it.
#include <app/commands/library_test_support.h>
#include <gtest/gtest.h>

using namespace vorlane;
using namespace vorlane::testing;

TEST(FuzzFindings, RecognitionConfigIdBeyondAnyRowId)
{
    ScopedHome home;
    auto outcomes = call_all({
        { "save_asr_config", { { "config", { { "id", 1e308 }, { "name", "A" }, { "provider", "p" } } } } },
        { "save_asr_config", { { "config", { { "id", -1e19 }, { "name", "A" }, { "provider", "p" } } } } },
    });
    EXPECT_EQ(outcomes[0].error, "invalid args `config` for command `save_asr_config`: invalid value: floating point `1e+308`, expected i64");
    EXPECT_EQ(outcomes[1].error, "invalid args `config` for command `save_asr_config`: invalid value: floating point `-1e+19`, expected i64");
}
