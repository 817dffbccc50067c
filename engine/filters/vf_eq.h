// "nativeeq": brightness and contrast of the luma plane, in place.
//
// Arguments "brightness:contrast:brightness address:contrast address", see
// TLiveSettings; both values in -100..100, 0 leaving the picture as it is.
#pragma once

// Makes "nativeeq" available to the video filter chains of this process.
// Does nothing when it already is; any thread.
void RegisterNativeEqFilter();
