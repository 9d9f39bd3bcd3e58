#pragma once

#include <base/result.h>
#include <functional>

namespace vorlane {

// Runs `work` on a thread with an 8 MiB stack and waits for it; fails with
// "unable to create thread with 8MiB stack" when no such thread can be made.
Result<void> run_on_large_stack(std::function<void()> work);

}
