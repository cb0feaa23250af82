/*
 * Each setter stores its value and sets its bit in m_flags. Each getter returns the stored value
 * when the bit is set, otherwise asks the bound renderer's current view, otherwise returns the
 * caller's fallback. SetURL stores the info file's address rather than the given one, so GetURL
 * and GetFolderURL always work on info file addresses. Clear drops only the flags: the stored
 * values remain but are no longer read.
 */
#include "viewer/common/view_request.h"

#include "viewer/common/image_address.h"
#include "viewer/image/pyramid_image.h"
#include "viewer/render/view_renderer.h"

void CViewRequest::SetX(double x)
{
    m_x = x;
    m_flags |= kX;
}

void CViewRequest::SetY(double y)
{
    m_y = y;
    m_flags |= kY;
}

void CViewRequest::SetScale(double scale)
{
    m_scale = scale;
    m_flags |= kScale;
}

void CViewRequest::SetURL(CnUrl const& url)
{
    // Storing the info file address means GetURL gives the same kind of address whether it comes
    // from the request or from the renderer's image.
    m_url = info_file_address(url);
    m_flags |= kURL;
}

double CViewRequest::GetX(double fallback) const
{
    if (has(kX)) return m_x;
    // With no Bind, or a renderer that shows no image, the fallback is used.
    if (m_renderer && m_renderer->HasImage()) return m_renderer->GetGeometry().GetCentre().x;
    return fallback;
}

double CViewRequest::GetY(double fallback) const
{
    if (has(kY)) return m_y;
    if (m_renderer && m_renderer->HasImage()) return m_renderer->GetGeometry().GetCentre().y;
    return fallback;
}

double CViewRequest::GetScale(double fallback) const
{
    if (has(kScale)) return m_scale;
    if (m_renderer && m_renderer->HasImage()) return m_renderer->GetGeometry().GetScale();
    return fallback;
}

CnString CViewRequest::GetURL() const
{
    if (has(kURL)) return m_url;
    if (m_renderer && m_renderer->GetImage()) return m_renderer->GetImage()->info_address();
    return {};
}

CnString CViewRequest::GetFolderURL() const
{
    CnUrl url;
    // Parsed as a file-kind address so that get_parent yields the folder.
    url.assign(GetURL(), CnUrlKind::File);
    return url.get_parent();
}
