/*
 * Builds Vulkan contexts and hands out one of them to the whole process. Creation runs in a fixed
 * order: instance, optional debug messenger, the caller's hook, adapter choice, device and queue,
 * pipeline cache. The context object exists from the first step, so a failure at a later step
 * leaves its destructor to release whatever was already made. Work whose wait timed out is parked
 * in the context under its own mutex and let go once its fence is no longer pending. The shared
 * context sits in a slot that is filled under a lock and afterwards read through an atomic flag.
 */
#include "gpu_context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>

namespace vorlane::native_text {

namespace {

// Atomic because Vulkan may run the callback on whichever thread made the offending call. One
// counter serves all contexts and is never reset.
std::atomic<uint64_t> validation_messages { 0 };

VKAPI_ATTR VkBool32 VKAPI_CALL on_validation_message(VkDebugUtilsMessageSeverityFlagBitsEXT severity,
    VkDebugUtilsMessageTypeFlagsEXT, const VkDebugUtilsMessengerCallbackDataEXT* data, void*)
{
    // Severity bits grow with importance, so a plain comparison works: info (0x10) is below
    // warning (0x100) and is dropped, error (0x1000) passes.
    if (severity < VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT)
        return VK_FALSE;
    validation_messages.fetch_add(1);
    // Standard error: standard output may carry frames.
    std::fprintf(stderr, "[one-sentence-native-text] vulkan %s: %s\n",
        severity >= VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT ? "error" : "warning", data && data->pMessage ? data->pMessage : "");
    std::fflush(stderr);
    // VK_FALSE lets the Vulkan call that triggered the message go on; VK_TRUE would ask the layer
    // to abort it.
    return VK_FALSE;
}

bool validation_requested()
{
    // Only the exact text "1" switches validation on; unset, empty, "0" or "true" leave it off.
    auto* value = std::getenv("VORLANE_GPU_VALIDATION");
    return value && std::strcmp(value, "1") == 0;
}

bool has_layer(const char* name)
{
    uint32_t count = 0;
    // The usual two-call pattern: the first call yields the count, the second fills the array. A
    // list that grows in between gives VK_INCOMPLETE on the second call, which counts as not
    // found.
    if (vkEnumerateInstanceLayerProperties(&count, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkLayerProperties> layers(count);
    if (vkEnumerateInstanceLayerProperties(&count, layers.data()) != VK_SUCCESS)
        return false;
    for (auto& layer : layers)
        if (std::strcmp(layer.layerName, name) == 0)
            return true;
    return false;
}

bool has_instance_extension(const char* name)
{
    uint32_t count = 0;
    // The null layer name restricts the query to extensions of the Vulkan implementation and
    // implicitly enabled layers; one offered only by an explicit layer is not seen here.
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> extensions(count);
    if (vkEnumerateInstanceExtensionProperties(nullptr, &count, extensions.data()) != VK_SUCCESS)
        return false;
    for (auto& extension : extensions)
        if (std::strcmp(extension.extensionName, name) == 0)
            return true;
    return false;
}

// High-performance preference: a discrete GPU first, a CPU device last.
int adapter_rank(VkPhysicalDeviceType type)
{
    switch (type) {
    case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU:
        return 4;
    case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU:
        return 3;
    case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU:
        return 2;
    case VK_PHYSICAL_DEVICE_TYPE_CPU:
        return 1;
    default:
        return 0;
    }
}

// Keeps the queue family and properties found during the check, so that creation need not query
// them again for the adapter it picks.
struct Candidate {
    VkPhysicalDevice device;
    uint32_t queue_family;
    VkPhysicalDeviceProperties properties;
};

bool has_device_extension(VkPhysicalDevice device, const char* name)
{
    uint32_t count = 0;
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> extensions(count);
    if (vkEnumerateDeviceExtensionProperties(device, nullptr, &count, extensions.data()) != VK_SUCCESS)
        return false;
    for (auto& extension : extensions)
        if (std::strcmp(extension.extensionName, name) == 0)
            return true;
    return false;
}

// Returns the adapter with its first suitable queue family, or nothing as soon as one requirement
// fails. An empty extension list passes at once.
std::optional<Candidate> usable_adapter(VkPhysicalDevice device, const std::function<bool(VkPhysicalDevice, uint32_t)>& queue_family_usable,
    const std::vector<const char*>& device_extensions)
{
    for (auto* extension : device_extensions)
        if (!has_device_extension(device, extension))
            return std::nullopt;
    VkPhysicalDeviceProperties properties {};
    vkGetPhysicalDeviceProperties(device, &properties);
    // Must come before the feature query: the Vulkan 1.3 feature struct chained below is only
    // meaningful to a device that reports at least 1.3.
    if (properties.apiVersion < VK_API_VERSION_1_3)
        return std::nullopt;
    VkPhysicalDeviceVulkan13Features features13 { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES };
    VkPhysicalDeviceFeatures2 features { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &features13 };
    vkGetPhysicalDeviceFeatures2(device, &features);
    if (!features13.dynamicRendering || !features13.synchronization2)
        return std::nullopt;
    uint32_t family_count = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, nullptr);
    std::vector<VkQueueFamilyProperties> families(family_count);
    vkGetPhysicalDeviceQueueFamilyProperties(device, &family_count, families.data());
    // Takes the lowest index that has graphics and passes the caller's test; without a test,
    // graphics is enough. If family 0 has graphics but fails the test and family 1 meets both, the
    // result is 1.
    for (uint32_t index = 0; index < family_count; ++index)
        if ((families[index].queueFlags & VK_QUEUE_GRAPHICS_BIT) && (!queue_family_usable || queue_family_usable(device, index)))
            return Candidate { device, index, properties };
    return std::nullopt;
}


}

std::string vk_result_text(VkResult result)
{
    switch (result) {
// Each entry becomes a case returning its own identifier as text, so an entry must not repeat a
// value already listed. Codes outside the list fall to the number: VK_SUBOPTIMAL_KHR gives
// "VkResult 1000001003".
#define RESULT_NAME(name) \
    case name:            \
        return #name;
        RESULT_NAME(VK_SUCCESS)
        RESULT_NAME(VK_NOT_READY)
        RESULT_NAME(VK_TIMEOUT)
        RESULT_NAME(VK_INCOMPLETE)
        RESULT_NAME(VK_ERROR_OUT_OF_HOST_MEMORY)
        RESULT_NAME(VK_ERROR_OUT_OF_DEVICE_MEMORY)
        RESULT_NAME(VK_ERROR_INITIALIZATION_FAILED)
        RESULT_NAME(VK_ERROR_DEVICE_LOST)
        RESULT_NAME(VK_ERROR_MEMORY_MAP_FAILED)
        RESULT_NAME(VK_ERROR_LAYER_NOT_PRESENT)
        RESULT_NAME(VK_ERROR_EXTENSION_NOT_PRESENT)
        RESULT_NAME(VK_ERROR_FEATURE_NOT_PRESENT)
        RESULT_NAME(VK_ERROR_INCOMPATIBLE_DRIVER)
        RESULT_NAME(VK_ERROR_TOO_MANY_OBJECTS)
        RESULT_NAME(VK_ERROR_FORMAT_NOT_SUPPORTED)
        RESULT_NAME(VK_ERROR_FRAGMENTED_POOL)
        RESULT_NAME(VK_ERROR_OUT_OF_POOL_MEMORY)
        RESULT_NAME(VK_ERROR_UNKNOWN)
#undef RESULT_NAME
    default:
        return fmt::format("VkResult {}", static_cast<int>(result));
    }
}

// Also runs for a half-built context, hence the test of each handle before use. Children go before
// parents: the device before the instance, and the messenger before the instance it belongs to.
GpuContext::~GpuContext()
{
    if (device)
        vkDeviceWaitIdle(device);
    // The first wait lets the hook destroy objects the GPU was using. The second one below covers
    // work the hook itself may have submitted.
    if (m_before_destroy)
        m_before_destroy(*this);
    if (device) {
        vkDeviceWaitIdle(device);
        // Needs the device still alive, since it queries and destroys fences. After the idle wait
        // the fences of submitted work have signalled, so their objects are released here.
        collect_abandoned();
        if (pipeline_cache)
            vkDestroyPipelineCache(device, pipeline_cache, nullptr);
        vkDestroyDevice(device, nullptr);
    }
    if (instance) {
        if (m_messenger) {
            // Extension functions are looked up at run time, because the loader need not export
            // them; the result can be null.
            auto destroy = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
            if (destroy)
                destroy(instance, m_messenger, nullptr);
        }
        vkDestroyInstance(instance, nullptr);
    }
}

void GpuContext::set_label(VkObjectType type, uint64_t handle, const std::string& name) const
{
    // The function pointer is set only when debug utils are enabled, so labels cost nothing
    // otherwise. A null handle cannot be named and is skipped.
    if (!m_set_object_name || !handle)
        return;
    VkDebugUtilsObjectNameInfoEXT info { VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT };
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = name.c_str();
    m_set_object_name(device, &info);
}

std::optional<uint32_t> GpuContext::memory_type(uint32_t type_bits, VkMemoryPropertyFlags flags) const
{
    // The first match wins. With `type_bits` 0b1010 only indices 1 and 3 are considered, and 3 is
    // returned if 1 lacks one of the flags. The shift stays in range because Vulkan has at most 32
    // memory types.
    for (uint32_t index = 0; index < memory_properties.memoryTypeCount; ++index)
        if ((type_bits & (1u << index)) && (memory_properties.memoryTypes[index].propertyFlags & flags) == flags)
            return index;
    return std::nullopt;
}

void GpuContext::abandon(Abandoned work)
{
    std::lock_guard lock(m_abandoned_mutex);
    m_abandoned.push_back(std::move(work));
}

void GpuContext::collect_abandoned()
{
    // Declared outside the locked block so that the kept objects are released after the mutex is
    // free. Their destructors can then take time, or reach `abandon`, without blocking on this
    // lock.
    std::vector<Abandoned> finished;
    {
        std::lock_guard lock(m_abandoned_mutex);
        for (auto it = m_abandoned.begin(); it != m_abandoned.end();) {
            // Anything but "not ready" ends the wait, including an error such as a lost device;
            // otherwise such work would be kept for good.
            if (vkGetFenceStatus(device, it->fence) != VK_NOT_READY) {
                finished.push_back(std::move(*it));
                it = m_abandoned.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& work : finished)
        vkDestroyFence(device, work.fence, nullptr);
}

Result<std::shared_ptr<GpuContext>> create_native_gpu_context() { return create_native_gpu_context(GpuContextOptions {}); }

Result<std::shared_ptr<GpuContext>> create_native_gpu_context(const GpuContextOptions& options)
{
    // Plain `new` because the constructor is private and open to this function as a friend, but
    // not to `std::make_shared`.
    std::shared_ptr<GpuContext> context(new GpuContext());
    context->label = options.label;
    // Set before anything can fail, so the hook also runs when creation stops early. It must cope
    // with a null device or instance.
    context->m_before_destroy = options.before_destroy;

    bool validation = validation_requested();
    std::vector<const char*> layers;
    std::vector<const char*> extensions;
    if (validation) {
        // A missing layer is only reported; creation goes on without it.
        if (has_layer("VK_LAYER_KHRONOS_validation"))
            layers.push_back("VK_LAYER_KHRONOS_validation");
        else
            std::fprintf(stderr, "[one-sentence-native-text] vulkan validation requested but VK_LAYER_KHRONOS_validation is not installed\n");
    }
    // Depends on the request and the extension, not on the layer being installed, so labels and
    // the messenger can work without it.
    bool debug_utils = validation && has_instance_extension(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    if (debug_utils)
        extensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    for (auto* extension : options.instance_extensions) {
        // A missing required extension is reported with the same text as a missing adapter.
        if (!has_instance_extension(extension))
            return Error(options.no_adapter_text);
        extensions.push_back(extension);
    }

    VkApplicationInfo application { VK_STRUCTURE_TYPE_APPLICATION_INFO };
    application.pApplicationName = "vorlaneai";
    application.pEngineName = "one-sentence-native-text";
    application.apiVersion = VK_API_VERSION_1_3;

    VkDebugUtilsMessengerCreateInfoEXT messenger_info { VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT };
    messenger_info.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messenger_info.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT
        | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger_info.pfnUserCallback = on_validation_message;

    VkInstanceCreateInfo instance_info { VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO };
    // Chained messenger: instance creation and destruction are reported too.
    instance_info.pNext = debug_utils ? &messenger_info : nullptr;
    instance_info.pApplicationInfo = &application;
    instance_info.enabledLayerCount = static_cast<uint32_t>(layers.size());
    instance_info.ppEnabledLayerNames = layers.data();
    instance_info.enabledExtensionCount = static_cast<uint32_t>(extensions.size());
    instance_info.ppEnabledExtensionNames = extensions.data();
    // Without any driver the loader refuses the instance: that is a machine without an adapter.
    if (vkCreateInstance(&instance_info, nullptr, &context->instance) != VK_SUCCESS) {
        // The destructor tests this handle, so it is reset to null rather than relied on after a
        // failed call.
        context->instance = VK_NULL_HANDLE;
        return Error(options.no_adapter_text);
    }
    if (debug_utils) {
        auto create = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(vkGetInstanceProcAddr(context->instance, "vkCreateDebugUtilsMessengerEXT"));
        if (create)
            create(context->instance, &messenger_info, nullptr, &context->m_messenger);
        context->m_set_object_name = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(context->instance, "vkSetDebugUtilsObjectNameEXT"));
    }

    // Runs before adapters are examined, so that `queue_family_usable` can test against something
    // the hook made, such as a window surface.
    if (options.after_instance)
        TRY(options.after_instance(*context));
    uint32_t device_count = 0;
    vkEnumeratePhysicalDevices(context->instance, &device_count, nullptr);
    std::vector<VkPhysicalDevice> devices(device_count);
    if (device_count)
        vkEnumeratePhysicalDevices(context->instance, &device_count, devices.data());
    std::optional<Candidate> chosen;
    for (auto device : devices) {
        auto candidate = usable_adapter(device, options.queue_family_usable, options.device_extensions);
        // Strictly greater, so the first of equal rank stays. For integrated (3), discrete (4),
        // discrete (4) the second adapter is chosen.
        if (candidate && (!chosen || adapter_rank(candidate->properties.deviceType) > adapter_rank(chosen->properties.deviceType)))
            chosen = candidate;
    }
    if (!chosen)
        return Error(options.no_adapter_text);

    context->adapter = chosen->device;
    context->queue_family = chosen->queue_family;
    context->adapter_name = chosen->properties.deviceName;
    context->adapter_type = chosen->properties.deviceType;
    context->max_texture_side = chosen->properties.limits.maxImageDimension2D;
    vkGetPhysicalDeviceMemoryProperties(context->adapter, &context->memory_properties);

    float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info { VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO };
    queue_info.queueFamilyIndex = context->queue_family;
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkPhysicalDeviceVulkan13Features features13 { VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_3_FEATURES };
    // Features must be enabled explicitly; `usable_adapter` has already checked that the chosen
    // device supports both.
    features13.dynamicRendering = VK_TRUE;
    features13.synchronization2 = VK_TRUE;
    VkDeviceCreateInfo device_info { VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO };
    device_info.pNext = &features13;
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    device_info.enabledExtensionCount = static_cast<uint32_t>(options.device_extensions.size());
    device_info.ppEnabledExtensionNames = options.device_extensions.data();
    if (auto result = vkCreateDevice(context->adapter, &device_info, nullptr, &context->device); result != VK_SUCCESS) {
        context->device = VK_NULL_HANDLE;
        return Error(options.device_failure_prefix + vk_result_text(result));
    }
    vkGetDeviceQueue(context->device, context->queue_family, 0, &context->queue);
    context->set_label(VK_OBJECT_TYPE_DEVICE, reinterpret_cast<uint64_t>(context->device), context->label);

    VkPipelineCacheCreateInfo cache_info { VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO };
    // The cache only speeds up pipeline creation, and Vulkan accepts a null cache there, so a
    // failure is not an error.
    if (vkCreatePipelineCache(context->device, &cache_info, nullptr, &context->pipeline_cache) != VK_SUCCESS)
        context->pipeline_cache = VK_NULL_HANDLE;
    return context;
}

GpuContextSlot::GpuContextSlot(Factory factory)
    : m_factory(std::move(factory))
{
}

Result<std::shared_ptr<GpuContext>> GpuContextSlot::get()
{
    // Fast path without the lock. The acquire load pairs with the release store below, so a thread
    // that sees true also sees the finished `m_context`, which is not written again.
    if (m_filled.load(std::memory_order_acquire))
        return m_context;
    std::lock_guard lock(m_creation);
    // Checked again because another thread may have filled the slot while this one waited for the
    // mutex.
    if (m_filled.load(std::memory_order_acquire))
        return m_context;
    // Runs with the mutex held, so the factory must not call `get` on the same slot. On an error
    // the flag stays false.
    auto created = m_factory();
    if (created.is_error())
        return created;
    m_context = created.release_value();
    // Must follow the assignment; set earlier, it would let lock-free readers copy `m_context`
    // while it is being written.
    m_filled.store(true, std::memory_order_release);
    return m_context;
}

Result<std::shared_ptr<GpuContext>> shared_native_gpu_context()
{
    // Never destroyed: the device lives until the process ends.
    static auto* slot = new GpuContextSlot([] { return create_native_gpu_context(); });
    return slot->get();
}

uint64_t gpu_validation_message_count() { return validation_messages.load(); }

}
