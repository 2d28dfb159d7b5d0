#pragma once

// The configuration lives in the engine, shared with the tray; this name is
// kept for agent code written before it moved.
#include "engine/config/TolvagentConfig.h"
