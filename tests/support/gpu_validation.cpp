#include <cstdlib>

// Every test process (and every vorlane-invoke it starts) runs the GPU with
// the validation layer, whose messages the GPU tests count as failures.
static const int gpu_validation_enabled = [] {
    ::setenv("VORLANE_GPU_VALIDATION", "1", 0);
    // Test homes are fresh folders removed after each test: no shader cache to keep.
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    return 1;
}();
