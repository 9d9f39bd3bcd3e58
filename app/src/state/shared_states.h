#pragma once

#include <commands/one_sentence_native_text/poison_lock.h>
#include <map>
#include <memory>
#include <string>

namespace vorlane {

// The native text preview session, created empty at start-up.
struct NativeTextPreviewSession {
    std::string id;
};

struct NativePreviewCompositorSession;

// Preview compositor sessions by id, behind one lock that remembers a holder
// that left by an exception. Removing an entry destroys its session.
struct NativePreviewCompositorSessions {
    native_text::PoisonableLock<std::map<std::string, std::shared_ptr<NativePreviewCompositorSession>>> sessions;
};

// "native-text-preview-" + a random version-4 UUID as 32 lower-case hex digits.
std::string new_native_text_preview_session_id();

}
