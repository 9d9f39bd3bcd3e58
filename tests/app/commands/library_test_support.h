#pragma once

// Shared pieces of the local library tests: calling commands through the test
// tool, and reading or writing vorlane.db with the sqlite3 program.

#include <base/json.h>
#include <gtest/gtest.h>
#include <platform/process.h>
#include <string>
#include <support/test_env.h>
#include <optional>
#include <thread>
#include <unistd.h>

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

// One vorlane-invoke process kept running across calls, as the window keeps
// the program running: what a command leaves running (a login window) lives
// until end() or the end of the object, and then goes with the program.
class InvokeSession {
public:
    explicit InvokeSession(const std::map<std::string, std::string>& environment = {})
    {
        platform::ProcessOptions options;
        options.program = VORLANE_INVOKE_PATH;
        options.arguments = { "-" };
        options.environment = environment;
        options.standard_input = platform::StandardInput::Pipe;
        options.standard_error = platform::OutputMode::Discard;
        // The program must die as a user's program does, with its own
        // guardian doing the clean-up, not as a part of this test's tree.
        options.lifetime = platform::Lifetime::Independent;
        auto spawned = platform::Subprocess::spawn(options);
        EXPECT_FALSE(spawned.is_error());
        if (spawned.is_error())
            return;
        m_process.emplace(spawned.release_value());
        m_in = m_process->take_stdin_fd();
        m_out = m_process->take_stdout_fd();
    }
    ~InvokeSession() { end(); }

    pid_t pid() const { return m_process ? m_process->pid() : -1; }

    CommandOutcome call(const std::string& name, const Json& args)
    {
        CommandOutcome outcome;
        auto line = Json { { "cmd", name }, { "args", args } }.dump() + "\n";
        if (m_in < 0 || platform::write_all_to_pipe(m_in, line.data(), line.size()) != 0) {
            outcome.error = "the session has ended";
            return outcome;
        }
        std::string reply;
        char byte = 0;
        while (::read(m_out, &byte, 1) == 1 && byte != '\n')
            reply += byte;
        auto parsed = Json::parse(reply, nullptr, false);
        outcome.ok = parsed.is_object() && parsed.value("ok", false);
        if (outcome.ok)
            outcome.value = parsed["value"];
        else
            outcome.error = parsed.is_object() ? parsed.value("error", reply) : reply;
        return outcome;
    }

    // Ends the program (its input ends) and waits for it.
    void end()
    {
        if (m_in >= 0)
            ::close(m_in);
        m_in = -1;
        if (m_process)
            m_process->wait();
        if (m_out >= 0)
            ::close(m_out);
        m_out = -1;
    }

private:
    std::optional<platform::Subprocess> m_process;
    int m_in = -1;
    int m_out = -1;
};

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
