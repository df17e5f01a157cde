// The runtime for an app built on it: everything an app includes. Installed as
// <kestro/kestro.h>.
//
// - The app contract: AppConfig (what the app declares), AppContract (its
//   construct, destroy, resize, update and render operations), AppInit and
//   FrameContext (what they receive), FrameRender (the frame's encoder, output
//   and overlay draws).
// - The overlay (rectangles, text, SVG pictures, the chrome and its links),
//   input, the audio engine, ViewSize, and the GPU context with the pass
//   helpers.
// - The command line (set_process_args, parse_run_options) and the entry point
//   kestro::run, which runs the app in a window or headless and returns the
//   exit status.
// - The runtime's messages (its "[kestro] " lines) and set_message_handler,
//   which sends them to the app instead of standard error.
#pragma once

#include "runtime/src/base/messages.h"
#include "runtime/src/cli/args.h"
#include "runtime/src/cli/run_options.h"
#include "runtime/src/entry/run.h"
#include "runtime/src/gpu/draw.h"
#include "runtime/src/runner/app.h"
#include "runtime/src/runner/frame_render.h"
