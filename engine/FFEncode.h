// The encoder component: the application's entry to the engine.
#pragma once

#include <string>

#include "FFTypes.h"

class TCustomEncoder : public TFFBaseComponent {
public:
    explicit TCustomEncoder(void* AOwner = nullptr) : TFFBaseComponent(AOwner) {}

    // Loads the full library set from APath (falling back to the system
    // search for files not there); on failure LastErrMsg says why.
    bool LoadAVLib(const TPathFileName& APath);
    bool AVLibLoaded() const;
    void UnloadAVLib();

    const std::string& LastErrMsg() const { return FLastErrMsg; }

protected:
    std::string FLastErrMsg;
};
