#include <commands/command_table.h>
#include <commands/dispatcher.h>
#include <gtest/gtest.h>
#include <base/strings.h>
#include <future>
#include <set>
#include <support/test_env.h>
#include <thread>

using namespace vorlane;
using vorlane::testing::run_invoke;

TEST(CommandTable, FixedOrderAndKinds)
{
    auto& table = command_table();
    EXPECT_EQ(table.front().name, "greet");
    EXPECT_EQ(table[124].name, "get_temp_dir");
    EXPECT_EQ(table.back().name, "get_updater_config");
    size_t sync = 0;
    std::set<std::string_view> names;
    for (auto& row : table) {
        sync += row.kind == CommandKind::Sync;
        names.insert(row.name);
    }
    EXPECT_EQ(sync, 111u);
    EXPECT_EQ(names.size(), command_count);
}

TEST(CommandTable, ModulesRegisterOnlyTableCommandsWithTheirKind)
{
    std::map<std::string_view, CommandKind> kinds;
    for (auto& row : command_table())
        kinds[row.name] = row.kind;
    for (auto module : command_modules()) {
        for (auto& entry : module) {
            auto found = kinds.find(entry.name);
            ASSERT_NE(found, kinds.end()) << entry.name;
            EXPECT_EQ(found->second, entry.kind) << entry.name;
        }
    }
}

static Result<Json> echo_arguments(AppHandle&, const CommandArgs& args)
{
    Json out = Json::object();
    out["text"] = TRY(args.text("text"));
    if (auto optional = TRY(args.optional_integer("limit")))
        out["limit"] = *optional;
    return out;
}

TEST(CommandArgs, ArgumentErrors)
{
    struct Case {
        const char* payload;
        const char* key;
        int kind;
        const char* expected;
    } cases[] = {
        { R"({})", "name", 0, "invalid args `name` for command `c`: command c missing required key name" },
        { R"({"name":null})", "name", 0, "invalid args `name` for command `c`: invalid type: null, expected a string" },
        { R"({"name":5})", "name", 0, "invalid args `name` for command `c`: invalid type: integer `5`, expected a string" },
        { R"({"n":5.5})", "n", 1, "invalid args `n` for command `c`: invalid type: floating point `5.5`, expected i64" },
        { R"({"n":2147483648})", "n", 2, "invalid args `n` for command `c`: invalid value: integer `2147483648`, expected i32" },
        { R"({"n":"x"})", "n", 3, "invalid args `n` for command `c`: invalid type: string \"x\", expected a boolean" },
    };
    for (auto& c : cases) {
        CommandArgs args("c", shell::Payload(Json::parse(c.payload)));
        Error error;
        switch (c.kind) {
        case 0:
            error = args.text(c.key).error();
            break;
        case 1:
            error = args.integer(c.key).error();
            break;
        case 2:
            error = args.int32(c.key).error();
            break;
        default:
            error = args.flag(c.key).error();
        }
        EXPECT_EQ(error.message, c.expected) << c.payload;
    }

    CommandArgs nulls("c", shell::Payload(Json::parse(R"({"limit":null,"value":null,"number":5})")));
    EXPECT_FALSE(nulls.optional_integer("limit").value().has_value());
    EXPECT_TRUE(nulls.json("value").value().is_null());
    EXPECT_DOUBLE_EQ(nulls.number("number").value(), 5.0);

    CommandArgs bytes("c", shell::Payload(shell::Bytes { 1, 2 }));
    EXPECT_EQ(bytes.text("k").error().message,
        "invalid args `k` for command `c`: command c expected a value for key k but the IPC call used a bytes payload");

    // A long value is quoted by its start and its length, never whole; a cut
    // never falls inside a character.
    std::string long_text(10u << 20, 'a');
    CommandArgs huge("c", shell::Payload(Json { { "n", long_text } }));
    EXPECT_EQ(huge.flag("n").error().message,
        "invalid args `n` for command `c`: invalid type: string \"" + std::string(64, 'a') + "…\" (10485760 bytes), expected a boolean");
    CommandArgs wide("c", shell::Payload(Json { { "n", std::string(63, 'a') + "好好" } }));
    EXPECT_EQ(wide.flag("n").error().message,
        "invalid args `n` for command `c`: invalid type: string \"" + std::string(63, 'a') + "…\" (69 bytes), expected a boolean");

    // The first unreadable argument is the one reported.
    AppHandle app;
    CommandArgs both("c", shell::Payload(Json::parse(R"({"limit":"x"})")));
    EXPECT_EQ(echo_arguments(app, both).error().message, "invalid args `text` for command `c`: command c missing required key text");
}

TEST(Invoke, GreetAndLookup)
{
    vorlane::testing::ScopedHome home;
    struct Case {
        std::vector<std::string> arguments;
        int exit_code;
        std::string out;
        std::string err;
    } cases[] = {
        { { "greet", R"({"name":"x"})" }, 0, "\"Hello, x! Frontend and backend are connected.\"\n", "" },
        { { "greet", R"({"name":""})" }, 0, "\"Hello, ! Frontend and backend are connected.\"\n", "" },
        { { "greet", "{}" }, 1, "", "invalid args `name` for command `greet`: command greet missing required key name\n" },
        { { "Greet", "{}" }, 1, "", "Command Greet not found\n" },
        { { "greet ", "{}" }, 1, "", "Command greet  not found\n" },
        { { "probe_media_audio_stream_local", "{}" }, 1, "", "Command probe_media_audio_stream_local not found\n" },
    };
    for (auto& c : cases) {
        auto run = run_invoke(c.arguments);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.arguments[0];
        EXPECT_EQ(run.out, c.out) << c.arguments[0];
        EXPECT_EQ(run.err, c.err) << c.arguments[0];
    }
}

TEST(Invoke, TempDirAndBatchMode)
{
    vorlane::testing::ScopedHome home;
    auto run = run_invoke({ "-" }, "{\"cmd\":\"get_temp_dir\",\"args\":{}}\n{\"cmd\":\"nope\"}\n");
    EXPECT_EQ(run.exit_code, 0);
    auto expected = Json { { "ok", true }, { "value", (home.temp_dir() / "vorlane-temp").string() } }.dump() + "\n"
        + Json { { "ok", false }, { "error", "Command nope not found" } }.dump() + "\n";
    EXPECT_EQ(run.out, expected);
    EXPECT_FALSE(std::filesystem::exists(home.temp_dir() / "vorlane-temp"));
}

TEST(Invoke, DeepArgumentsAreRefusedBeforeTheCommand)
{
    vorlane::testing::ScopedHome home;
    auto deep = [](size_t depth) { return R"({"name":)" + std::string(depth, '[') + std::string(depth, ']') + "}"; };
    auto run = run_invoke({ "greet", deep(50000) });
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, "invalid JSON arguments: nested deeper than 256 levels\n");

    // In batch mode the line is answered and the next one still runs; within
    // the limit the command itself judges the arguments.
    auto lines = R"({"cmd":"greet","args":)" + deep(50000) + "}\n" + R"({"cmd":"greet","args":)" + deep(200) + "}\n"
        + R"({"cmd":"greet","args":{"name":"x"}})" + "\n";
    run = run_invoke({ "-" }, lines);
    EXPECT_EQ(run.exit_code, 0);
    auto answers = split(run.out, '\n');
    ASSERT_EQ(answers.size(), 4u) << run.out;
    EXPECT_EQ(answers[0], R"({"ok":false,"error":"invalid call line: nested deeper than 256 levels"})");
    EXPECT_TRUE(answers[1].starts_with(R"({"ok":false,"error":"invalid args `name` for command `greet`: invalid type: sequence)")) << answers[1];
    EXPECT_EQ(answers[2], R"({"ok":true,"value":"Hello, x! Frontend and backend are connected."})");
}

// Which thread answered a call, and with what.
struct Answer {
    std::thread::id thread;
    bool ok = false;
    Json value;
};

static std::future<Answer> dispatch(CommandDispatcher& dispatcher, const std::string& name, Json args)
{
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answer = promise->get_future();
    auto reply = std::make_shared<shell::Reply>(name, [promise](bool ok, Json value) {
        promise->set_value(Answer { std::this_thread::get_id(), ok, std::move(value) });
    });
    EXPECT_TRUE(dispatcher.dispatch(shell::Call { name, shell::Payload(std::move(args)), reply }));
    return answer;
}

TEST(Dispatcher, ShortCallsOfAsynchronousCommandsAnswerOnTheCallingThread)
{
    vorlane::testing::ScopedHome home;
    CommandDispatcher dispatcher { AppHandle {} };
    auto kept = home.data_dir() / "generated-audio" / "kept.mp3";
    auto elsewhere = home.root() / "elsewhere" / "voice.mp3";
    vorlane::testing::write_file(kept, "ID3-kept");
    vorlane::testing::write_file(elsewhere, "ID3-elsewhere");

    struct Case {
        std::string name;
        Json args;
        bool on_calling_thread;
    } cases[] = {
        // A file already in its media folder: a look at it and an insert.
        { "save_generated_audio_history_local", { { "input", { { "filePath", kept.string() }, { "text", "kept" } } } }, true },
        // A file to copy in first goes to a worker, its arguments as they came.
        { "save_generated_audio_history_local", { { "input", { { "filePath", elsewhere.string() }, { "text", "copied" } } } }, false },
        // Arguments the short form refuses are answered by it, as the body would.
        { "save_generated_audio_history_local", Json::object(), true },
        { "task_create", { { "input", { { "biz", "bench" } } } }, true },
        { "task_clear", { { "biz", "nothing" } }, false },
    };
    auto caller = std::this_thread::get_id();
    std::vector<Answer> answers;
    for (auto& c : cases) {
        auto answer = dispatch(dispatcher, c.name, c.args);
        if (c.on_calling_thread) {
            EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << c.name << " " << c.args.dump();
        }
        answers.push_back(answer.get());
        EXPECT_EQ(answers.back().thread == caller, c.on_calling_thread) << c.name << " " << c.args.dump();
    }
    ASSERT_TRUE(answers[0].ok) << answers[0].value;
    EXPECT_EQ(answers[0].value["filePath"], "file://" + kept.string());
    ASSERT_TRUE(answers[1].ok) << answers[1].value;
    EXPECT_EQ(answers[1].value["title"], "copied");
    auto copy = answers[1].value["filePath"].get<std::string>().substr(7);
    EXPECT_EQ(std::filesystem::path(copy).parent_path(), kept.parent_path());
    EXPECT_EQ(vorlane::testing::read_file(copy), "ID3-elsewhere");
    EXPECT_FALSE(answers[2].ok);
    EXPECT_EQ(answers[2].value, "invalid args `input` for command `save_generated_audio_history_local`: command save_generated_audio_history_local missing required key input");
    EXPECT_TRUE(answers[3].ok) << answers[3].value;
    EXPECT_TRUE(answers[4].ok) << answers[4].value;
}
