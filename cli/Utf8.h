// Names are the file system's bytes; what a line or a JSON text may carry
// of them is decided character by character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The UTF-8 replacement character, shown for a byte that starts no character.
inline constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at AAt, 0 when there is none.
std::size_t Utf8SequenceLength(std::string_view AText, std::size_t AAt);

// True when every byte of AText belongs to a well-formed UTF-8 sequence.
bool IsUtf8(std::string_view AText);

// C0 controls, DEL and the C1 controls (which some terminals obey too);
// ACharacter is one well-formed sequence.
bool IsControlCharacter(std::string_view ACharacter);

// Calls AVisit with each character of AText in turn, a byte that starts no
// character as ReplacementCharacter.
template <typename TVisit>
void ForEachCharacter(std::string_view AText, TVisit&& AVisit)
{
    for (std::size_t at = 0; at < AText.size();) {
        const std::size_t length = Utf8SequenceLength(AText, at);
        AVisit(length ? AText.substr(at, length) : ReplacementCharacter);
        at += length ? length : 1;
    }
}
