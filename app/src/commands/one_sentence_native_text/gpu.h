#pragma once

#include "gpu_context.h"
#include <array>
#include <chrono>
#include <span>

// A small layer over the shared device: textures, samplers, bind groups,
// pipelines, render passes and read-back, each object labelled and holding
// the context alive. Objects may be created and used on any thread; one
// command list belongs to one thread.
namespace vorlane::native_text {

enum class GpuFormat {
    R8Unorm,
    Rgba8Unorm,
    Rgba8UnormSrgb,
    Bgra8Unorm,
    Bgra8UnormSrgb,
};

enum GpuUsage : uint32_t {
    GpuUsageSampled = 1,
    GpuUsageCopyDestination = 2,
    GpuUsageRenderTarget = 4,
    GpuUsageCopySource = 8,
};

class GpuTexture {
public:
    // Fails before any GPU object is made when a side is 0 or beyond the device's limit.
    static Result<std::shared_ptr<GpuTexture>> create(std::shared_ptr<GpuContext> context, std::string label, uint32_t width,
        uint32_t height, GpuFormat format, uint32_t usage);
    // An image owned by someone else (a swapchain image); its contents count as undefined.
    static std::shared_ptr<GpuTexture> wrap(std::shared_ptr<GpuContext> context, std::string label, VkImage image, VkImageView view,
        uint32_t width, uint32_t height, GpuFormat format);
    ~GpuTexture();

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    GpuFormat format() const { return m_format; }
    const std::string& label() const { return m_label; }
    VkImage image() const { return m_image; }
    VkImageView view() const { return m_view; }

private:
    friend class GpuCommandList;
    GpuTexture() = default;
    std::shared_ptr<GpuContext> m_context;
    std::string m_label;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    GpuFormat m_format = GpuFormat::Rgba8Unorm;
    VkImage m_image = VK_NULL_HANDLE;
    VkDeviceMemory m_memory = VK_NULL_HANDLE;
    VkImageView m_view = VK_NULL_HANDLE;
    // Where the image stands now, as the recorded commands leave it.
    VkImageLayout m_layout = VK_IMAGE_LAYOUT_UNDEFINED;
    bool m_owned = true;
};

// Linear filtering, clamp to edge, nearest mipmap, level of detail 0 … 32.
class GpuSampler {
public:
    static Result<std::shared_ptr<GpuSampler>> create_linear_clamp(std::shared_ptr<GpuContext> context, std::string label);
    ~GpuSampler();
    VkSampler handle() const { return m_sampler; }

private:
    GpuSampler() = default;
    std::shared_ptr<GpuContext> m_context;
    VkSampler m_sampler = VK_NULL_HANDLE;
};

// One bind group layout (binding 0: a filterable 2D texture, binding 1: a
// filtering sampler, both for the fragment stage) and the pipeline layout with
// that group and, when `push_constant_bytes` is not 0, that many bytes of
// fragment-stage push constants.
class GpuPipelineLayout {
public:
    static Result<std::shared_ptr<GpuPipelineLayout>> create_texture_sampler(std::shared_ptr<GpuContext> context,
        const std::string& bind_group_layout_label, const std::string& pipeline_layout_label, uint32_t push_constant_bytes = 0);
    uint32_t push_constant_bytes() const { return m_push_constant_bytes; }
    ~GpuPipelineLayout();
    VkDescriptorSetLayout set_layout() const { return m_set_layout; }
    VkPipelineLayout handle() const { return m_layout; }

private:
    GpuPipelineLayout() = default;
    std::shared_ptr<GpuContext> m_context;
    VkDescriptorSetLayout m_set_layout = VK_NULL_HANDLE;
    VkPipelineLayout m_layout = VK_NULL_HANDLE;
    uint32_t m_push_constant_bytes = 0;
};

class GpuBindGroup {
public:
    static Result<std::shared_ptr<GpuBindGroup>> create(std::shared_ptr<GpuContext> context, std::string label,
        std::shared_ptr<GpuPipelineLayout> layout, std::shared_ptr<GpuTexture> texture, std::shared_ptr<GpuSampler> sampler);
    ~GpuBindGroup();
    VkDescriptorSet handle() const { return m_set; }
    const std::shared_ptr<GpuTexture>& texture() const { return m_texture; }

private:
    GpuBindGroup() = default;
    std::shared_ptr<GpuContext> m_context;
    std::shared_ptr<GpuPipelineLayout> m_layout;
    std::shared_ptr<GpuTexture> m_texture;
    std::shared_ptr<GpuSampler> m_sampler;
    VkDescriptorPool m_pool = VK_NULL_HANDLE;
    VkDescriptorSet m_set = VK_NULL_HANDLE;
};

enum class GpuBlend {
    Premultiplied, // one, one minus source alpha, for colour and alpha
    None,          // the fragment replaces the target
};

// A full-target pass pipeline: a vertex stage without vertex buffers, a
// fragment stage whose float specialization constants 0, 1, … carry the
// pass's values, blending into one colour target.
class GpuPipeline {
public:
    static Result<std::shared_ptr<GpuPipeline>> create(std::shared_ptr<GpuContext> context, std::string label,
        std::shared_ptr<GpuPipelineLayout> layout, std::span<const uint32_t> vertex_spirv, std::span<const uint32_t> fragment_spirv,
        std::span<const float> constants, GpuFormat target_format, GpuBlend blend = GpuBlend::Premultiplied);
    ~GpuPipeline();
    VkPipeline handle() const { return m_pipeline; }
    const std::shared_ptr<GpuPipelineLayout>& layout() const { return m_layout; }
    const std::string& label() const { return m_label; }

private:
    GpuPipeline() = default;
    std::shared_ptr<GpuContext> m_context;
    std::shared_ptr<GpuPipelineLayout> m_layout;
    std::string m_label;
    VkPipeline m_pipeline = VK_NULL_HANDLE;
};

// A host-readable buffer that receives a whole RGBA8 texture, rows padded to 256 bytes.
class GpuReadbackBuffer {
public:
    static Result<std::shared_ptr<GpuReadbackBuffer>> create(std::shared_ptr<GpuContext> context, std::string label, uint32_t width,
        uint32_t height);
    ~GpuReadbackBuffer();
    uint32_t row_pitch() const { return m_row_pitch; }
    VkBuffer handle() const { return m_buffer; }
    // The tightly packed pixels, after the copy has finished; the error is the mapping's.
    Result<std::vector<uint8_t>> read() const;
    // The same into a buffer of exactly width × height × 4 bytes.
    Result<void> read_into(std::span<uint8_t> pixels) const;

private:
    GpuReadbackBuffer() = default;
    std::shared_ptr<GpuContext> m_context;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_row_pitch = 0;
    VkBuffer m_buffer = VK_NULL_HANDLE;
    VkDeviceMemory m_memory = VK_NULL_HANDLE;
    bool m_coherent = false;
};

struct GpuDraw {
    std::shared_ptr<GpuPipeline> pipeline;
    std::shared_ptr<GpuBindGroup> bind_group;
    uint32_t vertex_count = 6;
    // Pushed before the draw when the pipeline's layout has push constants.
    std::array<uint8_t, 64> push_constants {};
};

enum class GpuLoad {
    Clear,
    Load,
};

// Commands recorded into one command buffer and submitted once; texture
// uploads go into the same buffer ahead of the passes that sample them.
class GpuCommandList {
public:
    static Result<GpuCommandList> begin(std::shared_ptr<GpuContext> context, std::string label);
    GpuCommandList(GpuCommandList&&) noexcept;
    ~GpuCommandList();

    // Copies tightly packed (or `row_pitch`-spaced) bytes into the texture.
    Result<void> upload(const std::shared_ptr<GpuTexture>& texture, std::span<const uint8_t> bytes, uint32_t row_pitch);
    // One render pass over the whole target: cleared to `clear` or loaded, then each draw.
    void render_pass(const std::shared_ptr<GpuTexture>& target, GpuLoad load, std::array<float, 4> clear, std::span<const GpuDraw> draws);
    void copy_to_buffer(const std::shared_ptr<GpuTexture>& source, const std::shared_ptr<GpuReadbackBuffer>& buffer);
    // Leaves a rendered swapchain image ready to be presented.
    void prepare_for_present(const std::shared_ptr<GpuTexture>& target);

    // Submits and waits at most `timeout` for the GPU. A wait that times out
    // or a lost device is a failure text; the objects of work still running
    // are kept alive until it ends.
    Result<void> submit_and_wait(std::chrono::milliseconds timeout);

private:
    GpuCommandList() = default;
    void transition(GpuTexture& texture, VkImageLayout layout, VkPipelineStageFlags2 source_stage, VkAccessFlags2 source_access,
        VkPipelineStageFlags2 destination_stage, VkAccessFlags2 destination_access);

    struct Resources;
    std::shared_ptr<GpuContext> m_context;
    std::shared_ptr<Resources> m_resources;
    VkCommandBuffer m_commands = VK_NULL_HANDLE;
    bool m_submitted = false;
};

VkFormat to_vk_format(GpuFormat format);

}
