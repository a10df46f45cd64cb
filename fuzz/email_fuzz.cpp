// The e-mail check and the whole record validator on random text: never crash,
// and the combined check is exactly its two halves.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/validator/email.hpp"
#include "platform/validator/validator.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace platform::validator;
    std::string_view text(reinterpret_cast<const char*>(data), size);

    bool grammar = ParseAddress(text);
    bool shape = HasEmailShape(text);
    if (IsEmail(text) != (grammar && shape)) std::abort();

    static constexpr Check kRequired[] = {Check::Required};
    static constexpr Check kRequiredEmail[] = {Check::Required, Check::Email};
    // Split the input in three so that every field sees random text.
    std::size_t third = size / 3;
    std::array<Field, 3> fields{{{"Username", text.substr(0, third), kRequired},
                                 {"Email", text.substr(third, third), kRequiredEmail},
                                 {"Password", text.substr(2 * third), kRequired}}};
    auto checked = Validate{}.Struct("AuthDTO", fields);
    bool emailOk = !fields[1].value.empty() && IsEmail(fields[1].value);
    bool allOk = !fields[0].value.empty() && emailOk && !fields[2].value.empty();
    if (checked.has_value() != allOk) std::abort();
    return 0;
}
