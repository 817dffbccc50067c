/*
 * Splits a filter description into items and separates the filters the program runs itself as
 * video stages from the library's filters. FilterItems records each item's span, name and the
 * separator after it. SplitAtStages turns each stage filter found through FindVideoStage into a
 * TVideoStage. It uses TPartText to gather the library filters before each stage, and after the
 * last one, into one text part. UnknownFilter walks the same items and returns the first name the
 * library does not know.
 */
#include "FilterDescription.h"

#include <algorithm>

#include "FFUtils.h"

namespace {

bool OneOf(char AChar, std::string_view ASet)
{
    return ASet.find(AChar) != std::string_view::npos;
}

size_t SkipSpace(std::string_view AText, size_t APos)
{
    while (APos < AText.size() && OneOf(AText[APos], " \t\r\n"))
        ++APos;
    return APos;
}

// Skips white space and link labels ("[name]") from APos on.
size_t SkipLabels(std::string_view AText, size_t APos)
{
    for (;;) {
        APos = SkipSpace(AText, APos);
        if (APos >= AText.size() || AText[APos] != '[')
            return APos;
        // An unclosed '[' ends the scan at the end of the text.
        APos = AText.find(']', APos);
        if (APos == std::string_view::npos)
            return AText.size();
        ++APos;
    }
}

// The arguments of a stage filter: the text after "=", trimmed. False when
// something else follows the name.
bool StageArguments(std::string_view ADescription, const TFilterItem& AItem, std::string& AArgs)
{
    // The rest runs from the name's end to the item's end, so "name = a=1" gives "= a=1" and then
    // args "a=1". Anything other than '=', such as a label, makes the item unusable as a stage.
    const std::string rest = Trim(ADescription.substr(AItem.NameEnd, AItem.End - AItem.NameEnd));
    if (!rest.empty() && rest.front() != '=')
        return false;
    AArgs = rest.empty() ? rest : Trim(std::string_view(rest).substr(1));
    return true;
}

// Collects the library filters between two stages as one description.
class TPartText {
public:
    void Add(const TFilterItem& AItem)
    {
        // The first item added fixes the start and each later one moves the end, so the part keeps
        // the separators between its filters.
        if (FBegin == std::string::npos)
            FBegin = AItem.Begin;
        FEnd = AItem.End;
    }
    std::string Take(const std::string& ADescription)
    {
        std::string text = FBegin == std::string::npos ? std::string() : ADescription.substr(FBegin, FEnd - FBegin);
        // Resetting the start makes the next part begin empty; a part with nothing added yields an
        // empty string.
        FBegin = std::string::npos;
        return text;
    }

private:
    size_t FBegin = std::string::npos;
    size_t FEnd = 0;
};

} // namespace

std::vector<TFilterItem> FilterItems(std::string_view ADescription)
{
    std::vector<TFilterItem> items;
    size_t i = 0;
    while (i < ADescription.size()) {
        TFilterItem item;
        item.Begin = SkipSpace(ADescription, i);
        i = SkipLabels(ADescription, item.Begin);
        // The item counts as labelled only when a '[' started it.
        item.Labelled = i > item.Begin && ADescription[item.Begin] == '[';
        const size_t start = i;
        while (i < ADescription.size() && !OneOf(ADescription[i], "=,;[ \t\r\n"))
            ++i;
        item.NameEnd = i;
        const std::string_view token = ADescription.substr(start, i - start);
        // Text from '@' on is dropped from the name.
        item.Name = token.substr(0, token.find('@'));
        for (bool quoted = false; i < ADescription.size(); ++i) {
            const char c = ADescription[i];
            // A backslash escapes the next character, and separators inside quotes do not end the
            // item.
            if (c == '\\')
                ++i;
            else if (c == '\'')
                quoted = !quoted;
            else if (!quoted && (c == ',' || c == ';'))
                break;
        }
        // A trailing backslash can step i past the end, so End is capped.
        item.End = std::min(i, ADescription.size());
        // The last item gets separator 0; incrementing i afterwards steps over the separator.
        item.Separator = i < ADescription.size() ? ADescription[i] : 0;
        items.push_back(std::move(item));
        ++i;
    }
    return items;
}

std::string UnknownFilter(std::string_view ADescription)
{
    for (const TFilterItem& item : FilterItems(ADescription))
        if (!item.Name.empty() && !ff::avfilter_get_by_name(item.Name.c_str()))
            return item.Name;
    return {};
}

int SplitAtStages(const std::string& ADescription, std::vector<TChainPart>& AParts, std::string& AReason)
{
    AParts.clear();
    TPartText text;
    char before = 0;
    for (const TFilterItem& item : FilterItems(ADescription)) {
        const TVideoStageFactory make = FindVideoStage(item.Name);
        if (!make) {
            text.Add(item);
            before = item.Separator;
            continue;
        }
        std::string args;
        // A stage may not be labelled, follow a ';' or be followed by one.
        if (item.Labelled || before == ';' || item.Separator == ';' || !StageArguments(ADescription, item, args)) {
            AReason = Format("Invalid video filters \"%s\": the %s filter must be a link of a single chain",
                             ADescription.c_str(), item.Name.c_str());
            return AVERROR(EINVAL);
        }
        std::unique_ptr<TVideoStage> stage = make(args, AReason);
        if (!stage)
            return AVERROR(EINVAL);
        // Each stage closes a part that holds the library filters before it.
        AParts.push_back({text.Take(ADescription), std::move(stage)});
        before = item.Separator;
    }
    // The final part holds the filters after the last stage, possibly none, so there is always one
    // part more than there are stages.
    AParts.push_back({text.Take(ADescription), nullptr});
    return 0;
}
