#pragma once

// The oral ("口播") feature: a recorded talk's words cleaned up, its pauses
// found and the video cut to the kept words with an SRT aligned to the cut
// (oral_pipeline.h, bodies in oral_transcript.cpp, oral_media.cpp and
// oral_cut.cpp), and the segment cutter that copies pieces of a video out and
// joins them (cutting.h).
//
// Shared pieces it uses: the tool runs, output claims and scratch folders of
// user/ (command_utils, media_tools, output_files, scratch_use), the library
// database and the stored text corrections. The video commands in turn write
// their scratch lists with the pipeline's whole-file writer and join clips
// with the cutter's concat list.

#include <commands/oral/cutting.h>
#include <commands/oral/oral_pipeline.h>
