/*
 * Sets up what media commands need in a test: a home, an event sink that records and an asset
 * scope, joined in one application handle.
 */
#pragma once

#include <base/json.h>
#include <commands/command.h>
#include <memory>
#include <mutex>
#include <shell/asset_scope.h>
#include <shell/events.h>
#include <string>
#include <support/test_env.h>
#include <utility>
#include <vector>

namespace vorlane::testing {

class RecordingEvents : public shell::EventSink {
public:
    void emit(const std::string& event, Json payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.emplace_back(event, std::move(payload));
    }
    std::vector<std::pair<std::string, Json>> events() const
    {
        // Copying under the lock lets a test walk the result while other threads still emit.
        std::lock_guard lock(m_mutex);
        return m_events;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, Json>> m_events;
};

// A fresh home with an application handle that records its events and has an
// asset scope of its own.
struct MediaFixture {
    ScopedHome home;
    RecordingEvents events;
    shell::AssetScope scope;
    AppHandle app;

    MediaFixture()
    {
        // The handle points into this fixture's own members, so it must not outlive the fixture.
        app.events = &events;
        app.asset_scope = &scope;
        fs::create_directories(home.data_dir());
    }

    fs::path config_path() const { return home.data_dir() / "media-storage.json"; }
    // Writes the file directly, bypassing the set command's checks and without creating the root.
    void set_custom_root(const fs::path& root) const { write_file(config_path(), Json { { "root", root.string() } }.dump()); }
};

}
