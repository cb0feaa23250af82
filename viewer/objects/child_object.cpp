/*
 * Turns the items of the viewer's first layer list into clickable hot spots. Attach takes the
 * site, its layer list 0 and its geometry. The state then goes Detached to Attached, and to
 * Enabled through Enable; Disable and Reset take it back down. MouseMove hit-tests the layer to
 * track the hovered item and set the cursor. ButtonDown remembers the item that was pressed, and
 * ButtonUp or DoubleClick fire the site's events carrying ItemText.
 */
#include "viewer/objects/child_object.h"

#include "viewer/markup/markup_shape.h"

using platform::com::Ptr;
namespace gdi = platform::gdi;

Ptr<CChildObject> CChildObject::create()
{
    return platform::com::make_object<CChildObject>();
}

std::u16string CChildObject::ItemText(ILayerChild& item)
{
    // A non-empty "text" parameter wins; an empty one falls back to the item's id.
    if (auto params = platform::com::query<CShapeParams>(&item)) {
        CnWString const text = params->Get(CnWString(u"text"));
        if (!text.is_empty()) return std::u16string(text.view());
    }
    return std::u16string(item.GetId().view());
}

bool CChildObject::Attach(IViewerSite* site)
{
    // Disable and Reset act only while attached, so they run against the old site before it is
    // dropped.
    Disable();
    Reset();
    m_layer.reset();
    m_hovered.reset();
    m_pressed.reset();
    m_geometry = nullptr;
    m_state = State::Detached;
    m_site.reset();
    // A null site only detaches, and it counts as success.
    if (!site) return true;
    Ptr<ILayerList> layer;
    // On failure every member has already been cleared, so the object is left detached.
    if (!site->HitTest(0, layer.put()) || !layer) return false;
    m_layer = std::move(layer);
    m_geometry = site->GetGeometry();
    m_site.reset(site);
    m_state = State::Attached;
    return true;
}

void CChildObject::Enable()
{
    if (m_state == State::Detached) return;
    m_state = State::Enabled;
    m_flags |= kEnabled;
}

void CChildObject::Disable()
{
    if (m_state == State::Detached) return;
    m_state = State::Attached;
    // Clearing m_pressed means a release that comes after disabling fires nothing.
    m_site->SetCursorById(0);
    m_flags &= ~kEnabled;
    m_pressed.reset();
}

void CChildObject::Reset()
{
    if (m_state == State::Detached) return;
    m_hovered.reset();
    m_pressed.reset();
    // Clearing the flags to 0 also drops kHovered, which Disable leaves set.
    Disable();
    m_flags = 0;
}

bool CChildObject::GetCurrentShape(ILayerChild** shape)
{
    if (!shape) return false;
    *shape = nullptr;
    // Both the flag and the pointer are needed; the caller gets its own reference.
    if (!(m_flags & kHovered) || !m_hovered) return false;
    *shape = Ptr<ILayerChild>(m_hovered).detach();
    return true;
}

void CChildObject::ButtonDown(int, gdi::Point, std::uint32_t, bool& taken)
{
    taken = m_state == State::Enabled && m_hovered;
    m_pressed = taken ? m_hovered : nullptr;
}

void CChildObject::ButtonUp(int, gdi::Point, std::uint32_t)
{
    Ptr<ILayerChild> const pressed = std::move(m_pressed);
    // m_pressed is cleared on every path, before any of the checks.
    m_pressed.reset();
    // A click needs the release to land over the same item the press was taken on.
    if (m_state != State::Enabled || !m_hovered || m_hovered != pressed) return;
    // The handler may do anything to this object: the site and the item stay while it runs.
    Ptr<IViewerSite> const site = m_site;
    site->FireEvent(kClickEvent, ItemText(*pressed), {});
}

void CChildObject::DoubleClick(int, gdi::Point, std::uint32_t, bool& taken)
{
    taken = false;
    if (m_state != State::Enabled || !m_hovered) return;
    taken = true;
    Ptr<IViewerSite> const site = m_site;
    Ptr<ILayerChild> const item = m_hovered;
    site->FireEvent(kDoubleClickEvent, ItemText(*item), {});
}

void CChildObject::MouseMove(gdi::Point point, std::uint32_t)
{
    if (m_state != State::Enabled || !m_geometry) return;
    // The hit test runs in image coordinates.
    Ptr<ILayerChild> hit = m_layer->HitTest(*m_geometry, m_geometry->WindowToImage(point));
    if (hit) {
        // Staying over the same item does nothing, so the cursor is not set again on every move.
        if (hit == m_hovered) return;
        m_hovered = std::move(hit);
        m_flags |= kHovered;
        m_site->SetCursorById(kHoverCursor);
        return;
    }
    if (m_hovered) ClearHover();
}

void CChildObject::ClearHover()
{
    m_site->SetCursorById(0);
    m_hovered.reset();
    m_flags &= ~kHovered;
}
