#pragma once

// The site and overlay interfaces live with the objects' floor; this name stays for code that
// includes them from here.
#include "viewer/site/viewer_site.h"
