#pragma once
// An HTTP header map: names match without regard to ASCII letter case, every
// field keeps its place, and a name may carry several values in order.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

bool EqualFold(std::string_view a, std::string_view b) noexcept;

class Header {
public:
    using Field = std::pair<std::string, std::string>;

    // Appends a value; earlier values of the name stay.
    void Add(std::string_view name, std::string_view value);
    // Replaces every value of the name with this one.
    void Set(std::string_view name, std::string_view value);
    void Del(std::string_view name);

    bool Has(std::string_view name) const;
    // The first value of the name, or the empty text.
    std::string_view Get(std::string_view name) const;
    std::vector<std::string_view> Values(std::string_view name) const;

    const std::vector<Field>& Fields() const noexcept { return fields_; }
    bool Empty() const noexcept { return fields_.empty(); }
    void Clear() noexcept { fields_.clear(); }

private:
    std::vector<Field> fields_;
};

}  // namespace platform::http
