#pragma once

#include "foundation/strings/cn_url.h"

#include <cstdint>

class CViewRenderer;

// What the host asked for and has not yet been applied: a view centre, a scale and an image
// address. Values not asked for are read from the renderer's current view (when it shows an
// image) or from the caller's default. UI thread only.
class CViewRequest {
public:
    static constexpr std::uint32_t kX = 1;
    static constexpr std::uint32_t kY = 2;
    static constexpr std::uint32_t kURL = 4;
    static constexpr std::uint32_t kScale = 8;

    // The renderer outlives the request.
    void Bind(CViewRenderer* renderer) { m_renderer = renderer; }

    void SetX(double x);
    void SetY(double y);
    void SetScale(double scale);
    // Records `url`: an address ending in "|" becomes the container file of the same name
    // inside that folder, then the info file's name (name + ".IMI") is appended.
    void SetURL(CnUrl const& url);

    double GetX(double fallback) const;
    double GetY(double fallback) const;
    double GetScale(double fallback) const;
    // The requested info file, else the address of the renderer's image.
    CnString GetURL() const;
    // The folder of GetURL(), ending in its separator.
    CnString GetFolderURL() const;

    void Clear() { m_flags = 0; }
    std::uint32_t flags() const { return m_flags; }
    bool has(std::uint32_t flag) const { return (m_flags & flag) != 0; }

private:
    std::uint32_t m_flags { 0 };
    double m_x { -1.0 };
    double m_y { -1.0 };
    double m_scale { 0.0 };
    CnUrl m_url;
    CViewRenderer* m_renderer { nullptr };
};
