// "nativehue": hue and saturation of the chroma planes, in place.
//
// Arguments "hue:saturation:hue address:saturation address", see
// TLiveSettings; both values in -100..100 (hue 100 turns the colours by
// half a circle, saturation -100 removes them), 0 leaving the picture as it
// is.
#pragma once

// Makes "nativehue" available to the video filter chains of this process.
// Does nothing when it already is; any thread.
void RegisterNativeHueFilter();
