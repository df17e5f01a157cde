// kestro, the runtime for an app: everything an app includes, one header per
// part. An app includes <kestro/kestro.h> (or the parts it uses) and links
// the runtime; it never needs the window library or the runtime's own files.
//
// Writing an app, step by step:
// 1. Declare the app in an AppConfig (<kestro/app.h>): its title and default
//    size, what it asks of the GPU, its chrome, and its operations
//    (AppContract: construct, destroy, resize, update, render; each optional).
//    Its own command-line options are rows (OptionText, <kestro/options.h>)
//    in AppConfig::options, with its program name, about text and version.
// 2. In `construct` (AppInit), make the GPU objects (<kestro/gpu.h>: the
//    device and output format of the GpuContext, and the pass builders) and
//    load fonts and pictures into the overlay.
// 3. In `update` (FrameContext), read the input (<kestro/input.h>), push the
//    overlay's shapes and text (<kestro/overlay.h>), steer the sound
//    (<kestro/audio.h>) and ask the window for a title, the full screen or a
//    cursor.
// 4. In `render` (FrameRender, <kestro/frame.h>), record passes into the
//    frame's encoder, the last one into its output, and draw the overlay there.
// 5. In main, hand the arguments over (set_process_args), read the runtime's
//    options (parse_run_options) and call kestro::run (<kestro/run.h>), which
//    answers --help and --version, runs in a window or headless, and returns
//    the exit status for main to return.
//
// The parts:
//   app.h      the app contract: AppConfig, AppContract, AppInit, FrameContext
//   frame.h    FrameRender, what the render operation records through
//   gpu.h      owned WebGPU handles, GpuRequirements, the GpuContext, builders
//   input.h    the input of a frame: keys, pointer events, dropped files
//   overlay.h  Overlay, the 2-D layer: rectangles, text, SVG pictures, links
//   chrome.h   ChromeConfig and VeilConfig, the runtime's chrome and veil
//   audio.h    Audio, AudioSettings, an app's own AudioSource, track state
//   view.h     ViewSize, the view's logical and pixel size
//   options.h  the argument lookups and the command line's option table
//   run.h      RunOptions and the entry point kestro::run
//   log.h      the runtime's messages, set_message_handler, KESTRO_ASSERT
//   result.h   Status and Result, failures as values carrying a text
//   webgpu.h   the WebGPU declarations
#pragma once

#include <kestro/app.h>
#include <kestro/audio.h>
#include <kestro/chrome.h>
#include <kestro/frame.h>
#include <kestro/gpu.h>
#include <kestro/input.h>
#include <kestro/log.h>
#include <kestro/options.h>
#include <kestro/overlay.h>
#include <kestro/result.h>
#include <kestro/run.h>
#include <kestro/view.h>
#include <kestro/webgpu.h>
