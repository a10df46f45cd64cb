// Stored password texts come from the database: whatever they hold, reading one
// must neither crash nor accept something that is not a bcrypt text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "source/utils/crypto.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view stored(reinterpret_cast<const char*>(data), size);
    auto parsed = utils::ParseBcryptText(stored);
    if (!parsed) {
        // Refused texts never reach the hashing library.
        if (utils::CheckPassword(stored, "Secreto1!")) std::abort();
        return 0;
    }
    if (parsed->cost < 4 || parsed->cost > 31 || parsed->salt.size() != 22 || parsed->hash.size() != 31) std::abort();
    // The pieces rebuild the text exactly: nothing is skipped or invented.
    std::string rebuilt = "$2";
    if (parsed->minor != 0) rebuilt += parsed->minor;
    rebuilt += '$';
    rebuilt += static_cast<char>('0' + parsed->cost / 10);
    rebuilt += static_cast<char>('0' + parsed->cost % 10);
    rebuilt += '$';
    rebuilt += parsed->salt;
    rebuilt += parsed->hash;
    if (rebuilt != stored) std::abort();
    // Hashing at high cost would take hours; the cheap ones exercise the whole check.
    if (parsed->cost <= 4) (void)utils::CheckPassword(stored, "Secreto1!");
    return 0;
}
