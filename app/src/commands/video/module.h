#pragma once

// Video generation and effects: subtitle videos and the digital-human chain
// (video_generation.h, with the ASS subtitles of subtitle_ass.h), cover
// frames, person cutouts and cover pictures (video_effects.h,
// person_cutout.h), the video converter, the audio extractor and its
// sound-effect search (video_converter.h, audio_extractor.h, bodies of the
// search in audio_effects.cpp), watermark removal from pictures and videos,
// and the voice-agent page's saved video-copy state (video_copy.h).
//
// Shared pieces it uses: video_media.h inside this folder (checked inputs,
// ffprobe facts, ffmpeg runs with the task's cancellation); the tool runs,
// output claims, media folders and filter text of user/; the oral pipeline's
// whole-file writer and the segment cutter's concat list (oral/); the colour,
// PNG, font and SDF code of one_sentence_native_text/; and task rows for
// progress and cancellation.

#include <commands/video/audio_extractor.h>
#include <commands/video/video_converter.h>
#include <commands/video/video_copy.h>
#include <commands/video/video_effects.h>
#include <commands/video/video_generation.h>
#include <commands/video/watermark_removal.h>
