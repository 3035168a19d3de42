/*
 * Judges 512-sample chunks of 16 kHz audio with the Silero model through the ONNX Runtime C API.
 * make_speech_detector takes the process-wide model from shared_model, which loads and checks it
 * on first use, and wraps the detector's own buffers in tensors. speech_probability then fills the
 * input buffer, runs the model and reads the result from the same memory. Chunks must come in
 * order, since each successful run leaves a recurrent state and 64 samples of context for the
 * next.
 */
#include "audio/speech_detector.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/onnxruntime_api.h"

namespace zonvo {

namespace {

// Silero v5: input [1, context + chunk], state [2, 1, 128], sr (int64 scalar) -> output [1, 1],
// stateN.
constexpr std::array<const char*, 3> kInputNames{"input", "state", "sr"};
// Run pairs names with values by position, so this order must match `outputs` in
// speech_probability, as kInputNames must match `inputs`.
constexpr std::array<const char*, 2> kOutputNames{"output", "stateN"};
constexpr std::size_t kStateSize = 2 * 1 * 128;
constexpr std::array<std::int64_t, 2> kInputShape{
    1, static_cast<std::int64_t>(kDetectorContext + kDetectorChunk)};
constexpr std::array<std::int64_t, 3> kStateShape{2, 1, 128};
constexpr std::array<std::int64_t, 2> kOutputShape{1, 1};

// What every detector shares: never released, so no detector can outlive it at exit.
struct LoadedModel {
    const OrtApi* api = nullptr;
    OrtEnv* env = nullptr;
    OrtSession* session = nullptr;
    OrtMemoryInfo* memory = nullptr;
};

// Consumes the status: the message belongs to it, so the text is copied before the release and
// `status` must not be used afterwards.
std::string take_error(const OrtApi* api, OrtStatus* status) {
    std::string text = api->GetErrorMessage(status);
    api->ReleaseStatus(status);
    return text;
}

Result<std::vector<std::string>> io_names(const OrtApi* api, OrtSession* session, bool inputs) {
    OrtAllocator* allocator = nullptr;
    if (OrtStatus* s = api->GetAllocatorWithDefaultOptions(&allocator))
        return fail(take_error(api, s));
    std::size_t count = 0;
    if (OrtStatus* s = inputs ? api->SessionGetInputCount(session, &count)
                              : api->SessionGetOutputCount(session, &count))
        return fail(take_error(api, s));
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
        char* name = nullptr;
        OrtStatus* s = inputs ? api->SessionGetInputName(session, i, allocator, &name)
                              : api->SessionGetOutputName(session, i, allocator, &name);
        if (s) return fail(take_error(api, s));
        // The runtime allocated this name, so it is copied first and then given back to the same
        // allocator.
        names.emplace_back(name);
        api->AllocatorFree(allocator, name);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
    return out.empty() ? "none" : out;
}

// The model must offer exactly the names Run is called with; anything else is another model.
Status check_names(const OrtApi* api, OrtSession* session) {
    for (bool inputs : {true, false}) {
        auto names = io_names(api, session, inputs);
        if (!names) return fail(names.error());
        std::vector<std::string> wanted;
        if (inputs)
            wanted.assign(kInputNames.begin(), kInputNames.end());
        else
            wanted.assign(kOutputNames.begin(), kOutputNames.end());
        for (const auto& w : wanted) {
            if (std::find(names->begin(), names->end(), w) == names->end()) {
                return fail(std::string("the model has no ") + (inputs ? "input" : "output") +
                            " named '" + w + "' (it has " + joined(*names) + ")");
            }
        }
    }
    return ok();
}

Result<LoadedModel> load_model() {
    LoadedModel m;
    const OrtApiBase* base = OrtGetApiBase();
    m.api = base ? base->GetApi(ZONVO_ORT_API_VERSION) : nullptr;
    if (!m.api)
        return fail("ONNX Runtime does not offer API version " +
                    std::to_string(ZONVO_ORT_API_VERSION));
    const OrtApi* api = m.api;
    // The runtime writes its own messages to stderr; only errors are worth that.
    if (OrtStatus* s = api->CreateEnv(ORT_LOGGING_LEVEL_ERROR, "zonvo-vad", &m.env))
        return fail(take_error(api, s));
    OrtSessionOptions* options = nullptr;
    if (OrtStatus* s = api->CreateSessionOptions(&options)) return fail(take_error(api, s));
    // One chunk is far too small to share out: extra threads would only spin and wake.
    OrtStatus* s = api->SetIntraOpNumThreads(options, 1);
    // From here `s` holds the first failure and later steps are skipped once it is set, so the
    // single release of the options below serves both outcomes.
    if (!s) s = api->SetInterOpNumThreads(options, 1);
    const auto model = silero_model_bytes();
    if (!s) s = api->CreateSessionFromArray(m.env, model.data(), model.size(), options, &m.session);
    api->ReleaseSessionOptions(options);
    if (s) return fail(take_error(api, s));
    if (auto names = check_names(api, m.session); !names) {
        api->ReleaseSession(m.session);
        return fail(names.error());
    }
    if (OrtStatus* st = api->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeDefault, &m.memory)) {
        api->ReleaseSession(m.session);
        return fail(take_error(api, st));
    }
    return m;
}

// Threads that ask at the same time wait in call_once until the load is done, then read the same
// result. It is never deleted, so pointers into it stay valid.
const Result<LoadedModel>& shared_model() {
    static std::once_flag once;
    static Result<LoadedModel>* model = nullptr;
    // The model is part of the program: a load that failed once fails the same way again.
    std::call_once(once, [] { model = new Result<LoadedModel>(load_model()); });
    return *model;
}

}  // namespace

// Tensors borrow these buffers, so the state lives on the heap and never moves.
struct SpeechDetectorState {
    const LoadedModel* model = nullptr;
    // Context first, then the chunk: elements 0 to 63 and 64 to 575.
    std::array<float, kDetectorContext + kDetectorChunk> input{};
    // Two recurrent states: each run reads one and writes the other.
    std::array<std::array<float, kStateSize>, 2> states{};
    std::int64_t rate = kDetectorRate;
    float probability = 0.0f;
    OrtValue* input_value = nullptr;
    OrtValue* rate_value = nullptr;
    OrtValue* probability_value = nullptr;
    std::array<OrtValue*, 2> state_values{};
    int current = 0;  // which of `states` the next run reads

    // Releases the tensor handles only; the memory behind them belongs to the members above, which
    // are still alive while this body runs. Handles stay null when setup stopped halfway, hence
    // the check.
    ~SpeechDetectorState() {
        if (!model) return;
        for (OrtValue* v :
             {input_value, rate_value, probability_value, state_values[0], state_values[1]}) {
            if (v) model->api->ReleaseValue(v);
        }
    }
};

// Defined here because unique_ptr can delete SpeechDetectorState only where that type is complete.
// A moved-from detector has a null `state` and must not reach speech_probability.
SpeechDetector::SpeechDetector() = default;
SpeechDetector::SpeechDetector(SpeechDetector&&) noexcept = default;
SpeechDetector& SpeechDetector::operator=(SpeechDetector&&) noexcept = default;
SpeechDetector::~SpeechDetector() = default;

Result<SpeechDetector> make_speech_detector() {
    const auto& model = shared_model();
    if (!model) return fail(model.error());
    const OrtApi* api = model->api;
    auto st = std::make_unique<SpeechDetectorState>();
    st->model = &*model;
    auto tensor = [&](void* data, std::size_t bytes, std::span<const std::int64_t> shape,
                      ONNXTensorElementDataType type, OrtValue** out) {
        // The runtime keeps the pointer and copies nothing, so `bytes` must cover the whole shape:
        // the input's 576 floats are 2304 bytes for [1, 576].
        return api->CreateTensorWithDataAsOrtValue(model->memory, data, bytes, shape.data(),
                                                   shape.size(), type, out);
    };
    constexpr auto kFloat = ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT;
    OrtStatus* s =
        tensor(st->input.data(), sizeof st->input, kInputShape, kFloat, &st->input_value);
    // The empty shape makes `sr` a scalar with no dimensions, not a one-element vector.
    if (!s)
        s = tensor(&st->rate, sizeof st->rate, {}, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64,
                   &st->rate_value);
    if (!s)
        s = tensor(&st->probability, sizeof st->probability, kOutputShape, kFloat,
                   &st->probability_value);
    for (int i = 0; i < 2 && !s; ++i) {
        s = tensor(st->states[i].data(), sizeof st->states[i], kStateShape, kFloat,
                   &st->state_values[i]);
    }
    // Returning here destroys `st`, whose destructor releases whichever tensors were already made.
    if (s) return fail(take_error(api, s));
    SpeechDetector detector;
    detector.state = std::move(st);
    return detector;
}

Result<float> speech_probability(SpeechDetector& detector,
                                 std::span<const float, kDetectorChunk> chunk) {
    SpeechDetectorState& st = *detector.state;
    const OrtApi* api = st.model->api;
    float* samples = st.input.data() + kDetectorContext;
    for (std::size_t i = 0; i < kDetectorChunk; ++i) {
        const float x = chunk[i];
        // Clamping alone would let NaN through, as comparisons with it are false, and a NaN could
        // then settle in the recurrent state and spoil later chunks. Infinities become -1 or 1.
        samples[i] = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    }
    // With `current` 0 the run reads states[0] and writes states[1]; the next one does the
    // reverse, so a run never overwrites the state it is reading.
    const std::array<const OrtValue*, 3> inputs{st.input_value, st.state_values[st.current],
                                                st.rate_value};
    // Outputs go straight into our own buffers, so a run hands back nothing to free.
    std::array<OrtValue*, 2> outputs{st.probability_value, st.state_values[1 - st.current]};
    if (OrtStatus* s =
            api->Run(st.model->session, nullptr, kInputNames.data(), inputs.data(), inputs.size(),
                     kOutputNames.data(), outputs.size(), outputs.data())) {
        return fail(take_error(api, s));
    }
    // A failed run returns before this, so the next call still reads the last good state and
    // context. After a good one, elements 512 to 575, the chunk's last 64 samples, move to the
    // front.
    st.current = 1 - st.current;
    // The next chunk is judged with the end of this one before it.
    std::memmove(st.input.data(), st.input.data() + kDetectorChunk,
                 kDetectorContext * sizeof(float));
    return st.probability;
}

}  // namespace zonvo
