// auth-token <subject>: prints a token for <subject>, signed with the
// private_key.pem of the working directory, for trying the guarded routes by hand.
#include <cstdio>
#include <string>

#include "key/token.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: auth-token <subject>\n"
                     "Prints a token for <subject>, valid for 120 seconds, signed with the\n"
                     "private_key.pem of the working directory.\n");
        return 2;
    }
    auto token = key::GenerateJWT(argv[1]);
    if (!token) {
        std::fprintf(stderr, "auth-token: %s\n", token.error().What().c_str());
        return 1;
    }
    std::printf("%s\n", token->c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
