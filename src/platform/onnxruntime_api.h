/* The part of the ONNX Runtime C API (ABI version 22, runtime 1.22) that we call.
 *
 * ONNX Runtime hands out its whole C API as one table of function pointers (OrtApi) reached through
 * OrtGetApiBase()->GetApi(version). The table only ever grows at its end, so a prefix of it declared in
 * the published member order is enough. Members we do not call are kept as placeholders, named after
 * the real member so the order can be checked by eye; they must never be called through these
 * declarations. tests/smoke/third_party checks the layout against the real library.
 *
 * Every call that returns OrtStatus* returns NULL on success; a non-NULL status carries the error
 * and must be released with ReleaseStatus.
 */
#ifndef ZONVO_PLATFORM_ONNXRUNTIME_API_H
#define ZONVO_PLATFORM_ONNXRUNTIME_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define ZONVO_ORT_API_VERSION 22

typedef struct OrtEnv OrtEnv;
typedef struct OrtStatus OrtStatus;
typedef struct OrtMemoryInfo OrtMemoryInfo;
typedef struct OrtSession OrtSession;
typedef struct OrtValue OrtValue;
typedef struct OrtRunOptions OrtRunOptions;
typedef struct OrtSessionOptions OrtSessionOptions;
typedef struct OrtTensorTypeAndShapeInfo OrtTensorTypeAndShapeInfo;
typedef struct OrtAllocator OrtAllocator; /* only passed back to the runtime, so left opaque */

typedef enum OrtErrorCode {
    ORT_OK = 0,
    ORT_FAIL = 1,
    ORT_INVALID_ARGUMENT = 2,
    ORT_NO_SUCHFILE = 3,
    ORT_NO_MODEL = 4,
    ORT_ENGINE_ERROR = 5,
    ORT_RUNTIME_EXCEPTION = 6,
    ORT_INVALID_PROTOBUF = 7,
    ORT_MODEL_LOADED = 8,
    ORT_NOT_IMPLEMENTED = 9,
    ORT_INVALID_GRAPH = 10,
    ORT_EP_FAIL = 11
} OrtErrorCode;

typedef enum OrtLoggingLevel {
    ORT_LOGGING_LEVEL_VERBOSE = 0,
    ORT_LOGGING_LEVEL_INFO = 1,
    ORT_LOGGING_LEVEL_WARNING = 2,
    ORT_LOGGING_LEVEL_ERROR = 3,
    ORT_LOGGING_LEVEL_FATAL = 4
} OrtLoggingLevel;

typedef enum ONNXTensorElementDataType {
    ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED = 0,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT = 1,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8 = 2,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8 = 3,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16 = 4,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16 = 5,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32 = 6,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64 = 7,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_STRING = 8,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_BOOL = 9,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16 = 10,
    ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE = 11
} ONNXTensorElementDataType;

typedef enum OrtAllocatorType {
    OrtInvalidAllocator = -1,
    OrtDeviceAllocator = 0,
    OrtArenaAllocator = 1
} OrtAllocatorType;

typedef enum OrtMemType {
    OrtMemTypeCPUInput = -2,
    OrtMemTypeCPUOutput = -1,
    OrtMemTypeDefault = 0
} OrtMemType;

/* A table slot we never call; its type only keeps the slot's size and position. */
#define ZONVO_ORT_UNUSED(name) void (*name)(void)

typedef struct OrtApi {
    /* 0 */ OrtStatus* (*CreateStatus)(OrtErrorCode code, const char* msg);
    /* 1 */ OrtErrorCode (*GetErrorCode)(const OrtStatus* status);
    /* 2 */ const char* (*GetErrorMessage)(const OrtStatus* status);
    /* 3 */ OrtStatus* (*CreateEnv)(OrtLoggingLevel log_severity_level, const char* logid, OrtEnv** out);
    /* 4 */ ZONVO_ORT_UNUSED(CreateEnvWithCustomLogger);
    /* 5 */ ZONVO_ORT_UNUSED(EnableTelemetryEvents);
    /* 6 */ ZONVO_ORT_UNUSED(DisableTelemetryEvents);
    /* 7 */ ZONVO_ORT_UNUSED(CreateSession);
    /* 8 */ OrtStatus* (*CreateSessionFromArray)(const OrtEnv* env, const void* model_data, size_t model_data_length,
                                                 const OrtSessionOptions* options, OrtSession** out);
    /* 9 */ OrtStatus* (*Run)(OrtSession* session, const OrtRunOptions* run_options, const char* const* input_names,
                              const OrtValue* const* inputs, size_t input_len, const char* const* output_names,
                              size_t output_names_len, OrtValue** outputs);
    /* 10 */ OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** options);
    /* 11 */ ZONVO_ORT_UNUSED(SetOptimizedModelFilePath);
    /* 12 */ ZONVO_ORT_UNUSED(CloneSessionOptions);
    /* 13 */ ZONVO_ORT_UNUSED(SetSessionExecutionMode);
    /* 14 */ ZONVO_ORT_UNUSED(EnableProfiling);
    /* 15 */ ZONVO_ORT_UNUSED(DisableProfiling);
    /* 16 */ ZONVO_ORT_UNUSED(EnableMemPattern);
    /* 17 */ ZONVO_ORT_UNUSED(DisableMemPattern);
    /* 18 */ ZONVO_ORT_UNUSED(EnableCpuMemArena);
    /* 19 */ ZONVO_ORT_UNUSED(DisableCpuMemArena);
    /* 20 */ ZONVO_ORT_UNUSED(SetSessionLogId);
    /* 21 */ ZONVO_ORT_UNUSED(SetSessionLogVerbosityLevel);
    /* 22 */ ZONVO_ORT_UNUSED(SetSessionLogSeverityLevel);
    /* 23 */ ZONVO_ORT_UNUSED(SetSessionGraphOptimizationLevel);
    /* 24 */ OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions* options, int intra_op_num_threads);
    /* 25 */ OrtStatus* (*SetInterOpNumThreads)(OrtSessionOptions* options, int inter_op_num_threads);
    /* 26 */ ZONVO_ORT_UNUSED(CreateCustomOpDomain);
    /* 27 */ ZONVO_ORT_UNUSED(CustomOpDomain_Add);
    /* 28 */ ZONVO_ORT_UNUSED(AddCustomOpDomain);
    /* 29 */ ZONVO_ORT_UNUSED(RegisterCustomOpsLibrary);
    /* 30 */ OrtStatus* (*SessionGetInputCount)(const OrtSession* session, size_t* out);
    /* 31 */ OrtStatus* (*SessionGetOutputCount)(const OrtSession* session, size_t* out);
    /* 32 */ ZONVO_ORT_UNUSED(SessionGetOverridableInitializerCount);
    /* 33 */ ZONVO_ORT_UNUSED(SessionGetInputTypeInfo);
    /* 34 */ ZONVO_ORT_UNUSED(SessionGetOutputTypeInfo);
    /* 35 */ ZONVO_ORT_UNUSED(SessionGetOverridableInitializerTypeInfo);
    /* Names come back allocated with `allocator`; give them back with AllocatorFree. */
    /* 36 */ OrtStatus* (*SessionGetInputName)(const OrtSession* session, size_t index, OrtAllocator* allocator,
                                               char** value);
    /* 37 */ OrtStatus* (*SessionGetOutputName)(const OrtSession* session, size_t index, OrtAllocator* allocator,
                                                char** value);
    /* 38 */ ZONVO_ORT_UNUSED(SessionGetOverridableInitializerName);
    /* 39 */ ZONVO_ORT_UNUSED(CreateRunOptions);
    /* 40 */ ZONVO_ORT_UNUSED(RunOptionsSetRunLogVerbosityLevel);
    /* 41 */ ZONVO_ORT_UNUSED(RunOptionsSetRunLogSeverityLevel);
    /* 42 */ ZONVO_ORT_UNUSED(RunOptionsSetRunTag);
    /* 43 */ ZONVO_ORT_UNUSED(RunOptionsGetRunLogVerbosityLevel);
    /* 44 */ ZONVO_ORT_UNUSED(RunOptionsGetRunLogSeverityLevel);
    /* 45 */ ZONVO_ORT_UNUSED(RunOptionsGetRunTag);
    /* 46 */ ZONVO_ORT_UNUSED(RunOptionsSetTerminate);
    /* 47 */ ZONVO_ORT_UNUSED(RunOptionsUnsetTerminate);
    /* 48 */ ZONVO_ORT_UNUSED(CreateTensorAsOrtValue);
    /* The tensor borrows p_data: keep it alive and unmoved until the value is released. */
    /* 49 */ OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo* info, void* p_data, size_t p_data_len,
                                                          const int64_t* shape, size_t shape_len,
                                                          ONNXTensorElementDataType type, OrtValue** out);
    /* 50 */ ZONVO_ORT_UNUSED(IsTensor);
    /* 51 */ OrtStatus* (*GetTensorMutableData)(OrtValue* value, void** out);
    /* 52 */ ZONVO_ORT_UNUSED(FillStringTensor);
    /* 53 */ ZONVO_ORT_UNUSED(GetStringTensorDataLength);
    /* 54 */ ZONVO_ORT_UNUSED(GetStringTensorContent);
    /* 55 */ ZONVO_ORT_UNUSED(CastTypeInfoToTensorInfo);
    /* 56 */ ZONVO_ORT_UNUSED(GetOnnxTypeFromTypeInfo);
    /* 57 */ ZONVO_ORT_UNUSED(CreateTensorTypeAndShapeInfo);
    /* 58 */ ZONVO_ORT_UNUSED(SetTensorElementType);
    /* 59 */ ZONVO_ORT_UNUSED(SetDimensions);
    /* 60 */ OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo* info, ONNXTensorElementDataType* out);
    /* 61 */ OrtStatus* (*GetDimensionsCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);
    /* 62 */ OrtStatus* (*GetDimensions)(const OrtTensorTypeAndShapeInfo* info, int64_t* dim_values,
                                         size_t dim_values_length);
    /* 63 */ ZONVO_ORT_UNUSED(GetSymbolicDimensions);
    /* 64 */ OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo* info, size_t* out);
    /* 65 */ OrtStatus* (*GetTensorTypeAndShape)(const OrtValue* value, OrtTensorTypeAndShapeInfo** out);
    /* 66 */ ZONVO_ORT_UNUSED(GetTypeInfo);
    /* 67 */ ZONVO_ORT_UNUSED(GetValueType);
    /* 68 */ ZONVO_ORT_UNUSED(CreateMemoryInfo);
    /* 69 */ OrtStatus* (*CreateCpuMemoryInfo)(OrtAllocatorType type, OrtMemType mem_type, OrtMemoryInfo** out);
    /* 70 */ ZONVO_ORT_UNUSED(CompareMemoryInfo);
    /* 71 */ ZONVO_ORT_UNUSED(MemoryInfoGetName);
    /* 72 */ ZONVO_ORT_UNUSED(MemoryInfoGetId);
    /* 73 */ ZONVO_ORT_UNUSED(MemoryInfoGetMemType);
    /* 74 */ ZONVO_ORT_UNUSED(MemoryInfoGetType);
    /* 75 */ ZONVO_ORT_UNUSED(AllocatorAlloc);
    /* 76 */ OrtStatus* (*AllocatorFree)(OrtAllocator* allocator, void* p);
    /* 77 */ ZONVO_ORT_UNUSED(AllocatorGetInfo);
    /* The default allocator belongs to the runtime: never release it. */
    /* 78 */ OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
    /* 79 */ ZONVO_ORT_UNUSED(AddFreeDimensionOverride);
    /* 80 */ ZONVO_ORT_UNUSED(GetValue);
    /* 81 */ ZONVO_ORT_UNUSED(GetValueCount);
    /* 82 */ ZONVO_ORT_UNUSED(CreateValue);
    /* 83 */ ZONVO_ORT_UNUSED(CreateOpaqueValue);
    /* 84 */ ZONVO_ORT_UNUSED(GetOpaqueValue);
    /* 85 */ ZONVO_ORT_UNUSED(KernelInfoGetAttribute_float);
    /* 86 */ ZONVO_ORT_UNUSED(KernelInfoGetAttribute_int64);
    /* 87 */ ZONVO_ORT_UNUSED(KernelInfoGetAttribute_string);
    /* 88 */ ZONVO_ORT_UNUSED(KernelContext_GetInputCount);
    /* 89 */ ZONVO_ORT_UNUSED(KernelContext_GetOutputCount);
    /* 90 */ ZONVO_ORT_UNUSED(KernelContext_GetInput);
    /* 91 */ ZONVO_ORT_UNUSED(KernelContext_GetOutput);
    /* 92 */ void (*ReleaseEnv)(OrtEnv* input);
    /* 93 */ void (*ReleaseStatus)(OrtStatus* input);
    /* 94 */ void (*ReleaseMemoryInfo)(OrtMemoryInfo* input);
    /* 95 */ void (*ReleaseSession)(OrtSession* input);
    /* 96 */ void (*ReleaseValue)(OrtValue* input);
    /* 97 */ ZONVO_ORT_UNUSED(ReleaseRunOptions);
    /* 98 */ ZONVO_ORT_UNUSED(ReleaseTypeInfo);
    /* 99 */ void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo* input);
    /* 100 */ void (*ReleaseSessionOptions)(OrtSessionOptions* input);
    /* Later members exist in the runtime's table but are not declared here. */
} OrtApi;

#undef ZONVO_ORT_UNUSED

typedef struct OrtApiBase {
    /* NULL when the runtime does not offer `version`. */
    const OrtApi* (*GetApi)(uint32_t version);
    const char* (*GetVersionString)(void);
} OrtApiBase;

const OrtApiBase* OrtGetApiBase(void);

#ifdef __cplusplus
}
#endif

#endif /* ZONVO_PLATFORM_ONNXRUNTIME_API_H */
