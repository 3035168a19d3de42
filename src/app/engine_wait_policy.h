#pragma once
// How the speech engine's OpenMP workers wait between the steps of a decoding. By default they
// spin; beside other work on the machine that makes a decoding several times slower, so they
// sleep instead, unless the user chose a policy (OMP_WAIT_POLICY). The OpenMP runtime reads the
// setting once, as it is loaded, before main runs: the program's own pre-initialisation step
// (linked into the executable, run before any library's initialisation) puts it into the
// environment, and main takes it out again, so that programs the app starts get the environment
// as the user had it.

namespace zonvo {

// Call first thing in main: removes the setting the pre-initialisation step added, if it did.
void give_back_engine_wait_policy();

}  // namespace zonvo
