// The window-system half of the GPU layer lives in this one file.
#define VK_USE_PLATFORM_XCB_KHR
#include <xcb/xcb.h>

#include "preview_presenter.h"

#include "gpu.h"
#include "gpu_context.h"
#include "json_order.h"
#include "shaders.h"
#include <algorithm>
#include <fmt/format.h>
#include <vector>

namespace vorlane::native_text {

// The limit present() hands to submit_and_wait for one frame's upload and draw. Acquiring the
// swapchain image has its own limit of one second.
static constexpr std::chrono::milliseconds present_timeout { 10000 };

namespace {

// Destroyed from the context's own destructor, while device and instance still exist.
struct SurfaceObjects {
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    // One view per swapchain image, in the same order as Gpu::images, so one image index selects
    // from both.
    std::vector<VkImageView> views;
    // Signalled when an acquired image is really available. The CPU waits on it, which is why no
    // semaphore is kept here.
    VkFence acquire_fence = VK_NULL_HANDLE;

    // The views go first because they refer to images owned by the swapchain; those images are not
    // destroyed separately. With no views and a null swapchain it does nothing, so the first
    // configure can call it too.
    void destroy_swapchain(GpuContext& context)
    {
        for (auto view : views)
            vkDestroyImageView(context.device, view, nullptr);
        views.clear();
        if (swapchain)
            vkDestroySwapchainKHR(context.device, swapchain, nullptr);
        swapchain = VK_NULL_HANDLE;
    }
    // Copes with a half-built context: without a device just the surface is released, and handles
    // are checked for null and then set to null. The swapchain has to go before the surface it was
    // made for.
    void destroy(GpuContext& context)
    {
        if (context.device) {
            destroy_swapchain(context);
            if (acquire_fence)
                vkDestroyFence(context.device, acquire_fence, nullptr);
            acquire_fence = VK_NULL_HANDLE;
        }
        if (surface && context.instance)
            vkDestroySurfaceKHR(context.instance, surface, nullptr);
        surface = VK_NULL_HANDLE;
    }
};

// Translates a Vulkan format into the GPU layer's own enum. Formats outside these four give
// nullopt, which create() turns into an error, because the pipeline and the wrapped swapchain
// images both need a GpuFormat.
std::optional<GpuFormat> gpu_format(VkFormat format)
{
    switch (format) {
    case VK_FORMAT_R8G8B8A8_UNORM:
        return GpuFormat::Rgba8Unorm;
    case VK_FORMAT_R8G8B8A8_SRGB:
        return GpuFormat::Rgba8UnormSrgb;
    case VK_FORMAT_B8G8R8A8_UNORM:
        return GpuFormat::Bgra8Unorm;
    case VK_FORMAT_B8G8R8A8_SRGB:
        return GpuFormat::Bgra8UnormSrgb;
    default:
        return std::nullopt;
    }
}

// Lists more formats than gpu_format accepts because create() runs it over whatever the surface
// offers. The same answer later selects the upload texture's format and is reported by
// configuration().
bool is_srgb(VkFormat format)
{
    switch (format) {
    case VK_FORMAT_R8G8B8A8_SRGB:
    case VK_FORMAT_B8G8R8A8_SRGB:
    case VK_FORMAT_A8B8G8R8_SRGB_PACK32:
    case VK_FORMAT_R8G8B8_SRGB:
    case VK_FORMAT_B8G8R8_SRGB:
        return true;
    default:
        return false;
    }
}

std::string present_mode_name(VkPresentModeKHR mode)
{
    switch (mode) {
    case VK_PRESENT_MODE_MAILBOX_KHR:
        return "mailbox";
    case VK_PRESENT_MODE_FIFO_KHR:
        return "fifo";
    case VK_PRESENT_MODE_IMMEDIATE_KHR:
        return "immediate";
    default:
        return "fifo-relaxed";
    }
}

}

// The surface handles sit in a shared object because the context's hooks capture it as well:
// before_destroy still needs the handles while the context is being torn down.
struct NativePreviewPresenter::Gpu {
    std::shared_ptr<SurfaceObjects> objects = std::make_shared<SurfaceObjects>();
    std::shared_ptr<GpuContext> context;
    // Chosen once in create() and kept across reconfigures, so the pipeline built for it stays
    // valid when the swapchain is replaced.
    VkSurfaceFormatKHR surface_format {};
    GpuFormat format = GpuFormat::Bgra8Unorm;
    VkPresentModeKHR present_mode = VK_PRESENT_MODE_FIFO_KHR;
    VkCompositeAlphaFlagBitsKHR alpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    // The size the swapchain really has after clamping, which can differ from the rectangle asked
    // for.
    VkExtent2D extent {};
    // Owned by the swapchain and fetched again by each configure; handles from before a
    // reconfigure must not be used.
    std::vector<VkImage> images;
    std::shared_ptr<GpuSampler> sampler;
    std::shared_ptr<GpuPipelineLayout> layout;
    std::shared_ptr<GpuPipeline> pipeline;
    // Kept between frames of equal size. bind_group refers to this texture, so a new frame size
    // replaces both.
    std::shared_ptr<GpuTexture> upload;
    std::shared_ptr<GpuBindGroup> bind_group;
    // Set by present() after a suboptimal or out-of-date result and cleared at the end of
    // configure(); while set, the next present rebuilds the swapchain even at an unchanged size.
    bool stale = false; // the surface asked to be configured again

    ~Gpu()
    {
        // Objects made on the device go before it; the context destroys the
        // swapchain and the surface itself, then the device and the instance.
        bind_group.reset();
        upload.reset();
        pipeline.reset();
        layout.reset();
        sampler.reset();
        context.reset();
    }
};

// Builds in order of dependency: child window, instance, surface, adapter and device, then the
// format choice, fence and pipeline, and last the first swapchain.
Result<std::shared_ptr<NativePreviewPresenter>> NativePreviewPresenter::create(const platform::NativeWindowHandle& parent, const PresenterRect& rect)
{
    std::shared_ptr<NativePreviewPresenter> presenter(new NativePreviewPresenter());
    presenter->m_rect = rect;
    auto window = platform::ChildWindow::create(parent, "vorlane-native-preview-surface", rect.x, rect.y, rect.width, rect.height);
    if (window.is_error())
        return Error("CreateWindowExW failed for native preview surface host");
    presenter->m_window = window.release_value();
    presenter->m_window->place(rect.x, rect.y, rect.width, rect.height);

    // Held in a local until the pipeline exists. On an early return locals are destroyed in
    // reverse order, so the GPU objects go before the presenter and its window, the same order the
    // destructor keeps.
    auto gpu = std::make_unique<Gpu>();
    auto objects = gpu->objects;
    // These casts hold only while ChildWindow hands out an xcb connection and window id, matching
    // the XCB surface extension requested below.
    auto* connection = static_cast<xcb_connection_t*>(presenter->m_window->display_handle());
    auto xcb_window = static_cast<xcb_window_t>(presenter->m_window->window_handle());
    GpuContextOptions options;
    options.label = "one-sentence-native-preview-surface-device";
    options.instance_extensions = { VK_KHR_SURFACE_EXTENSION_NAME, VK_KHR_XCB_SURFACE_EXTENSION_NAME };
    options.device_extensions = { VK_KHR_SWAPCHAIN_EXTENSION_NAME };
    options.no_adapter_text = "No GPU adapter supports native preview surface";
    options.device_failure_prefix = "Failed to create native preview surface device: ";
    // The surface is made here, between instance and device, because queue_family_usable asks
    // about this very surface and needs its handle.
    options.after_instance = [objects, connection, xcb_window](GpuContext& context) -> Result<void> {
        VkXcbSurfaceCreateInfoKHR info { VK_STRUCTURE_TYPE_XCB_SURFACE_CREATE_INFO_KHR };
        info.connection = connection;
        info.window = xcb_window;
        if (auto result = vkCreateXcbSurfaceKHR(context.instance, &info, nullptr, &objects->surface); result != VK_SUCCESS) {
            // Back to null, so that SurfaceObjects::destroy does not hand Vulkan a handle from a
            // failed call.
            objects->surface = VK_NULL_HANDLE;
            return Error("Failed to create native preview GPU surface: " + vk_result_text(result));
        }
        return {};
    };
    // A queue family counts as usable only if the query succeeds and reports support; a failed
    // query is treated as no support.
    options.queue_family_usable = [objects](VkPhysicalDevice device, uint32_t family) {
        VkBool32 supported = VK_FALSE;
        return vkGetPhysicalDeviceSurfaceSupportKHR(device, family, objects->surface, &supported) == VK_SUCCESS && supported;
    };
    options.before_destroy = [objects](GpuContext& context) { objects->destroy(context); };
    auto context = create_native_gpu_context(options);
    if (context.is_error())
        return context.error();
    gpu->context = context.release_value();
    auto& device_context = gpu->context;

    // Surface format: the first that is not sRGB, else the first; mailbox when offered, else FIFO.
    uint32_t count = 0;
    // Vulkan's usual pair of calls: with a null array it returns the count, then it fills a vector
    // of that size. If nothing is reported, the vector stays empty and create() stops with an
    // error.
    vkGetPhysicalDeviceSurfaceFormatsKHR(device_context->adapter, objects->surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    if (count)
        vkGetPhysicalDeviceSurfaceFormatsKHR(device_context->adapter, objects->surface, &count, formats.data());
    if (formats.empty())
        return Error("Native preview surface exposes no texture formats");
    // With B8G8R8A8_SRGB and then B8G8R8A8_UNORM offered, the second is taken; with sRGB formats
    // alone, the first of them is.
    auto chosen = std::find_if(formats.begin(), formats.end(), [](auto& format) { return !is_srgb(format.format); });
    gpu->surface_format = chosen != formats.end() ? *chosen : formats.front();
    auto format = gpu_format(gpu->surface_format.format);
    if (!format)
        return Error(fmt::format("Native preview surface format {} is not supported", static_cast<int>(gpu->surface_format.format)));
    gpu->format = *format;
    vkGetPhysicalDeviceSurfacePresentModesKHR(device_context->adapter, objects->surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    if (count)
        vkGetPhysicalDeviceSurfacePresentModesKHR(device_context->adapter, objects->surface, &count, modes.data());
    gpu->present_mode = std::find(modes.begin(), modes.end(), VK_PRESENT_MODE_MAILBOX_KHR) != modes.end() ? VK_PRESENT_MODE_MAILBOX_KHR
                                                                                                          : VK_PRESENT_MODE_FIFO_KHR;
    VkFenceCreateInfo fence_info { VK_STRUCTURE_TYPE_FENCE_CREATE_INFO };
    if (auto result = vkCreateFence(device_context->device, &fence_info, nullptr, &objects->acquire_fence); result != VK_SUCCESS)
        return Error("Failed to create native preview surface fence: " + vk_result_text(result));

    gpu->sampler = TRY(GpuSampler::create_linear_clamp(device_context, "one-sentence-native-preview-surface-sampler"));
    gpu->layout = TRY(GpuPipelineLayout::create_texture_sampler(device_context, "one-sentence-native-preview-surface-bind-group-layout",
        "one-sentence-native-preview-surface-pipeline-layout"));
    // Built for the surface's format, so it needs no rebuilding on a resize. Without blending the
    // frame simply replaces what the target held.
    gpu->pipeline = TRY(GpuPipeline::create(device_context, "one-sentence-native-preview-surface-pipeline", gpu->layout, shaders::fullscreen_vertex(),
        shaders::frame_base_fragment(), {}, gpu->format, GpuBlend::None));
    // configure() works through m_gpu, so ownership has to move before the call below. If that
    // call fails, dropping the presenter tears everything down in the destructor's order.
    presenter->m_gpu = std::move(gpu);
    TRY(presenter->configure(rect.width, rect.height, true));
    return presenter;
}

NativePreviewPresenter::~NativePreviewPresenter()
{
    // The GPU objects go before the window they draw into.
    m_gpu.reset();
    m_window.reset();
}

// Replaces the swapchain and its views with ones fitting the surface as it is now. create() calls
// it with initial set and present() without. The size asked for is only a wish: the surface's
// limits decide, and the result is kept in gpu.extent.
Result<void> NativePreviewPresenter::configure(uint32_t width, uint32_t height, bool initial)
{
    auto& gpu = *m_gpu;
    auto& context = *gpu.context;
    auto& objects = *gpu.objects;
    VkSurfaceCapabilitiesKHR capabilities {};
    if (auto result = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(context.adapter, objects.surface, &capabilities); result != VK_SUCCESS)
        return Error("Failed to read native preview surface capabilities: " + vk_result_text(result));
    // Raising both limits to at least 1 avoids a zero extent and keeps the lower bound from
    // exceeding the upper where a surface reports 0, as std::clamp requires. A width of 5000 under
    // a maximum of 4096 becomes 4096, and a width of 0 becomes the minimum.
    VkExtent2D extent { std::clamp(width, std::max(capabilities.minImageExtent.width, 1u), std::max(capabilities.maxImageExtent.width, 1u)),
        std::clamp(height, std::max(capabilities.minImageExtent.height, 1u), std::max(capabilities.maxImageExtent.height, 1u)) };
    // The first alpha mode offered (opaque where it is); a reconfigure keeps FIFO, as every surface offers it.
    for (auto bit : { VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR, VK_COMPOSITE_ALPHA_PRE_MULTIPLIED_BIT_KHR, VK_COMPOSITE_ALPHA_POST_MULTIPLIED_BIT_KHR,
             VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR })
        if (capabilities.supportedCompositeAlpha & bit) {
            gpu.alpha = bit;
            break;
        }
    // A presenter that began with mailbox therefore reports it only until its first reconfigure;
    // nothing switches it back.
    if (!initial)
        gpu.present_mode = VK_PRESENT_MODE_FIFO_KHR;
    // Two frames in flight at most.
    uint32_t images = std::max(capabilities.minImageCount, 2u);
    // A maxImageCount of 0 means no upper limit, so it must not be used as a bound. A minimum of 1
    // asks for 2 images, or for 1 if the maximum is 1; a minimum of 3 asks for 3.
    if (capabilities.maxImageCount > 0)
        images = std::min(images, capabilities.maxImageCount);
    VkSwapchainCreateInfoKHR info { VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR };
    info.surface = objects.surface;
    info.minImageCount = images;
    info.imageFormat = gpu.surface_format.format;
    info.imageColorSpace = gpu.surface_format.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = capabilities.currentTransform;
    info.compositeAlpha = gpu.alpha;
    info.presentMode = gpu.present_mode;
    info.clipped = VK_TRUE;
    // Null on the first call. Later it lets the driver take over resources from the old swapchain,
    // which still has to be destroyed afterwards.
    info.oldSwapchain = objects.swapchain;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    {
        // Vulkan wants access to a queue serialised, hence the mutex. The queue must be idle
        // because the views destroyed below may still be used by submitted work.
        std::lock_guard lock(context.queue_mutex);
        vkQueueWaitIdle(context.queue);
    }
    if (auto result = vkCreateSwapchainKHR(context.device, &info, nullptr, &swapchain); result != VK_SUCCESS)
        return Error("Failed to configure native preview surface: " + vk_result_text(result));
    // Done after the new swapchain exists, because the old handle was passed to its creation as
    // oldSwapchain.
    objects.destroy_swapchain(context);
    objects.swapchain = swapchain;
    // minImageCount is just a lower bound and the driver may create more images, so the real count
    // is read back.
    uint32_t count = 0;
    vkGetSwapchainImagesKHR(context.device, swapchain, &count, nullptr);
    gpu.images.resize(count);
    vkGetSwapchainImagesKHR(context.device, swapchain, &count, gpu.images.data());
    for (auto image : gpu.images) {
        VkImageViewCreateInfo view { VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO };
        view.image = image;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = gpu.surface_format.format;
        view.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
        VkImageView handle = VK_NULL_HANDLE;
        if (auto result = vkCreateImageView(context.device, &view, nullptr, &handle); result != VK_SUCCESS)
            return Error("Failed to configure native preview surface: " + vk_result_text(result));
        // Stored at once, so that if a later view fails, the ones already made are still released
        // by destroy_swapchain.
        objects.views.push_back(handle);
    }
    // Written last: after a failed resize the old extent remains, so the next present for that
    // rectangle still sees a difference and tries again.
    gpu.extent = extent;
    gpu.stale = false;
    return {};
}

// Reports the values in force, not those requested: the size is the clamped extent, the present
// mode may have become FIFO since creation, and the format is Vulkan's own enum number.
Json NativePreviewPresenter::configuration() const
{
    auto& gpu = *m_gpu;
    return Json {
        { "adapter", gpu.context->adapter_name },
        { "format", static_cast<int>(gpu.surface_format.format) },
        { "height", gpu.extent.height },
        { "maximumFrameLatency", 2 },
        { "presentMode", present_mode_name(gpu.present_mode) },
        { "srgb", is_srgb(gpu.surface_format.format) },
        { "width", gpu.extent.width },
    };
}

// Blocks the caller until the frame is drawn: it places the window, fits the swapchain, uploads
// the pixels, draws them over a swapchain image, waits, and then queues that image for display.
Result<void> NativePreviewPresenter::present(std::span<const uint8_t> rgba, uint32_t width, uint32_t height, const PresenterRect& rect)
{
    auto& gpu = *m_gpu;
    auto& context = gpu.context;
    auto& objects = *gpu.objects;
    if (rect.x != m_rect.x || rect.y != m_rect.y || rect.width != m_rect.width || rect.height != m_rect.height) {
        m_window->place(rect.x, rect.y, rect.width, rect.height);
        m_rect = rect;
    }
    // Compared with the swapchain's real extent, not with the last rectangle. The window has been
    // placed by now, so configure() reads the surface's limits after the move was asked for.
    if (rect.width != gpu.extent.width || rect.height != gpu.extent.height || gpu.stale)
        TRY(configure(rect.width, rect.height, false));
    // Comes after the move, so a frame with wrong dimensions still leaves the window at its new
    // place. A 1920x1080 frame must hold 8294400 bytes.
    if (width == 0 || height == 0 || rgba.size() != static_cast<size_t>(width) * height * 4)
        return Error("native preview surface frame has invalid RGBA dimensions");

    // The texture is sRGB exactly when the surface is, so the conversion on sampling is matched by
    // the one on writing. The upload stays in RGBA order even for a BGRA surface, as sampling and
    // rendering work on named channels.
    auto upload_format = is_srgb(gpu.surface_format.format) ? GpuFormat::Rgba8UnormSrgb : GpuFormat::Rgba8Unorm;
    if (!gpu.upload || gpu.upload->width() != width || gpu.upload->height() != height) {
        gpu.upload = TRY(GpuTexture::create(context, "one-sentence-native-preview-surface-upload-texture", width, height, upload_format,
            GpuUsageSampled | GpuUsageCopyDestination));
        gpu.bind_group = TRY(GpuBindGroup::create(context, "one-sentence-native-preview-surface-bg", gpu.layout, gpu.upload, gpu.sampler));
    }

    uint32_t image_index = 0;
    // The fence must be unsignalled before it is passed to an acquire, so it is reset on each try.
    // Waiting on it makes sure the image is available before commands for it are submitted. Both
    // limits are in nanoseconds, one second each.
    auto acquire = [&]() -> VkResult {
        vkResetFences(context->device, 1, &objects.acquire_fence);
        auto result = vkAcquireNextImageKHR(context->device, objects.swapchain, 1000000000ull, VK_NULL_HANDLE, objects.acquire_fence, &image_index);
        if (result == VK_SUCCESS || result == VK_SUBOPTIMAL_KHR)
            vkWaitForFences(context->device, 1, &objects.acquire_fence, VK_TRUE, 1000000000ull);
        return result;
    };
    auto acquired = acquire();
    // A suboptimal result still delivers an image to draw into. Other results, a timeout among
    // them, lead to one reconfigure, after which image_index refers to the new swapchain.
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR) {
        // Once more on a freshly configured surface.
        TRY(configure(gpu.extent.width, gpu.extent.height, false));
        acquired = acquire();
        if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR)
            return Error("Failed to acquire native preview surface texture: " + vk_result_text(acquired));
    }
    // Looked up after the possible reconfigure, since that replaces both the images and the views.
    auto target = GpuTexture::wrap(context, "one-sentence-native-preview-surface-texture", gpu.images[image_index], objects.views[image_index],
        gpu.extent.width, gpu.extent.height, gpu.format);
    auto commands = TRY(GpuCommandList::begin(context, "one-sentence-native-preview-surface-present-encoder"));
    TRY(commands.upload(gpu.upload, rgba, 0));
    GpuDraw draw { gpu.pipeline, gpu.bind_group };
    commands.render_pass(target, GpuLoad::Clear, { 0, 0, 0, 1 }, std::span(&draw, 1));
    // Recorded after the render pass, as the image must be made ready for display once drawing
    // into it is over.
    commands.prepare_for_present(target);
    // Drawing has finished when this succeeds, so the present below needs no semaphores to wait
    // on.
    auto submitted = commands.submit_and_wait(present_timeout);
    if (submitted.is_error())
        return Error("Failed to draw native preview surface frame: " + submitted.error().message);
    VkPresentInfoKHR present { VK_STRUCTURE_TYPE_PRESENT_INFO_KHR };
    present.swapchainCount = 1;
    present.pSwapchains = &objects.swapchain;
    present.pImageIndices = &image_index;
    VkResult presented;
    {
        std::lock_guard lock(context->queue_mutex);
        presented = vkQueuePresentKHR(context->queue, &present);
    }
    // Not treated as an error: the caller gets success, and the flag makes the next present
    // rebuild the swapchain first.
    if (presented == VK_SUBOPTIMAL_KHR || presented == VK_ERROR_OUT_OF_DATE_KHR) {
        gpu.stale = true;
        return {};
    }
    if (presented != VK_SUCCESS)
        return Error("Failed to present native preview surface frame: " + vk_result_text(presented));
    return {};
}

}
