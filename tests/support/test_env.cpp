/*
 * Reads the settings that ctest passes in environment variables and makes fresh database names and
 * temporary directories; every required variable throws when unset or empty.
 */
#include "test_env.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testenv {
namespace {

std::string requiredEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr || *v == '\0') throw std::runtime_error(std::string(name) + " is not set (run through ctest)");
    return v;
}

}  // namespace

std::string MongoUri() {
    if (const char* uri = std::getenv("AUTH_TEST_DB_URI"); uri != nullptr && *uri != '\0') return uri;
    // AUTH_TEST_DB_URI wins; otherwise the first line of the file named by AUTH_TEST_DB_URI_FILE
    // is used.
    std::ifstream in(requiredEnv("AUTH_TEST_DB_URI_FILE"));
    std::string uri;
    std::getline(in, uri);
    if (uri.empty()) throw std::runtime_error("the database URI file is empty: is the database fixture running?");
    return uri;
}

// The counter is shared and atomic, so one process gives "e2e_4242_0", then "e2e_4242_1", and so
// on.
std::string FreshDbName(std::string_view prefix) {
    static std::atomic<int> counter{0};
    std::ostringstream name;
    name << prefix << '_' << ::getpid() << '_' << counter.fetch_add(1);
    return name.str();
}

std::string ServiceBinary() { return requiredEnv("AUTH_SERVICE_BIN"); }

std::string ScriptsDir() { return requiredEnv("AUTH_SCRIPTS_DIR"); }

std::string MakeTempDir(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the path of the new directory.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing.
    std::filesystem::remove_all(path, ec);
}

}  // namespace testenv
