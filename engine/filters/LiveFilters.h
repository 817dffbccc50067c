// The engine's picture settings a host puts into its video filter chains,
// each a stage with two values in -100..100, 0 leaving the picture as it is:
//   "nativeeq"   brightness and contrast of the luma plane;
//   "nativehue"  hue and saturation of the chroma planes (hue 100 turns the
//                colours by half a circle, saturation -100 removes them).
// Arguments "first:second:first address:second address"; an address is the
// decimal address of an int of the host, which then holds that value and may
// change it while pictures flow (see LiveSettings.h).
#pragma once

// Make the stage available to the video filter chains of this process; do
// nothing when it already is; any thread.
void RegisterNativeEqFilter();
void RegisterNativeHueFilter();
