#pragma once
// One daemon, one temporary home and one piece of speech for the whole test program.
#include <gtest/gtest.h>

#include <memory>

#include "pulse_server.h"
#include "temp_home.h"

namespace zonvo::testing {

class PulseEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

    static PulseEnvironment& get();
    PulseServer& server() { return server_; }
    const Speech& speech() { return *speech_; }
    const fs::path& home() { return home_->root(); }

private:
    std::unique_ptr<TempHome> home_;
    PulseServer server_;
    std::unique_ptr<Speech> speech_;
};

}  // namespace zonvo::testing
