#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

#include <string>

// The windowless image objects' part of the viewer module's entry points.

// The class factory of CLSID_Widy or CLSID_OrluPexoLayer as `id`; CLASS_E_CLASSNOTAVAILABLE
// for any other class.
platform::com::HRESULT get_layer_class_object(
    platform::com::CLSID const& clsid, platform::com::IID const& id, void** out);
// Registers both classes (description, ProgID, apartment threading) as served by the module
// at `module_path`.
platform::com::HRESULT register_layer_classes(std::string const& module_path);
platform::com::HRESULT unregister_layer_classes();
