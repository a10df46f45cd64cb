#pragma once
// The start-up sequence: environment, database, progress lines. Every failure
// ends the process through the fatal logger.

namespace config {

// Loads .env, connects to and pings the database, then reports success.
void Execute();

// Adds the variables of ./.env to the environment, keeping those already set.
void loadEnvironment();

}  // namespace config
