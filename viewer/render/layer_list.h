#pragma once

#include "foundation/strings/cn_string.h"
#include "platform/gdi/device_context.h"
#include "viewer/render/view_geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

// A child of a layer list: a markup shape or an overlay rectangle, drawn over the image.
class ILayerChild {
public:
    virtual ~ILayerChild() = default;

    virtual CnString GetName() const = 0;
    // Where the child lies, in image coordinates of the finest level.
    virtual ImageRect GetBounds() const = 0;
    // Draws onto `dc`, whose coordinates are the view's window coordinates.
    virtual void Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry) = 0;
    // Whether the window point `p` hits the child.
    virtual bool HitTest(platform::gdi::Point p, CViewGeometry const& geometry) = 0;
};

// The renderer's named collection of child layers, in insertion order, with a flags word. Bit 0
// of the flags (kVisible) makes the list draw. Children are shared: the list holds one reference
// and hands out others. UI thread only.
class CLayerList {
public:
    // The list's internal interface id.
    static constexpr char const* kInterfaceId = "{5B31F6AA-6880-44CC-8898-FEEC499FA2EE}";
    static constexpr uint32_t kVisible = 1;

    void SetName(CnString const& name) { m_name = name; }
    CnString const& GetName() const { return m_name; }
    // flags := (flags | set) & ~clear; answers the new flags.
    uint32_t ChangeFlags(uint32_t set, uint32_t clear);
    uint32_t GetFlags() const { return m_flags; }

    // The child of that name (compared exactly), or null.
    std::shared_ptr<ILayerChild> Find(CnString const& name) const;
    // The first child, in list order, that the window point hits; or null.
    std::shared_ptr<ILayerChild> HitTest(platform::gdi::Point p, CViewGeometry const& geometry) const;
    // Appends; false for a null child or a name already taken.
    bool Add(std::shared_ptr<ILayerChild> child);
    // Takes the named child out and hands it back; null when absent.
    std::shared_ptr<ILayerChild> Remove(CnString const& name);
    void Clear() { m_children.clear(); }
    size_t GetCount() const { return m_children.size(); }
    // The children's names in list order, separated by ";".
    CnString GetNames() const;

    // With kVisible set: transparent background mode, then every child whose bounds overlap the
    // window's image rectangle widened by 10 window pixels on every side, in list order.
    void Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry);

private:
    CnString m_name;
    uint32_t m_flags { 0 };
    std::vector<std::shared_ptr<ILayerChild>> m_children;
};
