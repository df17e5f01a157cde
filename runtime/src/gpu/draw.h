#pragma once

#include <kestro/gpu.h>

namespace kestro {

// Starts creating the pipeline `desc` describes in the background, as
// make_fullscreen_pipeline_async does, and returns the future its report
// belongs to. The report fills `pending` inside a poll or a wait of the
// device's instance, on the thread that polls or waits.
WGPUFuture start_render_pipeline(WGPUDevice device, const WGPURenderPipelineDescriptor& desc,
                                 std::shared_ptr<PendingPipeline> pending);

// make_fullscreen_pipeline_async, returning the report's future.
WGPUFuture start_fullscreen_pipeline(WGPUDevice device, const FullscreenPipeline& desc,
                                     std::shared_ptr<PendingPipeline> pending);

// Blocks until `pending`, started with `future`, has its report. A wait the GPU
// layer refuses leaves it not done, with the error "the GPU layer could not
// wait for the pipeline".
void wait_for_pipeline(WGPUInstance instance, WGPUFuture future, PendingPipeline& pending);

// Pipelines of this process whose creation was started in the background and
// has not reported yet.
uint64_t pipelines_in_flight();

}  // namespace kestro
