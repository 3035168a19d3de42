/*
 * Exercises ONNX Runtime end to end through its C function table, from slot positions checked at
 * compile time to one inference on a real model. Calls go through the table that api() returns,
 * and a returned status either passes through ok(), which turns it into a test result and frees
 * it, or is inspected and released by hand. Small holder structs release the handles when a test
 * ends, so declaration order sets release order: sessions and values go before the Runtime they
 * were made with. Input tensors borrow the vectors they are built from, which therefore have to
 * outlive them.
 */
#include "platform/onnxruntime_api.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// The table's slots are all pointer-sized, so each member's slot number fixes its offset.
static_assert(offsetof(OrtApi, CreateSessionFromArray) == 8 * sizeof(void*));
// With 8-byte pointers this slot lies 192 bytes in. A member added or dropped ahead of it in the
// header would shift that offset and stop the build, instead of letting a call land on a different
// function.
static_assert(offsetof(OrtApi, SetIntraOpNumThreads) == 24 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateTensorWithDataAsOrtValue) == 49 * sizeof(void*));
static_assert(offsetof(OrtApi, CreateCpuMemoryInfo) == 69 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseEnv) == 92 * sizeof(void*));
static_assert(offsetof(OrtApi, ReleaseSessionOptions) == 100 * sizeof(void*));

const OrtApi* api() {
    // Looked up on the first call and reused afterwards. GetApi returns null when the loaded
    // library does not support the requested version.
    static const OrtApi* table = OrtGetApiBase()->GetApi(ZONVO_ORT_API_VERSION);
    return table;
}

// Fails the current test with the status's message; frees the status.
::testing::AssertionResult ok(OrtStatus* status) {
    if (status == nullptr) return ::testing::AssertionSuccess();
    // The message belongs to the status, so it is copied before the release.
    std::string message = api()->GetErrorMessage(status);
    api()->ReleaseStatus(status);
    return ::testing::AssertionFailure() << "ONNX Runtime: " << message;
}

std::vector<char> read_model() {
    std::ifstream in(ZONVO_SILERO_MODEL, std::ios::binary);
    // A file that cannot be opened yields an empty vector rather than an error, so the caller has
    // to check for that.
    return {std::istreambuf_iterator<char>(in), {}};
}

struct Runtime {
    OrtEnv* env = nullptr;
    OrtSessionOptions* options = nullptr;
    OrtMemoryInfo* memory = nullptr;
    Runtime() {
        // Fatal assertions cannot be used in a constructor, so a failed step is recorded and the
        // next one still runs.
        EXPECT_TRUE(ok(api()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "zonvo-smoke", &env)));
        EXPECT_TRUE(ok(api()->CreateSessionOptions(&options)));
        EXPECT_TRUE(ok(api()->SetIntraOpNumThreads(options, 1)));
        EXPECT_TRUE(ok(api()->SetInterOpNumThreads(options, 1)));
        EXPECT_TRUE(ok(api()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &memory)));
    }
    ~Runtime() {
        // A handle whose creation failed is still null and is skipped; the environment goes last.
        if (memory) api()->ReleaseMemoryInfo(memory);
        if (options) api()->ReleaseSessionOptions(options);
        if (env) api()->ReleaseEnv(env);
    }
};

struct Session {
    OrtSession* handle = nullptr;
    ~Session() {
        if (handle) api()->ReleaseSession(handle);
    }
};

struct Value {
    OrtValue* handle = nullptr;
    ~Value() {
        if (handle) api()->ReleaseValue(handle);
    }
};

// Wraps the vector's memory without copying it, so the vector must not be resized or destroyed
// while the value is in use. The length is passed in bytes: 512 floats give 2048. The element type
// has to match T, as nothing here compares them.
template <typename T>
OrtStatus* tensor(const Runtime& rt, std::vector<T>& data, const std::vector<int64_t>& shape,
                  ONNXTensorElementDataType type, Value& out) {
    return api()->CreateTensorWithDataAsOrtValue(rt.memory, data.data(), data.size() * sizeof(T), shape.data(),
                                                 shape.size(), type, &out.handle);
}

struct Shape {
    ONNXTensorElementDataType type = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    std::vector<int64_t> dims;
    size_t elements = 0;
};

Shape shape_of(const Value& value) {
    Shape shape;
    OrtTensorTypeAndShapeInfo* info = nullptr;
    EXPECT_TRUE(ok(api()->GetTensorTypeAndShape(value.handle, &info)));
    if (!info) return shape;
    size_t count = 0;
    EXPECT_TRUE(ok(api()->GetTensorElementType(info, &shape.type)));
    EXPECT_TRUE(ok(api()->GetDimensionsCount(info, &count)));
    // GetDimensions writes into the caller's buffer, so it must already have room for count
    // entries.
    shape.dims.resize(count);
    EXPECT_TRUE(ok(api()->GetDimensions(info, shape.dims.data(), count)));
    EXPECT_TRUE(ok(api()->GetTensorShapeElementCount(info, &shape.elements)));
    api()->ReleaseTensorTypeAndShapeInfo(info);
    return shape;
}

TEST(OnnxRuntimeSmoke, OffersApiVersion22AndReports1220) {
    ASSERT_NE(api(), nullptr);
    EXPECT_STREQ(OrtGetApiBase()->GetVersionString(), "1.22.0");
}

TEST(OnnxRuntimeSmoke, StatusCarriesCodeAndMessage) {
    // Not handed to ok(), which would free the status before its code and message could be read.
    OrtStatus* status = api()->CreateStatus(ORT_INVALID_ARGUMENT, "made-up failure");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(api()->GetErrorCode(status), ORT_INVALID_ARGUMENT);
    EXPECT_STREQ(api()->GetErrorMessage(status), "made-up failure");
    api()->ReleaseStatus(status);
}

TEST(OnnxRuntimeSmoke, SileroModelFileIsPresent) {
    std::error_code error;
    // With an error code supplied, file_size does not throw; on failure it returns the largest
    // uintmax_t, so the comparison fails and the reason is printed.
    EXPECT_EQ(std::filesystem::file_size(ZONVO_SILERO_MODEL, error), 2327524u) << error.message();
}

TEST(OnnxRuntimeSmoke, RefusesBytesThatAreNoModel) {
    Runtime rt;
    const std::string junk = "this is not an onnx model";
    Session session;
    OrtStatus* status = api()->CreateSessionFromArray(rt.env, junk.data(), junk.size(), rt.options, &session.handle);
    ASSERT_NE(status, nullptr);
    EXPECT_NE(api()->GetErrorCode(status), ORT_OK);
    EXPECT_STRNE(api()->GetErrorMessage(status), "");
    api()->ReleaseStatus(status);
}

TEST(OnnxRuntimeSmoke, SileroSessionRunsOneChunk) {
    const std::vector<char> model = read_model();
    ASSERT_FALSE(model.empty());
    Runtime rt;
    Session session;
    ASSERT_TRUE(ok(api()->CreateSessionFromArray(rt.env, model.data(), model.size(), rt.options, &session.handle)));

    OrtAllocator* allocator = nullptr;
    ASSERT_TRUE(ok(api()->GetAllocatorWithDefaultOptions(&allocator)));
    auto names = [&](bool inputs) {
        size_t count = 0;
        EXPECT_TRUE(ok(inputs ? api()->SessionGetInputCount(session.handle, &count)
                              : api()->SessionGetOutputCount(session.handle, &count)));
        std::vector<std::string> out;
        for (size_t i = 0; i < count; ++i) {
            char* name = nullptr;
            EXPECT_TRUE(ok(inputs ? api()->SessionGetInputName(session.handle, i, allocator, &name)
                                  : api()->SessionGetOutputName(session.handle, i, allocator, &name)));
            if (!name) continue;
            // The runtime allocated the name with this allocator, so it is copied first and then
            // given back to the same one.
            out.emplace_back(name);
            EXPECT_TRUE(ok(api()->AllocatorFree(allocator, name)));
        }
        return out;
    };
    EXPECT_EQ(names(true), (std::vector<std::string>{"input", "state", "sr"}));
    EXPECT_EQ(names(false), (std::vector<std::string>{"output", "stateN"}));

    // 512 samples (32 ms at 16 kHz) of a quiet square wave near 440 Hz, with the recurrent state starting at zero.
    std::vector<float> samples(512);
    // A period is 36 samples, 18 high and 18 low: samples 0 to 17 are 0.01, 18 to 35 are -0.01.
    // 16000 / 36 is about 444 Hz.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.01f * static_cast<float>(i % 36 < 18 ? 1 : -1);
    std::vector<float> state(2 * 1 * 128, 0.0f);
    std::vector<int64_t> rate{16000};
    Value input, state_in, sr;
    ASSERT_TRUE(ok(tensor(rt, samples, {1, 512}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, input)));
    ASSERT_TRUE(ok(tensor(rt, state, {2, 1, 128}, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, state_in)));
    // The empty shape makes a scalar: no dimensions, yet one element, which matches the single
    // entry in rate.
    ASSERT_TRUE(ok(tensor(rt, rate, {}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, sr)));

    const std::array<const char*, 3> in_names{"input", "state", "sr"};
    const std::array<const OrtValue*, 3> in_values{input.handle, state_in.handle, sr.handle};
    const std::array<const char*, 2> out_names{"output", "stateN"};
    // Null entries ask Run to allocate the outputs itself; the holders below then take over their
    // release.
    std::array<OrtValue*, 2> outputs{};
    ASSERT_TRUE(ok(api()->Run(session.handle, nullptr, in_names.data(), in_values.data(), in_names.size(),
                              out_names.data(), out_names.size(), outputs.data())));
    Value probability{outputs[0]}, state_out{outputs[1]};

    const Shape p = shape_of(probability);
    EXPECT_EQ(p.type, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT);
    EXPECT_EQ(p.dims, (std::vector<int64_t>{1, 1}));
    EXPECT_EQ(p.elements, 1u);
    const Shape s = shape_of(state_out);
    EXPECT_EQ(s.dims, (std::vector<int64_t>{2, 1, 128}));
    EXPECT_EQ(s.elements, 256u);

    void* data = nullptr;
    ASSERT_TRUE(ok(api()->GetTensorMutableData(probability.handle, &data)));
    // The pointer leads into the tensor's own buffer, so the value is copied out while the holder
    // is alive. A NaN would fail both range checks.
    const float value = *static_cast<const float*>(data);
    EXPECT_GE(value, 0.0f);
    EXPECT_LE(value, 1.0f);
}

}  // namespace
