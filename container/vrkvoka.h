#pragma once

#include "container/vrk.h"

// The container every caller uses: names are normalised before they reach VRK, lower-cased
// (single-byte letters; double-byte characters are left alone) with every "\" turned into
// "/", so "Level\A.JPG" is stored and found as "level/a.jpg".
class VRKVOKA : public VRK {
public:
    VRKVOKA() = default;
    ~VRKVOKA() override = default;

    // As VRK::create_inner_file and VRK::lookup_inner_file, with the name normalised.
    VRK_FILE* create_inner_file(char const* name);
    VRK_FILE* lookup_inner_file(char const* name) const;

    // The normal form of an inner file's name.
    static std::string normalise_name(char const* name);
};
