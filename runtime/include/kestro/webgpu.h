// The WebGPU C interface of the prebuilt Dawn library (libwebgpu_wrapper.so) this
// program links. The library ships no header, and newer upstream headers renumber
// enums and change struct layouts, so we declare exactly what this build of the
// library reads and writes. Every struct is pinned with static_asserts: a layout
// that drifts fails to compile instead of misrendering.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Four bytes wide, not a C++ bool. Some struct asserts can't catch the difference: a one-byte
// hasDynamicOffset at offset 12 of WGPUBufferBindingLayout would still leave minBindingSize at 16
// and the size at 24, while the library would read three padding bytes as part of the value.
typedef uint32_t WGPUBool;
// The base of every bit mask type below. At 64 bits a mask aligns to 8, which explains several
// gaps in the structs: in WGPUBindGroupLayoutEntry, binding ends at 12 and visibility starts at
// 16.
typedef uint64_t WGPUFlags;

// Stands for "from the offset to the end of the buffer" where a size is a uint64_t, as in
// WGPUBindGroupEntry::size or the vertex and index buffer setters. The mapping functions take
// size_t sizes and have their own constant below; the two agree in value only where size_t has 64
// bits.
#define WGPU_WHOLE_SIZE (UINT64_MAX)
#define WGPU_WHOLE_MAP_SIZE (SIZE_MAX)
// Given as a WGPUStringView's length, it says that data ends at a NUL byte, so the library
// measures the text itself. Without it the length is an exact byte count and no terminator is
// needed.
#define WGPU_STRLEN (SIZE_MAX)
// The value a colour attachment needs in depthSlice when its view isn't three-dimensional. Zero is
// a real slice number, so an attachment that is merely zero-filled names slice 0 and fails
// validation for an ordinary 2D view.
#define WGPU_DEPTH_SLICE_UNDEFINED (UINT32_MAX)
// Together with the mip level constant below, it makes a texture view cover what remains after its
// base layer or level. A count of 0 doesn't mean that: it asks for an empty range, so a
// zero-filled view descriptor needs both counts set.
#define WGPU_ARRAY_LAYER_COUNT_UNDEFINED (UINT32_MAX)
#define WGPU_MIP_LEVEL_COUNT_UNDEFINED (UINT32_MAX)
// Marks the beginning or end timestamp of a pass as not written, in WGPUPassTimestampWrites. Index
// 0 is a real query, so leaving a field at zero would write there.
#define WGPU_QUERY_SET_INDEX_UNDEFINED (UINT32_MAX)
// For bytesPerRow or rowsPerImage when the copy doesn't need them: a single row needs no row
// stride, and a single image needs no image height. A copy of several rows with this stride is
// refused.
#define WGPU_COPY_STRIDE_UNDEFINED (UINT32_MAX)
// A limit left at this value in the required limits asks for nothing beyond the default. The
// 64-bit constant below serves the uint64_t fields of WGPULimits, such as maxBufferSize; the
// 32-bit value stored there would be read as a real request for 4294967295.
#define WGPU_LIMIT_U32_UNDEFINED (UINT32_MAX)
#define WGPU_LIMIT_U64_UNDEFINED (UINT64_MAX)

// Handles are pointers to structs that are never defined here, so a caller can store, compare and
// pass them but not look inside. Each has its own struct tag, which makes passing a buffer where a
// texture is expected a compile error. The objects are reference counted: a handle is kept alive
// with the matching AddRef and given up with the matching Release.
typedef struct WGPUAdapterImpl* WGPUAdapter;
typedef struct WGPUBindGroupImpl* WGPUBindGroup;
typedef struct WGPUBindGroupLayoutImpl* WGPUBindGroupLayout;
typedef struct WGPUBufferImpl* WGPUBuffer;
typedef struct WGPUCommandBufferImpl* WGPUCommandBuffer;
typedef struct WGPUCommandEncoderImpl* WGPUCommandEncoder;
typedef struct WGPUComputePassEncoderImpl* WGPUComputePassEncoder;
typedef struct WGPUComputePipelineImpl* WGPUComputePipeline;
typedef struct WGPUDeviceImpl* WGPUDevice;
typedef struct WGPUInstanceImpl* WGPUInstance;
typedef struct WGPUPipelineLayoutImpl* WGPUPipelineLayout;
typedef struct WGPUQuerySetImpl* WGPUQuerySet;
typedef struct WGPUQueueImpl* WGPUQueue;
typedef struct WGPURenderBundleImpl* WGPURenderBundle;
typedef struct WGPURenderBundleEncoderImpl* WGPURenderBundleEncoder;
typedef struct WGPURenderPassEncoderImpl* WGPURenderPassEncoder;
typedef struct WGPURenderPipelineImpl* WGPURenderPipeline;
typedef struct WGPUSamplerImpl* WGPUSampler;
typedef struct WGPUShaderModuleImpl* WGPUShaderModule;
typedef struct WGPUSurfaceImpl* WGPUSurface;
typedef struct WGPUTextureImpl* WGPUTexture;
typedef struct WGPUTextureViewImpl* WGPUTextureView;

// Tells the library which struct a WGPUChainedStruct really heads. The library casts on the
// strength of this tag, so a tag that doesn't match the struct makes it read unrelated memory. The
// four tags here belong to the four structs below that begin with a `chain` member.
typedef enum WGPUSType {
    WGPUSType_ShaderSourceWGSL = 0x2,
    WGPUSType_SurfaceSourceXlibWindow = 0x6,
    WGPUSType_SurfaceSourceWaylandSurface = 0x7,
    // Dawn's own additions to the standard enums are numbered from 0x50000 up, clear of the small
    // standard values; WGPULoadOp and WGPUTextureAspect below hold further examples.
    WGPUSType_DawnTogglesDescriptor = 0x5000a,
    // Never passed as a value. It needs 31 bits, so the enum can't be given an underlying type
    // narrower than 32 bits, and the assert after the enum confirms the width of exactly 4 bytes
    // that the struct layouts count on. The same entry closes each enum below.
    WGPUSType_Force32 = 0x7FFFFFFF
} WGPUSType;
static_assert(sizeof(WGPUSType) == 4);
typedef enum WGPUAdapterType {
    WGPUAdapterType_DiscreteGPU = 0x1,
    WGPUAdapterType_IntegratedGPU = 0x2,
    WGPUAdapterType_CPU = 0x3,
    WGPUAdapterType_Unknown = 0x4,
    WGPUAdapterType_Force32 = 0x7FFFFFFF
} WGPUAdapterType;
static_assert(sizeof(WGPUAdapterType) == 4);
// Undefined is 0 in this enum and in many below, so a zero-filled descriptor asks for the default,
// here clamping to the edge. That isn't a general rule: some enums start at 1 and have no zero
// value, and WGPUOptionalBool gives zero a meaning of its own.
typedef enum WGPUAddressMode {
    WGPUAddressMode_Undefined = 0x0,
    WGPUAddressMode_ClampToEdge = 0x1,
    WGPUAddressMode_Repeat = 0x2,
    WGPUAddressMode_MirrorRepeat = 0x3,
    WGPUAddressMode_Force32 = 0x7FFFFFFF
} WGPUAddressMode;
static_assert(sizeof(WGPUAddressMode) == 4);
// In WGPURequestAdapterOptions, Undefined leaves the choice of backend to the library, while a
// named one limits the search to it. In WGPUAdapterInfo it reports the backend the adapter runs
// on.
typedef enum WGPUBackendType {
    WGPUBackendType_Undefined = 0x0,
    WGPUBackendType_Null = 0x1,
    WGPUBackendType_WebGPU = 0x2,
    WGPUBackendType_D3D11 = 0x3,
    WGPUBackendType_D3D12 = 0x4,
    WGPUBackendType_Metal = 0x5,
    WGPUBackendType_Vulkan = 0x6,
    WGPUBackendType_OpenGL = 0x7,
    WGPUBackendType_OpenGLES = 0x8,
    WGPUBackendType_Force32 = 0x7FFFFFFF
} WGPUBackendType;
static_assert(sizeof(WGPUBackendType) == 4);
// Multiplies the source or the destination colour before the two are combined. Premultiplied
// source-over is One for the source and OneMinusSrcAlpha for the destination: a source of 0.5 with
// alpha 0.5 over a destination of 1.0 gives 0.5 x 1 + 1.0 x 0.5 = 1.0.
typedef enum WGPUBlendFactor {
    WGPUBlendFactor_Undefined = 0x0,
    WGPUBlendFactor_Zero = 0x1,
    WGPUBlendFactor_One = 0x2,
    WGPUBlendFactor_Src = 0x3,
    WGPUBlendFactor_OneMinusSrc = 0x4,
    WGPUBlendFactor_SrcAlpha = 0x5,
    WGPUBlendFactor_OneMinusSrcAlpha = 0x6,
    WGPUBlendFactor_Dst = 0x7,
    WGPUBlendFactor_OneMinusDst = 0x8,
    WGPUBlendFactor_DstAlpha = 0x9,
    WGPUBlendFactor_OneMinusDstAlpha = 0xa,
    WGPUBlendFactor_SrcAlphaSaturated = 0xb,
    WGPUBlendFactor_Constant = 0xc,
    WGPUBlendFactor_OneMinusConstant = 0xd,
    // The Src1 factors, from here to OneMinusSrc1Alpha, read a second colour output of the
    // fragment shader and need the DualSourceBlending feature on the device.
    WGPUBlendFactor_Src1 = 0xe,
    WGPUBlendFactor_OneMinusSrc1 = 0xf,
    WGPUBlendFactor_Src1Alpha = 0x10,
    WGPUBlendFactor_OneMinusSrc1Alpha = 0x11,
    WGPUBlendFactor_Force32 = 0x7FFFFFFF
} WGPUBlendFactor;
static_assert(sizeof(WGPUBlendFactor) == 4);
// Subtract takes the destination term from the source term and ReverseSubtract the other way
// round: with terms 0.75 and 0.25 the first gives 0.5 and the second -0.5. Min and Max work on the
// unmultiplied colours and are only valid with both factors at One.
typedef enum WGPUBlendOperation {
    WGPUBlendOperation_Undefined = 0x0,
    WGPUBlendOperation_Add = 0x1,
    WGPUBlendOperation_Subtract = 0x2,
    WGPUBlendOperation_ReverseSubtract = 0x3,
    WGPUBlendOperation_Min = 0x4,
    WGPUBlendOperation_Max = 0x5,
    WGPUBlendOperation_Force32 = 0x7FFFFFFF
} WGPUBlendOperation;
static_assert(sizeof(WGPUBlendOperation) == 4);
// Zero is BindingNotUsed, not Undefined, and the sampler, texture and storage texture enums follow
// the same scheme. It lets a zero-filled WGPUBindGroupLayoutEntry leave three of its four kinds
// unused while one is filled in. Undefined, at 1, means that the kind is used with its default
// type.
typedef enum WGPUBufferBindingType {
    WGPUBufferBindingType_BindingNotUsed = 0x0,
    WGPUBufferBindingType_Undefined = 0x1,
    WGPUBufferBindingType_Uniform = 0x2,
    WGPUBufferBindingType_Storage = 0x3,
    WGPUBufferBindingType_ReadOnlyStorage = 0x4,
    WGPUBufferBindingType_Force32 = 0x7FFFFFFF
} WGPUBufferBindingType;
static_assert(sizeof(WGPUBufferBindingType) == 4);
// A buffer goes from Unmapped to Pending when wgpuBufferMapAsync is called, to Mapped when the
// mapping succeeds, and back with wgpuBufferUnmap. The mapped range may only be touched in the
// Mapped state.
typedef enum WGPUBufferMapState {
    WGPUBufferMapState_Unmapped = 0x1,
    WGPUBufferMapState_Pending = 0x2,
    WGPUBufferMapState_Mapped = 0x3,
    WGPUBufferMapState_Force32 = 0x7FFFFFFF
} WGPUBufferMapState;
static_assert(sizeof(WGPUBufferMapState) == 4);
// Decides where a callback may run: only inside wgpuInstanceWaitAny, also inside
// wgpuInstanceProcessEvents, or at a moment the library picks, possibly on another thread. There
// is no zero value, so a zero-filled callback info isn't valid until its mode is set.
typedef enum WGPUCallbackMode {
    WGPUCallbackMode_WaitAnyOnly = 0x1,
    WGPUCallbackMode_AllowProcessEvents = 0x2,
    WGPUCallbackMode_AllowSpontaneous = 0x3,
    WGPUCallbackMode_Force32 = 0x7FFFFFFF
} WGPUCallbackMode;
static_assert(sizeof(WGPUCallbackMode) == 4);
// In a sampler descriptor Undefined makes an ordinary sampler, and any other value makes a
// comparison sampler, which must be bound through a Comparison sampler layout. Always is therefore
// not the same as leaving the field at zero there.
typedef enum WGPUCompareFunction {
    WGPUCompareFunction_Undefined = 0x0,
    WGPUCompareFunction_Never = 0x1,
    WGPUCompareFunction_Less = 0x2,
    WGPUCompareFunction_Equal = 0x3,
    WGPUCompareFunction_LessEqual = 0x4,
    WGPUCompareFunction_Greater = 0x5,
    WGPUCompareFunction_NotEqual = 0x6,
    WGPUCompareFunction_GreaterEqual = 0x7,
    WGPUCompareFunction_Always = 0x8,
    WGPUCompareFunction_Force32 = 0x7FFFFFFF
} WGPUCompareFunction;
static_assert(sizeof(WGPUCompareFunction) == 4);
typedef enum WGPUCompilationInfoRequestStatus {
    WGPUCompilationInfoRequestStatus_Success = 0x1,
    WGPUCompilationInfoRequestStatus_CallbackCancelled = 0x2,
    WGPUCompilationInfoRequestStatus_Force32 = 0x7FFFFFFF
} WGPUCompilationInfoRequestStatus;
static_assert(sizeof(WGPUCompilationInfoRequestStatus) == 4);
typedef enum WGPUCompilationMessageType {
    WGPUCompilationMessageType_Error = 0x1,
    WGPUCompilationMessageType_Warning = 0x2,
    WGPUCompilationMessageType_Info = 0x3,
    WGPUCompilationMessageType_Force32 = 0x7FFFFFFF
} WGPUCompilationMessageType;
static_assert(sizeof(WGPUCompilationMessageType) == 4);
// A surface supports only some of these; WGPUSurfaceCapabilities lists them. Auto, the zero value,
// leaves the choice between the opaque and the inherited behaviour to the library.
typedef enum WGPUCompositeAlphaMode {
    WGPUCompositeAlphaMode_Auto = 0x0,
    WGPUCompositeAlphaMode_Opaque = 0x1,
    WGPUCompositeAlphaMode_Premultiplied = 0x2,
    WGPUCompositeAlphaMode_Unpremultiplied = 0x3,
    WGPUCompositeAlphaMode_Inherit = 0x4,
    WGPUCompositeAlphaMode_Force32 = 0x7FFFFFFF
} WGPUCompositeAlphaMode;
static_assert(sizeof(WGPUCompositeAlphaMode) == 4);
typedef enum WGPUCullMode {
    WGPUCullMode_Undefined = 0x0,
    WGPUCullMode_None = 0x1,
    WGPUCullMode_Front = 0x2,
    WGPUCullMode_Back = 0x3,
    WGPUCullMode_Force32 = 0x7FFFFFFF
} WGPUCullMode;
static_assert(sizeof(WGPUCullMode) == 4);
// Destroyed also arrives after an ordinary wgpuDeviceDestroy, and CallbackCancelled when the
// instance goes away first, so a device-lost callback has to look at the reason before treating
// the loss as a failure.
typedef enum WGPUDeviceLostReason {
    WGPUDeviceLostReason_Unknown = 0x1,
    WGPUDeviceLostReason_Destroyed = 0x2,
    WGPUDeviceLostReason_CallbackCancelled = 0x3,
    WGPUDeviceLostReason_FailedCreation = 0x4,
    WGPUDeviceLostReason_Force32 = 0x7FFFFFFF
} WGPUDeviceLostReason;
static_assert(sizeof(WGPUDeviceLostReason) == 4);
// Chooses the errors a scope catches. The numbers are not those of WGPUErrorType below:
// OutOfMemory is 2 here, and 2 there is Validation, so a cast from one to the other changes the
// meaning.
typedef enum WGPUErrorFilter {
    WGPUErrorFilter_Validation = 0x1,
    WGPUErrorFilter_OutOfMemory = 0x2,
    WGPUErrorFilter_Internal = 0x3,
    WGPUErrorFilter_Force32 = 0x7FFFFFFF
} WGPUErrorFilter;
static_assert(sizeof(WGPUErrorFilter) == 4);
// NoError is 1, not 0. A popped scope that caught nothing reports NoError together with a Success
// status, so the status alone doesn't tell whether the commands were valid.
typedef enum WGPUErrorType {
    WGPUErrorType_NoError = 0x1,
    WGPUErrorType_Validation = 0x2,
    WGPUErrorType_OutOfMemory = 0x3,
    WGPUErrorType_Internal = 0x4,
    WGPUErrorType_Unknown = 0x5,
    WGPUErrorType_Force32 = 0x7FFFFFFF
} WGPUErrorType;
static_assert(sizeof(WGPUErrorType) == 4);
typedef enum WGPUCreatePipelineAsyncStatus {
    WGPUCreatePipelineAsyncStatus_Success = 0x1,
    WGPUCreatePipelineAsyncStatus_CallbackCancelled = 0x2,
    WGPUCreatePipelineAsyncStatus_ValidationError = 0x3,
    WGPUCreatePipelineAsyncStatus_InternalError = 0x4,
    WGPUCreatePipelineAsyncStatus_Force32 = 0x7FFFFFFF
} WGPUCreatePipelineAsyncStatus;
static_assert(sizeof(WGPUCreatePipelineAsyncStatus) == 4);
typedef enum WGPUFeatureLevel {
    WGPUFeatureLevel_Undefined = 0x0,
    WGPUFeatureLevel_Compatibility = 0x1,
    WGPUFeatureLevel_Core = 0x2,
    WGPUFeatureLevel_Force32 = 0x7FFFFFFF
} WGPUFeatureLevel;
static_assert(sizeof(WGPUFeatureLevel) == 4);
typedef enum WGPUFilterMode {
    WGPUFilterMode_Undefined = 0x0,
    WGPUFilterMode_Nearest = 0x1,
    WGPUFilterMode_Linear = 0x2,
    WGPUFilterMode_Force32 = 0x7FFFFFFF
} WGPUFilterMode;
static_assert(sizeof(WGPUFilterMode) == 4);
typedef enum WGPUFrontFace {
    WGPUFrontFace_Undefined = 0x0,
    WGPUFrontFace_CCW = 0x1,
    WGPUFrontFace_CW = 0x2,
    WGPUFrontFace_Force32 = 0x7FFFFFFF
} WGPUFrontFace;
static_assert(sizeof(WGPUFrontFace) == 4);
typedef enum WGPUIndexFormat {
    WGPUIndexFormat_Undefined = 0x0,
    WGPUIndexFormat_Uint16 = 0x1,
    WGPUIndexFormat_Uint32 = 0x2,
    WGPUIndexFormat_Force32 = 0x7FFFFFFF
} WGPUIndexFormat;
static_assert(sizeof(WGPUIndexFormat) == 4);
// Undefined is not a usable default for a colour attachment: each one must say whether it starts
// from the stored pixels or from its clearValue. Load keeps what an earlier pass drew, so drawing
// a layer over a finished picture needs Load, and Clear would wipe that picture.
typedef enum WGPULoadOp {
    WGPULoadOp_Undefined = 0x0,
    WGPULoadOp_Load = 0x1,
    WGPULoadOp_Clear = 0x2,
    WGPULoadOp_ExpandResolveTexture = 0x50003,
    WGPULoadOp_Force32 = 0x7FFFFFFF
} WGPULoadOp;
static_assert(sizeof(WGPULoadOp) == 4);
typedef enum WGPUMapAsyncStatus {
    WGPUMapAsyncStatus_Success = 0x1,
    WGPUMapAsyncStatus_CallbackCancelled = 0x2,
    WGPUMapAsyncStatus_Error = 0x3,
    WGPUMapAsyncStatus_Aborted = 0x4,
    WGPUMapAsyncStatus_Force32 = 0x7FFFFFFF
} WGPUMapAsyncStatus;
static_assert(sizeof(WGPUMapAsyncStatus) == 4);
// Has the same numbers as WGPUFilterMode but is a type of its own, so C++ refuses a filter mode
// assigned to a sampler's mipmapFilter without a cast.
typedef enum WGPUMipmapFilterMode {
    WGPUMipmapFilterMode_Undefined = 0x0,
    WGPUMipmapFilterMode_Nearest = 0x1,
    WGPUMipmapFilterMode_Linear = 0x2,
    WGPUMipmapFilterMode_Force32 = 0x7FFFFFFF
} WGPUMipmapFilterMode;
static_assert(sizeof(WGPUMipmapFilterMode) == 4);
// A boolean with a third state for "not given". False is the zero value here and Undefined is 2,
// so a zero-filled WGPUDepthStencilState says that depth isn't written, rather than leaving the
// question open.
typedef enum WGPUOptionalBool {
    WGPUOptionalBool_False = 0x0,
    WGPUOptionalBool_True = 0x1,
    WGPUOptionalBool_Undefined = 0x2,
    WGPUOptionalBool_Force32 = 0x7FFFFFFF
} WGPUOptionalBool;
static_assert(sizeof(WGPUOptionalBool) == 4);
typedef enum WGPUPopErrorScopeStatus {
    WGPUPopErrorScopeStatus_Success = 0x1,
    WGPUPopErrorScopeStatus_CallbackCancelled = 0x2,
    WGPUPopErrorScopeStatus_Error = 0x3,
    WGPUPopErrorScopeStatus_Force32 = 0x7FFFFFFF
} WGPUPopErrorScopeStatus;
static_assert(sizeof(WGPUPopErrorScopeStatus) == 4);
typedef enum WGPUPowerPreference {
    WGPUPowerPreference_Undefined = 0x0,
    WGPUPowerPreference_LowPower = 0x1,
    WGPUPowerPreference_HighPerformance = 0x2,
    WGPUPowerPreference_Force32 = 0x7FFFFFFF
} WGPUPowerPreference;
static_assert(sizeof(WGPUPowerPreference) == 4);
// The numbers differ from kestro::PresentPreference, whose Fifo, Immediate and Mailbox are 0, 1
// and 2. Cast directly, Immediate (1) would become Fifo and Mailbox (2) FifoRelaxed, so the
// preference has to be mapped case by case. Fifo is the mode every surface supports; the others
// must be looked up in the surface's capabilities.
typedef enum WGPUPresentMode {
    WGPUPresentMode_Undefined = 0x0,
    WGPUPresentMode_Fifo = 0x1,
    WGPUPresentMode_FifoRelaxed = 0x2,
    WGPUPresentMode_Immediate = 0x3,
    WGPUPresentMode_Mailbox = 0x4,
    WGPUPresentMode_Force32 = 0x7FFFFFFF
} WGPUPresentMode;
static_assert(sizeof(WGPUPresentMode) == 4);
typedef enum WGPUPrimitiveTopology {
    WGPUPrimitiveTopology_Undefined = 0x0,
    WGPUPrimitiveTopology_PointList = 0x1,
    WGPUPrimitiveTopology_LineList = 0x2,
    WGPUPrimitiveTopology_LineStrip = 0x3,
    WGPUPrimitiveTopology_TriangleList = 0x4,
    WGPUPrimitiveTopology_TriangleStrip = 0x5,
    WGPUPrimitiveTopology_Force32 = 0x7FFFFFFF
} WGPUPrimitiveTopology;
static_assert(sizeof(WGPUPrimitiveTopology) == 4);
typedef enum WGPUQueryType {
    WGPUQueryType_Occlusion = 0x1,
    WGPUQueryType_Timestamp = 0x2,
    WGPUQueryType_Force32 = 0x7FFFFFFF
} WGPUQueryType;
static_assert(sizeof(WGPUQueryType) == 4);
typedef enum WGPUQueueWorkDoneStatus {
    WGPUQueueWorkDoneStatus_Success = 0x1,
    WGPUQueueWorkDoneStatus_CallbackCancelled = 0x2,
    WGPUQueueWorkDoneStatus_Error = 0x3,
    WGPUQueueWorkDoneStatus_Force32 = 0x7FFFFFFF
} WGPUQueueWorkDoneStatus;
static_assert(sizeof(WGPUQueueWorkDoneStatus) == 4);
typedef enum WGPURequestAdapterStatus {
    WGPURequestAdapterStatus_Success = 0x1,
    WGPURequestAdapterStatus_CallbackCancelled = 0x2,
    WGPURequestAdapterStatus_Unavailable = 0x3,
    WGPURequestAdapterStatus_Error = 0x4,
    WGPURequestAdapterStatus_Force32 = 0x7FFFFFFF
} WGPURequestAdapterStatus;
static_assert(sizeof(WGPURequestAdapterStatus) == 4);
typedef enum WGPURequestDeviceStatus {
    WGPURequestDeviceStatus_Success = 0x1,
    WGPURequestDeviceStatus_CallbackCancelled = 0x2,
    WGPURequestDeviceStatus_Error = 0x3,
    WGPURequestDeviceStatus_Force32 = 0x7FFFFFFF
} WGPURequestDeviceStatus;
static_assert(sizeof(WGPURequestDeviceStatus) == 4);
typedef enum WGPUSamplerBindingType {
    WGPUSamplerBindingType_BindingNotUsed = 0x0,
    WGPUSamplerBindingType_Undefined = 0x1,
    WGPUSamplerBindingType_Filtering = 0x2,
    WGPUSamplerBindingType_NonFiltering = 0x3,
    WGPUSamplerBindingType_Comparison = 0x4,
    WGPUSamplerBindingType_Force32 = 0x7FFFFFFF
} WGPUSamplerBindingType;
static_assert(sizeof(WGPUSamplerBindingType) == 4);
// Both results are non-zero, so a call used directly as a condition is true even when it failed.
// Compare with WGPUStatus_Success; the asynchronous statuses above follow the same numbering, with
// Success at 1.
typedef enum WGPUStatus {
    WGPUStatus_Success = 0x1,
    WGPUStatus_Error = 0x2,
    WGPUStatus_Force32 = 0x7FFFFFFF
} WGPUStatus;
static_assert(sizeof(WGPUStatus) == 4);
typedef enum WGPUStencilOperation {
    WGPUStencilOperation_Undefined = 0x0,
    WGPUStencilOperation_Keep = 0x1,
    WGPUStencilOperation_Zero = 0x2,
    WGPUStencilOperation_Replace = 0x3,
    WGPUStencilOperation_Invert = 0x4,
    WGPUStencilOperation_IncrementClamp = 0x5,
    WGPUStencilOperation_DecrementClamp = 0x6,
    WGPUStencilOperation_IncrementWrap = 0x7,
    WGPUStencilOperation_DecrementWrap = 0x8,
    WGPUStencilOperation_Force32 = 0x7FFFFFFF
} WGPUStencilOperation;
static_assert(sizeof(WGPUStencilOperation) == 4);
typedef enum WGPUStorageTextureAccess {
    WGPUStorageTextureAccess_BindingNotUsed = 0x0,
    WGPUStorageTextureAccess_Undefined = 0x1,
    WGPUStorageTextureAccess_WriteOnly = 0x2,
    WGPUStorageTextureAccess_ReadOnly = 0x3,
    WGPUStorageTextureAccess_ReadWrite = 0x4,
    WGPUStorageTextureAccess_Force32 = 0x7FFFFFFF
} WGPUStorageTextureAccess;
static_assert(sizeof(WGPUStorageTextureAccess) == 4);
// Discard lets the attachment's contents be dropped at the end of the pass. It suits a
// multisampled target that has been resolved, or depth no later pass reads; anything sampled,
// copied or presented afterwards needs Store.
typedef enum WGPUStoreOp {
    WGPUStoreOp_Undefined = 0x0,
    WGPUStoreOp_Store = 0x1,
    WGPUStoreOp_Discard = 0x2,
    WGPUStoreOp_Force32 = 0x7FFFFFFF
} WGPUStoreOp;
static_assert(sizeof(WGPUStoreOp) == 4);
// Two values mean that a texture was obtained. SuccessSuboptimal can still be drawn and presented,
// though the surface no longer matches its window ideally. Outdated and Lost come without a usable
// texture: the first calls for configuring the surface again, the second for a new surface.
typedef enum WGPUSurfaceGetCurrentTextureStatus {
    WGPUSurfaceGetCurrentTextureStatus_SuccessOptimal = 0x1,
    WGPUSurfaceGetCurrentTextureStatus_SuccessSuboptimal = 0x2,
    WGPUSurfaceGetCurrentTextureStatus_Timeout = 0x3,
    WGPUSurfaceGetCurrentTextureStatus_Outdated = 0x4,
    WGPUSurfaceGetCurrentTextureStatus_Lost = 0x5,
    WGPUSurfaceGetCurrentTextureStatus_Error = 0x6,
    WGPUSurfaceGetCurrentTextureStatus_Force32 = 0x7FFFFFFF
} WGPUSurfaceGetCurrentTextureStatus;
static_assert(sizeof(WGPUSurfaceGetCurrentTextureStatus) == 4);
// Undefined stands for All. A copy to or from a combined depth and stencil texture has to name one
// aspect, since the two parts are laid out separately in a buffer.
typedef enum WGPUTextureAspect {
    WGPUTextureAspect_Undefined = 0x0,
    WGPUTextureAspect_All = 0x1,
    WGPUTextureAspect_StencilOnly = 0x2,
    WGPUTextureAspect_DepthOnly = 0x3,
    WGPUTextureAspect_Plane0Only = 0x50000,
    WGPUTextureAspect_Plane1Only = 0x50001,
    WGPUTextureAspect_Plane2Only = 0x50002,
    WGPUTextureAspect_Force32 = 0x7FFFFFFF
} WGPUTextureAspect;
static_assert(sizeof(WGPUTextureAspect) == 4);
typedef enum WGPUTextureDimension {
    WGPUTextureDimension_Undefined = 0x0,
    WGPUTextureDimension_1D = 0x1,
    WGPUTextureDimension_2D = 0x2,
    WGPUTextureDimension_3D = 0x3,
    WGPUTextureDimension_Force32 = 0x7FFFFFFF
} WGPUTextureDimension;
static_assert(sizeof(WGPUTextureDimension) == 4);
// Float promises a texture that can be sampled with linear filtering. A 32-bit float format such
// as R32Float doesn't meet that unless the device has the Float32Filterable feature, and is bound
// as UnfilterableFloat otherwise.
typedef enum WGPUTextureSampleType {
    WGPUTextureSampleType_BindingNotUsed = 0x0,
    WGPUTextureSampleType_Undefined = 0x1,
    WGPUTextureSampleType_Float = 0x2,
    WGPUTextureSampleType_UnfilterableFloat = 0x3,
    WGPUTextureSampleType_Depth = 0x4,
    WGPUTextureSampleType_Sint = 0x5,
    WGPUTextureSampleType_Uint = 0x6,
    WGPUTextureSampleType_Force32 = 0x7FFFFFFF
} WGPUTextureSampleType;
static_assert(sizeof(WGPUTextureSampleType) == 4);
// Not interchangeable with WGPUTextureDimension: 1D and 2D have the same numbers in both, but 3 is
// 3D for a texture and 2DArray for a view, whose 3D is 6. A view can also show the layers of a 2D
// texture as a cube, which has no counterpart among texture dimensions.
typedef enum WGPUTextureViewDimension {
    WGPUTextureViewDimension_Undefined = 0x0,
    WGPUTextureViewDimension_1D = 0x1,
    WGPUTextureViewDimension_2D = 0x2,
    WGPUTextureViewDimension_2DArray = 0x3,
    WGPUTextureViewDimension_Cube = 0x4,
    WGPUTextureViewDimension_CubeArray = 0x5,
    WGPUTextureViewDimension_3D = 0x6,
    WGPUTextureViewDimension_Force32 = 0x7FFFFFFF
} WGPUTextureViewDimension;
static_assert(sizeof(WGPUTextureViewDimension) == 4);
// Gives the type, the component count and so the size of one attribute: Float32x3 takes 12 bytes
// and Unorm8x4 takes 4. Three-component forms exist only for 32-bit types, so three 8-bit or
// 16-bit values have to be padded to four. Norm types reach the shader as floats, the byte 255 of
// a Unorm8 as 1.0.
typedef enum WGPUVertexFormat {
    WGPUVertexFormat_Uint8 = 0x1,
    WGPUVertexFormat_Uint8x2 = 0x2,
    WGPUVertexFormat_Uint8x4 = 0x3,
    WGPUVertexFormat_Sint8 = 0x4,
    WGPUVertexFormat_Sint8x2 = 0x5,
    WGPUVertexFormat_Sint8x4 = 0x6,
    WGPUVertexFormat_Unorm8 = 0x7,
    WGPUVertexFormat_Unorm8x2 = 0x8,
    WGPUVertexFormat_Unorm8x4 = 0x9,
    WGPUVertexFormat_Snorm8 = 0xa,
    WGPUVertexFormat_Snorm8x2 = 0xb,
    WGPUVertexFormat_Snorm8x4 = 0xc,
    WGPUVertexFormat_Uint16 = 0xd,
    WGPUVertexFormat_Uint16x2 = 0xe,
    WGPUVertexFormat_Uint16x4 = 0xf,
    WGPUVertexFormat_Sint16 = 0x10,
    WGPUVertexFormat_Sint16x2 = 0x11,
    WGPUVertexFormat_Sint16x4 = 0x12,
    WGPUVertexFormat_Unorm16 = 0x13,
    WGPUVertexFormat_Unorm16x2 = 0x14,
    WGPUVertexFormat_Unorm16x4 = 0x15,
    WGPUVertexFormat_Snorm16 = 0x16,
    WGPUVertexFormat_Snorm16x2 = 0x17,
    WGPUVertexFormat_Snorm16x4 = 0x18,
    WGPUVertexFormat_Float16 = 0x19,
    WGPUVertexFormat_Float16x2 = 0x1a,
    WGPUVertexFormat_Float16x4 = 0x1b,
    WGPUVertexFormat_Float32 = 0x1c,
    WGPUVertexFormat_Float32x2 = 0x1d,
    WGPUVertexFormat_Float32x3 = 0x1e,
    WGPUVertexFormat_Float32x4 = 0x1f,
    WGPUVertexFormat_Uint32 = 0x20,
    WGPUVertexFormat_Uint32x2 = 0x21,
    WGPUVertexFormat_Uint32x3 = 0x22,
    WGPUVertexFormat_Uint32x4 = 0x23,
    WGPUVertexFormat_Sint32 = 0x24,
    WGPUVertexFormat_Sint32x2 = 0x25,
    WGPUVertexFormat_Sint32x3 = 0x26,
    WGPUVertexFormat_Sint32x4 = 0x27,
    WGPUVertexFormat_Unorm10_10_10_2 = 0x28,
    // Reads the four bytes as blue, green, red and alpha and hands them to the shader in the usual
    // red-first order.
    WGPUVertexFormat_Unorm8x4BGRA = 0x29,
    WGPUVertexFormat_Snorm10_10_10_2 = 0x2a,
    WGPUVertexFormat_Force32 = 0x7FFFFFFF
} WGPUVertexFormat;
static_assert(sizeof(WGPUVertexFormat) == 4);
// Vertex advances the buffer by one element for each vertex, Instance by one for each instance.
// Drawing 100 instances of a 6-vertex quad reads 6 elements of a Vertex buffer and 100 of an
// Instance buffer.
typedef enum WGPUVertexStepMode {
    WGPUVertexStepMode_Undefined = 0x0,
    WGPUVertexStepMode_Vertex = 0x1,
    WGPUVertexStepMode_Instance = 0x2,
    WGPUVertexStepMode_Force32 = 0x7FFFFFFF
} WGPUVertexStepMode;
static_assert(sizeof(WGPUVertexStepMode) == 4);
typedef enum WGPUWaitStatus {
    WGPUWaitStatus_Success = 0x1,
    WGPUWaitStatus_TimedOut = 0x2,
    WGPUWaitStatus_Error = 0x3,
    WGPUWaitStatus_Force32 = 0x7FFFFFFF
} WGPUWaitStatus;
static_assert(sizeof(WGPUWaitStatus) == 4);
// These numbers are passed to the library as they stand, so a wrong one picks another real format
// instead of failing to compile. The pixel size follows from the name: RGBA8Unorm takes 4 bytes,
// RGBA16Float 8 and RGBA32Float 16.
typedef enum WGPUTextureFormat {
    WGPUTextureFormat_Undefined = 0x0,
    WGPUTextureFormat_R8Unorm = 0x1,
    WGPUTextureFormat_R8Snorm = 0x2,
    WGPUTextureFormat_R8Uint = 0x3,
    WGPUTextureFormat_R8Sint = 0x4,
    WGPUTextureFormat_R16Uint = 0x5,
    WGPUTextureFormat_R16Sint = 0x6,
    WGPUTextureFormat_R16Float = 0x7,
    WGPUTextureFormat_RG8Unorm = 0x8,
    WGPUTextureFormat_RG8Snorm = 0x9,
    WGPUTextureFormat_RG8Uint = 0xa,
    WGPUTextureFormat_RG8Sint = 0xb,
    WGPUTextureFormat_R32Float = 0xc,
    WGPUTextureFormat_R32Uint = 0xd,
    WGPUTextureFormat_R32Sint = 0xe,
    WGPUTextureFormat_RG16Uint = 0xf,
    WGPUTextureFormat_RG16Sint = 0x10,
    WGPUTextureFormat_RG16Float = 0x11,
    WGPUTextureFormat_RGBA8Unorm = 0x12,
    WGPUTextureFormat_RGBA8UnormSrgb = 0x13,
    WGPUTextureFormat_RGBA8Snorm = 0x14,
    WGPUTextureFormat_RGBA8Uint = 0x15,
    WGPUTextureFormat_RGBA8Sint = 0x16,
    WGPUTextureFormat_BGRA8Unorm = 0x17,
    // Holds the same bytes as BGRA8Unorm, but the GPU decodes sRGB to linear when it samples and
    // encodes when it writes. Blending therefore happens on linear values here and on the encoded
    // ones with the plain format, which changes how translucent edges look.
    WGPUTextureFormat_BGRA8UnormSrgb = 0x18,
    WGPUTextureFormat_RGB10A2Uint = 0x19,
    WGPUTextureFormat_RGB10A2Unorm = 0x1a,
    WGPUTextureFormat_RG11B10Ufloat = 0x1b,
    WGPUTextureFormat_RGB9E5Ufloat = 0x1c,
    WGPUTextureFormat_RG32Float = 0x1d,
    WGPUTextureFormat_RG32Uint = 0x1e,
    WGPUTextureFormat_RG32Sint = 0x1f,
    WGPUTextureFormat_RGBA16Uint = 0x20,
    WGPUTextureFormat_RGBA16Sint = 0x21,
    WGPUTextureFormat_RGBA16Float = 0x22,
    WGPUTextureFormat_RGBA32Float = 0x23,
    WGPUTextureFormat_RGBA32Uint = 0x24,
    WGPUTextureFormat_RGBA32Sint = 0x25,
    WGPUTextureFormat_Stencil8 = 0x26,
    WGPUTextureFormat_Depth16Unorm = 0x27,
    // The exact storage of this format is up to the library, so its depth can't be copied to or
    // from a buffer. Depth16Unorm and Depth32Float have a fixed layout.
    WGPUTextureFormat_Depth24Plus = 0x28,
    WGPUTextureFormat_Depth24PlusStencil8 = 0x29,
    WGPUTextureFormat_Depth32Float = 0x2a,
    WGPUTextureFormat_Depth32FloatStencil8 = 0x2b,
    // From here on the formats are compressed in blocks, so row sizes count blocks rather than
    // pixels. BC1 stores 4x4 pixels in 8 bytes: a row of blocks across 256 pixels takes 64 x 8 =
    // 512 bytes. The BC, ETC2 with EAC, and ASTC groups each need their own texture compression
    // feature.
    WGPUTextureFormat_BC1RGBAUnorm = 0x2c,
    WGPUTextureFormat_BC1RGBAUnormSrgb = 0x2d,
    WGPUTextureFormat_BC2RGBAUnorm = 0x2e,
    WGPUTextureFormat_BC2RGBAUnormSrgb = 0x2f,
    WGPUTextureFormat_BC3RGBAUnorm = 0x30,
    WGPUTextureFormat_BC3RGBAUnormSrgb = 0x31,
    WGPUTextureFormat_BC4RUnorm = 0x32,
    WGPUTextureFormat_BC4RSnorm = 0x33,
    WGPUTextureFormat_BC5RGUnorm = 0x34,
    WGPUTextureFormat_BC5RGSnorm = 0x35,
    WGPUTextureFormat_BC6HRGBUfloat = 0x36,
    WGPUTextureFormat_BC6HRGBFloat = 0x37,
    WGPUTextureFormat_BC7RGBAUnorm = 0x38,
    WGPUTextureFormat_BC7RGBAUnormSrgb = 0x39,
    WGPUTextureFormat_ETC2RGB8Unorm = 0x3a,
    WGPUTextureFormat_ETC2RGB8UnormSrgb = 0x3b,
    WGPUTextureFormat_ETC2RGB8A1Unorm = 0x3c,
    WGPUTextureFormat_ETC2RGB8A1UnormSrgb = 0x3d,
    WGPUTextureFormat_ETC2RGBA8Unorm = 0x3e,
    WGPUTextureFormat_ETC2RGBA8UnormSrgb = 0x3f,
    WGPUTextureFormat_EACR11Unorm = 0x40,
    WGPUTextureFormat_EACR11Snorm = 0x41,
    WGPUTextureFormat_EACRG11Unorm = 0x42,
    WGPUTextureFormat_EACRG11Snorm = 0x43,
    // The name gives the block's width and height in pixels. An ASTC block takes 16 bytes whatever
    // its size, so a 12x12 block spends far fewer bits on a pixel than a 4x4 one.
    WGPUTextureFormat_ASTC4x4Unorm = 0x44,
    WGPUTextureFormat_ASTC4x4UnormSrgb = 0x45,
    WGPUTextureFormat_ASTC5x4Unorm = 0x46,
    WGPUTextureFormat_ASTC5x4UnormSrgb = 0x47,
    WGPUTextureFormat_ASTC5x5Unorm = 0x48,
    WGPUTextureFormat_ASTC5x5UnormSrgb = 0x49,
    WGPUTextureFormat_ASTC6x5Unorm = 0x4a,
    WGPUTextureFormat_ASTC6x5UnormSrgb = 0x4b,
    WGPUTextureFormat_ASTC6x6Unorm = 0x4c,
    WGPUTextureFormat_ASTC6x6UnormSrgb = 0x4d,
    WGPUTextureFormat_ASTC8x5Unorm = 0x4e,
    WGPUTextureFormat_ASTC8x5UnormSrgb = 0x4f,
    WGPUTextureFormat_ASTC8x6Unorm = 0x50,
    WGPUTextureFormat_ASTC8x6UnormSrgb = 0x51,
    WGPUTextureFormat_ASTC8x8Unorm = 0x52,
    WGPUTextureFormat_ASTC8x8UnormSrgb = 0x53,
    WGPUTextureFormat_ASTC10x5Unorm = 0x54,
    WGPUTextureFormat_ASTC10x5UnormSrgb = 0x55,
    WGPUTextureFormat_ASTC10x6Unorm = 0x56,
    WGPUTextureFormat_ASTC10x6UnormSrgb = 0x57,
    WGPUTextureFormat_ASTC10x8Unorm = 0x58,
    WGPUTextureFormat_ASTC10x8UnormSrgb = 0x59,
    WGPUTextureFormat_ASTC10x10Unorm = 0x5a,
    WGPUTextureFormat_ASTC10x10UnormSrgb = 0x5b,
    WGPUTextureFormat_ASTC12x10Unorm = 0x5c,
    WGPUTextureFormat_ASTC12x10UnormSrgb = 0x5d,
    WGPUTextureFormat_ASTC12x12Unorm = 0x5e,
    WGPUTextureFormat_ASTC12x12UnormSrgb = 0x5f,
    WGPUTextureFormat_Force32 = 0x7FFFFFFF
} WGPUTextureFormat;
static_assert(sizeof(WGPUTextureFormat) == 4);
// Optional abilities. One may be used only if it was listed in
// WGPUDeviceDescriptor::requiredFeatures, and asking for one the adapter lacks makes the device
// request fail, so check it with wgpuAdapterHasFeature first.
typedef enum WGPUFeatureName {
    WGPUFeatureName_DepthClipControl = 0x1,
    WGPUFeatureName_Depth32FloatStencil8 = 0x2,
    WGPUFeatureName_TimestampQuery = 0x3,
    WGPUFeatureName_TextureCompressionBC = 0x4,
    WGPUFeatureName_TextureCompressionBCSliced3D = 0x5,
    WGPUFeatureName_TextureCompressionETC2 = 0x6,
    WGPUFeatureName_TextureCompressionASTC = 0x7,
    WGPUFeatureName_TextureCompressionASTCSliced3D = 0x8,
    WGPUFeatureName_IndirectFirstInstance = 0x9,
    WGPUFeatureName_ShaderF16 = 0xa,
    WGPUFeatureName_RG11B10UfloatRenderable = 0xb,
    WGPUFeatureName_BGRA8UnormStorage = 0xc,
    WGPUFeatureName_Float32Filterable = 0xd,
    WGPUFeatureName_Float32Blendable = 0xe,
    WGPUFeatureName_ClipDistances = 0xf,
    WGPUFeatureName_DualSourceBlending = 0x10,
    WGPUFeatureName_Subgroups = 0x11,
    WGPUFeatureName_CoreFeaturesAndLimits = 0x12,
    WGPUFeatureName_Force32 = 0x7FFFFFFF
} WGPUFeatureName;
static_assert(sizeof(WGPUFeatureName) == 4);

// Flags joined with `|` and fixed when the buffer is created: Vertex with CopyDst is 0x20 | 0x8 =
// 0x28. An operation whose flag is absent is a validation error, and wgpuQueueWriteBuffer needs
// CopyDst as well.
typedef WGPUFlags WGPUBufferUsage;
static const WGPUBufferUsage WGPUBufferUsage_None = 0x0;
// Without extra features, MapRead combines only with CopyDst, and MapWrite only with CopySrc.
// Results in a storage buffer therefore reach the CPU through a second buffer: copy into one with
// MapRead, then map that one.
static const WGPUBufferUsage WGPUBufferUsage_MapRead = 0x1;
static const WGPUBufferUsage WGPUBufferUsage_MapWrite = 0x2;
static const WGPUBufferUsage WGPUBufferUsage_CopySrc = 0x4;
static const WGPUBufferUsage WGPUBufferUsage_CopyDst = 0x8;
static const WGPUBufferUsage WGPUBufferUsage_Index = 0x10;
static const WGPUBufferUsage WGPUBufferUsage_Vertex = 0x20;
static const WGPUBufferUsage WGPUBufferUsage_Uniform = 0x40;
static const WGPUBufferUsage WGPUBufferUsage_Storage = 0x80;
static const WGPUBufferUsage WGPUBufferUsage_Indirect = 0x100;
static const WGPUBufferUsage WGPUBufferUsage_QueryResolve = 0x200;
// All is the four channel bits together, 1 + 2 + 4 + 8 = 15. None is zero, so a
// WGPUColorTargetState left zero-filled draws nothing at all without any error; its writeMask has
// to be set.
typedef WGPUFlags WGPUColorWriteMask;
static const WGPUColorWriteMask WGPUColorWriteMask_None = 0x0;
static const WGPUColorWriteMask WGPUColorWriteMask_Red = 0x1;
static const WGPUColorWriteMask WGPUColorWriteMask_Green = 0x2;
static const WGPUColorWriteMask WGPUColorWriteMask_Blue = 0x4;
static const WGPUColorWriteMask WGPUColorWriteMask_Alpha = 0x8;
static const WGPUColorWriteMask WGPUColorWriteMask_All = 0xf;
typedef WGPUFlags WGPUMapMode;
static const WGPUMapMode WGPUMapMode_None = 0x0;
static const WGPUMapMode WGPUMapMode_Read = 0x1;
static const WGPUMapMode WGPUMapMode_Write = 0x2;
// A binding is visible only to the stages named in its mask: one read by the vertex and fragment
// shaders needs 0x1 | 0x2 = 0x3.
typedef WGPUFlags WGPUShaderStage;
static const WGPUShaderStage WGPUShaderStage_None = 0x0;
static const WGPUShaderStage WGPUShaderStage_Vertex = 0x1;
static const WGPUShaderStage WGPUShaderStage_Fragment = 0x2;
static const WGPUShaderStage WGPUShaderStage_Compute = 0x4;
// A mask type is only another name for WGPUFlags, so the compiler accepts buffer flags where
// texture flags belong. The values differ: CopyDst is 0x2 for a texture and 0x8 for a buffer, and
// 0x2 on a buffer means MapWrite.
typedef WGPUFlags WGPUTextureUsage;
static const WGPUTextureUsage WGPUTextureUsage_None = 0x0;
static const WGPUTextureUsage WGPUTextureUsage_CopySrc = 0x1;
static const WGPUTextureUsage WGPUTextureUsage_CopyDst = 0x2;
static const WGPUTextureUsage WGPUTextureUsage_TextureBinding = 0x4;
static const WGPUTextureUsage WGPUTextureUsage_StorageBinding = 0x8;
static const WGPUTextureUsage WGPUTextureUsage_RenderAttachment = 0x10;
static const WGPUTextureUsage WGPUTextureUsage_TransientAttachment = 0x20;
static const WGPUTextureUsage WGPUTextureUsage_StorageAttachment = 0x40;

// A placeholder type for functions fetched by name. It must be cast back to the function's real
// signature before the call; calling through this type is undefined.
typedef void (*WGPUProc)(void);
struct WGPUStringView;
struct WGPUCompilationInfo;
// These names come ahead of the definitions so that structs can point to one another and the
// callback types can mention WGPUStringView before its size is known. A member held by value still
// needs the full definition first, so the definitions below stand in order of dependence and can't
// be sorted freely.
typedef struct WGPUStringView WGPUStringView;
typedef struct WGPUChainedStruct WGPUChainedStruct;
typedef struct WGPUBufferMapCallbackInfo WGPUBufferMapCallbackInfo;
typedef struct WGPUCompilationInfoCallbackInfo WGPUCompilationInfoCallbackInfo;
typedef struct WGPUCreateComputePipelineAsyncCallbackInfo WGPUCreateComputePipelineAsyncCallbackInfo;
typedef struct WGPUCreateRenderPipelineAsyncCallbackInfo WGPUCreateRenderPipelineAsyncCallbackInfo;
typedef struct WGPUDeviceLostCallbackInfo WGPUDeviceLostCallbackInfo;
typedef struct WGPUPopErrorScopeCallbackInfo WGPUPopErrorScopeCallbackInfo;
typedef struct WGPUQueueWorkDoneCallbackInfo WGPUQueueWorkDoneCallbackInfo;
typedef struct WGPURequestAdapterCallbackInfo WGPURequestAdapterCallbackInfo;
typedef struct WGPURequestDeviceCallbackInfo WGPURequestDeviceCallbackInfo;
typedef struct WGPUUncapturedErrorCallbackInfo WGPUUncapturedErrorCallbackInfo;
typedef struct WGPUBlendComponent WGPUBlendComponent;
typedef struct WGPUBufferBindingLayout WGPUBufferBindingLayout;
typedef struct WGPUColor WGPUColor;
typedef struct WGPUCommandBufferDescriptor WGPUCommandBufferDescriptor;
typedef struct WGPUConstantEntry WGPUConstantEntry;
typedef struct WGPUDawnTogglesDescriptor WGPUDawnTogglesDescriptor;
typedef struct WGPUExtent3D WGPUExtent3D;
typedef struct WGPUFuture WGPUFuture;
typedef struct WGPUMultisampleState WGPUMultisampleState;
typedef struct WGPUOrigin3D WGPUOrigin3D;
typedef struct WGPUPassTimestampWrites WGPUPassTimestampWrites;
typedef struct WGPUPrimitiveState WGPUPrimitiveState;
typedef struct WGPUQuerySetDescriptor WGPUQuerySetDescriptor;
typedef struct WGPUQueueDescriptor WGPUQueueDescriptor;
typedef struct WGPURenderPassDepthStencilAttachment WGPURenderPassDepthStencilAttachment;
typedef struct WGPUSamplerBindingLayout WGPUSamplerBindingLayout;
typedef struct WGPUShaderSourceWGSL WGPUShaderSourceWGSL;
typedef struct WGPUStencilFaceState WGPUStencilFaceState;
typedef struct WGPUStorageTextureBindingLayout WGPUStorageTextureBindingLayout;
typedef struct WGPUSupportedFeatures WGPUSupportedFeatures;
typedef struct WGPUSurfaceCapabilities WGPUSurfaceCapabilities;
typedef struct WGPUSurfaceConfiguration WGPUSurfaceConfiguration;
typedef struct WGPUSurfaceSourceXlibWindow WGPUSurfaceSourceXlibWindow;
typedef struct WGPUSurfaceSourceWaylandSurface WGPUSurfaceSourceWaylandSurface;
typedef struct WGPUSurfaceTexture WGPUSurfaceTexture;
typedef struct WGPUTexelCopyBufferLayout WGPUTexelCopyBufferLayout;
typedef struct WGPUTextureBindingLayout WGPUTextureBindingLayout;
typedef struct WGPUVertexAttribute WGPUVertexAttribute;
typedef struct WGPUBindGroupEntry WGPUBindGroupEntry;
typedef struct WGPUBindGroupLayoutEntry WGPUBindGroupLayoutEntry;
typedef struct WGPUBlendState WGPUBlendState;
typedef struct WGPUBufferDescriptor WGPUBufferDescriptor;
typedef struct WGPUCommandEncoderDescriptor WGPUCommandEncoderDescriptor;
typedef struct WGPUCompilationMessage WGPUCompilationMessage;
typedef struct WGPUComputePassDescriptor WGPUComputePassDescriptor;
typedef struct WGPUComputeState WGPUComputeState;
typedef struct WGPUDepthStencilState WGPUDepthStencilState;
typedef struct WGPUFutureWaitInfo WGPUFutureWaitInfo;
typedef struct WGPUInstanceCapabilities WGPUInstanceCapabilities;
typedef struct WGPUInstanceDescriptor WGPUInstanceDescriptor;
typedef struct WGPULimits WGPULimits;
typedef struct WGPURenderPassColorAttachment WGPURenderPassColorAttachment;
typedef struct WGPURequestAdapterOptions WGPURequestAdapterOptions;
typedef struct WGPUSamplerDescriptor WGPUSamplerDescriptor;
typedef struct WGPUShaderModuleDescriptor WGPUShaderModuleDescriptor;
typedef struct WGPUSurfaceDescriptor WGPUSurfaceDescriptor;
typedef struct WGPUTexelCopyBufferInfo WGPUTexelCopyBufferInfo;
typedef struct WGPUTexelCopyTextureInfo WGPUTexelCopyTextureInfo;
typedef struct WGPUTextureDescriptor WGPUTextureDescriptor;
typedef struct WGPUVertexBufferLayout WGPUVertexBufferLayout;
typedef struct WGPUAdapterInfo WGPUAdapterInfo;
typedef struct WGPUBindGroupDescriptor WGPUBindGroupDescriptor;
typedef struct WGPUBindGroupLayoutDescriptor WGPUBindGroupLayoutDescriptor;
typedef struct WGPUColorTargetState WGPUColorTargetState;
typedef struct WGPUCompilationInfo WGPUCompilationInfo;
typedef struct WGPUComputePipelineDescriptor WGPUComputePipelineDescriptor;
typedef struct WGPUDeviceDescriptor WGPUDeviceDescriptor;
typedef struct WGPUPipelineLayoutDescriptor WGPUPipelineLayoutDescriptor;
typedef struct WGPUTextureViewDescriptor WGPUTextureViewDescriptor;
typedef struct WGPUVertexState WGPUVertexState;
typedef struct WGPUFragmentState WGPUFragmentState;
typedef struct WGPURenderPassDescriptor WGPURenderPassDescriptor;
typedef struct WGPURenderPipelineDescriptor WGPURenderPipelineDescriptor;

// Runs once for each wgpuBufferMapAsync, also when the mapping fails or is cancelled, so memory
// behind the userdata pointers can be released here. The message belongs to the library and lasts
// only for the call; copy it to keep it.
typedef void (*WGPUBufferMapCallback)(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata1, void* userdata2);
// The compilation info, with its messages and their texts, belongs to the library and is gone once
// the callback returns. Its messages are meaningful only with a Success status.
typedef void (*WGPUCompilationInfoCallback)(WGPUCompilationInfoRequestStatus status, struct WGPUCompilationInfo const * compilationInfo, void* userdata1, void* userdata2);
// On success the callback receives its own reference to the pipeline and has to release it
// eventually. On an error the pipeline is no usable object and the message says why.
typedef void (*WGPUCreateComputePipelineAsyncCallback)(WGPUCreatePipelineAsyncStatus status, WGPUComputePipeline pipeline, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPUCreateRenderPipelineAsyncCallback)(WGPUCreatePipelineAsyncStatus status, WGPURenderPipeline pipeline, WGPUStringView message, void* userdata1, void* userdata2);
// The device arrives as a pointer to a handle, unlike the handles in the request callbacks, and is
// lent for the call only. For a device whose creation failed there is no live device behind it.
typedef void (*WGPUDeviceLostCallback)(WGPUDevice const * device, WGPUDeviceLostReason reason, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPUPopErrorScopeCallback)(WGPUPopErrorScopeStatus status, WGPUErrorType type, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPUQueueWorkDoneCallback)(WGPUQueueWorkDoneStatus status, WGPUStringView message, void* userdata1, void* userdata2);
// The adapter handed over on success is the receiver's to release. Because the result arrives only
// here, the usual pattern is to store it through a userdata pointer and wait for the request's
// future.
typedef void (*WGPURequestAdapterCallback)(WGPURequestAdapterStatus status, WGPUAdapter adapter, WGPUStringView message, void* userdata1, void* userdata2);
typedef void (*WGPURequestDeviceCallback)(WGPURequestDeviceStatus status, WGPUDevice device, WGPUStringView message, void* userdata1, void* userdata2);
// Can run many times during the life of a device, once for each error that no error scope caught.
// What its userdata points to must therefore stay valid as long as the device, unlike the one-shot
// callbacks above.
typedef void (*WGPUUncapturedErrorCallback)(WGPUDevice const * device, WGPUErrorType type, WGPUStringView message, void* userdata1, void* userdata2);

// Text as a pointer and a length in bytes, borrowed from whoever filled it in. Null data with
// length 0 is the empty string, while null data with WGPU_STRLEN means that no string was given. A
// string from the library need not end in NUL, so print it by its length.
struct WGPUStringView {
    char const * data;
    size_t length;
};
static_assert(sizeof(WGPUStringView) == 16);
static_assert(offsetof(WGPUStringView, data) == 0);
static_assert(offsetof(WGPUStringView, length) == 8);

// The common head of extension structs. A descriptor's nextInChain points to the first one, `next`
// leads to the following one and null ends the list. The 4-byte tag ends at 12 and alignment
// rounds the size up to 16, which is why the payload of the structs that embed it starts at 16.
struct WGPUChainedStruct {
    struct WGPUChainedStruct * next;
    WGPUSType sType;
};
static_assert(sizeof(WGPUChainedStruct) == 16);
static_assert(offsetof(WGPUChainedStruct, next) == 0);
static_assert(offsetof(WGPUChainedStruct, sType) == 8);

// Says which callback to run, where it may run and what to hand it. The library passes both
// userdata pointers through without looking at them, so the caller must keep what they refer to
// alive until the callback has run. The 4-byte mode is followed by 4 bytes of padding, which puts
// callback at 16.
struct WGPUBufferMapCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUBufferMapCallback callback;
    void* userdata1;
    void* userdata2;
};
static_assert(sizeof(WGPUBufferMapCallbackInfo) == 40);
static_assert(offsetof(WGPUBufferMapCallbackInfo, nextInChain) == 0);
static_assert(offsetof(WGPUBufferMapCallbackInfo, mode) == 8);
static_assert(offsetof(WGPUBufferMapCallbackInfo, callback) == 16);
static_assert(offsetof(WGPUBufferMapCallbackInfo, userdata1) == 24);
static_assert(offsetof(WGPUBufferMapCallbackInfo, userdata2) == 32);

// Has the same offsets as the buffer map info above; only the callback's type differs. The layout
// asserts can't tell the two apart, so it is the function type that keeps the wrong callback from
// being stored here.
struct WGPUCompilationInfoCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUCompilationInfoCallback callback;
    void* userdata1;
    void* userdata2;
};
static_assert(sizeof(WGPUCompilationInfoCallbackInfo) == 40);
static_assert(offsetof(WGPUCompilationInfoCallbackInfo, nextInChain) == 0);
static_assert(offsetof(WGPUCompilationInfoCallbackInfo, mode) == 8);
static_assert(offsetof(WGPUCompilationInfoCallbackInfo, callback) == 16);
static_assert(offsetof(WGPUCompilationInfoCallbackInfo, userdata1) == 24);
static_assert(offsetof(WGPUCompilationInfoCallbackInfo, userdata2) == 32);

// Passed by value to the asynchronous creation call, so the struct itself may be a temporary,
// unlike the data behind its userdata pointers.
struct WGPUCreateComputePipelineAsyncCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUCreateComputePipelineAsyncCallback callback;
    void* userdata1;
    void* userdata2;
};
static_assert(sizeof(WGPUCreateComputePipelineAsyncCallbackInfo) == 40);
static_assert(offsetof(WGPUCreateComputePipelineAsyncCallbackInfo, nextInChain) == 0);
static_assert(offsetof(WGPUCreateComputePipelineAsyncCallbackInfo, mode) == 8);
static_assert(offsetof(WGPUCreateComputePipelineAsyncCallbackInfo, callback) == 16);
static_assert(offsetof(WGPUCreateComputePipelineAsyncCallbackInfo, userdata1) == 24);
static_assert(offsetof(WGPUCreateComputePipelineAsyncCallbackInfo, userdata2) == 32);

struct WGPUCreateRenderPipelineAsyncCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUCreateRenderPipelineAsyncCallback callback;
    void* userdata1;
    void* userdata2;
};
static_assert(sizeof(WGPUCreateRenderPipelineAsyncCallbackInfo) == 40);
static_assert(offsetof(WGPUCreateRenderPipelineAsyncCallbackInfo, nextInChain) == 0);
static_assert(offsetof(WGPUCreateRenderPipelineAsyncCallbackInfo, mode) == 8);
static_assert(offsetof(WGPUCreateRenderPipelineAsyncCallbackInfo, callback) == 16);
static_assert(offsetof(WGPUCreateRenderPipelineAsyncCallbackInfo, userdata1) == 24);
static_assert(offsetof(WGPUCreateRenderPipelineAsyncCallbackInfo, userdata2) == 32);

// Embedded in WGPUDeviceDescriptor rather than passed to a call, so the handler has to be in place
// before the device is requested. Nothing declared here sets it on an existing device, and its
// userdata has to last until the loss is reported.
struct WGPUDeviceLostCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUDeviceLostCallback callback;
    void* userdata1;
    void* userdata2;
};
static_assert(sizeof(WGPUDeviceLostCallbackInfo) == 40);
static_assert(offsetof(WGPUDeviceLostCallbackInfo, nextInChain) == 0);
static_assert(offsetof(WGPUDeviceLostCallbackInfo, mode) == 8);
static_assert(offsetof(WGPUDeviceLostCallbackInfo, callback) == 16);
static_assert(offsetof(WGPUDeviceLostCallbackInfo, userdata1) == 24);
static_assert(offsetof(WGPUDeviceLostCallbackInfo, userdata2) == 32);

// Answers one wgpuDevicePopErrorScope. With nested scopes, use userdata to tell the answers apart,
// as the callback receives nothing that names its scope.
struct WGPUPopErrorScopeCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUPopErrorScopeCallback callback;
    void* userdata1;
    void* userdata2;
};
static_assert(sizeof(WGPUPopErrorScopeCallbackInfo) == 40);
static_assert(offsetof(WGPUPopErrorScopeCallbackInfo, nextInChain) == 0);
static_assert(offsetof(WGPUPopErrorScopeCallbackInfo, mode) == 8);
static_assert(offsetof(WGPUPopErrorScopeCallbackInfo, callback) == 16);
static_assert(offsetof(WGPUPopErrorScopeCallbackInfo, userdata1) == 24);
static_assert(offsetof(WGPUPopErrorScopeCallbackInfo, userdata2) == 32);

// The callback learns only that the queue has finished, not which submission it stands for; a
// frame number or slot has to travel through userdata.
struct WGPUQueueWorkDoneCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPUQueueWorkDoneCallback callback;
    void* userdata1;
    void* userdata2;
};
static_assert(sizeof(WGPUQueueWorkDoneCallbackInfo) == 40);
static_assert(offsetof(WGPUQueueWorkDoneCallbackInfo, nextInChain) == 0);
static_assert(offsetof(WGPUQueueWorkDoneCallbackInfo, mode) == 8);
static_assert(offsetof(WGPUQueueWorkDoneCallbackInfo, callback) == 16);
static_assert(offsetof(WGPUQueueWorkDoneCallbackInfo, userdata1) == 24);
static_assert(offsetof(WGPUQueueWorkDoneCallbackInfo, userdata2) == 32);

struct WGPURequestAdapterCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPURequestAdapterCallback callback;
    void* userdata1;
    void* userdata2;
};
static_assert(sizeof(WGPURequestAdapterCallbackInfo) == 40);
static_assert(offsetof(WGPURequestAdapterCallbackInfo, nextInChain) == 0);
static_assert(offsetof(WGPURequestAdapterCallbackInfo, mode) == 8);
static_assert(offsetof(WGPURequestAdapterCallbackInfo, callback) == 16);
static_assert(offsetof(WGPURequestAdapterCallbackInfo, userdata1) == 24);
static_assert(offsetof(WGPURequestAdapterCallbackInfo, userdata2) == 32);

// Passed beside the device descriptor, which holds two callback infos of its own. This one reports
// the outcome of the request; those report what happens to the device later.
struct WGPURequestDeviceCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUCallbackMode mode;
    WGPURequestDeviceCallback callback;
    void* userdata1;
    void* userdata2;
};
static_assert(sizeof(WGPURequestDeviceCallbackInfo) == 40);
static_assert(offsetof(WGPURequestDeviceCallbackInfo, nextInChain) == 0);
static_assert(offsetof(WGPURequestDeviceCallbackInfo, mode) == 8);
static_assert(offsetof(WGPURequestDeviceCallbackInfo, callback) == 16);
static_assert(offsetof(WGPURequestDeviceCallbackInfo, userdata1) == 24);
static_assert(offsetof(WGPURequestDeviceCallbackInfo, userdata2) == 32);

// The only callback info without a mode: the error callback isn't tied to a future and can't be
// waited for. Without that field callback moves up to 8 and the struct takes 32 bytes instead of
// 40.
struct WGPUUncapturedErrorCallbackInfo {
    WGPUChainedStruct * nextInChain;
    WGPUUncapturedErrorCallback callback;
    void* userdata1;
    void* userdata2;
};
static_assert(sizeof(WGPUUncapturedErrorCallbackInfo) == 32);
static_assert(offsetof(WGPUUncapturedErrorCallbackInfo, nextInChain) == 0);
static_assert(offsetof(WGPUUncapturedErrorCallbackInfo, callback) == 8);
static_assert(offsetof(WGPUUncapturedErrorCallbackInfo, userdata1) == 16);
static_assert(offsetof(WGPUUncapturedErrorCallbackInfo, userdata2) == 24);

// The operation comes before the factors, so a positional initialiser reads operation, source,
// destination. WGPUBlendState holds one for colour and one for alpha, and its 24 bytes are just
// these two side by side.
struct WGPUBlendComponent {
    WGPUBlendOperation operation;
    WGPUBlendFactor srcFactor;
    WGPUBlendFactor dstFactor;
};
static_assert(sizeof(WGPUBlendComponent) == 12);
static_assert(offsetof(WGPUBlendComponent, operation) == 0);
static_assert(offsetof(WGPUBlendComponent, srcFactor) == 4);
static_assert(offsetof(WGPUBlendComponent, dstFactor) == 8);

struct WGPUBufferBindingLayout {
    WGPUChainedStruct * nextInChain;
    WGPUBufferBindingType type;
    // A binding with this set takes its final offset from wgpuRenderPassEncoderSetBindGroup or the
    // compute counterpart: one number for each such binding, in order of binding number. It is
    // added to the offset in the bind group entry, so one bind group can serve many objects in one
    // buffer.
    WGPUBool hasDynamicOffset;
    // The smallest range a bind group may supply. At 0 the check against the shader's needs is put
    // off until the draw or dispatch; a non-zero value lets it happen when the bind group is made.
    uint64_t minBindingSize;
};
static_assert(sizeof(WGPUBufferBindingLayout) == 24);
static_assert(offsetof(WGPUBufferBindingLayout, nextInChain) == 0);
static_assert(offsetof(WGPUBufferBindingLayout, type) == 8);
static_assert(offsetof(WGPUBufferBindingLayout, hasDynamicOffset) == 12);
static_assert(offsetof(WGPUBufferBindingLayout, minBindingSize) == 16);

// Four doubles, 32 bytes, whereas kestro::Color has four floats in 16. Convert field by field: a
// pointer cast would merge pairs of floats into single doubles and read past the end. As a clear
// value the numbers are in the target format's own space, linear for an Srgb format.
struct WGPUColor {
    double r;
    double g;
    double b;
    double a;
};
static_assert(sizeof(WGPUColor) == 32);
static_assert(offsetof(WGPUColor, r) == 0);
static_assert(offsetof(WGPUColor, g) == 8);
static_assert(offsetof(WGPUColor, b) == 16);
static_assert(offsetof(WGPUColor, a) == 24);

struct WGPUCommandBufferDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
};
static_assert(sizeof(WGPUCommandBufferDescriptor) == 24);
static_assert(offsetof(WGPUCommandBufferDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUCommandBufferDescriptor, label) == 8);

// Sets one `override` constant of a WGSL shader when the pipeline is built. The key is the
// constant's name, or its number as text if it was declared with an id, and the double is
// converted to the constant's declared type.
struct WGPUConstantEntry {
    WGPUChainedStruct * nextInChain;
    WGPUStringView key;
    double value;
};
static_assert(sizeof(WGPUConstantEntry) == 32);
static_assert(offsetof(WGPUConstantEntry, nextInChain) == 0);
static_assert(offsetof(WGPUConstantEntry, key) == 8);
static_assert(offsetof(WGPUConstantEntry, value) == 24);

// Switches Dawn's named toggles on or off through a descriptor's chain. The names are arrays of
// pointers to NUL-terminated strings, not WGPUStringViews, each with its own count. `chain` must
// stay the first member so that a pointer to it is also a pointer to the whole struct.
struct WGPUDawnTogglesDescriptor {
    WGPUChainedStruct chain;
    size_t enabledToggleCount;
    const char* const * enabledToggles;
    size_t disabledToggleCount;
    const char* const * disabledToggles;
};
static_assert(sizeof(WGPUDawnTogglesDescriptor) == 48);
static_assert(offsetof(WGPUDawnTogglesDescriptor, chain) == 0);
static_assert(offsetof(WGPUDawnTogglesDescriptor, enabledToggleCount) == 16);
static_assert(offsetof(WGPUDawnTogglesDescriptor, enabledToggles) == 24);
static_assert(offsetof(WGPUDawnTogglesDescriptor, disabledToggleCount) == 32);
static_assert(offsetof(WGPUDawnTogglesDescriptor, disabledToggles) == 40);

// All three must be at least 1 when a texture is created; a plain 2D picture has
// depthOrArrayLayers 1, which a zero-filled extent lacks. In a copy a zero in any of them makes
// the copy empty.
struct WGPUExtent3D {
    uint32_t width;
    uint32_t height;
    uint32_t depthOrArrayLayers;
};
static_assert(sizeof(WGPUExtent3D) == 12);
static_assert(offsetof(WGPUExtent3D, width) == 0);
static_assert(offsetof(WGPUExtent3D, height) == 4);
static_assert(offsetof(WGPUExtent3D, depthOrArrayLayers) == 8);

// Names one asynchronous operation, so that wgpuInstanceWaitAny can wait for it. It is a plain
// number with nothing to release, and dropping it doesn't cancel the operation or its callback.
struct WGPUFuture {
    uint64_t id;
};
static_assert(sizeof(WGPUFuture) == 8);
static_assert(offsetof(WGPUFuture, id) == 0);

// Two fields need a value even without multisampling: count must be 1, and mask needs the sample's
// bit set, usually all 32 bits. A zero mask discards every sample, so nothing would be drawn. The
// fields end at 20 and the pointer's alignment rounds the size to 24.
struct WGPUMultisampleState {
    WGPUChainedStruct * nextInChain;
    uint32_t count;
    uint32_t mask;
    WGPUBool alphaToCoverageEnabled;
};
static_assert(sizeof(WGPUMultisampleState) == 24);
static_assert(offsetof(WGPUMultisampleState, nextInChain) == 0);
static_assert(offsetof(WGPUMultisampleState, count) == 8);
static_assert(offsetof(WGPUMultisampleState, mask) == 12);
static_assert(offsetof(WGPUMultisampleState, alphaToCoverageEnabled) == 16);

struct WGPUOrigin3D {
    uint32_t x;
    uint32_t y;
    uint32_t z;
};
static_assert(sizeof(WGPUOrigin3D) == 12);
static_assert(offsetof(WGPUOrigin3D, x) == 0);
static_assert(offsetof(WGPUOrigin3D, y) == 4);
static_assert(offsetof(WGPUOrigin3D, z) == 8);

// Names the queries that receive the GPU time at the start and the end of a pass. The two indexes
// must differ. The results are 64-bit nanosecond values, and the pass time is the second minus the
// first after they have been resolved into a buffer.
struct WGPUPassTimestampWrites {
    WGPUChainedStruct * nextInChain;
    WGPUQuerySet querySet;
    uint32_t beginningOfPassWriteIndex;
    uint32_t endOfPassWriteIndex;
};
static_assert(sizeof(WGPUPassTimestampWrites) == 24);
static_assert(offsetof(WGPUPassTimestampWrites, nextInChain) == 0);
static_assert(offsetof(WGPUPassTimestampWrites, querySet) == 8);
static_assert(offsetof(WGPUPassTimestampWrites, beginningOfPassWriteIndex) == 16);
static_assert(offsetof(WGPUPassTimestampWrites, endOfPassWriteIndex) == 20);

struct WGPUPrimitiveState {
    WGPUChainedStruct * nextInChain;
    WGPUPrimitiveTopology topology;
    // Only for indexed strips, where it fixes the index value that restarts the strip: 0xFFFF for
    // Uint16 and 0xFFFFFFFF for Uint32. It must stay Undefined for the list topologies.
    WGPUIndexFormat stripIndexFormat;
    WGPUFrontFace frontFace;
    WGPUCullMode cullMode;
    WGPUBool unclippedDepth;
};
static_assert(sizeof(WGPUPrimitiveState) == 32);
static_assert(offsetof(WGPUPrimitiveState, nextInChain) == 0);
static_assert(offsetof(WGPUPrimitiveState, topology) == 8);
static_assert(offsetof(WGPUPrimitiveState, stripIndexFormat) == 12);
static_assert(offsetof(WGPUPrimitiveState, frontFace) == 16);
static_assert(offsetof(WGPUPrimitiveState, cullMode) == 20);
static_assert(offsetof(WGPUPrimitiveState, unclippedDepth) == 24);

struct WGPUQuerySetDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUQueryType type;
    uint32_t count;
};
static_assert(sizeof(WGPUQuerySetDescriptor) == 32);
static_assert(offsetof(WGPUQuerySetDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUQuerySetDescriptor, label) == 8);
static_assert(offsetof(WGPUQuerySetDescriptor, type) == 24);
static_assert(offsetof(WGPUQuerySetDescriptor, count) == 28);

struct WGPUQueueDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
};
static_assert(sizeof(WGPUQueueDescriptor) == 24);
static_assert(offsetof(WGPUQueueDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUQueueDescriptor, label) == 8);

// Depth and stencil each have their own load and store operation. For a format without stencil the
// stencil pair must stay Undefined, and an aspect marked read-only must leave its pair Undefined
// too. With depthLoadOp at Clear, depthClearValue has to lie between 0 and 1.
struct WGPURenderPassDepthStencilAttachment {
    WGPUChainedStruct * nextInChain;
    WGPUTextureView view;
    WGPULoadOp depthLoadOp;
    WGPUStoreOp depthStoreOp;
    float depthClearValue;
    WGPUBool depthReadOnly;
    WGPULoadOp stencilLoadOp;
    WGPUStoreOp stencilStoreOp;
    uint32_t stencilClearValue;
    WGPUBool stencilReadOnly;
};
static_assert(sizeof(WGPURenderPassDepthStencilAttachment) == 48);
static_assert(offsetof(WGPURenderPassDepthStencilAttachment, nextInChain) == 0);
static_assert(offsetof(WGPURenderPassDepthStencilAttachment, view) == 8);
static_assert(offsetof(WGPURenderPassDepthStencilAttachment, depthLoadOp) == 16);
static_assert(offsetof(WGPURenderPassDepthStencilAttachment, depthStoreOp) == 20);
static_assert(offsetof(WGPURenderPassDepthStencilAttachment, depthClearValue) == 24);
static_assert(offsetof(WGPURenderPassDepthStencilAttachment, depthReadOnly) == 28);
static_assert(offsetof(WGPURenderPassDepthStencilAttachment, stencilLoadOp) == 32);
static_assert(offsetof(WGPURenderPassDepthStencilAttachment, stencilStoreOp) == 36);
static_assert(offsetof(WGPURenderPassDepthStencilAttachment, stencilClearValue) == 40);
static_assert(offsetof(WGPURenderPassDepthStencilAttachment, stencilReadOnly) == 44);

struct WGPUSamplerBindingLayout {
    WGPUChainedStruct * nextInChain;
    WGPUSamplerBindingType type;
};
static_assert(sizeof(WGPUSamplerBindingLayout) == 16);
static_assert(offsetof(WGPUSamplerBindingLayout, nextInChain) == 0);
static_assert(offsetof(WGPUSamplerBindingLayout, type) == 8);

// Carries the shader text. WGPUShaderModuleDescriptor has no field for it, so its nextInChain
// points to `chain` here, with the sType set to ShaderSourceWGSL. Both structs and the text have
// to stay alive for the creation call.
struct WGPUShaderSourceWGSL {
    WGPUChainedStruct chain;
    WGPUStringView code;
};
static_assert(sizeof(WGPUShaderSourceWGSL) == 32);
static_assert(offsetof(WGPUShaderSourceWGSL, chain) == 0);
static_assert(offsetof(WGPUShaderSourceWGSL, code) == 16);

// Chooses one of three updates for a sample: failOp if the stencil comparison fails, depthFailOp
// if it passes but depth fails, and passOp if both pass. Undefined means Always for the comparison
// and Keep for the operations, so a zero-filled face leaves the stencil alone.
struct WGPUStencilFaceState {
    WGPUCompareFunction compare;
    WGPUStencilOperation failOp;
    WGPUStencilOperation depthFailOp;
    WGPUStencilOperation passOp;
};
static_assert(sizeof(WGPUStencilFaceState) == 16);
static_assert(offsetof(WGPUStencilFaceState, compare) == 0);
static_assert(offsetof(WGPUStencilFaceState, failOp) == 4);
static_assert(offsetof(WGPUStencilFaceState, depthFailOp) == 8);
static_assert(offsetof(WGPUStencilFaceState, passOp) == 12);

struct WGPUStorageTextureBindingLayout {
    WGPUChainedStruct * nextInChain;
    WGPUStorageTextureAccess access;
    WGPUTextureFormat format;
    WGPUTextureViewDimension viewDimension;
};
static_assert(sizeof(WGPUStorageTextureBindingLayout) == 24);
static_assert(offsetof(WGPUStorageTextureBindingLayout, nextInChain) == 0);
static_assert(offsetof(WGPUStorageTextureBindingLayout, access) == 8);
static_assert(offsetof(WGPUStorageTextureBindingLayout, format) == 12);
static_assert(offsetof(WGPUStorageTextureBindingLayout, viewDimension) == 16);

// Filled by the library with an array it allocates; give it back through
// wgpuSupportedFeaturesFreeMembers. It has no nextInChain, so unlike most structs here it can't be
// extended.
struct WGPUSupportedFeatures {
    size_t featureCount;
    WGPUFeatureName const * features;
};
static_assert(sizeof(WGPUSupportedFeatures) == 16);
static_assert(offsetof(WGPUSupportedFeatures, featureCount) == 0);
static_assert(offsetof(WGPUSupportedFeatures, features) == 8);

// Filled by wgpuSurfaceGetCapabilities with three library-owned arrays, released together by
// wgpuSurfaceCapabilitiesFreeMembers. The first format is the one the surface prefers. Copy what
// is needed before freeing, since the pointers die with it.
struct WGPUSurfaceCapabilities {
    WGPUChainedStruct * nextInChain;
    WGPUTextureUsage usages;
    size_t formatCount;
    WGPUTextureFormat const * formats;
    size_t presentModeCount;
    WGPUPresentMode const * presentModes;
    size_t alphaModeCount;
    WGPUCompositeAlphaMode const * alphaModes;
};
static_assert(sizeof(WGPUSurfaceCapabilities) == 64);
static_assert(offsetof(WGPUSurfaceCapabilities, nextInChain) == 0);
static_assert(offsetof(WGPUSurfaceCapabilities, usages) == 8);
static_assert(offsetof(WGPUSurfaceCapabilities, formatCount) == 16);
static_assert(offsetof(WGPUSurfaceCapabilities, formats) == 24);
static_assert(offsetof(WGPUSurfaceCapabilities, presentModeCount) == 32);
static_assert(offsetof(WGPUSurfaceCapabilities, presentModes) == 40);
static_assert(offsetof(WGPUSurfaceCapabilities, alphaModeCount) == 48);
static_assert(offsetof(WGPUSurfaceCapabilities, alphaModes) == 56);

// Width and height are physical pixels, the pixel_width and pixel_height of a ViewSize, not its
// logical size. The format, present mode and alpha mode must be among the surface's capabilities.
// The 4-byte format ends at 20, and the 64-bit usage then starts at 24.
struct WGPUSurfaceConfiguration {
    WGPUChainedStruct * nextInChain;
    WGPUDevice device;
    WGPUTextureFormat format;
    WGPUTextureUsage usage;
    uint32_t width;
    uint32_t height;
    size_t viewFormatCount;
    WGPUTextureFormat const * viewFormats;
    WGPUCompositeAlphaMode alphaMode;
    WGPUPresentMode presentMode;
};
static_assert(sizeof(WGPUSurfaceConfiguration) == 64);
static_assert(offsetof(WGPUSurfaceConfiguration, nextInChain) == 0);
static_assert(offsetof(WGPUSurfaceConfiguration, device) == 8);
static_assert(offsetof(WGPUSurfaceConfiguration, format) == 16);
static_assert(offsetof(WGPUSurfaceConfiguration, usage) == 24);
static_assert(offsetof(WGPUSurfaceConfiguration, width) == 32);
static_assert(offsetof(WGPUSurfaceConfiguration, height) == 36);
static_assert(offsetof(WGPUSurfaceConfiguration, viewFormatCount) == 40);
static_assert(offsetof(WGPUSurfaceConfiguration, viewFormats) == 48);
static_assert(offsetof(WGPUSurfaceConfiguration, alphaMode) == 56);
static_assert(offsetof(WGPUSurfaceConfiguration, presentMode) == 60);

// Chained into a WGPUSurfaceDescriptor to wrap an X11 window. The window is an integer id, not a
// pointer, held in 64 bits. The display connection and the window stay the caller's and must
// outlast the surface made from them.
struct WGPUSurfaceSourceXlibWindow {
    WGPUChainedStruct chain;
    void * display;
    uint64_t window;
};
static_assert(sizeof(WGPUSurfaceSourceXlibWindow) == 32);
static_assert(offsetof(WGPUSurfaceSourceXlibWindow, chain) == 0);
static_assert(offsetof(WGPUSurfaceSourceXlibWindow, display) == 16);
static_assert(offsetof(WGPUSurfaceSourceXlibWindow, window) == 24);

// Has the same size and offsets as the Xlib struct above, so the sType in the chain alone tells
// them apart. With the wrong tag, the library would take the wl_surface pointer for a window id.
struct WGPUSurfaceSourceWaylandSurface {
    WGPUChainedStruct chain;
    void * display;
    void * surface;
};
static_assert(sizeof(WGPUSurfaceSourceWaylandSurface) == 32);
static_assert(offsetof(WGPUSurfaceSourceWaylandSurface, chain) == 0);
static_assert(offsetof(WGPUSurfaceSourceWaylandSurface, display) == 16);
static_assert(offsetof(WGPUSurfaceSourceWaylandSurface, surface) == 24);

// An output of wgpuSurfaceGetCurrentTexture. Look at status before texture, which is only usable
// with one of the two success values. The texture comes with a reference that the caller releases,
// once for each frame.
struct WGPUSurfaceTexture {
    WGPUChainedStruct * nextInChain;
    WGPUTexture texture;
    WGPUSurfaceGetCurrentTextureStatus status;
};
static_assert(sizeof(WGPUSurfaceTexture) == 24);
static_assert(offsetof(WGPUSurfaceTexture, nextInChain) == 0);
static_assert(offsetof(WGPUSurfaceTexture, texture) == 8);
static_assert(offsetof(WGPUSurfaceTexture, status) == 16);

struct WGPUTexelCopyBufferLayout {
    uint64_t offset;
    // Copies recorded in a command encoder need a multiple of 256 here. A 1440-pixel row of a
    // 4-byte format is 5760 bytes, or 22.5 times 256, so it is padded to 23 x 256 = 5888. A reader
    // of the buffer has to skip the 128 extra bytes of each row. wgpuQueueWriteTexture has no such
    // rule.
    uint32_t bytesPerRow;
    uint32_t rowsPerImage;
};
static_assert(sizeof(WGPUTexelCopyBufferLayout) == 16);
static_assert(offsetof(WGPUTexelCopyBufferLayout, offset) == 0);
static_assert(offsetof(WGPUTexelCopyBufferLayout, bytesPerRow) == 8);
static_assert(offsetof(WGPUTexelCopyBufferLayout, rowsPerImage) == 12);

struct WGPUTextureBindingLayout {
    WGPUChainedStruct * nextInChain;
    WGPUTextureSampleType sampleType;
    WGPUTextureViewDimension viewDimension;
    WGPUBool multisampled;
};
static_assert(sizeof(WGPUTextureBindingLayout) == 24);
static_assert(offsetof(WGPUTextureBindingLayout, nextInChain) == 0);
static_assert(offsetof(WGPUTextureBindingLayout, sampleType) == 8);
static_assert(offsetof(WGPUTextureBindingLayout, viewDimension) == 12);
static_assert(offsetof(WGPUTextureBindingLayout, multisampled) == 16);

// The chain pointer comes first here as in most descriptors, so a positional initialiser that
// starts with the format doesn't compile. The 64-bit offset leaves a gap after format, and the
// trailing padding brings an array element to 32 bytes. shaderLocation matches the `@location` in
// the vertex shader.
struct WGPUVertexAttribute {
    WGPUChainedStruct * nextInChain;
    WGPUVertexFormat format;
    uint64_t offset;
    uint32_t shaderLocation;
};
static_assert(sizeof(WGPUVertexAttribute) == 32);
static_assert(offsetof(WGPUVertexAttribute, nextInChain) == 0);
static_assert(offsetof(WGPUVertexAttribute, format) == 8);
static_assert(offsetof(WGPUVertexAttribute, offset) == 16);
static_assert(offsetof(WGPUVertexAttribute, shaderLocation) == 24);

// One resource for one binding number: a buffer, a sampler or a texture view, with the other two
// handles null. The kind must match the layout entry with the same number. Offset and size count
// only for a buffer, and size 0 isn't "the rest"; WGPU_WHOLE_SIZE is.
struct WGPUBindGroupEntry {
    WGPUChainedStruct * nextInChain;
    uint32_t binding;
    WGPUBuffer buffer;
    uint64_t offset;
    uint64_t size;
    WGPUSampler sampler;
    WGPUTextureView textureView;
};
static_assert(sizeof(WGPUBindGroupEntry) == 56);
static_assert(offsetof(WGPUBindGroupEntry, nextInChain) == 0);
static_assert(offsetof(WGPUBindGroupEntry, binding) == 8);
static_assert(offsetof(WGPUBindGroupEntry, buffer) == 16);
static_assert(offsetof(WGPUBindGroupEntry, offset) == 24);
static_assert(offsetof(WGPUBindGroupEntry, size) == 32);
static_assert(offsetof(WGPUBindGroupEntry, sampler) == 40);
static_assert(offsetof(WGPUBindGroupEntry, textureView) == 48);

// Describes one slot, with a sub-layout for each kind of resource of which one should be in use.
// The four sit side by side from 32: 24 bytes of buffer, 16 of sampler, 24 of texture and 24 of
// storage texture, which ends at 120. Entries are passed as an array, so that total is also the
// stride.
struct WGPUBindGroupLayoutEntry {
    WGPUChainedStruct * nextInChain;
    uint32_t binding;
    WGPUShaderStage visibility;
    uint32_t bindingArraySize;
    WGPUBufferBindingLayout buffer;
    WGPUSamplerBindingLayout sampler;
    WGPUTextureBindingLayout texture;
    WGPUStorageTextureBindingLayout storageTexture;
};
static_assert(sizeof(WGPUBindGroupLayoutEntry) == 120);
static_assert(offsetof(WGPUBindGroupLayoutEntry, nextInChain) == 0);
static_assert(offsetof(WGPUBindGroupLayoutEntry, binding) == 8);
static_assert(offsetof(WGPUBindGroupLayoutEntry, visibility) == 16);
static_assert(offsetof(WGPUBindGroupLayoutEntry, bindingArraySize) == 24);
static_assert(offsetof(WGPUBindGroupLayoutEntry, buffer) == 32);
static_assert(offsetof(WGPUBindGroupLayoutEntry, sampler) == 56);
static_assert(offsetof(WGPUBindGroupLayoutEntry, texture) == 72);
static_assert(offsetof(WGPUBindGroupLayoutEntry, storageTexture) == 96);

struct WGPUBlendState {
    WGPUBlendComponent color;
    WGPUBlendComponent alpha;
};
static_assert(sizeof(WGPUBlendState) == 24);
static_assert(offsetof(WGPUBlendState, color) == 0);
static_assert(offsetof(WGPUBlendState, alpha) == 12);

struct WGPUBufferDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUBufferUsage usage;
    uint64_t size;
    // When set, the buffer is created mapped and can be filled through wgpuBufferGetMappedRange at
    // once, even without the MapWrite usage. The size must then be a multiple of 4, and the buffer
    // has to be unmapped before a submission uses it.
    WGPUBool mappedAtCreation;
};
static_assert(sizeof(WGPUBufferDescriptor) == 48);
static_assert(offsetof(WGPUBufferDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUBufferDescriptor, label) == 8);
static_assert(offsetof(WGPUBufferDescriptor, usage) == 24);
static_assert(offsetof(WGPUBufferDescriptor, size) == 32);
static_assert(offsetof(WGPUBufferDescriptor, mappedAtCreation) == 40);

struct WGPUCommandEncoderDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
};
static_assert(sizeof(WGPUCommandEncoderDescriptor) == 24);
static_assert(offsetof(WGPUCommandEncoderDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUCommandEncoderDescriptor, label) == 8);

// One error, warning or note from the shader compiler. lineNum and linePos count from 1, and 0
// means that the message points at no place in the source.
struct WGPUCompilationMessage {
    WGPUChainedStruct * nextInChain;
    WGPUStringView message;
    WGPUCompilationMessageType type;
    uint64_t lineNum;
    uint64_t linePos;
    uint64_t offset;
    uint64_t length;
};
static_assert(sizeof(WGPUCompilationMessage) == 64);
static_assert(offsetof(WGPUCompilationMessage, nextInChain) == 0);
static_assert(offsetof(WGPUCompilationMessage, message) == 8);
static_assert(offsetof(WGPUCompilationMessage, type) == 24);
static_assert(offsetof(WGPUCompilationMessage, lineNum) == 32);
static_assert(offsetof(WGPUCompilationMessage, linePos) == 40);
static_assert(offsetof(WGPUCompilationMessage, offset) == 48);
static_assert(offsetof(WGPUCompilationMessage, length) == 56);

struct WGPUComputePassDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUPassTimestampWrites const * timestampWrites;
};
static_assert(sizeof(WGPUComputePassDescriptor) == 32);
static_assert(offsetof(WGPUComputePassDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUComputePassDescriptor, label) == 8);
static_assert(offsetof(WGPUComputePassDescriptor, timestampWrites) == 24);

struct WGPUComputeState {
    WGPUChainedStruct * nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    WGPUConstantEntry const * constants;
};
static_assert(sizeof(WGPUComputeState) == 48);
static_assert(offsetof(WGPUComputeState, nextInChain) == 0);
static_assert(offsetof(WGPUComputeState, module) == 8);
static_assert(offsetof(WGPUComputeState, entryPoint) == 16);
static_assert(offsetof(WGPUComputeState, constantCount) == 32);
static_assert(offsetof(WGPUComputeState, constants) == 40);

// Has no padding: three 4-byte enums after the pointer end at 20, the two 16-byte stencil faces at
// 36 and 52, and five more 4-byte fields at 72. The format must equal that of the attachment used
// in the pass. Zero stencil masks make the stencil neither compared nor written.
struct WGPUDepthStencilState {
    WGPUChainedStruct * nextInChain;
    WGPUTextureFormat format;
    WGPUOptionalBool depthWriteEnabled;
    WGPUCompareFunction depthCompare;
    WGPUStencilFaceState stencilFront;
    WGPUStencilFaceState stencilBack;
    uint32_t stencilReadMask;
    uint32_t stencilWriteMask;
    int32_t depthBias;
    float depthBiasSlopeScale;
    float depthBiasClamp;
};
static_assert(sizeof(WGPUDepthStencilState) == 72);
static_assert(offsetof(WGPUDepthStencilState, nextInChain) == 0);
static_assert(offsetof(WGPUDepthStencilState, format) == 8);
static_assert(offsetof(WGPUDepthStencilState, depthWriteEnabled) == 12);
static_assert(offsetof(WGPUDepthStencilState, depthCompare) == 16);
static_assert(offsetof(WGPUDepthStencilState, stencilFront) == 20);
static_assert(offsetof(WGPUDepthStencilState, stencilBack) == 36);
static_assert(offsetof(WGPUDepthStencilState, stencilReadMask) == 52);
static_assert(offsetof(WGPUDepthStencilState, stencilWriteMask) == 56);
static_assert(offsetof(WGPUDepthStencilState, depthBias) == 60);
static_assert(offsetof(WGPUDepthStencilState, depthBiasSlopeScale) == 64);
static_assert(offsetof(WGPUDepthStencilState, depthBiasClamp) == 68);

// Both input and output of wgpuInstanceWaitAny: the caller sets future, and the call sets
// completed for each one that has finished. After a wait on several futures, go through the whole
// array, as more than one may be done.
struct WGPUFutureWaitInfo {
    WGPUFuture future;
    WGPUBool completed;
};
static_assert(sizeof(WGPUFutureWaitInfo) == 16);
static_assert(offsetof(WGPUFutureWaitInfo, future) == 0);
static_assert(offsetof(WGPUFutureWaitInfo, completed) == 8);

// timedWaitAnyEnable has to be requested when the instance is created if wgpuInstanceWaitAny is to
// be called with a timeout above 0. Without it such a wait is an error, and only polling with
// timeout 0 remains.
struct WGPUInstanceCapabilities {
    struct WGPUChainedStruct * nextInChain;
    WGPUBool timedWaitAnyEnable;
    size_t timedWaitAnyMaxCount;
};
static_assert(sizeof(WGPUInstanceCapabilities) == 24);
static_assert(offsetof(WGPUInstanceCapabilities, nextInChain) == 0);
static_assert(offsetof(WGPUInstanceCapabilities, timedWaitAnyEnable) == 8);
static_assert(offsetof(WGPUInstanceCapabilities, timedWaitAnyMaxCount) == 16);

struct WGPUInstanceDescriptor {
    struct WGPUChainedStruct * nextInChain;
    WGPUInstanceCapabilities capabilities;
};
static_assert(sizeof(WGPUInstanceDescriptor) == 32);
static_assert(offsetof(WGPUInstanceDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUInstanceDescriptor, capabilities) == 8);

// Serves in both directions: the library fills it to report what an adapter or device can do, and
// a device request reads it as the least it must provide. Asking for more than the adapter reports
// fails the request. After the pointer, 14 fields of 4 bytes end at 64, where the first 64-bit
// limit fits without a gap.
struct WGPULimits {
    WGPUChainedStruct * nextInChain;
    uint32_t maxTextureDimension1D;
    uint32_t maxTextureDimension2D;
    uint32_t maxTextureDimension3D;
    uint32_t maxTextureArrayLayers;
    uint32_t maxBindGroups;
    uint32_t maxBindGroupsPlusVertexBuffers;
    uint32_t maxBindingsPerBindGroup;
    uint32_t maxDynamicUniformBuffersPerPipelineLayout;
    uint32_t maxDynamicStorageBuffersPerPipelineLayout;
    uint32_t maxSampledTexturesPerShaderStage;
    uint32_t maxSamplersPerShaderStage;
    uint32_t maxStorageBuffersPerShaderStage;
    uint32_t maxStorageTexturesPerShaderStage;
    uint32_t maxUniformBuffersPerShaderStage;
    uint64_t maxUniformBufferBindingSize;
    uint64_t maxStorageBufferBindingSize;
    // The alignment limits run the other way from the maxima: a smaller value is the better one.
    // Offsets of dynamic uniform bindings must be multiples of this. At 256, blocks of 80 bytes
    // have to be stored 256 apart, so the third begins at 512 rather than 160.
    uint32_t minUniformBufferOffsetAlignment;
    uint32_t minStorageBufferOffsetAlignment;
    uint32_t maxVertexBuffers;
    uint64_t maxBufferSize;
    uint32_t maxVertexAttributes;
    uint32_t maxVertexBufferArrayStride;
    uint32_t maxInterStageShaderVariables;
    uint32_t maxColorAttachments;
    uint32_t maxColorAttachmentBytesPerSample;
    uint32_t maxComputeWorkgroupStorageSize;
    uint32_t maxComputeInvocationsPerWorkgroup;
    uint32_t maxComputeWorkgroupSizeX;
    uint32_t maxComputeWorkgroupSizeY;
    uint32_t maxComputeWorkgroupSizeZ;
    uint32_t maxComputeWorkgroupsPerDimension;
    uint32_t maxImmediateSize;
};
static_assert(sizeof(WGPULimits) == 152);
static_assert(offsetof(WGPULimits, nextInChain) == 0);
static_assert(offsetof(WGPULimits, maxTextureDimension1D) == 8);
static_assert(offsetof(WGPULimits, maxTextureDimension2D) == 12);
static_assert(offsetof(WGPULimits, maxTextureDimension3D) == 16);
static_assert(offsetof(WGPULimits, maxTextureArrayLayers) == 20);
static_assert(offsetof(WGPULimits, maxBindGroups) == 24);
static_assert(offsetof(WGPULimits, maxBindGroupsPlusVertexBuffers) == 28);
static_assert(offsetof(WGPULimits, maxBindingsPerBindGroup) == 32);
static_assert(offsetof(WGPULimits, maxDynamicUniformBuffersPerPipelineLayout) == 36);
static_assert(offsetof(WGPULimits, maxDynamicStorageBuffersPerPipelineLayout) == 40);
static_assert(offsetof(WGPULimits, maxSampledTexturesPerShaderStage) == 44);
static_assert(offsetof(WGPULimits, maxSamplersPerShaderStage) == 48);
static_assert(offsetof(WGPULimits, maxStorageBuffersPerShaderStage) == 52);
static_assert(offsetof(WGPULimits, maxStorageTexturesPerShaderStage) == 56);
static_assert(offsetof(WGPULimits, maxUniformBuffersPerShaderStage) == 60);
static_assert(offsetof(WGPULimits, maxUniformBufferBindingSize) == 64);
static_assert(offsetof(WGPULimits, maxStorageBufferBindingSize) == 72);
static_assert(offsetof(WGPULimits, minUniformBufferOffsetAlignment) == 80);
static_assert(offsetof(WGPULimits, minStorageBufferOffsetAlignment) == 84);
static_assert(offsetof(WGPULimits, maxVertexBuffers) == 88);
static_assert(offsetof(WGPULimits, maxBufferSize) == 96);
static_assert(offsetof(WGPULimits, maxVertexAttributes) == 104);
static_assert(offsetof(WGPULimits, maxVertexBufferArrayStride) == 108);
static_assert(offsetof(WGPULimits, maxInterStageShaderVariables) == 112);
static_assert(offsetof(WGPULimits, maxColorAttachments) == 116);
static_assert(offsetof(WGPULimits, maxColorAttachmentBytesPerSample) == 120);
static_assert(offsetof(WGPULimits, maxComputeWorkgroupStorageSize) == 124);
static_assert(offsetof(WGPULimits, maxComputeInvocationsPerWorkgroup) == 128);
static_assert(offsetof(WGPULimits, maxComputeWorkgroupSizeX) == 132);
static_assert(offsetof(WGPULimits, maxComputeWorkgroupSizeY) == 136);
static_assert(offsetof(WGPULimits, maxComputeWorkgroupSizeZ) == 140);
static_assert(offsetof(WGPULimits, maxComputeWorkgroupsPerDimension) == 144);
static_assert(offsetof(WGPULimits, maxImmediateSize) == 148);

// resolveTarget is null for a single-sampled view and otherwise receives the averaged samples at
// the end of the pass. clearValue is read only when loadOp is Clear. Its doubles need 8-byte
// alignment, which offset 40 already gives.
struct WGPURenderPassColorAttachment {
    WGPUChainedStruct * nextInChain;
    WGPUTextureView view;
    uint32_t depthSlice;
    WGPUTextureView resolveTarget;
    WGPULoadOp loadOp;
    WGPUStoreOp storeOp;
    WGPUColor clearValue;
};
static_assert(sizeof(WGPURenderPassColorAttachment) == 72);
static_assert(offsetof(WGPURenderPassColorAttachment, nextInChain) == 0);
static_assert(offsetof(WGPURenderPassColorAttachment, view) == 8);
static_assert(offsetof(WGPURenderPassColorAttachment, depthSlice) == 16);
static_assert(offsetof(WGPURenderPassColorAttachment, resolveTarget) == 24);
static_assert(offsetof(WGPURenderPassColorAttachment, loadOp) == 32);
static_assert(offsetof(WGPURenderPassColorAttachment, storeOp) == 36);
static_assert(offsetof(WGPURenderPassColorAttachment, clearValue) == 40);

struct WGPURequestAdapterOptions {
    WGPUChainedStruct * nextInChain;
    WGPUFeatureLevel featureLevel;
    WGPUPowerPreference powerPreference;
    WGPUBool forceFallbackAdapter;
    WGPUBackendType backendType;
    // Restricts the search to adapters that can present to this surface, so in a windowed program
    // the surface is made before the adapter is requested. Null suits a run that only renders to
    // textures.
    WGPUSurface compatibleSurface;
};
static_assert(sizeof(WGPURequestAdapterOptions) == 32);
static_assert(offsetof(WGPURequestAdapterOptions, nextInChain) == 0);
static_assert(offsetof(WGPURequestAdapterOptions, featureLevel) == 8);
static_assert(offsetof(WGPURequestAdapterOptions, powerPreference) == 12);
static_assert(offsetof(WGPURequestAdapterOptions, forceFallbackAdapter) == 16);
static_assert(offsetof(WGPURequestAdapterOptions, backendType) == 20);
static_assert(offsetof(WGPURequestAdapterOptions, compatibleSurface) == 24);

struct WGPUSamplerDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUAddressMode addressModeU;
    WGPUAddressMode addressModeV;
    WGPUAddressMode addressModeW;
    WGPUFilterMode magFilter;
    WGPUFilterMode minFilter;
    WGPUMipmapFilterMode mipmapFilter;
    float lodMinClamp;
    // The highest mip level the sampler may reach. Left at zero it pins sampling to the largest
    // level, so a texture with a full mip chain would shimmer when shrunk, with no error reported.
    float lodMaxClamp;
    WGPUCompareFunction compare;
    // Must be at least 1, so a zero-filled descriptor isn't valid. Above 1, the three filters all
    // have to be Linear. The only 16-bit field here: it ends at 62, and the size is rounded to 64.
    uint16_t maxAnisotropy;
};
static_assert(sizeof(WGPUSamplerDescriptor) == 64);
static_assert(offsetof(WGPUSamplerDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUSamplerDescriptor, label) == 8);
static_assert(offsetof(WGPUSamplerDescriptor, addressModeU) == 24);
static_assert(offsetof(WGPUSamplerDescriptor, addressModeV) == 28);
static_assert(offsetof(WGPUSamplerDescriptor, addressModeW) == 32);
static_assert(offsetof(WGPUSamplerDescriptor, magFilter) == 36);
static_assert(offsetof(WGPUSamplerDescriptor, minFilter) == 40);
static_assert(offsetof(WGPUSamplerDescriptor, mipmapFilter) == 44);
static_assert(offsetof(WGPUSamplerDescriptor, lodMinClamp) == 48);
static_assert(offsetof(WGPUSamplerDescriptor, lodMaxClamp) == 52);
static_assert(offsetof(WGPUSamplerDescriptor, compare) == 56);
static_assert(offsetof(WGPUSamplerDescriptor, maxAnisotropy) == 60);

// Incomplete by itself: the source arrives through nextInChain, normally as a
// WGPUShaderSourceWGSL. The label turns up in the library's error messages, which makes it worth
// setting.
struct WGPUShaderModuleDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
};
static_assert(sizeof(WGPUShaderModuleDescriptor) == 24);
static_assert(offsetof(WGPUShaderModuleDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUShaderModuleDescriptor, label) == 8);

// Like the shader module descriptor, it needs a chained struct to mean anything, here one of the
// window system sources that says which window to present to.
struct WGPUSurfaceDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
};
static_assert(sizeof(WGPUSurfaceDescriptor) == 24);
static_assert(offsetof(WGPUSurfaceDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUSurfaceDescriptor, label) == 8);

struct WGPUTexelCopyBufferInfo {
    WGPUTexelCopyBufferLayout layout;
    WGPUBuffer buffer;
};
static_assert(sizeof(WGPUTexelCopyBufferInfo) == 24);
static_assert(offsetof(WGPUTexelCopyBufferInfo, layout) == 0);
static_assert(offsetof(WGPUTexelCopyBufferInfo, buffer) == 16);

// The texel at which a copy starts, in one mip level. For an array texture origin.z is the first
// layer, for a 3D texture the first slice. The texture is borrowed and needs CopySrc or CopyDst in
// its usage, according to the side of the copy it is on.
struct WGPUTexelCopyTextureInfo {
    WGPUTexture texture;
    uint32_t mipLevel;
    WGPUOrigin3D origin;
    WGPUTextureAspect aspect;
};
static_assert(sizeof(WGPUTexelCopyTextureInfo) == 32);
static_assert(offsetof(WGPUTexelCopyTextureInfo, texture) == 0);
static_assert(offsetof(WGPUTexelCopyTextureInfo, mipLevel) == 8);
static_assert(offsetof(WGPUTexelCopyTextureInfo, origin) == 12);
static_assert(offsetof(WGPUTexelCopyTextureInfo, aspect) == 24);

// mipLevelCount and sampleCount must be at least 1, so zero-filling isn't enough. A full mip chain
// for a 1440x900 texture has 11 levels, as 1440 can be halved 10 times before it reaches 1.
// sampleCount ends at 60, and the size_t after it starts at 64.
struct WGPUTextureDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUTextureUsage usage;
    WGPUTextureDimension dimension;
    WGPUExtent3D size;
    WGPUTextureFormat format;
    uint32_t mipLevelCount;
    uint32_t sampleCount;
    size_t viewFormatCount;
    WGPUTextureFormat const * viewFormats;
};
static_assert(sizeof(WGPUTextureDescriptor) == 80);
static_assert(offsetof(WGPUTextureDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUTextureDescriptor, label) == 8);
static_assert(offsetof(WGPUTextureDescriptor, usage) == 24);
static_assert(offsetof(WGPUTextureDescriptor, dimension) == 32);
static_assert(offsetof(WGPUTextureDescriptor, size) == 36);
static_assert(offsetof(WGPUTextureDescriptor, format) == 48);
static_assert(offsetof(WGPUTextureDescriptor, mipLevelCount) == 52);
static_assert(offsetof(WGPUTextureDescriptor, sampleCount) == 56);
static_assert(offsetof(WGPUTextureDescriptor, viewFormatCount) == 64);
static_assert(offsetof(WGPUTextureDescriptor, viewFormats) == 72);

// Describes how one buffer slot is cut into elements. arrayStride is a multiple of 4 and at least
// as large as the furthest end of its attributes; a stride of 0 gives every vertex the same
// element. The attributes array is borrowed for the pipeline creation call only.
struct WGPUVertexBufferLayout {
    WGPUChainedStruct * nextInChain;
    WGPUVertexStepMode stepMode;
    uint64_t arrayStride;
    size_t attributeCount;
    WGPUVertexAttribute const * attributes;
};
static_assert(sizeof(WGPUVertexBufferLayout) == 40);
static_assert(offsetof(WGPUVertexBufferLayout, nextInChain) == 0);
static_assert(offsetof(WGPUVertexBufferLayout, stepMode) == 8);
static_assert(offsetof(WGPUVertexBufferLayout, arrayStride) == 16);
static_assert(offsetof(WGPUVertexBufferLayout, attributeCount) == 24);
static_assert(offsetof(WGPUVertexBufferLayout, attributes) == 32);

// The four strings are allocated by the library and released by wgpuAdapterInfoFreeMembers, so
// copy any that has to outlive that call. They take 16 bytes each, from 8 to 72, and the six
// 4-byte fields after them end at 96.
struct WGPUAdapterInfo {
    WGPUChainedStruct * nextInChain;
    WGPUStringView vendor;
    WGPUStringView architecture;
    WGPUStringView device;
    WGPUStringView description;
    WGPUBackendType backendType;
    WGPUAdapterType adapterType;
    uint32_t vendorID;
    uint32_t deviceID;
    uint32_t subgroupMinSize;
    uint32_t subgroupMaxSize;
};
static_assert(sizeof(WGPUAdapterInfo) == 96);
static_assert(offsetof(WGPUAdapterInfo, nextInChain) == 0);
static_assert(offsetof(WGPUAdapterInfo, vendor) == 8);
static_assert(offsetof(WGPUAdapterInfo, architecture) == 24);
static_assert(offsetof(WGPUAdapterInfo, device) == 40);
static_assert(offsetof(WGPUAdapterInfo, description) == 56);
static_assert(offsetof(WGPUAdapterInfo, backendType) == 72);
static_assert(offsetof(WGPUAdapterInfo, adapterType) == 76);
static_assert(offsetof(WGPUAdapterInfo, vendorID) == 80);
static_assert(offsetof(WGPUAdapterInfo, deviceID) == 84);
static_assert(offsetof(WGPUAdapterInfo, subgroupMinSize) == 88);
static_assert(offsetof(WGPUAdapterInfo, subgroupMaxSize) == 92);

// The entries must match the layout one for one: as many as it has, each binding number once. The
// bind group keeps its resources alive, so the caller may release its own handles to them after
// the creation.
struct WGPUBindGroupDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUBindGroupLayout layout;
    size_t entryCount;
    WGPUBindGroupEntry const * entries;
};
static_assert(sizeof(WGPUBindGroupDescriptor) == 48);
static_assert(offsetof(WGPUBindGroupDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUBindGroupDescriptor, label) == 8);
static_assert(offsetof(WGPUBindGroupDescriptor, layout) == 24);
static_assert(offsetof(WGPUBindGroupDescriptor, entryCount) == 32);
static_assert(offsetof(WGPUBindGroupDescriptor, entries) == 40);

struct WGPUBindGroupLayoutDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    size_t entryCount;
    WGPUBindGroupLayoutEntry const * entries;
};
static_assert(sizeof(WGPUBindGroupLayoutDescriptor) == 40);
static_assert(offsetof(WGPUBindGroupLayoutDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUBindGroupLayoutDescriptor, label) == 8);
static_assert(offsetof(WGPUBindGroupLayoutDescriptor, entryCount) == 24);
static_assert(offsetof(WGPUBindGroupLayoutDescriptor, entries) == 32);

struct WGPUColorTargetState {
    WGPUChainedStruct * nextInChain;
    WGPUTextureFormat format;
    // Null turns blending off, so the shader's colour replaces the stored one whatever its alpha.
    // That differs from a pointer to a zero-filled WGPUBlendState, which switches blending on with
    // the default operation and factors. Blending also requires a format that supports it.
    WGPUBlendState const * blend;
    WGPUColorWriteMask writeMask;
};
static_assert(sizeof(WGPUColorTargetState) == 32);
static_assert(offsetof(WGPUColorTargetState, nextInChain) == 0);
static_assert(offsetof(WGPUColorTargetState, format) == 8);
static_assert(offsetof(WGPUColorTargetState, blend) == 16);
static_assert(offsetof(WGPUColorTargetState, writeMask) == 24);

struct WGPUCompilationInfo {
    WGPUChainedStruct * nextInChain;
    size_t messageCount;
    WGPUCompilationMessage const * messages;
};
static_assert(sizeof(WGPUCompilationInfo) == 24);
static_assert(offsetof(WGPUCompilationInfo, nextInChain) == 0);
static_assert(offsetof(WGPUCompilationInfo, messageCount) == 8);
static_assert(offsetof(WGPUCompilationInfo, messages) == 16);

struct WGPUComputePipelineDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    // Null lets the library work out the layout from the shader. Bind groups for such a pipeline
    // must use the layouts returned by wgpuComputePipelineGetBindGroupLayout, and they don't fit
    // any other pipeline, even one with the same bindings.
    WGPUPipelineLayout layout;
    WGPUComputeState compute;
};
static_assert(sizeof(WGPUComputePipelineDescriptor) == 80);
static_assert(offsetof(WGPUComputePipelineDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUComputePipelineDescriptor, label) == 8);
static_assert(offsetof(WGPUComputePipelineDescriptor, layout) == 24);
static_assert(offsetof(WGPUComputePipelineDescriptor, compute) == 32);

// Besides features and limits, it carries by value the queue's descriptor and both lifetime
// callbacks. The nested sizes add up: defaultQueue 48 to 72, the lost callback 72 to 112 and the
// error callback 112 to 144. A null requiredLimits asks for the default limits.
struct WGPUDeviceDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    size_t requiredFeatureCount;
    WGPUFeatureName const * requiredFeatures;
    WGPULimits const * requiredLimits;
    WGPUQueueDescriptor defaultQueue;
    WGPUDeviceLostCallbackInfo deviceLostCallbackInfo;
    WGPUUncapturedErrorCallbackInfo uncapturedErrorCallbackInfo;
};
static_assert(sizeof(WGPUDeviceDescriptor) == 144);
static_assert(offsetof(WGPUDeviceDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUDeviceDescriptor, label) == 8);
static_assert(offsetof(WGPUDeviceDescriptor, requiredFeatureCount) == 24);
static_assert(offsetof(WGPUDeviceDescriptor, requiredFeatures) == 32);
static_assert(offsetof(WGPUDeviceDescriptor, requiredLimits) == 40);
static_assert(offsetof(WGPUDeviceDescriptor, defaultQueue) == 48);
static_assert(offsetof(WGPUDeviceDescriptor, deviceLostCallbackInfo) == 72);
static_assert(offsetof(WGPUDeviceDescriptor, uncapturedErrorCallbackInfo) == 112);

struct WGPUPipelineLayoutDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    size_t bindGroupLayoutCount;
    // The position in this array is the group index: element 0 serves `@group(0)` in the shader
    // and groupIndex 0 in the SetBindGroup calls.
    WGPUBindGroupLayout const * bindGroupLayouts;
    uint32_t immediateSize;
};
static_assert(sizeof(WGPUPipelineLayoutDescriptor) == 48);
static_assert(offsetof(WGPUPipelineLayoutDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUPipelineLayoutDescriptor, label) == 8);
static_assert(offsetof(WGPUPipelineLayoutDescriptor, bindGroupLayoutCount) == 24);
static_assert(offsetof(WGPUPipelineLayoutDescriptor, bindGroupLayouts) == 32);
static_assert(offsetof(WGPUPipelineLayoutDescriptor, immediateSize) == 40);

// Undefined format and dimension are derived from the texture. The counts differ: they need a real
// number or the UNDEFINED constants. A usage of 0 takes over the texture's usage; a non-zero one
// may only narrow it. That 64-bit field starts at 56, after 4 bytes of padding.
struct WGPUTextureViewDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUTextureFormat format;
    WGPUTextureViewDimension dimension;
    uint32_t baseMipLevel;
    uint32_t mipLevelCount;
    uint32_t baseArrayLayer;
    uint32_t arrayLayerCount;
    WGPUTextureAspect aspect;
    WGPUTextureUsage usage;
};
static_assert(sizeof(WGPUTextureViewDescriptor) == 64);
static_assert(offsetof(WGPUTextureViewDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPUTextureViewDescriptor, label) == 8);
static_assert(offsetof(WGPUTextureViewDescriptor, format) == 24);
static_assert(offsetof(WGPUTextureViewDescriptor, dimension) == 28);
static_assert(offsetof(WGPUTextureViewDescriptor, baseMipLevel) == 32);
static_assert(offsetof(WGPUTextureViewDescriptor, mipLevelCount) == 36);
static_assert(offsetof(WGPUTextureViewDescriptor, baseArrayLayer) == 40);
static_assert(offsetof(WGPUTextureViewDescriptor, arrayLayerCount) == 44);
static_assert(offsetof(WGPUTextureViewDescriptor, aspect) == 48);
static_assert(offsetof(WGPUTextureViewDescriptor, usage) == 56);

// Unlike the optional fragment stage, this one is held by value in the render pipeline descriptor,
// since every render pipeline needs a vertex shader. The index in `buffers` is the slot for
// wgpuRenderPassEncoderSetVertexBuffer; with bufferCount 0 the shader has to build its positions
// from the vertex and instance numbers.
struct WGPUVertexState {
    WGPUChainedStruct * nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    WGPUConstantEntry const * constants;
    size_t bufferCount;
    WGPUVertexBufferLayout const * buffers;
};
static_assert(sizeof(WGPUVertexState) == 64);
static_assert(offsetof(WGPUVertexState, nextInChain) == 0);
static_assert(offsetof(WGPUVertexState, module) == 8);
static_assert(offsetof(WGPUVertexState, entryPoint) == 16);
static_assert(offsetof(WGPUVertexState, constantCount) == 32);
static_assert(offsetof(WGPUVertexState, constants) == 40);
static_assert(offsetof(WGPUVertexState, bufferCount) == 48);
static_assert(offsetof(WGPUVertexState, buffers) == 56);

// Mirrors WGPUVertexState offset for offset, with colour targets in place of vertex buffers.
// Target i receives the shader's `@location(i)` output, and its format must equal that of colour
// attachment i in the pass where the pipeline is used.
struct WGPUFragmentState {
    WGPUChainedStruct * nextInChain;
    WGPUShaderModule module;
    WGPUStringView entryPoint;
    size_t constantCount;
    WGPUConstantEntry const * constants;
    size_t targetCount;
    WGPUColorTargetState const * targets;
};
static_assert(sizeof(WGPUFragmentState) == 64);
static_assert(offsetof(WGPUFragmentState, nextInChain) == 0);
static_assert(offsetof(WGPUFragmentState, module) == 8);
static_assert(offsetof(WGPUFragmentState, entryPoint) == 16);
static_assert(offsetof(WGPUFragmentState, constantCount) == 32);
static_assert(offsetof(WGPUFragmentState, constants) == 40);
static_assert(offsetof(WGPUFragmentState, targetCount) == 48);
static_assert(offsetof(WGPUFragmentState, targets) == 56);

// Null pointers leave out the depth attachment, the occlusion queries or the timestamps. The
// attachments have to agree with each other in size and sample count, and with each pipeline set
// in the pass in format and sample count, otherwise the command buffer is invalid.
struct WGPURenderPassDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    size_t colorAttachmentCount;
    WGPURenderPassColorAttachment const * colorAttachments;
    WGPURenderPassDepthStencilAttachment const * depthStencilAttachment;
    WGPUQuerySet occlusionQuerySet;
    WGPUPassTimestampWrites const * timestampWrites;
};
static_assert(sizeof(WGPURenderPassDescriptor) == 64);
static_assert(offsetof(WGPURenderPassDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPURenderPassDescriptor, label) == 8);
static_assert(offsetof(WGPURenderPassDescriptor, colorAttachmentCount) == 24);
static_assert(offsetof(WGPURenderPassDescriptor, colorAttachments) == 32);
static_assert(offsetof(WGPURenderPassDescriptor, depthStencilAttachment) == 40);
static_assert(offsetof(WGPURenderPassDescriptor, occlusionQuerySet) == 48);
static_assert(offsetof(WGPURenderPassDescriptor, timestampWrites) == 56);

// Mixes parts held by value with optional ones behind pointers: a null depthStencil means no depth
// or stencil test, and a null fragment a pipeline that writes no colour. After the label and
// layout, vertex takes 32 to 96, primitive up to 128, the pointer up to 136, multisample up to 160
// and fragment up to 168.
struct WGPURenderPipelineDescriptor {
    WGPUChainedStruct * nextInChain;
    WGPUStringView label;
    WGPUPipelineLayout layout;
    WGPUVertexState vertex;
    WGPUPrimitiveState primitive;
    WGPUDepthStencilState const * depthStencil;
    WGPUMultisampleState multisample;
    WGPUFragmentState const * fragment;
};
static_assert(sizeof(WGPURenderPipelineDescriptor) == 168);
static_assert(offsetof(WGPURenderPipelineDescriptor, nextInChain) == 0);
static_assert(offsetof(WGPURenderPipelineDescriptor, label) == 8);
static_assert(offsetof(WGPURenderPipelineDescriptor, layout) == 24);
static_assert(offsetof(WGPURenderPipelineDescriptor, vertex) == 32);
static_assert(offsetof(WGPURenderPipelineDescriptor, primitive) == 96);
static_assert(offsetof(WGPURenderPipelineDescriptor, depthStencil) == 128);
static_assert(offsetof(WGPURenderPipelineDescriptor, multisample) == 136);
static_assert(offsetof(WGPURenderPipelineDescriptor, fragment) == 160);

// The first object of a session, from which surfaces and adapters are obtained. Returns null if it
// can't be created. The caller owns the reference and gives it up with wgpuInstanceRelease.
WGPUInstance wgpuCreateInstance(WGPUInstanceDescriptor const * descriptor);
WGPUProc wgpuGetProcAddress(WGPUStringView procName);
// Dawn's direct way to a device, returning the handle at once instead of going through a future
// and a callback. A null result means that the creation failed.
WGPUDevice wgpuAdapterCreateDevice(WGPUAdapter adapter, WGPUDeviceDescriptor const * descriptor);
void wgpuAdapterGetFeatures(WGPUAdapter adapter, WGPUSupportedFeatures * features);
// The struct is read before it is filled: the library follows its nextInChain, so set that to
// null, or to a valid chain, before the call. An uninitialised struct on the stack would send it
// through a random pointer. The same holds for the limits query below.
WGPUStatus wgpuAdapterGetInfo(WGPUAdapter adapter, WGPUAdapterInfo * info);
WGPUInstance wgpuAdapterGetInstance(WGPUAdapter adapter);
WGPUStatus wgpuAdapterGetLimits(WGPUAdapter adapter, WGPULimits * limits);
WGPUBool wgpuAdapterHasFeature(WGPUAdapter adapter, WGPUFeatureName feature);
// Returns before the device exists; the callback delivers it. The two callback infos inside the
// descriptor start to matter with that device, while callbackInfo serves this request alone.
WGPUFuture wgpuAdapterRequestDevice(WGPUAdapter adapter, WGPUDeviceDescriptor const * descriptor, WGPURequestDeviceCallbackInfo callbackInfo);
void wgpuAdapterAddRef(WGPUAdapter adapter);
// Gives up one reference, and the object goes away with the last one. The library holds references
// of its own for objects still in use, so a handle can be released as soon as the caller is done
// with it, but not used afterwards.
void wgpuAdapterRelease(WGPUAdapter adapter);
void wgpuAdapterInfoFreeMembers(WGPUAdapterInfo adapterInfo);
void wgpuBindGroupSetLabel(WGPUBindGroup bindGroup, WGPUStringView label);
void wgpuBindGroupAddRef(WGPUBindGroup bindGroup);
void wgpuBindGroupRelease(WGPUBindGroup bindGroup);
void wgpuBindGroupLayoutSetLabel(WGPUBindGroupLayout bindGroupLayout, WGPUStringView label);
void wgpuBindGroupLayoutAddRef(WGPUBindGroupLayout bindGroupLayout);
void wgpuBindGroupLayoutRelease(WGPUBindGroupLayout bindGroupLayout);
// Frees the buffer's memory early, whatever the reference count, and unmaps it. The handle stays
// valid and still needs its wgpuBufferRelease, but a later submission that uses the buffer is an
// error.
void wgpuBufferDestroy(WGPUBuffer buffer);
// The one to use on a buffer mapped for reading; the non-const function below returns null there.
// The pointer lasts until the buffer is unmapped or destroyed. The offset has to be a multiple of
// 8 and the size a multiple of 4.
void const * wgpuBufferGetConstMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
void * wgpuBufferGetMappedRange(WGPUBuffer buffer, size_t offset, size_t size);
WGPUBufferMapState wgpuBufferGetMapState(WGPUBuffer buffer);
uint64_t wgpuBufferGetSize(WGPUBuffer buffer);
WGPUBufferUsage wgpuBufferGetUsage(WGPUBuffer buffer);
// Only starts the mapping: the range can be read or written after the callback reports success.
// The library waits for submitted work on the buffer first, so a copy into it has to be submitted
// before this call for its result to be seen.
WGPUFuture wgpuBufferMapAsync(WGPUBuffer buffer, WGPUMapMode mode, size_t offset, size_t size, WGPUBufferMapCallbackInfo callbackInfo);
WGPUStatus wgpuBufferReadMappedRange(WGPUBuffer buffer, size_t offset, void * data, size_t size);
void wgpuBufferSetLabel(WGPUBuffer buffer, WGPUStringView label);
// Ends the access and hands the buffer back to the GPU. Pointers from the mapped range functions
// are dead from here on, and a submission that uses a buffer still mapped is refused.
void wgpuBufferUnmap(WGPUBuffer buffer);
WGPUStatus wgpuBufferWriteMappedRange(WGPUBuffer buffer, size_t offset, void const * data, size_t size);
void wgpuBufferAddRef(WGPUBuffer buffer);
void wgpuBufferRelease(WGPUBuffer buffer);
void wgpuCommandBufferSetLabel(WGPUCommandBuffer commandBuffer, WGPUStringView label);
void wgpuCommandBufferAddRef(WGPUCommandBuffer commandBuffer);
void wgpuCommandBufferRelease(WGPUCommandBuffer commandBuffer);
// While the pass is open the command encoder is locked: copies and other passes can be recorded
// again only after the pass's End. The pass encoder returned is a reference of its own to release.
WGPUComputePassEncoder wgpuCommandEncoderBeginComputePass(WGPUCommandEncoder commandEncoder, WGPUComputePassDescriptor const * descriptor);
WGPURenderPassEncoder wgpuCommandEncoderBeginRenderPass(WGPUCommandEncoder commandEncoder, WGPURenderPassDescriptor const * descriptor);
void wgpuCommandEncoderClearBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer buffer, uint64_t offset, uint64_t size);
void wgpuCommandEncoderCopyBufferToBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer source, uint64_t sourceOffset, WGPUBuffer destination, uint64_t destinationOffset, uint64_t size);
void wgpuCommandEncoderCopyBufferToTexture(WGPUCommandEncoder commandEncoder, WGPUTexelCopyBufferInfo const * source, WGPUTexelCopyTextureInfo const * destination, WGPUExtent3D const * copySize);
// Records the way a rendered picture takes to the CPU: the copy only runs once submitted, and the
// destination must then be mapped. For this direction the row stride rule of
// WGPUTexelCopyBufferLayout applies, so the buffer may have to be larger than width x height x
// pixel size.
void wgpuCommandEncoderCopyTextureToBuffer(WGPUCommandEncoder commandEncoder, WGPUTexelCopyTextureInfo const * source, WGPUTexelCopyBufferInfo const * destination, WGPUExtent3D const * copySize);
void wgpuCommandEncoderCopyTextureToTexture(WGPUCommandEncoder commandEncoder, WGPUTexelCopyTextureInfo const * source, WGPUTexelCopyTextureInfo const * destination, WGPUExtent3D const * copySize);
// Closes the recording. The encoder can't record any more, though its handle still needs
// releasing. Mistakes made while recording are collected and reported here rather than at the call
// that made them, and the command buffer can be submitted once.
WGPUCommandBuffer wgpuCommandEncoderFinish(WGPUCommandEncoder commandEncoder, WGPUCommandBufferDescriptor const * descriptor);
void wgpuCommandEncoderInjectValidationError(WGPUCommandEncoder commandEncoder, WGPUStringView message);
void wgpuCommandEncoderInsertDebugMarker(WGPUCommandEncoder commandEncoder, WGPUStringView markerLabel);
void wgpuCommandEncoderPopDebugGroup(WGPUCommandEncoder commandEncoder);
void wgpuCommandEncoderPushDebugGroup(WGPUCommandEncoder commandEncoder, WGPUStringView groupLabel);
// Turns queries into 8-byte numbers in a buffer with the QueryResolve usage, at an offset that is
// a multiple of 256. The two timestamps of one pass take 16 bytes. That usage can't be combined
// with MapRead, so reading them takes another copy into a mappable buffer.
void wgpuCommandEncoderResolveQuerySet(WGPUCommandEncoder commandEncoder, WGPUQuerySet querySet, uint32_t firstQuery, uint32_t queryCount, WGPUBuffer destination, uint64_t destinationOffset);
void wgpuCommandEncoderSetLabel(WGPUCommandEncoder commandEncoder, WGPUStringView label);
// Takes effect at its place among the recorded commands, so two passes in one encoder can see
// different contents of the same buffer. With wgpuQueueWriteBuffer both writes would land before
// the submission, and both passes would see the last one.
void wgpuCommandEncoderWriteBuffer(WGPUCommandEncoder commandEncoder, WGPUBuffer buffer, uint64_t bufferOffset, void const * data, size_t size);
void wgpuCommandEncoderWriteTimestamp(WGPUCommandEncoder commandEncoder, WGPUQuerySet querySet, uint32_t queryIndex);
void wgpuCommandEncoderAddRef(WGPUCommandEncoder commandEncoder);
void wgpuCommandEncoderRelease(WGPUCommandEncoder commandEncoder);
// Counts workgroups, not invocations, so the caller divides by the shader's workgroup size and
// rounds up. A width of 1440 with groups of 8 needs 180, and 1441 needs 181, with the surplus
// invocations skipped in the shader. A zero count does nothing.
void wgpuComputePassEncoderDispatchWorkgroups(WGPUComputePassEncoder computePassEncoder, uint32_t workgroupCountX, uint32_t workgroupCountY, uint32_t workgroupCountZ);
// Reads the three counts from the buffer as consecutive uint32_t values, 12 bytes from an offset
// that is a multiple of 4. The buffer needs the Indirect usage.
void wgpuComputePassEncoderDispatchWorkgroupsIndirect(WGPUComputePassEncoder computePassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset);
void wgpuComputePassEncoderEnd(WGPUComputePassEncoder computePassEncoder);
void wgpuComputePassEncoderInsertDebugMarker(WGPUComputePassEncoder computePassEncoder, WGPUStringView markerLabel);
void wgpuComputePassEncoderPopDebugGroup(WGPUComputePassEncoder computePassEncoder);
void wgpuComputePassEncoderPushDebugGroup(WGPUComputePassEncoder computePassEncoder, WGPUStringView groupLabel);
// Pass one dynamic offset for each binding of the group that has hasDynamicOffset, and a count of
// 0 with a null pointer when there is none. The offsets are read during the call. The group stays
// set for later dispatches until another replaces it.
void wgpuComputePassEncoderSetBindGroup(WGPUComputePassEncoder computePassEncoder, uint32_t groupIndex, WGPUBindGroup group, size_t dynamicOffsetCount, uint32_t const * dynamicOffsets);
void wgpuComputePassEncoderSetLabel(WGPUComputePassEncoder computePassEncoder, WGPUStringView label);
void wgpuComputePassEncoderSetPipeline(WGPUComputePassEncoder computePassEncoder, WGPUComputePipeline pipeline);
void wgpuComputePassEncoderWriteTimestamp(WGPUComputePassEncoder computePassEncoder, WGPUQuerySet querySet, uint32_t queryIndex);
void wgpuComputePassEncoderAddRef(WGPUComputePassEncoder computePassEncoder);
void wgpuComputePassEncoderRelease(WGPUComputePassEncoder computePassEncoder);
WGPUBindGroupLayout wgpuComputePipelineGetBindGroupLayout(WGPUComputePipeline computePipeline, uint32_t groupIndex);
void wgpuComputePipelineSetLabel(WGPUComputePipeline computePipeline, WGPUStringView label);
void wgpuComputePipelineAddRef(WGPUComputePipeline computePipeline);
void wgpuComputePipelineRelease(WGPUComputePipeline computePipeline);
// Like the other creation calls of the device, it reports invalid input through the device's error
// handling and not through its result: the handle is then non-null but refers to an error object,
// and using it causes further errors. A null check therefore proves nothing.
WGPUBindGroup wgpuDeviceCreateBindGroup(WGPUDevice device, WGPUBindGroupDescriptor const * descriptor);
WGPUBindGroupLayout wgpuDeviceCreateBindGroupLayout(WGPUDevice device, WGPUBindGroupLayoutDescriptor const * descriptor);
WGPUBuffer wgpuDeviceCreateBuffer(WGPUDevice device, WGPUBufferDescriptor const * descriptor);
WGPUCommandEncoder wgpuDeviceCreateCommandEncoder(WGPUDevice device, WGPUCommandEncoderDescriptor const * descriptor);
WGPUComputePipeline wgpuDeviceCreateComputePipeline(WGPUDevice device, WGPUComputePipelineDescriptor const * descriptor);
// Compiles without blocking the caller and reports failure as a status to the callback, not as a
// device error. The pipeline is ready to use when it arrives, while the first use of one from the
// plain call may have to wait.
WGPUFuture wgpuDeviceCreateComputePipelineAsync(WGPUDevice device, WGPUComputePipelineDescriptor const * descriptor, WGPUCreateComputePipelineAsyncCallbackInfo callbackInfo);
WGPUBuffer wgpuDeviceCreateErrorBuffer(WGPUDevice device, WGPUBufferDescriptor const * descriptor);
WGPUShaderModule wgpuDeviceCreateErrorShaderModule(WGPUDevice device, WGPUShaderModuleDescriptor const * descriptor, WGPUStringView errorMessage);
WGPUTexture wgpuDeviceCreateErrorTexture(WGPUDevice device, WGPUTextureDescriptor const * descriptor);
WGPUPipelineLayout wgpuDeviceCreatePipelineLayout(WGPUDevice device, WGPUPipelineLayoutDescriptor const * descriptor);
WGPUQuerySet wgpuDeviceCreateQuerySet(WGPUDevice device, WGPUQuerySetDescriptor const * descriptor);
WGPURenderPipeline wgpuDeviceCreateRenderPipeline(WGPUDevice device, WGPURenderPipelineDescriptor const * descriptor);
WGPUFuture wgpuDeviceCreateRenderPipelineAsync(WGPUDevice device, WGPURenderPipelineDescriptor const * descriptor, WGPUCreateRenderPipelineAsyncCallbackInfo callbackInfo);
WGPUSampler wgpuDeviceCreateSampler(WGPUDevice device, WGPUSamplerDescriptor const * descriptor);
// Returns before the caller knows whether the shader is valid. The compiler's messages with their
// positions come from wgpuShaderModuleGetCompilationInfo; a plain device error is raised too.
WGPUShaderModule wgpuDeviceCreateShaderModule(WGPUDevice device, WGPUShaderModuleDescriptor const * descriptor);
WGPUTexture wgpuDeviceCreateTexture(WGPUDevice device, WGPUTextureDescriptor const * descriptor);
// Destroys everything made from the device and triggers the device-lost callback with the reason
// Destroyed. The handles still held have to be released all the same.
void wgpuDeviceDestroy(WGPUDevice device);
void wgpuDeviceForceLoss(WGPUDevice device, WGPUDeviceLostReason type, WGPUStringView message);
WGPUAdapter wgpuDeviceGetAdapter(WGPUDevice device);
WGPUStatus wgpuDeviceGetAdapterInfo(WGPUDevice device, WGPUAdapterInfo * adapterInfo);
void wgpuDeviceGetFeatures(WGPUDevice device, WGPUSupportedFeatures * features);
WGPUStatus wgpuDeviceGetLimits(WGPUDevice device, WGPULimits * limits);
WGPUFuture wgpuDeviceGetLostFuture(WGPUDevice device);
// Returns the device's single queue with a new reference each time, so every call needs its own
// wgpuQueueRelease.
WGPUQueue wgpuDeviceGetQueue(WGPUDevice device);
WGPUBool wgpuDeviceHasFeature(WGPUDevice device, WGPUFeatureName feature);
void wgpuDeviceInjectError(WGPUDevice device, WGPUErrorType type, WGPUStringView message);
// Closes the most recently pushed scope and reports the first error it caught. Scopes form a
// stack, so pushes and pops must pair up; popping with none open gives an error status. An error
// caught by a scope no longer reaches the uncaptured error callback.
WGPUFuture wgpuDevicePopErrorScope(WGPUDevice device, WGPUPopErrorScopeCallbackInfo callbackInfo);
void wgpuDevicePushErrorScope(WGPUDevice device, WGPUErrorFilter filter);
void wgpuDeviceSetLabel(WGPUDevice device, WGPUStringView label);
// Lets Dawn make progress on one device: it checks what the GPU has finished and runs callbacks
// that have become due. A loop that waits for a callback without calling this,
// wgpuInstanceProcessEvents or wgpuInstanceWaitAny may never see it.
void wgpuDeviceTick(WGPUDevice device);
void wgpuDeviceValidateTextureDescriptor(WGPUDevice device, WGPUTextureDescriptor const * descriptor);
void wgpuDeviceAddRef(WGPUDevice device);
void wgpuDeviceRelease(WGPUDevice device);
WGPUSurface wgpuInstanceCreateSurface(WGPUInstance instance, WGPUSurfaceDescriptor const * descriptor);
// Runs the due callbacks whose mode is AllowProcessEvents or AllowSpontaneous and returns without
// waiting. Callbacks with WaitAnyOnly don't run here, so polling with this call alone would leave
// them pending.
void wgpuInstanceProcessEvents(WGPUInstance instance);
WGPUFuture wgpuInstanceRequestAdapter(WGPUInstance instance, WGPURequestAdapterOptions const * options, WGPURequestAdapterCallbackInfo callbackInfo);
// Returns as soon as one of the futures is done, and runs its callback before returning, so
// results stored through userdata are ready afterwards. The timeout is in nanoseconds, 1000000000
// for one second; 0 only polls, and more than 0 needs timedWaitAnyEnable on the instance.
WGPUWaitStatus wgpuInstanceWaitAny(WGPUInstance instance, size_t futureCount, WGPUFutureWaitInfo * futures, uint64_t timeoutNS);
void wgpuInstanceAddRef(WGPUInstance instance);
void wgpuInstanceRelease(WGPUInstance instance);
void wgpuPipelineLayoutSetLabel(WGPUPipelineLayout pipelineLayout, WGPUStringView label);
void wgpuPipelineLayoutAddRef(WGPUPipelineLayout pipelineLayout);
void wgpuPipelineLayoutRelease(WGPUPipelineLayout pipelineLayout);
void wgpuQuerySetDestroy(WGPUQuerySet querySet);
uint32_t wgpuQuerySetGetCount(WGPUQuerySet querySet);
WGPUQueryType wgpuQuerySetGetType(WGPUQuerySet querySet);
void wgpuQuerySetSetLabel(WGPUQuerySet querySet, WGPUStringView label);
void wgpuQuerySetAddRef(WGPUQuerySet querySet);
void wgpuQuerySetRelease(WGPUQuerySet querySet);
// Covers the work submitted before the call, not what follows. Asked for after each submission, it
// tells when a frame has left the GPU, which is what a limit on frames in flight has to count.
WGPUFuture wgpuQueueOnSubmittedWorkDone(WGPUQueue queue, WGPUQueueWorkDoneCallbackInfo callbackInfo);
void wgpuQueueSetLabel(WGPUQueue queue, WGPUStringView label);
// Runs the command buffers in array order, after the work submitted earlier. They are used up even
// though the caller still releases the handles. Returning says nothing about completion, only that
// the work is queued.
void wgpuQueueSubmit(WGPUQueue queue, size_t commandCount, WGPUCommandBuffer const * commands);
// Copies the data before it returns, so the source may be reused at once. The write takes place
// before the next submission and after the earlier ones. Offset and size must be multiples of 4,
// so an odd-sized block has to be padded.
void wgpuQueueWriteBuffer(WGPUQueue queue, WGPUBuffer buffer, uint64_t bufferOffset, void const * data, size_t size);
// dataSize is the whole length of the source, and dataLayout says how the rows lie in it. Rows can
// be packed tightly: 100 pixels of a 4-byte format take a bytesPerRow of 400, where an encoder
// copy would need 512.
void wgpuQueueWriteTexture(WGPUQueue queue, WGPUTexelCopyTextureInfo const * destination, void const * data, size_t dataSize, WGPUTexelCopyBufferLayout const * dataLayout, WGPUExtent3D const * writeSize);
void wgpuQueueAddRef(WGPUQueue queue);
void wgpuQueueRelease(WGPUQueue queue);
void wgpuRenderPassEncoderBeginOcclusionQuery(WGPURenderPassEncoder renderPassEncoder, uint32_t queryIndex);
// The first two numbers are counts and the last two are starting points; an instanceCount of 0
// draws nothing. With 6 vertices and 100 instances the vertex shader runs for 600 vertices. The
// pipeline and its bind groups and vertex buffers must be set before.
void wgpuRenderPassEncoderDraw(WGPURenderPassEncoder renderPassEncoder, uint32_t vertexCount, uint32_t instanceCount, uint32_t firstVertex, uint32_t firstInstance);
// baseVertex is added to each index before the vertex is fetched, which lets several meshes share
// one vertex buffer with indexes that start at 0: index 2 with baseVertex 100 reads vertex 102. It
// is signed, so it can also shift downwards.
void wgpuRenderPassEncoderDrawIndexed(WGPURenderPassEncoder renderPassEncoder, uint32_t indexCount, uint32_t instanceCount, uint32_t firstIndex, int32_t baseVertex, uint32_t firstInstance);
// Takes the five arguments of the indexed draw from the buffer, 20 bytes in the order of that
// function's parameters. The plain indirect draw below reads four, 16 bytes. A firstInstance other
// than 0 needs the IndirectFirstInstance feature.
void wgpuRenderPassEncoderDrawIndexedIndirect(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset);
void wgpuRenderPassEncoderDrawIndirect(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset);
void wgpuRenderPassEncoderEnd(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderEndOcclusionQuery(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderInsertDebugMarker(WGPURenderPassEncoder renderPassEncoder, WGPUStringView markerLabel);
void wgpuRenderPassEncoderMultiDrawIndexedIndirect(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset, uint32_t maxDrawCount, WGPUBuffer drawCountBuffer, uint64_t drawCountBufferOffset);
void wgpuRenderPassEncoderMultiDrawIndirect(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer indirectBuffer, uint64_t indirectOffset, uint32_t maxDrawCount, WGPUBuffer drawCountBuffer, uint64_t drawCountBufferOffset);
void wgpuRenderPassEncoderPopDebugGroup(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderPushDebugGroup(WGPURenderPassEncoder renderPassEncoder, WGPUStringView groupLabel);
void wgpuRenderPassEncoderSetBindGroup(WGPURenderPassEncoder renderPassEncoder, uint32_t groupIndex, WGPUBindGroup group, size_t dynamicOffsetCount, uint32_t const * dynamicOffsets);
// Supplies the colour behind the Constant and OneMinusConstant blend factors. Every pass starts
// with all four components at 0, so it must be set again in each pass that uses them.
void wgpuRenderPassEncoderSetBlendConstant(WGPURenderPassEncoder renderPassEncoder, WGPUColor const * color);
void wgpuRenderPassEncoderSetIndexBuffer(WGPURenderPassEncoder renderPassEncoder, WGPUBuffer buffer, WGPUIndexFormat format, uint64_t offset, uint64_t size);
void wgpuRenderPassEncoderSetLabel(WGPURenderPassEncoder renderPassEncoder, WGPUStringView label);
void wgpuRenderPassEncoderSetPipeline(WGPURenderPassEncoder renderPassEncoder, WGPURenderPipeline pipeline);
// Whole pixels from the top left, and the rectangle must lie inside the attachment; one that
// sticks out is an error, so clip it first. A width or height of 0 is allowed and draws nothing.
// The setting lasts until it is changed or the pass ends.
void wgpuRenderPassEncoderSetScissorRect(WGPURenderPassEncoder renderPassEncoder, uint32_t x, uint32_t y, uint32_t width, uint32_t height);
void wgpuRenderPassEncoderSetStencilReference(WGPURenderPassEncoder renderPassEncoder, uint32_t reference);
// `slot` is the index in WGPUVertexState::buffers, not a shader location. The offset must be a
// multiple of 4. Each slot the current pipeline describes has to be filled before a draw.
void wgpuRenderPassEncoderSetVertexBuffer(WGPURenderPassEncoder renderPassEncoder, uint32_t slot, WGPUBuffer buffer, uint64_t offset, uint64_t size);
// Maps the shader's clip space to a rectangle of the attachment in pixels, here with fractions
// allowed. Unlike the scissor it scales the picture rather than cutting it. minDepth and maxDepth
// must lie between 0 and 1, the first no larger than the second.
void wgpuRenderPassEncoderSetViewport(WGPURenderPassEncoder renderPassEncoder, float x, float y, float width, float height, float minDepth, float maxDepth);
void wgpuRenderPassEncoderWriteTimestamp(WGPURenderPassEncoder renderPassEncoder, WGPUQuerySet querySet, uint32_t queryIndex);
void wgpuRenderPassEncoderAddRef(WGPURenderPassEncoder renderPassEncoder);
void wgpuRenderPassEncoderRelease(WGPURenderPassEncoder renderPassEncoder);
WGPUBindGroupLayout wgpuRenderPipelineGetBindGroupLayout(WGPURenderPipeline renderPipeline, uint32_t groupIndex);
void wgpuRenderPipelineSetLabel(WGPURenderPipeline renderPipeline, WGPUStringView label);
void wgpuRenderPipelineAddRef(WGPURenderPipeline renderPipeline);
void wgpuRenderPipelineRelease(WGPURenderPipeline renderPipeline);
void wgpuSamplerSetLabel(WGPUSampler sampler, WGPUStringView label);
void wgpuSamplerAddRef(WGPUSampler sampler);
void wgpuSamplerRelease(WGPUSampler sampler);
WGPUFuture wgpuShaderModuleGetCompilationInfo(WGPUShaderModule shaderModule, WGPUCompilationInfoCallbackInfo callbackInfo);
void wgpuShaderModuleSetLabel(WGPUShaderModule shaderModule, WGPUStringView label);
void wgpuShaderModuleAddRef(WGPUShaderModule shaderModule);
void wgpuShaderModuleRelease(WGPUShaderModule shaderModule);
void wgpuSupportedFeaturesFreeMembers(WGPUSupportedFeatures supportedFeatures);
// Has to come before the first wgpuSurfaceGetCurrentTexture and again whenever the window's pixel
// size changes. Neither width nor height may be 0, so a minimised window has to be skipped.
// Textures obtained under the earlier configuration are no longer usable.
void wgpuSurfaceConfigure(WGPUSurface surface, WGPUSurfaceConfiguration const * config);
WGPUStatus wgpuSurfaceGetCapabilities(WGPUSurface surface, WGPUAdapter adapter, WGPUSurfaceCapabilities * capabilities);
// Begins a frame on the surface. Views made from the texture belong to this frame only and must be
// made anew for the next one. Depending on the present mode, this is also where the caller may be
// held back until a texture is free.
void wgpuSurfaceGetCurrentTexture(WGPUSurface surface, WGPUSurfaceTexture * surfaceTexture);
void wgpuSurfaceSetLabel(WGPUSurface surface, WGPUStringView label);
void wgpuSurfaceUnconfigure(WGPUSurface surface);
void wgpuSurfaceAddRef(WGPUSurface surface);
void wgpuSurfaceRelease(WGPUSurface surface);
// Takes the struct by value and frees its arrays, but can't clear the caller's copy, whose
// pointers dangle afterwards. The other FreeMembers functions work the same way.
void wgpuSurfaceCapabilitiesFreeMembers(WGPUSurfaceCapabilities surfaceCapabilities);
WGPUTextureView wgpuTextureCreateErrorView(WGPUTexture texture, WGPUTextureViewDescriptor const * descriptor);
// A null descriptor gives a view of the whole texture in its own format. The view is a counted
// object of its own: releasing the texture handle doesn't end it, while wgpuTextureDestroy leaves
// it unusable.
WGPUTextureView wgpuTextureCreateView(WGPUTexture texture, WGPUTextureViewDescriptor const * descriptor);
void wgpuTextureDestroy(WGPUTexture texture);
uint32_t wgpuTextureGetDepthOrArrayLayers(WGPUTexture texture);
WGPUTextureDimension wgpuTextureGetDimension(WGPUTexture texture);
WGPUTextureFormat wgpuTextureGetFormat(WGPUTexture texture);
uint32_t wgpuTextureGetHeight(WGPUTexture texture);
uint32_t wgpuTextureGetMipLevelCount(WGPUTexture texture);
uint32_t wgpuTextureGetSampleCount(WGPUTexture texture);
WGPUTextureUsage wgpuTextureGetUsage(WGPUTexture texture);
uint32_t wgpuTextureGetWidth(WGPUTexture texture);
void wgpuTextureSetLabel(WGPUTexture texture, WGPUStringView label);
void wgpuTextureAddRef(WGPUTexture texture);
void wgpuTextureRelease(WGPUTexture texture);
void wgpuTextureViewSetLabel(WGPUTextureView textureView, WGPUStringView label);
void wgpuTextureViewAddRef(WGPUTextureView textureView);
void wgpuTextureViewRelease(WGPUTextureView textureView);
// Shows the current texture and ends the frame: the order is get the texture, record, submit, then
// present. Commands that draw to the texture must have been submitted by then, and it can't be
// used afterwards.
void wgpuSurfacePresent(WGPUSurface surface);
// Needs no instance, so a program can learn whether timed waits are supported before it fills in
// the WGPUInstanceDescriptor that asks for them.
WGPUStatus wgpuGetInstanceCapabilities(WGPUInstanceCapabilities * capabilities);

}  // extern "C"
