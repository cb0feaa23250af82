/*
 * Holds a renderer's child layers as a vector of COM pointers in insertion order, with a name and
 * a flags word. Find, Remove and HitTest walk the vector front to back and match ids by compare()
 * equal to 0. Draw skips any child whose bounds lie outside the window's widened image rectangle.
 */
#include "viewer/render/layer_list.h"

#include <algorithm>

using platform::com::Ptr;

Ptr<CLayerList> CLayerList::create()
{
    return platform::com::make_object<CLayerList>();
}

uint32_t CLayerList::ChangeFlags(uint32_t set, uint32_t clear)
{
    // Set is applied before clear, so a bit named in both ends up cleared: flags 1, set 3, clear 1
    // gives 2.
    m_flags = (m_flags | set) & ~clear;
    return m_flags;
}

Ptr<ILayerChild> CLayerList::Find(CnWString const& id)
{
    for (auto const& child : m_children)
        if (child->GetId().compare(id) == 0) return child;
    return nullptr;
}

Ptr<ILayerChild> CLayerList::HitTest(CViewGeometry const& geometry, ImagePoint point)
{
    for (auto const& child : m_children)
        if (child->HitTest(geometry, point)) return child;
    return nullptr;
}

bool CLayerList::Add(ILayerChild* child)
{
    // Duplicate ids are refused by the same linear search Find() uses, so each id appears at most
    // once and every Add costs a walk of the list.
    if (!child || Find(child->GetId())) return false;
    m_children.emplace_back(child);
    return true;
}

Ptr<ILayerChild> CLayerList::Remove(CnWString const& id)
{
    auto const it = std::find_if(
        m_children.begin(), m_children.end(), [&](auto const& c) { return c->GetId().compare(id) == 0; });
    if (it == m_children.end()) return nullptr;
    // Moving the Ptr out hands the list's own reference to the caller before the slot is erased.
    Ptr<ILayerChild> child = std::move(*it);
    m_children.erase(it);
    return child;
}

CnWString CLayerList::GetNames()
{
    CnWString names;
    for (size_t i = 0; i < m_children.size(); ++i) {
        // The separator goes only between ids: ids a, b and c give "a;b;c", and an empty list
        // gives an empty string.
        if (i) names += CnWString(u";");
        names += m_children[i]->GetId();
    }
    return names;
}

void CLayerList::Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry)
{
    if (!(m_flags & kVisible)) return;
    dc.set_bk_mode(platform::gdi::TRANSPARENT);
    ImageRect area = geometry.WindowToImage(geometry.GetWindow());
    // The margin is given in window pixels and converted to image length, so the widening looks
    // the same on screen at any scale.
    double const margin = geometry.ImageLength(10);
    area.left -= margin;
    area.top -= margin;
    area.right += margin;
    area.bottom += margin;
    // A child may change the list while it draws: walk a copy, which also keeps each alive.
    auto const children = m_children;
    for (auto const& child : children) {
        ImageRect const b = child->GetBounds();
        // The comparisons are strict, so a child whose bounds only touch the edge of the widened
        // area is not drawn.
        if (b.left < area.right && b.right > area.left && b.top < area.bottom && b.bottom > area.top)
            child->Draw(dc, geometry);
    }
}
