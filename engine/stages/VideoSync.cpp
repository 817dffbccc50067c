#include "VideoSync.h"

#include <algorithm>
#include <cmath>

TVideoSyncPlan PlanPicture(TVideoSyncMode AMode, std::optional<int64_t> ANextFree, double AStart, double AEnd,
                           bool AAtEnd)
{
    const int64_t start = std::llround(AStart);
    const int64_t end = std::max(start, static_cast<int64_t>(std::llround(AEnd)));
    if (AMode == TVideoSyncMode::smPassthrough)
        return {start, 1, std::max<int64_t>(1, end - start)};
    const int64_t first = ANextFree ? std::max(*ANextFree, start) : start;
    const bool lastOfAll = AAtEnd && !ANextFree;
    if (AMode == TVideoSyncMode::smConstant)
        return {first, std::max<int64_t>(lastOfAll ? 1 : 0, end - first), 1};
    // A picture whose time rounds onto the tick of the next one gives way
    // to it, unless nothing comes after it.
    const bool shown = first < end || AAtEnd;
    return {first, shown ? 1 : 0, std::max<int64_t>(1, end - first)};
}
