#include "Report.h"

#include <algorithm>
#include <cstdint>

#include "FFUtils.h"

namespace {

constexpr const char* Replacement = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence at AAt, 0 when it is not one.
std::size_t SequenceLength(const std::string& AText, std::size_t AAt)
{
    const auto byte = [&AText](std::size_t AIndex) { return static_cast<unsigned char>(AText[AIndex]); };
    const unsigned char first = byte(AAt);
    if (first < 0x80)
        return 1;
    std::size_t length = 0;
    uint32_t least = 0;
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
    uint32_t code = first & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(AAt + i) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(AAt + i) & 0x3F);
    }
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    return code < least || code > 0x10FFFF || surrogate ? 0 : length;
}

// C0 controls, DEL and the C1 controls (which some terminals obey too).
bool IsControl(const std::string& ASequence)
{
    const auto first = static_cast<unsigned char>(ASequence[0]);
    if (ASequence.size() == 1)
        return first < 0x20 || first == 0x7F;
    return ASequence.size() == 2 && first == 0xC2 && static_cast<unsigned char>(ASequence[1]) < 0xA0;
}

// A control character inside $'...'.
std::string Escaped(const std::string& ASequence)
{
    if (ASequence.size() == 1) {
        switch (ASequence[0]) {
        case '\a': return "\\a";
        case '\b': return "\\b";
        case '\t': return "\\t";
        case '\n': return "\\n";
        case '\v': return "\\v";
        case '\f': return "\\f";
        case '\r': return "\\r";
        default: break;
        }
    }
    std::string out;
    for (const char c : ASequence)
        out += Format("\\%03o", static_cast<unsigned>(static_cast<unsigned char>(c)));
    return out;
}

// The shell's quoting of AText, whose characters are all printable.
std::string Quoted(const std::string& AText)
{
    std::string out = "'";
    for (const char c : AText)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

std::string ShownName(const std::string& AName)
{
    // The name as UTF-8 characters, then quoted when one is a control.
    std::vector<std::string> characters;
    bool controls = false;
    for (std::size_t at = 0; at < AName.size();) {
        const std::size_t length = SequenceLength(AName, at);
        characters.push_back(length ? AName.substr(at, length) : std::string(Replacement));
        controls = controls || IsControl(characters.back());
        at += std::max<std::size_t>(length, 1);
    }
    std::string plain, out;
    for (const std::string& character : characters)
        plain += character;
    if (!controls)
        return plain;
    std::string run, escapes;
    const auto flushRun = [&] {
        if (!run.empty())
            out += Quoted(run);
        run.clear();
    };
    const auto flushEscapes = [&] {
        if (!escapes.empty())
            out += "$'" + escapes + "'";
        escapes.clear();
    };
    for (const std::string& character : characters) {
        if (IsControl(character)) {
            flushRun();
            escapes += Escaped(character);
        } else {
            flushEscapes();
            run += character;
        }
    }
    flushRun();
    flushEscapes();
    return out;
}

std::string ResultLine(const TFileResult& AResult)
{
    const std::string input = ShownName(AResult.Input);
    switch (AResult.Outcome) {
    case TOutcome::Done: return "Done " + input + " -> " + ShownName(AResult.Output);
    case TOutcome::Fail: return "Fail " + input + ": " + ShownName(AResult.Reason);
    case TOutcome::Abort:
    case TOutcome::Pending: break;
    }
    if (!AResult.Reason.empty())
        return "Abort " + input + ": " + ShownName(AResult.Reason);
    return "Abort " + input;
}

int ExitStatus(const std::vector<TFileResult>& AResults, int AStopSignal)
{
    if (AStopSignal != 0)
        return 128 + AStopSignal;
    const bool allDone = std::all_of(AResults.begin(), AResults.end(),
                                     [](const TFileResult& AResult) { return AResult.Outcome == TOutcome::Done; });
    return allDone ? 0 : ExitFailed;
}
