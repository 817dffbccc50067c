// The engine's parts that follow the loading of the media libraries, hung
// on the loader's hooks: the logger takes the libraries' log and the
// loader's own lines, and the engine's "rotate" comes with the filter
// library. The components call it before they load the libraries; a second
// call changes nothing.
#pragma once

void InstallLoaderHooks();
