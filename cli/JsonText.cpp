/*
 * Builds JSON text by hand. JsonString escapes its input one character at a time, and TJsonObject
 * collects comma-separated key and value pairs. Name writes the bytes as text and, when they are
 * not UTF-8, adds a Base64 copy under the key with "_base64" appended.
 */
#include "JsonText.h"

#include <QByteArray>

#include "TextUtils.h"
#include "Utf8.h"

namespace {

std::string EscapedCharacter(std::string_view ACharacter)
{
    // Quote and backslash are escaped before the control test, which would pass them unchanged.
    if (ACharacter == "\"")
        return "\\\"";
    if (ACharacter == "\\")
        return "\\\\";
    // The line separators end a line in some readers.
    if (ACharacter == "\xE2\x80\xA8" || ACharacter == "\xE2\x80\xA9")
        return ACharacter.back() == '\xA8' ? "\\u2028" : "\\u2029";
    if (!IsControlCharacter(ACharacter))
        return std::string(ACharacter);
    switch (ACharacter[0]) {
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: break;
    }
    // A C1 control is the second byte of its two.
    const auto code = static_cast<unsigned char>(ACharacter.back());
    return Format("\\u%04x", static_cast<unsigned>(code));
}

} // namespace

std::string JsonString(std::string_view AText)
{
    std::string out = "\"";
    ForEachCharacter(AText, [&out](std::string_view ACharacter) { out += EscapedCharacter(ACharacter); });
    return out + "\"";
}

TJsonObject& TJsonObject::Field(std::string_view AKey, const std::string& AValue)
{
    // A comma goes before each field but the first. Example: Field("a","1") then Field("b","2")
    // gives "a":1,"b":2.
    if (!FFields.empty())
        FFields += ',';
    FFields += JsonString(AKey) + ":" + AValue;
    return *this;
}

TJsonObject& TJsonObject::Text(std::string_view AKey, std::string_view AValue)
{
    return Field(AKey, JsonString(AValue));
}

TJsonObject& TJsonObject::Name(std::string_view AKey, std::string_view ABytes)
{
    Text(AKey, ABytes);
    // The text field is always written; the Base64 copy follows only for non-UTF-8 bytes.
    if (IsUtf8(ABytes))
        return *this;
    const QByteArray bytes(ABytes.data(), static_cast<qsizetype>(ABytes.size()));
    return Text(std::string(AKey) + "_base64", bytes.toBase64().toStdString());
}

TJsonObject& TJsonObject::Integer(std::string_view AKey, int64_t AValue)
{
    return Field(AKey, std::to_string(AValue));
}

TJsonObject& TJsonObject::Integer(std::string_view AKey, std::optional<int64_t> AValue)
{
    // An empty optional is written as null.
    return AValue ? Integer(AKey, *AValue) : Field(AKey, "null");
}

TJsonObject& TJsonObject::Number(std::string_view AKey, double AValue, int ADecimals)
{
    // The point, whatever the locale: the C locale is the program's.
    return Field(AKey, Format("%.*f", ADecimals, AValue));
}

TJsonObject& TJsonObject::Boolean(std::string_view AKey, bool AValue)
{
    return Field(AKey, AValue ? "true" : "false");
}
