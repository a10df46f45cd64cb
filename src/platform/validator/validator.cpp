/*
 * Turns each check into a pass/fail test on a field's text and gathers a record's failures into
 * one report. CheckName gives the tag each report line is filed under.
 */
#include "platform/validator/validator.hpp"

#include <string>

#include "platform/validator/email.hpp"

namespace platform::validator {

std::string_view CheckName(Check check) {
    switch (check) {
    case Check::Required: return "required";
    case Check::Email: return "email";
    }
    // Reached only for values cast into Check that no case names.
    return "unknown";
}

namespace {

bool passes(Check check, std::string_view value) {
    switch (check) {
    case Check::Required: return !value.empty();
    // Empty text fails here as well, since the parser needs at least one atom in the local part.
    case Check::Email: return IsEmail(value);
    }
    return false;
}

}  // namespace

Status Validate::Struct(std::string_view typeName, std::span<const Field> fields) const {
    std::string report;
    for (const Field& field : fields) {
        for (Check check : field.checks) {
            if (passes(check, field.value)) continue;
            if (!report.empty()) report += '\n';
            report += "Key: '";
            report += typeName;
            report += '.';
            report += field.name;
            report += "' Error:Field validation for '";
            report += field.name;
            report += "' failed on the '";
            report += CheckName(check);
            report += "' tag";
            // For example, a field checked by Required then Email with an empty value yields only
            // the 'required' line.
            break;  // only the first failing check of a field counts
        }
    }
    // An empty report means every check passed and gives a default Status; otherwise all the lines
    // go to Fail as one string.
    if (report.empty()) return {};
    return Fail(std::move(report));
}

}  // namespace platform::validator
