// Which output ticks a picture fills. A picture is shown from its own time
// until the next picture's time (or its own end for the last one); the
// output's encoder counts in ticks of its time base. Pure arithmetic, so the
// rules can be checked without media.
#pragma once

#include <cstdint>
#include <optional>

enum class TVideoSyncMode {
    smPassthrough, // each picture once, at its own time
    smConstant,    // every tick filled: a gap repeats the picture before it
    smVariable,    // each picture once at its time, lasting until the next
};

struct TVideoSyncPlan {
    int64_t FirstTick = 0; // the first tick the picture is shown at
    int64_t Copies = 0;    // 0: dropped (a later picture takes its tick)
    int64_t Duration = 1;  // ticks each copy lasts
};

// The plan of a picture shown from AStart to AEnd (ticks, unrounded) when
// ANextFree is the first tick not yet written (none before the first
// picture). No picture is shown before its time: the ticks before it keep
// the picture that came before. AAtEnd marks the stream's last picture: a
// stream that wrote nothing yet still gets it once.
TVideoSyncPlan PlanPicture(TVideoSyncMode AMode, std::optional<int64_t> ANextFree, double AStart, double AEnd,
                           bool AAtEnd);
