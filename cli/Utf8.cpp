/*
 * Checks UTF-8 one sequence at a time. Utf8SequenceLength accepts only well-formed sequences;
 * IsUtf8 and ForEachCharacter step through text by its lengths, and IsControlCharacter classifies
 * one sequence it accepted.
 */
#include "Utf8.h"

#include <cstdint>

std::size_t Utf8SequenceLength(std::string_view AText, std::size_t AAt)
{
    const auto byte = [AText](std::size_t AIndex) { return static_cast<unsigned char>(AText[AIndex]); };
    const unsigned char first = byte(AAt);
    if (first < 0x80)
        return 1;
    std::size_t length = 0;
    uint32_t least = 0;
    // Lead bytes C0, C1 and F5 to FF fall to the else branch and are rejected outright.
    if (first >= 0xC2 && first <= 0xDF)
        length = 2, least = 0x80;
    else if (first >= 0xE0 && first <= 0xEF)
        length = 3, least = 0x800;
    else if (first >= 0xF0 && first <= 0xF4)
        length = 4, least = 0x10000;
    else
        return 0;
    if (AAt + length > AText.size())
        return 0;
    // 0x7F >> length keeps the lead byte's payload bits: 5 for two bytes, 4 for three, 3 for four.
    uint32_t code = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(AAt + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(AAt + i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // Rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values above U+10FFFF and
    // surrogates.
    return code < least || code > 0x10FFFF || surrogate ? 0 : length;
}

bool IsUtf8(std::string_view AText)
{
    for (std::size_t at = 0; at < AText.size();) {
        const std::size_t length = Utf8SequenceLength(AText, at);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

bool IsControlCharacter(std::string_view ACharacter)
{
    const auto first = static_cast<unsigned char>(ACharacter[0]);
    if (ACharacter.size() == 1)
        return first < 0x20 || first == 0x7F;
    // The two-byte sequences C2 80 to C2 9F are U+0080 to U+009F, the C1 controls.
    return ACharacter.size() == 2 && first == 0xC2 && static_cast<unsigned char>(ACharacter[1]) < 0xA0;
}
