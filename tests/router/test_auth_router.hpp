#pragma once
// A stand-in for the authentication group, for tests of the root router: the
// same prefix and routes behind a guard that counts its runs and accepts only
// "Autorization: Bearer good".
#include <atomic>

namespace testauth {

inline constexpr const char* kGoodToken = "Bearer good";

// How many times the guard ran since the last Reset.
int GuardRuns();
void Reset();

}  // namespace testauth
