#pragma once

// Shared pieces of the local library tests: calling commands through the test
// tool, and reading or writing vorlane.db with the sqlite3 program.

#include <base/json.h>
#include <gtest/gtest.h>
#include <platform/process.h>
#include <string>
#include <support/test_env.h>
#include <thread>

namespace vorlane::testing {

inline fs::path library_db_path(const ScopedHome& home) { return home.data_dir() / "database" / "vorlane.db"; }

struct CommandOutcome {
    bool ok = false;
    Json value;        // the reply when ok
    std::string error; // the failure text otherwise
};

// Calls one command through vorlane-invoke.
inline CommandOutcome call(const std::string& name, const Json& args, const std::map<std::string, std::string>& environment = {})
{
    auto run = run_invoke({ name, args.dump() }, {}, environment);
    CommandOutcome outcome;
    outcome.ok = run.exit_code == 0;
    if (outcome.ok) {
        outcome.value = Json::parse(run.out, nullptr, false);
    } else {
        outcome.error = run.err;
        while (!outcome.error.empty() && outcome.error.back() == '\n')
            outcome.error.pop_back();
    }
    return outcome;
}

// The reply of a command that must succeed.
inline Json reply(const std::string& name, const Json& args, const std::map<std::string, std::string>& environment = {})
{
    auto outcome = call(name, args, environment);
    EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
    return outcome.value;
}

// The failure text of a command that must fail.
inline std::string failure(const std::string& name, const Json& args, const std::map<std::string, std::string>& environment = {})
{
    auto outcome = call(name, args, environment);
    EXPECT_FALSE(outcome.ok) << name << " replied " << outcome.value.dump();
    return outcome.error;
}

// Calls several commands in one vorlane-invoke process, in order.
inline std::vector<CommandOutcome> call_all(const std::vector<std::pair<std::string, Json>>& calls,
    const std::map<std::string, std::string>& environment = {})
{
    std::string input;
    for (auto& [name, args] : calls)
        input += Json { { "cmd", name }, { "args", args } }.dump() + "\n";
    auto run = run_invoke({ "-" }, input, environment);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<CommandOutcome> outcomes;
    size_t start = 0;
    while (start < run.out.size()) {
        auto end = run.out.find('\n', start);
        if (end == std::string::npos)
            end = run.out.size();
        auto line = Json::parse(run.out.substr(start, end - start), nullptr, false);
        CommandOutcome outcome;
        outcome.ok = line.value("ok", false);
        if (outcome.ok)
            outcome.value = line["value"];
        else
            outcome.error = line.value("error", "");
        outcomes.push_back(std::move(outcome));
        start = end + 1;
    }
    EXPECT_EQ(outcomes.size(), calls.size());
    outcomes.resize(calls.size());
    return outcomes;
}

// Runs SQL through the sqlite3 program; the output uses "|" between columns.
inline std::string run_sql(const fs::path& database, const std::string& sql)
{
    platform::ProcessOptions options;
    options.program = "sqlite3";
    options.arguments = { "-batch", database.string(), sql };
    auto process = platform::Subprocess::spawn(options);
    EXPECT_TRUE(process.has_value()) << (process.is_error() ? process.error().message : "");
    if (process.is_error())
        return {};
    auto out_fd = process.value().take_stdout_fd();
    auto err_fd = process.value().take_stderr_fd();
    std::string err;
    std::thread err_reader([&] { err = platform::read_all_and_close(err_fd); });
    auto out = platform::read_all_and_close(out_fd);
    err_reader.join();
    auto status = process.value().wait();
    EXPECT_TRUE(status.success()) << sql << ": " << err;
    return out;
}

// Creates the library database with its schema, without any command.
inline void create_library(const ScopedHome& home)
{
    auto outcome = call("list_custom_avatars_local", Json::object());
    EXPECT_TRUE(outcome.ok) << outcome.error;
}

inline std::string file_url(const fs::path& path) { return "file://" + path.string(); }

inline std::string fixture_path(const std::string& name) { return std::string(VORLANE_SOURCE_DIR) + "/tests/fixtures/library/" + name; }

}
