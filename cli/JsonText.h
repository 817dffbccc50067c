// JSON texts for --json: one object per line, built field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// AText as a JSON string, quotes included: quotes, backslashes and control
// characters escaped (so that an object stays on one line and nothing reaches
// a terminal raw), a byte that starts no UTF-8 character as U+FFFD.
std::string JsonString(std::string_view AText);

class TJsonObject {
public:
    TJsonObject& Text(std::string_view AKey, std::string_view AValue);
    // A file name: its text, and when its bytes are not UTF-8 also
    // "<key>_base64" with the bytes themselves, so that a script can still
    // find the file.
    TJsonObject& Name(std::string_view AKey, std::string_view ABytes);
    TJsonObject& Integer(std::string_view AKey, int64_t AValue);
    // Rounded to ADecimals places.
    TJsonObject& Number(std::string_view AKey, double AValue, int ADecimals);
    // null when there is no value.
    TJsonObject& Integer(std::string_view AKey, std::optional<int64_t> AValue);
    TJsonObject& Boolean(std::string_view AKey, bool AValue);

    // The object on one line, without the line feed.
    std::string Line() const { return "{" + FFields + "}"; }

private:
    TJsonObject& Field(std::string_view AKey, const std::string& AValue);
    std::string FFields;
};
