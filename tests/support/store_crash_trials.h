#pragma once

#include <support/crash_trials.h>

// The kill trials of the task registry and the custom-voice store.
namespace vorlane::testing {

// A loop of task_update_status, task_cancel and task_retry on three tasks.
// Whole means: every task has its first event, and its row shows exactly the
// change its last event row records (status, progress, message, retries).
CrashTrial task_crash_trial(int steps = 120);

// A loop of save_custom_voice_local replacing the audio of two voices.
// Whole means: every row names a file that exists and holds, complete, the
// audio sent with the same save as the row's name.
CrashTrial voice_crash_trial(int steps = 40);

}
