// The fixtures' own library entry points (FixtureEntries.inc), called as
// fx::name(...). They are taken from the libraries the engine's loader has
// loaded, so the product does not depend on them.
#pragma once

#include "FFLoad.h"

namespace fx {

#define FX_ENTRY(lib, name) extern decltype(&::name) name;
#include "support/FixtureEntries.inc"
#undef FX_ENTRY

// Binds every entry from the libraries as loaded now; call it again after
// they were reloaded. Throws std::runtime_error naming a library that is not
// loaded or an entry point it lacks.
void Bind();

} // namespace fx
