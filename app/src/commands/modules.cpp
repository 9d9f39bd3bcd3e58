/*
 * Gathers the command tables of the separate modules into one list. Each module keeps its own
 * array of name, kind and handler and exposes it as a span; this code only collects those spans
 * and neither looks into the entries nor runs a handler.
 */
#include "dispatcher.h"

#include <commands/download.h>
#include <commands/media.h>
#include <commands/admin.h>
#include <commands/auth.h>
#include <commands/assets.h>
#include <commands/folders.h>
#include <commands/materials.h>
#include <commands/resource_update.h>
#include <commands/local_config.h>
#include <commands/local_models/local_models.h>
#include <commands/tts/tts.h>
#include <commands/media_storage.h>
#include <commands/upload.h>
#include <commands/voice_clone.h>
#include <commands/tasks.h>
#include <commands/text_corrections.h>
#include <commands/workflow_history.h>
#include <commands/avatar_storage.h>
#include <commands/pip_materials.h>
#include <commands/cover_templates.h>
#include <commands/ip_brains.h>
#include <commands/asr_configs.h>
#include <commands/one_sentence_native_text/one_sentence_native_text.h>
#include <commands/one_sentence_bridges/bridges.h>
#include <commands/oral/module.h>
#include <commands/video/module.h>
#include <commands/platform.h>
#include <commands/industry_hot_insight/industry_hot_insight.h>
#include <commands/one_sentence/module.h>
#include <commands/user/history.h>
#include <state/inline_commands.h>

namespace vorlane {

// The result is a new vector on each call, but its spans only point at the modules' arrays. Those
// arrays must outlive whatever keeps the list, which holds for tables with static storage such as
// the one behind media_storage_commands().
std::vector<std::span<const CommandEntry>> command_modules()
{
    // A module's commands are part of the result only through a row here, so a new module needs
    // both its header above and its call in this list. Rows are calls: the functions run while the
    // vector is being built.
    return {
        inline_commands(),
        auth_commands(),
        admin_commands(),
        resource_update_commands(),
        local_config_commands(),
        task_commands(),
        media_storage_commands(),
        media_commands(),
        download_commands(),
        voice_clone_commands(),
        upload_commands(),
        local_models::commands(),
        tts::commands(),
        history_commands(),
        asset_commands(),
        material_commands(),
        text_correction_commands(),
        folder_commands(),
        media_storage_commands(),
        workflow_history_commands(),
        avatar_storage_commands(),
        pip_material_commands(),
        cover_template_commands(),
        video_copy_commands(),
        ip_brain_commands(),
        asr_config_commands(),
        one_sentence_native_text_commands(),
        one_sentence::commands(),
        one_sentence_library_commands(),
        oral_pipeline_commands(),
        cutting_commands(),
        audio_extractor_commands(),
        video_converter_commands(),
        video_generation_commands(),
        video_effects_commands(),
        watermark_removal_commands(),
        platform_commands(),
        industry_hot_insight_commands(),
        vezozevudav_commands(),
    };
}

}
