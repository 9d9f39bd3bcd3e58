/*
 * Wraps Vulkan objects in shared, self-releasing types and records, submits and waits for GPU work
 * on them. Textures, samplers, layouts, bind groups, pipelines and read-back buffers each hold the
 * context, so the device outlives their handles. A GpuCommandList gathers uploads, render passes
 * and copies, and keeps what they use alive until the GPU is done. The usual path is begin,
 * upload, render_pass, copy_to_buffer, submit_and_wait, then a read of the buffer. Each texture
 * carries its current image layout, which every recorded step reads and updates.
 */
#include "gpu.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace vorlane::native_text {

// The sRGB formats make the hardware decode to linear on sampling and encode on writing, so
// choosing one changes blending results as well as storage. The switch has no default, which lets
// a compiler warn when an enumerator is added without a case here.
VkFormat to_vk_format(GpuFormat format)
{
    switch (format) {
    case GpuFormat::R8Unorm:
        return VK_FORMAT_R8_UNORM;
    case GpuFormat::Rgba8Unorm:
        return VK_FORMAT_R8G8B8A8_UNORM;
    case GpuFormat::Rgba8UnormSrgb:
        return VK_FORMAT_R8G8B8A8_SRGB;
    case GpuFormat::Bgra8Unorm:
        return VK_FORMAT_B8G8R8A8_UNORM;
    case GpuFormat::Bgra8UnormSrgb:
        return VK_FORMAT_B8G8R8A8_SRGB;
    }
    // Reached only by a value that matches no enumerator; the return also gives every path a
    // result.
    return VK_FORMAT_UNDEFINED;
}

// R8 is the single one-byte format; the other four are four 8-bit channels. A new format of
// another size needs a case here, since upload derives its row sizes and offsets from this.
static uint32_t bytes_per_pixel(GpuFormat format) { return format == GpuFormat::R8Unorm ? 1 : 4; }

// Vulkan's debug naming takes any object as a 64-bit value plus an object type, while the handle
// types themselves differ, hence the template.
template<typename Handle>
static uint64_t handle_bits(Handle handle)
{
    return reinterpret_cast<uint64_t>(handle);
}

namespace {

// A buffer with its memory, for staging uploads and read-back.
struct BufferMemory {
    // Must be set before create_buffer runs, as both that function and the destructor go through
    // it. It also stays the first member, because GpuReadbackBuffer::create fills it by position
    // with braces.
    std::shared_ptr<GpuContext> context;
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Whether host and device see each other's writes without an explicit flush or invalidate;
    // taken from the memory type that was actually chosen.
    bool coherent = false;

    // Copes with a half-built object: a null handle is skipped, so an early return from
    // create_buffer or upload releases just what exists. The buffer goes before the memory it is
    // bound to.
    ~BufferMemory()
    {
        if (buffer)
            vkDestroyBuffer(context->device, buffer, nullptr);
        if (memory)
            vkFreeMemory(context->device, memory, nullptr);
    }
};

// Fills `out` step by step: buffer, memory type, memory, binding. On an error `out` keeps what was
// made so far and its destructor releases it, so callers just pass the error on.
Result<void> create_buffer(BufferMemory& out, VkDeviceSize size, VkBufferUsageFlags usage, const std::string& label, bool prefer_cached)
{
    auto& context = *out.context;
    VkBufferCreateInfo info { VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO };
    info.size = size;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (auto result = vkCreateBuffer(context.device, &info, nullptr, &out.buffer); result != VK_SUCCESS) {
        out.buffer = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to create GPU buffer {}: {}", label, vk_result_text(result)));
    }
    context.set_label(VK_OBJECT_TYPE_BUFFER, handle_bits(out.buffer), label);
    VkMemoryRequirements requirements {};
    vkGetBufferMemoryRequirements(context.device, out.buffer, &requirements);
    std::optional<uint32_t> type;
    // Host reads from uncached memory are slow, so read-back asks for cached memory first. The
    // search then falls back to coherent memory, and last to anything the host can map; that order
    // decides whether callers have to flush or invalidate.
    if (prefer_cached)
        type = context.memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT);
    if (!type)
        type = context.memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    if (!type)
        type = context.memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT);
    if (!type)
        return Error(fmt::format("Failed to create GPU buffer {}: no host-visible memory", label));
    // The cached and last-resort searches do not ask for coherence, but the type found may have it
    // all the same, so the flag is read from the type and not from the search that succeeded.
    out.coherent = context.memory_properties.memoryTypes[*type].propertyFlags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    // The driver's required size can be larger than the requested one because of alignment, so the
    // allocation uses requirements.size.
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = *type;
    if (auto result = vkAllocateMemory(context.device, &allocation, nullptr, &out.memory); result != VK_SUCCESS) {
        out.memory = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to allocate GPU buffer {}: {}", label, vk_result_text(result)));
    }
    vkBindBufferMemory(context.device, out.buffer, out.memory, 0);
    return {};
}

}

// ---- textures ----

Result<std::shared_ptr<GpuTexture>> GpuTexture::create(std::shared_ptr<GpuContext> context, std::string label, uint32_t width,
    uint32_t height, GpuFormat format, uint32_t usage)
{
    // A side of zero is refused together with one over the device limit, before any Vulkan object
    // exists. Later code relies on it: upload computes height - 1, which would wrap around for a
    // height of 0.
    if (width == 0 || height == 0 || width > context->max_texture_side || height > context->max_texture_side)
        return Error(fmt::format("GPU texture {} of {}x{} exceeds the device's texture limit of {} pixels per side", label, width, height,
            context->max_texture_side));
    std::shared_ptr<GpuTexture> texture(new GpuTexture());
    texture->m_context = context;
    texture->m_label = std::move(label);
    texture->m_width = width;
    texture->m_height = height;
    texture->m_format = format;

    // Usage is fixed when the image is created, so the caller must ask for everything it will do
    // later: upload needs copy destination and sampled, render_pass needs render target, and
    // copy_to_buffer needs copy source.
    VkImageUsageFlags flags = 0;
    if (usage & GpuUsageSampled)
        flags |= VK_IMAGE_USAGE_SAMPLED_BIT;
    if (usage & GpuUsageCopyDestination)
        flags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    if (usage & GpuUsageRenderTarget)
        flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (usage & GpuUsageCopySource)
        flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;

    VkImageCreateInfo info { VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO };
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = to_vk_format(format);
    info.extent = { width, height, 1 };
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = flags;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The content starts undefined, so a texture has to be uploaded or cleared before anything
    // reads it.
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    // The label parameter was moved into the texture above, so messages and debug names from here
    // on use the stored string.
    auto& label_text = texture->m_label;
    if (auto result = vkCreateImage(context->device, &info, nullptr, &texture->m_image); result != VK_SUCCESS) {
        texture->m_image = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to create GPU texture {}: {}", label_text, vk_result_text(result)));
    }
    context->set_label(VK_OBJECT_TYPE_IMAGE, handle_bits(texture->m_image), label_text);
    VkMemoryRequirements requirements {};
    vkGetImageMemoryRequirements(context->device, texture->m_image, &requirements);
    // Device-local memory is preferred for speed; with no such type among those the image allows,
    // any allowed type will do.
    auto type = context->memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    if (!type)
        type = context->memory_type(requirements.memoryTypeBits, 0);
    if (!type)
        return Error(fmt::format("Failed to create GPU texture {}: no memory type", label_text));
    VkMemoryAllocateInfo allocation { VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO };
    allocation.allocationSize = requirements.size;
    allocation.memoryTypeIndex = *type;
    if (auto result = vkAllocateMemory(context->device, &allocation, nullptr, &texture->m_memory); result != VK_SUCCESS) {
        texture->m_memory = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to allocate GPU texture {}: {}", label_text, vk_result_text(result)));
    }
    // Vulkan requires memory to be bound before a view of the image is created, so this cannot
    // move below the view.
    vkBindImageMemory(context->device, texture->m_image, texture->m_memory, 0);

    VkImageViewCreateInfo view { VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO };
    view.image = texture->m_image;
    view.viewType = VK_IMAGE_VIEW_TYPE_2D;
    // The view takes the image's own format, which also has to equal the format given to a
    // pipeline that renders into this texture.
    view.format = info.format;
    view.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
    if (auto result = vkCreateImageView(context->device, &view, nullptr, &texture->m_view); result != VK_SUCCESS) {
        texture->m_view = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to create GPU texture view {}: {}", label_text, vk_result_text(result)));
    }
    context->set_label(VK_OBJECT_TYPE_IMAGE_VIEW, handle_bits(texture->m_view), label_text);
    return texture;
}

// Makes a texture around an image and view that belong to someone else, such as a swapchain.
// Nothing is allocated or checked. Holding the wrapper, even in a command list, does not keep the
// image alive, so its owner must not destroy it while the GPU still uses it.
std::shared_ptr<GpuTexture> GpuTexture::wrap(std::shared_ptr<GpuContext> context, std::string label, VkImage image, VkImageView view,
    uint32_t width, uint32_t height, GpuFormat format)
{
    std::shared_ptr<GpuTexture> texture(new GpuTexture());
    texture->m_context = std::move(context);
    texture->m_label = std::move(label);
    texture->m_width = width;
    texture->m_height = height;
    texture->m_format = format;
    texture->m_image = image;
    texture->m_view = view;
    // Tells the destructor to leave the image and view alone.
    texture->m_owned = false;
    return texture;
}

// Releases in reverse order of creation: the view refers to the image, and the image to its
// memory. Null handles are skipped, which is how the failing paths of create clean up. The GPU
// must be done with the texture by now; command lists see to that by holding a reference.
GpuTexture::~GpuTexture()
{
    if (!m_context || !m_owned)
        return;
    if (m_view)
        vkDestroyImageView(m_context->device, m_view, nullptr);
    if (m_image)
        vkDestroyImage(m_context->device, m_image, nullptr);
    if (m_memory)
        vkFreeMemory(m_context->device, m_memory, nullptr);
}

// ---- samplers ----

Result<std::shared_ptr<GpuSampler>> GpuSampler::create_linear_clamp(std::shared_ptr<GpuContext> context, std::string label)
{
    std::shared_ptr<GpuSampler> sampler(new GpuSampler());
    sampler->m_context = context;
    // Clamping on every axis means a coordinate past the edge reads the edge texel, so filtering
    // at one border does not blend in texels from the opposite side.
    VkSamplerCreateInfo info { VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO };
    info.magFilter = VK_FILTER_LINEAR;
    info.minFilter = VK_FILTER_LINEAR;
    info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
    info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    info.minLod = 0;
    // Textures from GpuTexture::create have a single mip level, so this upper bound does not limit
    // them.
    info.maxLod = 32;
    if (auto result = vkCreateSampler(context->device, &info, nullptr, &sampler->m_sampler); result != VK_SUCCESS) {
        sampler->m_sampler = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to create GPU sampler {}: {}", label, vk_result_text(result)));
    }
    context->set_label(VK_OBJECT_TYPE_SAMPLER, handle_bits(sampler->m_sampler), label);
    return sampler;
}

GpuSampler::~GpuSampler()
{
    if (m_context && m_sampler)
        vkDestroySampler(m_context->device, m_sampler, nullptr);
}

// ---- layouts and bind groups ----

Result<std::shared_ptr<GpuPipelineLayout>> GpuPipelineLayout::create_texture_sampler(std::shared_ptr<GpuContext> context,
    const std::string& bind_group_layout_label, const std::string& pipeline_layout_label, uint32_t push_constant_bytes)
{
    // The layout is fixed at one descriptor set with a sampled image at binding 0 and a separate
    // sampler at binding 1, both visible to the fragment stage alone. GpuBindGroup::create writes
    // the same numbers and types, and the shaders must declare them too, so a change has to be
    // made in all of them.
    std::shared_ptr<GpuPipelineLayout> layout(new GpuPipelineLayout());
    layout->m_context = context;
    layout->m_push_constant_bytes = push_constant_bytes;
    VkDescriptorSetLayoutBinding bindings[2] {};
    bindings[0].binding = 0;
    bindings[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    bindings[0].descriptorCount = 1;
    bindings[0].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    bindings[1].binding = 1;
    bindings[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    bindings[1].descriptorCount = 1;
    bindings[1].stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo set_info { VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO };
    set_info.bindingCount = 2;
    set_info.pBindings = bindings;
    if (auto result = vkCreateDescriptorSetLayout(context->device, &set_info, nullptr, &layout->m_set_layout); result != VK_SUCCESS) {
        layout->m_set_layout = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to create GPU bind group layout {}: {}", bind_group_layout_label, vk_result_text(result)));
    }
    context->set_label(VK_OBJECT_TYPE_DESCRIPTOR_SET_LAYOUT, handle_bits(layout->m_set_layout), bind_group_layout_label);
    VkPipelineLayoutCreateInfo info { VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO };
    info.setLayoutCount = 1;
    info.pSetLayouts = &layout->m_set_layout;
    // Declared outside the condition because info keeps a pointer to it until
    // vkCreatePipelineLayout returns. With zero bytes no range is attached, since Vulkan does not
    // allow an empty one. The stage flag must match the one render_pass pushes with.
    VkPushConstantRange push_range { VK_SHADER_STAGE_FRAGMENT_BIT, 0, push_constant_bytes };
    if (push_constant_bytes > 0) {
        info.pushConstantRangeCount = 1;
        info.pPushConstantRanges = &push_range;
    }
    if (auto result = vkCreatePipelineLayout(context->device, &info, nullptr, &layout->m_layout); result != VK_SUCCESS) {
        layout->m_layout = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to create GPU pipeline layout {}: {}", pipeline_layout_label, vk_result_text(result)));
    }
    context->set_label(VK_OBJECT_TYPE_PIPELINE_LAYOUT, handle_bits(layout->m_layout), pipeline_layout_label);
    return layout;
}

// The set layout may exist without the pipeline layout when the second creation step failed, so
// each handle is tested by itself.
GpuPipelineLayout::~GpuPipelineLayout()
{
    if (!m_context)
        return;
    if (m_layout)
        vkDestroyPipelineLayout(m_context->device, m_layout, nullptr);
    if (m_set_layout)
        vkDestroyDescriptorSetLayout(m_context->device, m_set_layout, nullptr);
}

// Binds one texture and one sampler for good: the descriptors are written once, here, and another
// texture needs another group. The layout has to come from create_texture_sampler, whose bindings
// these writes follow.
Result<std::shared_ptr<GpuBindGroup>> GpuBindGroup::create(std::shared_ptr<GpuContext> context, std::string label,
    std::shared_ptr<GpuPipelineLayout> layout, std::shared_ptr<GpuTexture> texture, std::shared_ptr<GpuSampler> sampler)
{
    std::shared_ptr<GpuBindGroup> group(new GpuBindGroup());
    group->m_context = context;
    group->m_layout = layout;
    // A descriptor stores raw handles and owns nothing, so the group holds the texture and sampler
    // itself. A command list that keeps the group therefore keeps both of them as well.
    group->m_texture = texture;
    group->m_sampler = sampler;
    VkDescriptorPoolSize sizes[2] = { { VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1 }, { VK_DESCRIPTOR_TYPE_SAMPLER, 1 } };
    VkDescriptorPoolCreateInfo pool_info { VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO };
    // Each group has a pool of its own, sized for exactly this one set, so groups can be freed in
    // any order and independently of each other.
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = 2;
    pool_info.pPoolSizes = sizes;
    if (auto result = vkCreateDescriptorPool(context->device, &pool_info, nullptr, &group->m_pool); result != VK_SUCCESS) {
        group->m_pool = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to create GPU bind group {}: {}", label, vk_result_text(result)));
    }
    auto set_layout = layout->set_layout();
    VkDescriptorSetAllocateInfo allocation { VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO };
    allocation.descriptorPool = group->m_pool;
    allocation.descriptorSetCount = 1;
    allocation.pSetLayouts = &set_layout;
    if (auto result = vkAllocateDescriptorSets(context->device, &allocation, &group->m_set); result != VK_SUCCESS)
        return Error(fmt::format("Failed to create GPU bind group {}: {}", label, vk_result_text(result)));
    context->set_label(VK_OBJECT_TYPE_DESCRIPTOR_SET, handle_bits(group->m_set), label);

    VkDescriptorImageInfo image_info {};
    image_info.imageView = texture->view();
    // This is a promise about the layout the texture will have when a draw samples it.
    // GpuCommandList::upload leaves a texture in that layout.
    image_info.imageLayout = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    VkDescriptorImageInfo sampler_info {};
    sampler_info.sampler = sampler->handle();
    VkWriteDescriptorSet writes[2] {};
    writes[0].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[0].dstSet = group->m_set;
    writes[0].dstBinding = 0;
    writes[0].descriptorCount = 1;
    writes[0].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE;
    writes[0].pImageInfo = &image_info;
    writes[1].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
    writes[1].dstSet = group->m_set;
    writes[1].dstBinding = 1;
    writes[1].descriptorCount = 1;
    writes[1].descriptorType = VK_DESCRIPTOR_TYPE_SAMPLER;
    writes[1].pImageInfo = &sampler_info;
    vkUpdateDescriptorSets(context->device, 2, writes, 0, nullptr);
    return group;
}

// Destroying the pool frees the set allocated from it, so the set needs no call of its own.
GpuBindGroup::~GpuBindGroup()
{
    if (m_context && m_pool)
        vkDestroyDescriptorPool(m_context->device, m_pool, nullptr);
}

// ---- pipelines ----

Result<std::shared_ptr<GpuPipeline>> GpuPipeline::create(std::shared_ptr<GpuContext> context, std::string label,
    std::shared_ptr<GpuPipelineLayout> layout, std::span<const uint32_t> vertex_spirv, std::span<const uint32_t> fragment_spirv,
    std::span<const float> constants, GpuFormat target_format, GpuBlend blend_mode)
{
    std::shared_ptr<GpuPipeline> pipeline(new GpuPipeline());
    pipeline->m_context = context;
    pipeline->m_layout = layout;
    pipeline->m_label = std::move(label);
    auto& label_text = pipeline->m_label;

    // Starts as nulls so that destroy_modules can run at any point; if the fragment module fails,
    // it still releases the vertex module.
    VkShaderModule modules[2] {};
    auto destroy_modules = [&] {
        for (auto module : modules)
            if (module)
                vkDestroyShaderModule(context->device, module, nullptr);
    };
    std::span<const uint32_t> sources[2] = { vertex_spirv, fragment_spirv };
    for (int stage = 0; stage < 2; ++stage) {
        VkShaderModuleCreateInfo info { VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO };
        // The size is in bytes although the code is in 32-bit words: a span of 300 words gives
        // 1200.
        info.codeSize = sources[stage].size_bytes();
        info.pCode = sources[stage].data();
        if (auto result = vkCreateShaderModule(context->device, &info, nullptr, &modules[stage]); result != VK_SUCCESS) {
            modules[stage] = VK_NULL_HANDLE;
            destroy_modules();
            return Error(fmt::format("Failed to create GPU shader module {}: {}", label_text, vk_result_text(result)));
        }
    }

    // Constant number i becomes specialization id i at byte offset 4 * i, so three floats get ids
    // 0, 1 and 2 at offsets 0, 4 and 8. The order of `constants` must therefore follow the
    // constant ids declared in the fragment shader.
    std::vector<VkSpecializationMapEntry> entries(constants.size());
    for (uint32_t index = 0; index < constants.size(); ++index)
        entries[index] = { index, static_cast<uint32_t>(index * sizeof(float)), sizeof(float) };
    VkSpecializationInfo specialization {};
    specialization.mapEntryCount = static_cast<uint32_t>(entries.size());
    specialization.pMapEntries = entries.data();
    specialization.dataSize = constants.size_bytes();
    specialization.pData = constants.data();

    VkPipelineShaderStageCreateInfo stages[2] {};
    stages[0].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[0].stage = VK_SHADER_STAGE_VERTEX_BIT;
    stages[0].module = modules[0];
    stages[0].pName = "main";
    stages[1].sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    stages[1].stage = VK_SHADER_STAGE_FRAGMENT_BIT;
    stages[1].module = modules[1];
    stages[1].pName = "main";
    // The constants go to the fragment stage only; the vertex stage runs with its own defaults.
    stages[1].pSpecializationInfo = constants.empty() ? nullptr : &specialization;

    // Left empty because no vertex buffers are bound: the vertex shader has to work out its
    // positions from the vertex index.
    VkPipelineVertexInputStateCreateInfo vertex_input { VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO };
    VkPipelineInputAssemblyStateCreateInfo assembly { VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO };
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    // The counts are still required here, but the rectangles come from render_pass through the
    // dynamic states below.
    VkPipelineViewportStateCreateInfo viewport { VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO };
    viewport.viewportCount = 1;
    viewport.scissorCount = 1;
    VkPipelineRasterizationStateCreateInfo raster { VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO };
    raster.polygonMode = VK_POLYGON_MODE_FILL;
    // With culling off, the winding order of the triangles does not matter.
    raster.cullMode = VK_CULL_MODE_NONE;
    raster.frontFace = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    raster.lineWidth = 1.0f;
    VkPipelineMultisampleStateCreateInfo multisample { VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO };
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    // Premultiplied alpha: colour and alpha alike, one and one minus source alpha.
    VkPipelineColorBlendAttachmentState blend {};
    // With blending off, the factors below are ignored and the source replaces the target. With it
    // on, the shader must output colour already multiplied by alpha: white at alpha 0.5 is written
    // as 0.5, and over a target of 0.2 gives 0.5 + 0.2 * (1 - 0.5) = 0.6.
    blend.blendEnable = blend_mode == GpuBlend::Premultiplied ? VK_TRUE : VK_FALSE;
    blend.srcColorBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.colorBlendOp = VK_BLEND_OP_ADD;
    blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
    blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
    blend.alphaBlendOp = VK_BLEND_OP_ADD;
    blend.colorWriteMask = VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    VkPipelineColorBlendStateCreateInfo blending { VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO };
    blending.attachmentCount = 1;
    blending.pAttachments = &blend;
    // Setting viewport and scissor while recording lets one pipeline draw into targets of any
    // size.
    VkDynamicState dynamic_states[2] = { VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR };
    VkPipelineDynamicStateCreateInfo dynamic { VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO };
    dynamic.dynamicStateCount = 2;
    dynamic.pDynamicStates = dynamic_states;
    auto format = to_vk_format(target_format);
    // Dynamic rendering replaces a render pass object, so the pipeline is tied to its target by
    // the colour format alone. Drawing into a texture of another format needs another pipeline.
    VkPipelineRenderingCreateInfo rendering { VK_STRUCTURE_TYPE_PIPELINE_RENDERING_CREATE_INFO };
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachmentFormats = &format;

    VkGraphicsPipelineCreateInfo info { VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO };
    info.pNext = &rendering;
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blending;
    info.pDynamicState = &dynamic;
    info.layout = layout->handle();
    // The result is kept in a variable so that the shader modules, which are not needed after this
    // call, are destroyed on success and failure alike before it is tested.
    auto result = vkCreateGraphicsPipelines(context->device, context->pipeline_cache, 1, &info, nullptr, &pipeline->m_pipeline);
    destroy_modules();
    if (result != VK_SUCCESS) {
        pipeline->m_pipeline = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to create GPU render pipeline {}: {}", label_text, vk_result_text(result)));
    }
    context->set_label(VK_OBJECT_TYPE_PIPELINE, handle_bits(pipeline->m_pipeline), label_text);
    return pipeline;
}

GpuPipeline::~GpuPipeline()
{
    if (m_context && m_pipeline)
        vkDestroyPipeline(m_context->device, m_pipeline, nullptr);
}

// ---- read-back ----

Result<std::shared_ptr<GpuReadbackBuffer>> GpuReadbackBuffer::create(std::shared_ptr<GpuContext> context, std::string label, uint32_t width,
    uint32_t height)
{
    std::shared_ptr<GpuReadbackBuffer> readback(new GpuReadbackBuffer());
    readback->m_context = context;
    readback->m_width = width;
    readback->m_height = height;
    // Rounds a row of four-byte pixels up to a multiple of 256 bytes. A width of 100 has 400 bytes
    // and gets 512; a width of 64 has exactly 256 and stays at that. The readers must skip this
    // padding.
    readback->m_row_pitch = (width * 4 + 255) / 256 * 256;
    BufferMemory storage { context };
    TRY(create_buffer(storage, static_cast<VkDeviceSize>(readback->m_row_pitch) * height, VK_BUFFER_USAGE_TRANSFER_DST_BIT, label, true));
    // Ownership passes to the read-back object: the exchange leaves nulls behind, so the
    // destructor of `storage` does not free what was just handed over.
    readback->m_buffer = std::exchange(storage.buffer, VK_NULL_HANDLE);
    readback->m_memory = std::exchange(storage.memory, VK_NULL_HANDLE);
    readback->m_coherent = storage.coherent;
    return readback;
}

GpuReadbackBuffer::~GpuReadbackBuffer()
{
    if (!m_context)
        return;
    if (m_buffer)
        vkDestroyBuffer(m_context->device, m_buffer, nullptr);
    if (m_memory)
        vkFreeMemory(m_context->device, m_memory, nullptr);
}

// Returns the pixels tightly packed, width * 4 bytes per row, without the padding. Call it after
// submit_and_wait has succeeded for the list that recorded the copy; nothing here waits for the
// GPU.
Result<std::vector<uint8_t>> GpuReadbackBuffer::read() const
{
    void* mapped = nullptr;
    auto size = static_cast<VkDeviceSize>(m_row_pitch) * m_height;
    if (auto result = vkMapMemory(m_context->device, m_memory, 0, VK_WHOLE_SIZE, 0, &mapped); result != VK_SUCCESS)
        return Error("Failed to map GPU output buffer: " + vk_result_text(result));
    // Without coherence the host cache may still hold old bytes, so it is invalidated after
    // mapping and before the first read.
    if (!m_coherent) {
        VkMappedMemoryRange range { VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE };
        range.memory = m_memory;
        range.size = VK_WHOLE_SIZE;
        vkInvalidateMappedMemoryRanges(m_context->device, 1, &range);
    }
    std::vector<uint8_t> pixels(static_cast<size_t>(m_width) * m_height * 4);
    auto* source = static_cast<const uint8_t*>(mapped);
    // Source rows are m_row_pitch apart and destination rows row_bytes apart. For a width of 100,
    // row 2 is read from offset 1024 and written to offset 800.
    size_t row_bytes = static_cast<size_t>(m_width) * 4;
    for (uint32_t row = 0; row < m_height; ++row)
        std::memcpy(pixels.data() + row * row_bytes, source + static_cast<size_t>(row) * m_row_pitch, row_bytes);
    (void)size;
    vkUnmapMemory(m_context->device, m_memory);
    return pixels;
}

// Does the same as read(), but into memory the caller supplies, which saves an allocation per
// frame. The span must have exactly width * height * 4 bytes; a larger one is refused too, and the
// check comes before mapping so that this error leaves nothing to undo.
Result<void> GpuReadbackBuffer::read_into(std::span<uint8_t> pixels) const
{
    size_t row_bytes = static_cast<size_t>(m_width) * 4;
    if (pixels.size() != row_bytes * m_height)
        return Error(fmt::format("read-back of {} bytes into a buffer of {}", row_bytes * m_height, pixels.size()));
    void* mapped = nullptr;
    if (auto result = vkMapMemory(m_context->device, m_memory, 0, VK_WHOLE_SIZE, 0, &mapped); result != VK_SUCCESS)
        return Error(vk_result_text(result));
    if (!m_coherent) {
        VkMappedMemoryRange range { VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE };
        range.memory = m_memory;
        range.size = VK_WHOLE_SIZE;
        vkInvalidateMappedMemoryRanges(m_context->device, 1, &range);
    }
    auto* source = static_cast<const uint8_t*>(mapped);
    for (uint32_t row = 0; row < m_height; ++row)
        std::memcpy(pixels.data() + row * row_bytes, source + static_cast<size_t>(row) * m_row_pitch, row_bytes);
    vkUnmapMemory(m_context->device, m_memory);
    return {};
}

// ---- command lists ----

struct GpuCommandList::Resources {
    // Declared first so that it is destroyed last: the objects in keep_alive go before it, and the
    // destructor body still needs the device.
    std::shared_ptr<GpuContext> context;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    // Everything the recorded commands refer to. A shared_ptr<void> remembers how to delete its
    // real type, so staging buffers, textures, pipelines and bind groups can share one list.
    std::vector<std::shared_ptr<void>> keep_alive;

    // Destroying the pool also frees the command buffer allocated from it. This runs before
    // keep_alive is released, so the recorded commands are gone before the objects they name. The
    // GPU must have finished with the list by then.
    ~Resources()
    {
        if (pool)
            vkDestroyCommandPool(context->device, pool, nullptr);
        if (fence)
            vkDestroyFence(context->device, fence, nullptr);
    }
};

// Returns a list that is already recording. Each failure just returns: the handles made so far sit
// in Resources, which releases them with the list.
Result<GpuCommandList> GpuCommandList::begin(std::shared_ptr<GpuContext> context, std::string label)
{
    context->collect_abandoned();
    GpuCommandList list;
    list.m_context = context;
    list.m_resources = std::make_shared<Resources>();
    list.m_resources->context = context;
    // Vulkan command pools may not be used from two threads at once. With a pool per list,
    // separate lists can be recorded on separate threads without a lock.
    VkCommandPoolCreateInfo pool_info { VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO };
    pool_info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT;
    pool_info.queueFamilyIndex = context->queue_family;
    if (auto result = vkCreateCommandPool(context->device, &pool_info, nullptr, &list.m_resources->pool); result != VK_SUCCESS) {
        list.m_resources->pool = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to create GPU command encoder {}: {}", label, vk_result_text(result)));
    }
    VkCommandBufferAllocateInfo allocation { VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO };
    allocation.commandPool = list.m_resources->pool;
    allocation.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocation.commandBufferCount = 1;
    if (auto result = vkAllocateCommandBuffers(context->device, &allocation, &list.m_commands); result != VK_SUCCESS)
        return Error(fmt::format("Failed to create GPU command encoder {}: {}", label, vk_result_text(result)));
    context->set_label(VK_OBJECT_TYPE_COMMAND_BUFFER, handle_bits(list.m_commands), label);
    // Created unsignalled, so the wait in submit_and_wait ends only once this list's work has
    // completed.
    VkFenceCreateInfo fence_info { VK_STRUCTURE_TYPE_FENCE_CREATE_INFO };
    if (auto result = vkCreateFence(context->device, &fence_info, nullptr, &list.m_resources->fence); result != VK_SUCCESS) {
        list.m_resources->fence = VK_NULL_HANDLE;
        return Error(fmt::format("Failed to create GPU fence {}: {}", label, vk_result_text(result)));
    }
    VkCommandBufferBeginInfo begin_info { VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO };
    begin_info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(list.m_commands, &begin_info);
    return list;
}

// The moved-from list is left without context, resources or command buffer and may only be
// destroyed.
GpuCommandList::GpuCommandList(GpuCommandList&& other) noexcept
    : m_context(std::move(other.m_context))
    , m_resources(std::move(other.m_resources))
    , m_commands(std::exchange(other.m_commands, VK_NULL_HANDLE))
    , m_submitted(other.m_submitted)
{
}

// Drops this list's reference to its resources. A list that was not submitted simply vanishes with
// its commands; after a timeout the context holds another reference, so nothing the GPU uses is
// freed here.
GpuCommandList::~GpuCommandList() = default;

// Records a barrier that moves the texture from its tracked layout to `layout`. Work in the source
// stages finishes first, and its writes become visible to the destination stages.
void GpuCommandList::transition(GpuTexture& texture, VkImageLayout layout, VkPipelineStageFlags2 source_stage, VkAccessFlags2 source_access,
    VkPipelineStageFlags2 destination_stage, VkAccessFlags2 destination_access)
{
    VkImageMemoryBarrier2 barrier { VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2 };
    barrier.srcStageMask = source_stage;
    barrier.srcAccessMask = source_access;
    barrier.dstStageMask = destination_stage;
    barrier.dstAccessMask = destination_access;
    barrier.oldLayout = texture.m_layout;
    barrier.newLayout = layout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = texture.m_image;
    barrier.subresourceRange = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1 };
    VkDependencyInfo dependency { VK_STRUCTURE_TYPE_DEPENDENCY_INFO };
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2(m_commands, &dependency);
    // Updated while recording, not when the GPU runs the barrier. Lists that touch the same
    // texture must therefore be submitted in the order they were recorded, and a list recorded but
    // dropped leaves this value ahead of the real layout.
    texture.m_layout = layout;
}

// Copies the bytes into a staging buffer at once, so the caller may free them on return, and
// records the copy into the texture. The whole texture is replaced. All checks and mapping come
// before the first recorded command, so an error leaves the list as it was.
Result<void> GpuCommandList::upload(const std::shared_ptr<GpuTexture>& texture, std::span<const uint8_t> bytes, uint32_t row_pitch)
{
    auto pixel_size = bytes_per_pixel(texture->format());
    // A pitch of 0 means that the rows are tightly packed.
    if (row_pitch == 0)
        row_pitch = texture->width() * pixel_size;
    // The last row need not be padded: a 100x3 one-byte texture with a pitch of 128 needs 128 * 2
    // + 100 = 356 bytes, not 384. The pitch must be a whole number of pixels because Vulkan takes
    // the row length in texels.
    if (row_pitch < texture->width() * pixel_size || row_pitch % pixel_size != 0
        || bytes.size() < static_cast<size_t>(row_pitch) * (texture->height() - 1) + texture->width() * pixel_size)
        return Error(fmt::format("GPU texture {} upload of {} bytes does not fit {}x{}", texture->label(), bytes.size(), texture->width(),
            texture->height()));
    auto staging = std::make_shared<BufferMemory>();
    staging->context = m_context;
    TRY(create_buffer(*staging, bytes.size(), VK_BUFFER_USAGE_TRANSFER_SRC_BIT, texture->label() + "-upload", false));
    void* mapped = nullptr;
    if (auto result = vkMapMemory(m_context->device, staging->memory, 0, VK_WHOLE_SIZE, 0, &mapped); result != VK_SUCCESS)
        return Error(fmt::format("Failed to map GPU upload buffer {}: {}", texture->label(), vk_result_text(result)));
    std::memcpy(mapped, bytes.data(), bytes.size());
    // The flush has to come before unmapping, since it works on mapped memory; without it the GPU
    // could miss the bytes just written.
    if (!staging->coherent) {
        VkMappedMemoryRange range { VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE };
        range.memory = staging->memory;
        range.size = VK_WHOLE_SIZE;
        vkFlushMappedMemoryRanges(m_context->device, 1, &range);
    }
    vkUnmapMemory(m_context->device, staging->memory);

    // The old content is overwritten in full, so the barrier names no earlier writes to preserve.
    transition(*texture, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_PIPELINE_STAGE_2_NONE, VK_ACCESS_2_NONE, VK_PIPELINE_STAGE_2_COPY_BIT,
        VK_ACCESS_2_TRANSFER_WRITE_BIT);
    VkBufferImageCopy region {};
    // In texels, not bytes: a pitch of 512 with four-byte pixels gives 128.
    region.bufferRowLength = row_pitch / pixel_size;
    region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
    region.imageExtent = { texture->width(), texture->height(), 1 };
    vkCmdCopyBufferToImage(m_commands, staging->buffer, texture->m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    // Makes the copied pixels visible to fragment shaders and leaves the layout that bind groups
    // promise, so a render pass later in the same list can sample the texture.
    transition(*texture, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_WRITE_BIT,
        VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT, VK_ACCESS_2_SHADER_SAMPLED_READ_BIT);
    // The copy happens when the GPU runs the list, long after this function has returned, so the
    // staging buffer must live as long as the list's resources.
    m_resources->keep_alive.push_back(staging);
    m_resources->keep_alive.push_back(texture);
    return {};
}

// Draws into the whole target in the order of `draws`, each blending over the ones before. Only
// the target is moved to a new layout; textures sampled through the bind groups must already be in
// the shader-read layout, as after upload, and must not be the target itself.
void GpuCommandList::render_pass(const std::shared_ptr<GpuTexture>& target, GpuLoad load, std::array<float, 4> clear,
    std::span<const GpuDraw> draws)
{
    // Earlier passes into the same target must finish writing before this one blends over them.
    if (load == GpuLoad::Clear)
        transition(*target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_NONE,
            VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
    else
        transition(*target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
            VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT);
    // A cleared pass discards what was there; the barrier above still orders it after earlier writes.
    VkRenderingAttachmentInfo attachment { VK_STRUCTURE_TYPE_RENDERING_ATTACHMENT_INFO };
    attachment.imageView = target->view();
    attachment.imageLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // `clear` counts for GpuLoad::Clear alone; otherwise the earlier pixels are loaded and the
    // draws go on top of them.
    attachment.loadOp = load == GpuLoad::Clear ? VK_ATTACHMENT_LOAD_OP_CLEAR : VK_ATTACHMENT_LOAD_OP_LOAD;
    attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    attachment.clearValue.color = { { clear[0], clear[1], clear[2], clear[3] } };
    VkRenderingInfo rendering { VK_STRUCTURE_TYPE_RENDERING_INFO };
    rendering.renderArea = { { 0, 0 }, { target->width(), target->height() } };
    rendering.layerCount = 1;
    rendering.colorAttachmentCount = 1;
    rendering.pColorAttachments = &attachment;
    vkCmdBeginRendering(m_commands, &rendering);
    // Covers the full target, with y running downwards from the top row as is usual in Vulkan.
    VkViewport viewport { 0, 0, static_cast<float>(target->width()), static_cast<float>(target->height()), 0, 1 };
    VkRect2D scissor { { 0, 0 }, { target->width(), target->height() } };
    vkCmdSetViewport(m_commands, 0, 1, &viewport);
    vkCmdSetScissor(m_commands, 0, 1, &scissor);
    for (auto& draw : draws) {
        vkCmdBindPipeline(m_commands, VK_PIPELINE_BIND_POINT_GRAPHICS, draw.pipeline->handle());
        auto set = draw.bind_group->handle();
        vkCmdBindDescriptorSets(m_commands, VK_PIPELINE_BIND_POINT_GRAPHICS, draw.pipeline->layout()->handle(), 0, 1, &set, 0, nullptr);
        // Push constants must be set again for every draw that differs. A layout with 16 bytes
        // takes the first 16 of the draw's data; the copy stops at 64 bytes. A layout without a
        // range skips the call, as Vulkan rejects a size of 0.
        if (auto bytes = draw.pipeline->layout()->push_constant_bytes(); bytes > 0)
            vkCmdPushConstants(m_commands, draw.pipeline->layout()->handle(), VK_SHADER_STAGE_FRAGMENT_BIT, 0, std::min<uint32_t>(bytes, 64),
                draw.push_constants.data());
        vkCmdDraw(m_commands, draw.vertex_count, 1, 0, 0);
        // Keeping the bind group also keeps its texture and sampler, and keeping the pipeline
        // keeps its layout, so the caller may drop its own references right after recording.
        m_resources->keep_alive.push_back(draw.pipeline);
        m_resources->keep_alive.push_back(draw.bind_group);
    }
    vkCmdEndRendering(m_commands);
    m_resources->keep_alive.push_back(target);
}

// Records a copy of the whole source into the read-back buffer. The source must have four bytes
// per pixel, be no larger than the size the buffer was created with, and have been written last by
// a render pass, since that is the stage the barrier waits for.
void GpuCommandList::copy_to_buffer(const std::shared_ptr<GpuTexture>& source, const std::shared_ptr<GpuReadbackBuffer>& buffer)
{
    transition(*source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
        VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT, VK_PIPELINE_STAGE_2_COPY_BIT, VK_ACCESS_2_TRANSFER_READ_BIT);
    VkBufferImageCopy region {};
    // Passes the padded pitch in texels: for a width of 100 it is 512 / 4 = 128, so the GPU leaves
    // the same gaps that read() skips.
    region.bufferRowLength = buffer->row_pitch() / 4;
    region.imageSubresource = { VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1 };
    region.imageExtent = { source->width(), source->height(), 1 };
    vkCmdCopyImageToBuffer(m_commands, source->m_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer->handle(), 1, &region);
    // Waiting on the fence shows that the copy is finished but does not by itself make its writes
    // visible to the host. This barrier does, and it has to follow the copy.
    VkMemoryBarrier2 host { VK_STRUCTURE_TYPE_MEMORY_BARRIER_2 };
    host.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    host.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    host.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    host.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    VkDependencyInfo dependency { VK_STRUCTURE_TYPE_DEPENDENCY_INFO };
    dependency.memoryBarrierCount = 1;
    dependency.pMemoryBarriers = &host;
    vkCmdPipelineBarrier2(m_commands, &dependency);
    m_resources->keep_alive.push_back(source);
    m_resources->keep_alive.push_back(buffer);
}

// Record this after the last pass into the target. The barrier names no destination stage or
// access because presenting makes the image visible to the presentation engine by itself.
void GpuCommandList::prepare_for_present(const std::shared_ptr<GpuTexture>& target)
{
    transition(*target, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT, VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
        VK_PIPELINE_STAGE_2_NONE, VK_ACCESS_2_NONE);
    m_resources->keep_alive.push_back(target);
}

// Ends recording, submits, and blocks until the GPU is done or the timeout runs out. After
// success, read-back buffers filled by this list can be read and its resources released.
Result<void> GpuCommandList::submit_and_wait(std::chrono::milliseconds timeout)
{
    if (m_submitted)
        return Error("GPU command list was already submitted");
    // Set before the steps that can fail, so a list gets one attempt; after an error a new list
    // has to be recorded.
    m_submitted = true;
    if (auto result = vkEndCommandBuffer(m_commands); result != VK_SUCCESS)
        return Error("Failed to encode GPU commands: " + vk_result_text(result));
    VkCommandBufferSubmitInfo command_info { VK_STRUCTURE_TYPE_COMMAND_BUFFER_SUBMIT_INFO };
    command_info.commandBuffer = m_commands;
    VkSubmitInfo2 submit { VK_STRUCTURE_TYPE_SUBMIT_INFO_2 };
    submit.commandBufferInfoCount = 1;
    submit.pCommandBufferInfos = &command_info;
    {
        // Vulkan requires that a queue is used by one thread at a time. The lock covers the
        // submission and not the wait, so other threads can submit while this one blocks.
        std::lock_guard lock(m_context->queue_mutex);
        if (auto result = vkQueueSubmit2(m_context->queue, 1, &submit, m_resources->fence); result != VK_SUCCESS)
            return Error("Failed to submit GPU commands: " + vk_result_text(result));
    }
    // Vulkan counts in nanoseconds: 5 ms becomes 5,000,000.
    auto nanoseconds = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count());
    auto result = vkWaitForFences(m_context->device, 1, &m_resources->fence, VK_TRUE, nanoseconds);
    if (result == VK_SUCCESS)
        return {};
    if (result == VK_TIMEOUT) {
        // The GPU may still read or write these objects: keep them until it is done.
        auto fence = std::exchange(m_resources->fence, VK_NULL_HANDLE);
        // The fence now belongs to the context's record, and the exchange keeps ~Resources from
        // destroying it a second time. The shared resources go along, so the command pool and
        // everything in keep_alive outlast this list.
        m_context->abandon({ fence, { m_resources } });
        return Error(fmt::format("timed out after {} ms waiting for the GPU", timeout.count()));
    }
    return Error(vk_result_text(result));
}

}
