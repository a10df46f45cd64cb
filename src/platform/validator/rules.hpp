#pragma once
// A record's own checks: its operations whose names begin with "Valid", listed
// in a table of named rules so that a runner can visit them by name. A rule is
// meant to give exactly one error value; the table also takes rules of other
// shapes so that a wrongly written one is reported rather than skipped.
#include <any>
#include <functional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace platform::validator {

// What one call of a rule gave back, one element per result.
using RuleResults = std::vector<std::any>;

template <class T>
struct NamedRule {
    std::string_view name;
    std::function<RuleResults(T&)> call;
};

namespace detail {
template <class R>
struct IsTuple : std::false_type {};
template <class... Rs>
struct IsTuple<std::tuple<Rs...>> : std::true_type {};
}  // namespace detail

// A rule from a member operation that takes no arguments. A tuple counts as
// that many results and void as none.
template <class T, class R>
NamedRule<T> MakeRule(std::string_view name, R (T::*fn)() const) {
    return NamedRule<T>{name, [fn](T& record) -> RuleResults {
                            if constexpr (std::is_void_v<R>) {
                                (record.*fn)();
                                return {};
                            } else if constexpr (detail::IsTuple<R>::value) {
                                return std::apply([](auto&&... v) { return RuleResults{std::any(v)...}; },
                                                  (record.*fn)());
                            } else {
                                return RuleResults{std::any((record.*fn)())};
                            }
                        }};
}

}  // namespace platform::validator
