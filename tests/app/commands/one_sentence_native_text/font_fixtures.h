/*
 * Gives the font tests a private folder tree and a way to run commands in a separate process
 * against it. A test first places files with `add` or `add_text`, then passes its calls to
 * `invoke`, which writes them as lines of JSON and parses the output lines back in order. The
 * calls of one `invoke` share a process, so later ones see what earlier ones registered.
 */
#pragma once

#include <base/json.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <support/test_env.h>
#include <unistd.h>
#include <vector>

namespace vorlane::testing {

namespace fs = std::filesystem;

// These fonts must be installed on the machine: `add` throws when its source file is missing.
inline const fs::path dejavu_sans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const fs::path dejavu_sans_bold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
inline const fs::path noto_sans_cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
inline const fs::path noto_sans_cjk_bold = "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc";

// A fresh home and a resource folder whose fonts folder holds fonts copied
// from Debian's font packages under the project's file names. The calls run
// from an unrelated working folder.
class FontWorkspace {
public:
    // `home` is declared before `m_root` and so is built first; swapping the two members would
    // read `home` too early.
    FontWorkspace()
        : m_root(home.root() / "work")
    {
        fs::create_directories(fonts());
    }

    fs::path root() const { return m_root; }
    fs::path resources() const { return m_root / "resources"; }
    fs::path fonts() const { return resources() / "fonts"; }
    // The environment that makes it the resource folder.
    std::map<std::string, std::string> environment() const { return { { "VORLANE_RESOURCE_INSTALL_DIR", resources().string() } }; }

    fs::path add(const fs::path& source, const std::string& name)
    {
        auto target = fonts() / name;
        fs::copy_file(source, target, fs::copy_options::overwrite_existing);
        return target;
    }
    fs::path add_text(const std::string& name, const std::string& content)
    {
        auto target = fonts() / name;
        write_file(target, content);
        return target;
    }

    // Runs the calls in one `vorlane-invoke -` process with this resource
    // folder; one {"ok", "value"|"error"} object per call.
    std::vector<Json> invoke(const std::vector<Json>& calls, std::map<std::string, std::string> environment = {}) const
    {
        std::string input;
        for (auto& call : calls)
            input += call.dump() + "\n";
        // `merge` keeps keys that are already there, so a caller can override the resource folder.
        environment.merge(this->environment());
        auto working = home.root() / "unrelated-working-folder";
        fs::create_directories(working);
        auto run = run_invoke({ "-" }, input, environment, working);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        std::vector<Json> replies;
        size_t at = 0;
        while (at < run.out.size()) {
            auto end = run.out.find('\n', at);
            // The last reply may lack its newline; empty lines are skipped below.
            if (end == std::string::npos)
                end = run.out.size();
            if (end > at)
                replies.push_back(Json::parse(run.out.substr(at, end - at)));
            at = end + 1;
        }
        // This does not stop the test, so callers should check the size before indexing.
        EXPECT_EQ(replies.size(), calls.size()) << run.err;
        EXPECT_EQ(run.err.find("vulkan error"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("vulkan warning"), std::string::npos) << run.err;
        last_stderr = run.err;
        return replies;
    }

    ScopedHome home;
    // Mutable because `invoke` is const; it holds the stderr of the latest run.
    mutable std::string last_stderr;

private:
    fs::path m_root;
};

inline Json call(const std::string& name, Json args = Json::object()) { return Json { { "cmd", name }, { "args", std::move(args) } }; }

}
