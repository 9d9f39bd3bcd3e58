#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vorlane {

// The native text preview session, created empty at start-up.
struct NativeTextPreviewSession {
    std::string id;
};

struct NativePreviewCompositorSession;

// Preview compositor sessions by id; guarded by its own mutex.
struct NativePreviewCompositorSessions {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<NativePreviewCompositorSession>> sessions;
};

// "native-text-preview-" + a random version-4 UUID as 32 lower-case hex digits.
std::string new_native_text_preview_session_id();

}
