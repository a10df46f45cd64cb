#pragma once
// What tests learn from the build: where the local database listens, where the
// built service and the scripts are, and fresh names and directories.
#include <string>
#include <string_view>

namespace testenv {

// The connection string of the local database server (started by the CTest
// fixture). Tests that need it are labelled "db"; outside ctest, set
// AUTH_TEST_DB_URI or AUTH_TEST_DB_URI_FILE.
std::string MongoUri();

// A database name no other test uses: `prefix`, the process id and a counter.
std::string FreshDbName(std::string_view prefix);

// The built auth-service binary (AUTH_SERVICE_BIN).
std::string ServiceBinary();

// The scripts/ folder of the source tree (AUTH_SCRIPTS_DIR).
std::string ScriptsDir();

// A new empty directory under the system's temporary directory.
std::string MakeTempDir(std::string_view prefix);

// Removes a directory tree; errors are ignored.
void RemoveTree(const std::string& path);

}  // namespace testenv
