/*
 * Runs the built service binary as a child process for end-to-end tests and stops it again. The
 * constructor enters a private network namespace when it can, makes a temporary directory holding
 * key files and a .env file, builds the child's environment and argument list, and forks. The
 * child sends its output to files in that directory and execs the binary. Running, WaitReady,
 * WaitExit and Stop all go through reap, which stores the exit code in exit_ once waitpid has
 * collected the child, so later calls answer from exit_ instead of waiting again. The destructor
 * stops the child and removes the directory unless AUTH_KEEP_E2E_DIRS is set.
 */
#include "service_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "test_env.hpp"

extern char** environ;

namespace testenv {
namespace {

bool bringLoopbackUp() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    ifreq req{};
    // The ifreq is zero-initialised and at most IFNAMSIZ-1 bytes are copied, so the name stays
    // terminated.
    std::strncpy(req.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &req) == 0;
    if (ok) {
        req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP | IFF_RUNNING);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &req) == 0;
    }
    ::close(fd);
    return ok;
}

// A file that cannot be opened yields an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Any failure, including a file that could not be opened, leaves the stream failed and throws.
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Gives an empty string when the file is missing or empty.
std::string firstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool portAccepts() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3000);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Follows the shell convention: a normal exit gives its code, death by a signal gives 128 plus the
// signal, so SIGKILL (9) gives 137; anything else gives -1.
int decodeStatus(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// The unshare runs once per process under call_once, and every later call returns that first
// result. Children forked afterwards inherit the namespace. If unshare fails, for example without
// the needed privilege, the result is false and the host network is used.
bool EnterPrivateNetwork() {
    static std::once_flag once;
    static bool isPrivate = false;
    std::call_once(once, [] { isPrivate = ::unshare(CLONE_NEWNET) == 0 && bringLoopbackUp(); });
    return isPrivate;
}

// Tries AUTH_TEST_DB_UNIX_URI, then the first line of the file named by AUTH_TEST_DB_URI_FILE with
// ".unix" appended (so /tmp/db.uri becomes /tmp/db.uri.unix), and only outside a private namespace
// falls back to MongoUri().
std::string ServiceMongoUri() {
    if (const char* uri = std::getenv("AUTH_TEST_DB_UNIX_URI"); uri != nullptr && *uri != '\0') return uri;
    if (const char* file = std::getenv("AUTH_TEST_DB_URI_FILE"); file != nullptr && *file != '\0') {
        std::string unixUri = firstLine(std::string(file) + ".unix");
        if (!unixUri.empty()) return unixUri;
    }
    // A TCP address of the host is out of reach from a private namespace.
    if (EnterPrivateNetwork())
        throw std::runtime_error("no Unix-socket URI for the test database (AUTH_TEST_DB_URI_FILE.unix)");
    return MongoUri();
}

// The namespace is entered before the fork so the child inherits it.
ServiceProcess::ServiceProcess(ServiceOptions options) {
    EnterPrivateNetwork();
    const std::string binary = ServiceBinary();
    dir_ = MakeTempDir("auth-e2e");
    try {
        start(options, binary);
    } catch (...) {
        // A constructor that throws never runs the destructor, so the directory is removed here.
        RemoveTree(dir_);
        throw;
    }
}

void ServiceProcess::start(const ServiceOptions& options, const std::string& binary) {

    // When either PEM is missing, scripts/dev-keys generates keys in the directory, with its
    // output discarded; a PEM given in the options then overwrites the generated file.
    if (!options.noKeys) {
        if (!options.privateKeyPem || !options.publicKeyPem) {
            std::string cmd = "'" + ScriptsDir() + "/dev-keys' '" + dir_ + "' >/dev/null 2>&1";
            if (std::system(cmd.c_str()) != 0) throw std::runtime_error("scripts/dev-keys failed in " + dir_);
        }
        if (options.privateKeyPem) writeFile(dir_ + "/private_key.pem", *options.privateKeyPem);
        if (options.publicKeyPem) writeFile(dir_ + "/public_key.pem", *options.publicKeyPem);
    }

    if (!options.noEnvFile) {
        if (options.envFile) {
            writeFile(dir_ + "/.env", *options.envFile);
        } else {
            // A fresh name is made unless the options give one; it is kept in dbName_.
            dbName_ = options.dbName.empty() ? FreshDbName("e2e") : options.dbName;
            // Single quotes: the URI is taken literally, whatever it holds.
            writeFile(dir_ + "/.env", "MONGO_URI='" + ServiceMongoUri() + "'\nMONGO_DB=" + dbName_ + "\n");
        }
    }

    // Everything the child needs is built before fork: after it, only
    // async-signal-safe calls.
    std::vector<std::string> envStrings;
    // Copies the parent's environment without MONGO_URI, MONGO_DB and any name that options.env
    // sets. An entry with no '=' is taken whole as its name.
    for (char** e = environ; *e != nullptr; ++e) {
        std::string_view kv(*e);
        std::string_view name = kv.substr(0, kv.find('='));
        if (name == "MONGO_URI" || name == "MONGO_DB") continue;
        bool overridden = false;
        for (const auto& [k, v] : options.env) overridden = overridden || k == name;
        if (!overridden) envStrings.emplace_back(kv);
    }
    // The option entries are appended last, so options.env can still set MONGO_URI or MONGO_DB.
    for (const auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    // envp and argv point into envStrings and binCopy, which stay alive until execve.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string outPath = dir_ + "/stdout.txt", errPath = dir_ + "/stderr.txt";
    std::string binCopy = binary;
    char* argv[] = {binCopy.data(), nullptr};
    // Recorded before the fork so the child can tell whether this process died before the death
    // signal was armed.
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The service must not outlive a test that crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent ended before prctl ran, no death signal will come; the parent pid then
        // differs, so the child exits.
        if (::getppid() != parent) ::_exit(127);
        int in = ::open("/dev/null", O_RDONLY);
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The child runs in the temporary directory holding .env and the keys; any failure to open
        // a file or to chdir ends it with 127.
        if (in < 0 || out < 0 || err < 0 || ::chdir(dir_.c_str()) != 0) ::_exit(127);
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve(argv[0], argv, envp.data());
        ::_exit(127);
    }
}

ServiceProcess::~ServiceProcess() {
    Stop();
    if (std::getenv("AUTH_KEEP_E2E_DIRS") == nullptr) RemoveTree(dir_);
}

// WNOHANG polls and 0 blocks. Returns true once exit_ holds a code; false when there is no child,
// when it is still running, or when waitpid fails with anything but EINTR, which is retried.
bool ServiceProcess::reap(int options) {
    if (exit_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid_, &status, options);
    while (r < 0 && errno == EINTR);
    if (r == pid_) {
        exit_ = decodeStatus(status);
        return true;
    }
    return false;
}

bool ServiceProcess::Running() { return pid_ > 0 && !reap(WNOHANG); }

// Polls every 10 ms and gives false if the child ends or the timeout passes. A connection accepted
// when the child has already ended also gives false.
bool ServiceProcess::WaitReady(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        if (!Running()) return false;
        if (portAccepts()) return Running();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Reaps at least once even with a zero timeout, then polls every 10 ms until the timeout.
std::optional<int> ServiceProcess::WaitExit(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (reap(WNOHANG)) return exit_;
        if (std::chrono::steady_clock::now() >= until) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Sends SIGTERM, allows five seconds, then SIGKILL and a blocking reap. An exit through SIGTERM's
// default action gives 143, through SIGKILL 137; repeated calls return the stored code, and a
// child never started gives -1.
int ServiceProcess::Stop() {
    if (pid_ <= 0) return -1;
    if (!reap(WNOHANG)) {
        ::kill(pid_, SIGTERM);
        if (!WaitExit(std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            reap(0);
        }
    }
    return exit_.value_or(-1);
}

// Reads the file on each call, so it shows the output written so far.
std::string ServiceProcess::Stdout() const { return readFile(dir_ + "/stdout.txt"); }
std::string ServiceProcess::Stderr() const { return readFile(dir_ + "/stderr.txt"); }

// Reports the state and both output files in one text.
std::string ServiceProcess::Describe() {
    std::ostringstream s;
    if (Running())
        s << "service running (pid " << pid_ << ")";
    else
        s << "service ended with " << exit_.value_or(-1);
    s << "\n--- stdout ---\n" << Stdout() << "\n--- stderr ---\n" << Stderr();
    return s.str();
}

}  // namespace testenv
