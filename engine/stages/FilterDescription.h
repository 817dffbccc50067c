// Reading filter descriptions in the filter library's syntax: chains are
// separated by ';', the filters of a chain by ','; a filter is
// "[labels] name[@instance][=arguments] [labels]", and arguments may quote
// ('...') or escape (\) the separators.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "VideoStage.h"

struct TFilterItem {
    size_t Begin = 0;   // the first character after white space, labels included
    size_t NameEnd = 0; // one past the name and its instance suffix
    size_t End = 0;     // one past the last character before the separator
    std::string Name;   // without the instance suffix
    bool Labelled = false; // link labels in front of the name
    char Separator = 0;    // ',' or ';' after the filter; 0 for the last one
};

// The filters of a description in their order.
std::vector<TFilterItem> FilterItems(std::string_view ADescription);

// The first filter the description names that the filter library lacks;
// empty when there is none. The library's parser only logs the name, so the
// reason a caller shows is made from this.
std::string UnknownFilter(std::string_view ADescription);

// A piece of a chain: a description for the filter library (may be empty)
// and the engine's stage that follows it (null for the last piece).
struct TChainPart {
    std::string Graph;
    std::unique_ptr<TVideoStage> Stage;
};

// Splits a description at the filters that are registered engine stages
// and makes those stages. A description without stages gives one part. 0,
// or a negative library error with AReason set: a stage's arguments are not
// understood, or a stage is not a link of a single chain (link labels, or
// ';' next to it).
int SplitAtStages(const std::string& ADescription, std::vector<TChainPart>& AParts, std::string& AReason);
