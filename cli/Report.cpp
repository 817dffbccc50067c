/*
 * Formats the end of a run: ResultLine and ResultJson describe one file, and ExitStatus sums up
 * all of them. ShownName makes name bytes line-safe by decoding them with ForEachCharacter. When
 * any decoded character is a control, it writes plain runs in single quotes through Quoted and
 * control runs as $'...' escapes through Escaped.
 */
#include "Report.h"

#include <algorithm>
#include <cstdint>

#include "JsonText.h"
#include "TextUtils.h"
#include "Utf8.h"

namespace {

// A control character inside $'...'.
std::string Escaped(const std::string& ASequence)
{
    // Single-byte controls with a C escape get it; the others, and the two-byte C1 controls,
    // become octal escapes per byte. ESC gives \033, and U+0085 gives \302\205.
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
    ForEachCharacter(AName, [&](std::string_view ACharacter) {
        characters.emplace_back(ACharacter);
        controls = controls || IsControlCharacter(ACharacter);
    });
    std::string plain, out;
    for (const std::string& character : characters)
        plain += character;
    // Without a control the decoded name is returned, invalid bytes already replaced.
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
    // Example: a, line feed, b gives 'a'$'\n''b'; neighbouring controls share one $'...'.
    for (const std::string& character : characters) {
        if (IsControlCharacter(character)) {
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

const char* OutcomeWord(TOutcome AOutcome)
{
    switch (AOutcome) {
    case TOutcome::Done: return "Done";
    case TOutcome::Fail: return "Fail";
    // A pending file, one the run never reached, counts as an Abort.
    case TOutcome::Abort:
    case TOutcome::Pending: break;
    }
    return "Abort";
}

std::string ResultLine(const TFileResult& AResult)
{
    std::string line = std::string(OutcomeWord(AResult.Outcome)) + " " + ShownName(AResult.Input);
    // The output is shown only for Done; other outcomes show the reason instead, if there is one.
    if (AResult.Outcome == TOutcome::Done)
        line += " -> " + ShownName(AResult.Output);
    else if (!AResult.Reason.empty())
        line += ": " + ShownName(AResult.Reason);
    if (!AResult.LeftOut.empty())
        line += " (" + AResult.LeftOut + ")";
    return line;
}

std::string ResultJson(std::size_t AFile, const TFileResult& AResult)
{
    TJsonObject result;
    result.Text("event", "result").Integer("file", static_cast<int64_t>(AFile)).Name("input", AResult.Input);
    result.Text("outcome", OutcomeWord(AResult.Outcome));
    // Unlike the line, the JSON carries the output whenever one is set, whatever the outcome.
    if (!AResult.Output.empty())
        result.Name("output", AResult.Output);
    if (!AResult.Reason.empty())
        result.Text("reason", AResult.Reason);
    if (!AResult.LeftOut.empty())
        result.Text("left_out", AResult.LeftOut);
    return result.Line();
}

int ExitStatus(const std::vector<TFileResult>& AResults, int AStopSignal)
{
    // A stop by signal outranks the results: signal 2 (SIGINT) gives 130.
    if (AStopSignal != 0)
        return 128 + AStopSignal;
    // An empty result list counts as all done and gives 0.
    const bool allDone = std::all_of(AResults.begin(), AResults.end(),
                                     [](const TFileResult& AResult) { return AResult.Outcome == TOutcome::Done; });
    return allDone ? 0 : ExitFailed;
}
