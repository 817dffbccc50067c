// Connects the engine's main-thread call queue to the Qt event loop for as
// long as the object lives: calls handed over by engine threads run from the
// loop, and while the engine waits on the main thread (a stop waiting for
// its run to end) window messages keep being served.
#pragma once

class TEngineEventLink {
public:
    TEngineEventLink();
    ~TEngineEventLink();
    TEngineEventLink(const TEngineEventLink&) = delete;
    TEngineEventLink& operator=(const TEngineEventLink&) = delete;
};
