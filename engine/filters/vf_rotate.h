// "rotate": the picture turned by a whole number of degrees (default 45)
// into a frame large enough for all of it; what the turned picture does not
// cover is black (Y 16, U 128, V 128). In the engine's chains this is always
// the engine's own filter, never the filter library's one of that name.
#pragma once

// Makes "rotate" available to the video filter chains of this process; hung
// on the loading of the filter library (InstallLoaderHooks). Does nothing
// when it already is; any thread.
void RegisterRotateFilter();
