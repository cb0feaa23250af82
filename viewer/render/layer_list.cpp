#include "viewer/render/layer_list.h"

#include <algorithm>

uint32_t CLayerList::ChangeFlags(uint32_t set, uint32_t clear)
{
    m_flags = (m_flags | set) & ~clear;
    return m_flags;
}

std::shared_ptr<ILayerChild> CLayerList::Find(CnString const& name) const
{
    for (auto const& child : m_children)
        if (child->GetName().compare(name) == 0) return child;
    return nullptr;
}

std::shared_ptr<ILayerChild> CLayerList::HitTest(platform::gdi::Point p, CViewGeometry const& geometry) const
{
    for (auto const& child : m_children)
        if (child->HitTest(p, geometry)) return child;
    return nullptr;
}

bool CLayerList::Add(std::shared_ptr<ILayerChild> child)
{
    if (!child || Find(child->GetName())) return false;
    m_children.push_back(std::move(child));
    return true;
}

std::shared_ptr<ILayerChild> CLayerList::Remove(CnString const& name)
{
    auto const it = std::find_if(
        m_children.begin(), m_children.end(), [&](auto const& c) { return c->GetName().compare(name) == 0; });
    if (it == m_children.end()) return nullptr;
    auto child = std::move(*it);
    m_children.erase(it);
    return child;
}

CnString CLayerList::GetNames() const
{
    CnString names;
    for (size_t i = 0; i < m_children.size(); ++i) {
        if (i) names += CnString(";");
        names += m_children[i]->GetName();
    }
    return names;
}

void CLayerList::Draw(platform::gdi::DeviceContext& dc, CViewGeometry const& geometry)
{
    if (!(m_flags & kVisible)) return;
    dc.set_bk_mode(platform::gdi::TRANSPARENT);
    ImageRect area = geometry.WindowToImage(geometry.GetWindow());
    double const margin = geometry.ImageLength(10);
    area.left -= margin;
    area.top -= margin;
    area.right += margin;
    area.bottom += margin;
    // Children may add or remove children while drawing: walk a copy.
    auto const children = m_children;
    for (auto const& child : children) {
        ImageRect const b = child->GetBounds();
        if (b.left < area.right && b.right > area.left && b.top < area.bottom && b.bottom > area.top)
            child->Draw(dc, geometry);
    }
}
