#pragma once

#include "foundation/strings/cn_string.h"

#include <cstdint>

// Which folder layout a location's files are looked for in: the first form puts the image's
// files in folder/name/, the alternate one in folder/name/name/.
enum class LocationForm { First, Alternate };

// The file names of one tiled image, parsed once from its location (an address or a path;
// a trailing "|" means the image is stored in the container file name.VRK in its folder).
// Every path is built in the selected form. Plain value; one thread at a time.
class CImageLocation {
public:
    CImageLocation() = default;
    virtual ~CImageLocation() = default;
    CImageLocation(CImageLocation const&) = default;
    CImageLocation& operator=(CImageLocation const&) = default;

    // Parses `location` and selects the first form. False (every part empty) when it does
    // not normalise or names no folder or no name.
    bool parse(char const* location);
    // Selects a form and rebuilds the prefixes.
    void set_form(LocationForm form);
    LocationForm form() const { return m_form; }
    bool is_alternate() const { return m_form == LocationForm::Alternate; }

    CnString const& resolved_folder() const { return m_resolved_folder; }
    CnString const& given_folder() const { return m_given_folder; }
    CnString const& name() const { return m_name; }
    // The prefix of every file path (ends in "/" or "|").
    CnString const& mesh_base() const { return m_mesh_base; }
    // The image's address for traces: the prefix built from the given folder, shortened so
    // that a container location reads as the location itself.
    CnString const& address_base() const { return m_address_base; }
    // Empty, or name + ".VRK|".
    CnString const& container_part() const { return m_container_part; }
    bool is_in_container() const { return !m_container_part.is_empty(); }

    CnString header_path() const { return file_path(".IMH"); } // name.IMH
    CnString imf_path() const { return file_path(".IMF"); } // name.IMF
    CnString preview_path() const { return file_path(".jpg"); } // name.jpg
    CnString info_path() const; // KaInfo.IMJ
    // The mesh base + "%d/%X%X/%X%X/%X%X/%X%X.%s" (column and row digits paired from the
    // highest; "jpg" in storage mode 4, else "IM"). Empty when the base is empty or the
    // column or row does not fit in 16 bits (the path would name another mesh).
    CnString mesh_path(
        std::uint32_t level, std::uint32_t column, std::uint32_t row, std::uint32_t storage_mode) const;

protected:
    // The mesh base + name + `extension`.
    CnString file_path(char const* extension) const;

    CnString m_resolved_folder;
    CnString m_given_folder;
    CnString m_name;
    CnString m_mesh_base;
    CnString m_address_base;
    CnString m_container_part;
    LocationForm m_form { LocationForm::First };
};

// The inner path of a mesh below its image's folder: "%d/%X%X/%X%X/%X%X/%X%X.%s". Empty for a
// column or row above 0xFFFF.
CnString mesh_inner_path(
    std::uint32_t level, std::uint32_t column, std::uint32_t row, std::uint32_t storage_mode);

// The file names of a document (a set of pages, each an image), parsed by the same rules.
class CDocumentLocation : public CImageLocation {
public:
    CnString mii_path() const { return file_path(".mii"); }
    CnString vrk_path() const { return file_path(".VRK"); }
    CnString page_info_path() const; // PageInfo.IMC
    // The given folder + page/page/, or the given folder without a page (null or empty).
    CnString page_folder(char const* page) const;
    enum class InContainer { No, Yes };
    // The header of `page` (or of the document without one): below the mesh base, or inside
    // the document's container file.
    CnString page_header_path(char const* page, InContainer in_container) const;
};
