#pragma once

#include <atomic>
#include <base/result.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include <vulkan/vulkan.h>

// The one GPU device of the process: created on the first request, then
// shared by the text renderer and the frame compositor until the process ends.
namespace vorlane::native_text {

inline constexpr const char* shared_device_label = "one-sentence-native-shared-device";

struct GpuContextOptions;

// Instance, adapter, device and queue. The device is thread-safe; the queue
// is not, so every submission takes `queue_mutex`.
class GpuContext {
public:
    ~GpuContext();
    GpuContext(const GpuContext&) = delete;
    GpuContext& operator=(const GpuContext&) = delete;

    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice adapter = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queue_family = 0;
    VkPipelineCache pipeline_cache = VK_NULL_HANDLE;
    std::string label = shared_device_label;
    std::string adapter_name;
    VkPhysicalDeviceType adapter_type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
    // The adapter's own largest 2D texture side: layers and canvases above
    // the portable 2048 pixels need it.
    uint32_t max_texture_side = 0;
    VkPhysicalDeviceMemoryProperties memory_properties {};
    std::mutex queue_mutex;

    // Names a GPU object for the validation layer's messages (a no-op without it).
    void set_label(VkObjectType type, uint64_t handle, const std::string& name) const;
    // The index of a memory type allowed by `type_bits` with all of `flags`, if any.
    std::optional<uint32_t> memory_type(uint32_t type_bits, VkMemoryPropertyFlags flags) const;

    // Work whose wait timed out: its objects are kept until its fence signals.
    struct Abandoned {
        VkFence fence;
        std::vector<std::shared_ptr<void>> keep_alive;
    };
    void abandon(Abandoned work);
    // Releases abandoned work that has finished meanwhile.
    void collect_abandoned();

private:
    friend Result<std::shared_ptr<GpuContext>> create_native_gpu_context(const GpuContextOptions& options);
    std::function<void(GpuContext&)> m_before_destroy;
    GpuContext() = default;

    VkDebugUtilsMessengerEXT m_messenger = VK_NULL_HANDLE;
    PFN_vkSetDebugUtilsObjectNameEXT m_set_object_name = nullptr;
    std::mutex m_abandoned_mutex;
    std::vector<Abandoned> m_abandoned;
};

// A GPU result code as its name ("VK_ERROR_DEVICE_LOST").
std::string vk_result_text(VkResult result);

// What a context beyond the shared one needs: a window surface's
// extensions, a hook that makes the surface once the instance exists, and a
// queue family test (presenting to that surface).
struct GpuContextOptions {
    std::vector<const char*> instance_extensions;
    std::vector<const char*> device_extensions;
    std::function<Result<void>(GpuContext&)> after_instance;
    std::function<bool(VkPhysicalDevice, uint32_t queue_family)> queue_family_usable;
    std::string label = shared_device_label;
    std::string no_adapter_text = "No compatible GPU adapter found for shared native gpu context";
    std::string device_failure_prefix = "Failed to create shared native GPU device: ";
    // Runs before the device and instance go, while both still exist.
    std::function<void(GpuContext&)> before_destroy;
};

// Creates a new context (instance, adapter, device, queue); no caching.
// With VORLANE_GPU_VALIDATION=1 the validation layer is enabled and its
// messages go to standard error.
Result<std::shared_ptr<GpuContext>> create_native_gpu_context();
Result<std::shared_ptr<GpuContext>> create_native_gpu_context(const GpuContextOptions& options);

// A once-cell for the context: the first request creates, concurrent ones
// wait for it, later ones read the stored context without a lock. A failed
// creation leaves the cell empty, so the next request tries again.
class GpuContextSlot {
public:
    using Factory = std::function<Result<std::shared_ptr<GpuContext>>()>;
    explicit GpuContextSlot(Factory factory);
    Result<std::shared_ptr<GpuContext>> get();

private:
    Factory m_factory;
    std::mutex m_creation;
    std::atomic<bool> m_filled { false };
    std::shared_ptr<GpuContext> m_context;
};

// The process's shared context.
Result<std::shared_ptr<GpuContext>> shared_native_gpu_context();

// Validation-layer warnings and errors seen so far in this process.
uint64_t gpu_validation_message_count();

}
