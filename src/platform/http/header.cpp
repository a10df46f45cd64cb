/*
 * Keeps header fields as an ordered list of name-value pairs, looked up by a linear scan with
 * EqualFold. Set reuses the first field's slot and drops the later duplicates.
 */
#include "platform/http/header.hpp"

#include <algorithm>

namespace platform::http {

// Only A-Z are folded (65 plus 32 gives 97, 'A' to 'a'); other bytes must be equal, so "É" and "é"
// differ.
bool EqualFold(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
        if (x != y) return false;
    }
    return true;
}

void Header::Add(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
}

void Header::Set(std::string_view name, std::string_view value) {
    auto it = std::find_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
    if (it == fields_.end()) {
        Add(name, value);
        return;
    }
    it->second.assign(value);
    // [A:1, B:2, a:3] set to 9 gives [A:9, B:2]: the first field keeps its place.
    fields_.erase(std::remove_if(it + 1, fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); }),
                  fields_.end());
}

void Header::Del(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); }),
                  fields_.end());
}

bool Header::Has(std::string_view name) const {
    return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return EqualFold(f.first, name); });
}

std::string_view Header::Get(std::string_view name) const {
    for (const auto& f : fields_) {
        if (EqualFold(f.first, name)) return f.second;
    }
    // An absent name and an empty value look the same here; Has tells them apart.
    return {};
}

std::vector<std::string_view> Header::Values(std::string_view name) const {
    std::vector<std::string_view> out;
    for (const auto& f : fields_) {
        if (EqualFold(f.first, name)) out.emplace_back(f.second);
    }
    return out;
}

}  // namespace platform::http
