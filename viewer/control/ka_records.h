#pragma once

// The records live below the control (the objects use them too); this name stays for code that
// includes them from here.
#include "viewer/site/ka_records.h"
