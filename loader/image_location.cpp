/*
 * Derives the file paths of a tiled image or document from one location string. parse turns the
 * location into a URL and turns a local path into its cdrom form. It keeps the parent folder both
 * as given and with the cdrom resolved, and it keeps the name. set_form then builds the mesh base,
 * which every path builder here uses, and the address base used for traces. While the mesh base is
 * empty, as it is after a failed parse, every builder returns an empty string.
 */
#include "loader/image_location.h"

#include "foundation/codecs/tile_path.h"

#include "foundation/strings/cn_url.h"

#include <cstdio>

namespace {

CnString prefix_for(
    CnString const& folder, CnString const& name, LocationForm form, CnString const& container)
{
    CnString prefix = folder + name + "/";
    // Example: folder "f/" and name "img" give "f/img/" in the first form and "f/img/img/" in the
    // alternate form.
    if (form == LocationForm::Alternate) prefix += name + "/";
    prefix += container;
    return prefix;
}

} // namespace

bool CImageLocation::parse(char const* location)
{
    *this = CImageLocation();
    if (!location) return false;
    CnUrl url(location);
    if (url.is_empty()) return false;
    if (url.is_local() && !url.is_cdrom()) url.to_cdrom();
    CnString const given = url.get_parent();
    CnString resolved = given;
    if (url.is_cdrom()) {
        CnUrl drive = url;
        drive.resolve_cdrom();
        resolved = drive.get_parent();
    }
    CnString const name = url.get_name();
    // All three parts are required; on an empty one the reset above leaves every field empty.
    if (resolved.is_empty() || name.is_empty() || given.is_empty()) return false;
    m_given_folder = given;
    m_resolved_folder = resolved;
    m_name = name;
    // For name "img" the container part is "img.VRK|", so the mesh base becomes "f/img/img.VRK|"
    // and mesh paths go inside that file.
    if (url[url.length() - 1] == '|') m_container_part = name + ".VRK|";
    set_form(LocationForm::First);
    return true;
}

void CImageLocation::set_form(LocationForm form)
{
    m_form = form;
    if (m_name.is_empty()) {
        m_mesh_base.clear();
        m_address_base.clear();
        return;
    }
    m_mesh_base = prefix_for(m_resolved_folder, m_name, form, m_container_part);
    m_address_base = prefix_for(m_given_folder, m_name, form, m_container_part);
    // Only a bar after the first character counts; text without a bar keeps the address base
    // unchanged.
    int const bar = m_address_base.find('|');
    if (bar > 0) {
        int const slash = m_address_base.rfind('/', 0, bar);
        if (slash >= 0) m_address_base.erase(slash, bar);
    }
}

CnString CImageLocation::file_path(char const* extension) const
{
    if (m_mesh_base.is_empty()) return CnString();
    return m_mesh_base + m_name + extension;
}

CnString CImageLocation::info_path() const
{
    if (m_mesh_base.is_empty()) return CnString();
    return m_mesh_base + "KaInfo.IMJ";
}

CnString mesh_inner_path(
    std::uint32_t level, std::uint32_t column, std::uint32_t row, std::uint32_t storage_mode)
{
    if (column > 0xFFFF || row > 0xFFFF) return CnString();
    return CnString(TilePath(level, static_cast<std::uint16_t>(column), static_cast<std::uint16_t>(row), storage_mode)
            .c_str());
}

CnString CImageLocation::mesh_path(
    std::uint32_t level, std::uint32_t column, std::uint32_t row, std::uint32_t storage_mode) const
{
    if (m_mesh_base.is_empty()) return CnString();
    CnString const inner = mesh_inner_path(level, column, row, storage_mode);
    // An empty inner path means the column or row was refused, and that empty string is passed on.
    if (inner.is_empty()) return inner;
    return m_mesh_base + inner;
}

CnString CDocumentLocation::page_info_path() const
{
    if (m_mesh_base.is_empty()) return CnString();
    return m_mesh_base + "PageInfo.IMC";
}

CnString CDocumentLocation::page_folder(char const* page) const
{
    if (!page || !*page) return m_given_folder;
    return m_given_folder + page + "/" + page + "/";
}

CnString CDocumentLocation::page_header_path(char const* page, InContainer in_container) const
{
    if (m_mesh_base.is_empty()) return CnString();
    CnString const inner
        = (page && *page) ? CnString(page) + "/" + page + "/" + page + ".IMH" : m_name + ".IMH";
    // Example: mesh base "f/doc/", name "doc" and page "p" give "f/doc/doc.VRK|p/p/p.IMH".
    if (in_container == InContainer::Yes) return vrk_path() + "|" + inner;
    return m_mesh_base + inner;
}
