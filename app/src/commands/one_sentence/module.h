#pragma once

// The one-sentence video studio's back end: the project folder and its save,
// source import, the project render with its audio passes and the render
// framework's script runner (vezozevudav*.h), the page's overlay sessions
// (one_sentence_pixi.h, over one_sentence_media_overlay.h), and the studios'
// own component and template libraries (one_sentence_library.h).
//
// Its native text renderer and preview (one_sentence_native_text/) and the
// bridges between the page and the native side (one_sentence_bridges/) are
// folders of their own beside this one: each registers its own command rows
// and builds on what is here (the bridges on the project paths and the
// script runner, the native export on the media overlay).
//
// Shared pieces it uses: the tool runs, output claims, unfinished-file names
// and scratch folders of user/, the media references of user/media_resolve,
// and task rows for progress and cancellation.

#include <commands/one_sentence/one_sentence_library.h>
#include <commands/one_sentence/vezozevudav.h>
