#pragma once

#include "foundation/strings/cn_wstring.h"
#include "platform/com/unknown.h"
#include "platform/gdi/device_context.h"
#include "viewer/render/view_geometry.h"

#include <cstdint>
#include <vector>

// What a layer list needs of its children (markup shapes and overlay rectangles): an id, bounds
// in image coordinates, drawing and hit testing through the view geometry. Shape interfaces
// extend it.
struct ILayerChild : platform::com::IUnknown {
    static constexpr platform::com::IID iid = platform::com::guid("EECB339E-6930-449B-9B5B-6BB00696E93B");

    virtual CnWString GetId() = 0;
    // Left, top, right, bottom in image pixels of the finest level.
    virtual ImageRect GetBounds() = 0;
    // Draws onto `dc`, whose coordinates are the view's window coordinates.
    virtual void Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry) = 0;
    // Whether the point (image coordinates) hits the child.
    virtual bool HitTest(CViewGeometry const& geometry, ImagePoint point) = 0;

protected:
    ~ILayerChild() = default;
};

// The renderer's named collection of child layers.
struct ILayerList : platform::com::IUnknown {
    static constexpr platform::com::IID iid = platform::com::guid("5B31F6AA-6880-44CC-8898-FEEC499FA2EE");

    virtual void SetName(CnWString const& name) = 0;
    virtual CnWString GetName() = 0;
    // flags := (flags | set) & ~clear; answers the new flags.
    virtual uint32_t ChangeFlags(uint32_t set, uint32_t clear) = 0;
    virtual uint32_t GetFlags() = 0;
    // The child with that id, with a reference added; null when absent.
    virtual platform::com::Ptr<ILayerChild> Find(CnWString const& id) = 0;
    // The first child, in list order, that the point hits, with a reference added; or null.
    virtual platform::com::Ptr<ILayerChild> HitTest(CViewGeometry const& geometry, ImagePoint point) = 0;
    // Appends; false for a null child or an id already taken.
    virtual bool Add(ILayerChild* child) = 0;
    // Takes the child out and hands it back with the list's reference; null when absent.
    virtual platform::com::Ptr<ILayerChild> Remove(CnWString const& id) = 0;
    // Releases every child.
    virtual void Clear() = 0;
    virtual size_t GetCount() = 0;
    // The children's ids in list order, separated by ";".
    virtual CnWString GetNames() = 0;
    // With the visible flag set: transparent background mode, then every child whose bounds
    // overlap the window's image rectangle widened by 10 window pixels on every side, in list
    // order.
    virtual void Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry) = 0;

protected:
    ~ILayerList() = default;
};

// The layer list: children in insertion order, each held by one reference, and a flags word
// whose bit 0 (kVisible) makes the list draw. Made by create(). UI thread only.
class CLayerList final : public platform::com::Object<ILayerList> {
public:
    static constexpr uint32_t kVisible = 1;

    static platform::com::Ptr<CLayerList> create();

    void SetName(CnWString const& name) override { m_name = name; }
    CnWString GetName() override { return m_name; }
    uint32_t ChangeFlags(uint32_t set, uint32_t clear) override;
    uint32_t GetFlags() override { return m_flags; }
    platform::com::Ptr<ILayerChild> Find(CnWString const& id) override;
    platform::com::Ptr<ILayerChild> HitTest(CViewGeometry const& geometry, ImagePoint point) override;
    bool Add(ILayerChild* child) override;
    platform::com::Ptr<ILayerChild> Remove(CnWString const& id) override;
    void Clear() override { m_children.clear(); }
    size_t GetCount() override { return m_children.size(); }
    CnWString GetNames() override;
    void Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry) override;

private:
    friend struct platform::com::ObjectAccess;
    CLayerList() = default;

    CnWString m_name;
    uint32_t m_flags { 0 };
    std::vector<platform::com::Ptr<ILayerChild>> m_children;
};
