#include "pulse_environment.h"

#include "core/logging.h"

namespace zonvo::testing {

namespace {
PulseEnvironment* environment = nullptr;
}  // namespace

void PulseEnvironment::SetUp() {
    home_ = std::make_unique<TempHome>();
    // The recorder's stream errors are checked in the log file.
    init_logging();
    server_.start();
    speech_ = std::make_unique<Speech>(home_->root() / "speech");
}

void PulseEnvironment::TearDown() {
    server_.stop();
    flush_logging();
    home_.reset();
}

PulseEnvironment& PulseEnvironment::get() { return *environment; }

// Registered before main runs the tests.
const bool registered = [] {
    environment = new PulseEnvironment;
    ::testing::AddGlobalTestEnvironment(environment);
    return true;
}();

}  // namespace zonvo::testing
