#pragma once

#include "foundation/imaging/cn_img.h"
#include "platform/base/resources.h"
#include "viewer/elements/display_element.h"

// The logo shown while no image is: a bitmap resource. An 8-bit gray one is recoloured, its
// black taking the logo colour and its white the base colour, so that it sits on any
// background; any other is shown as it is. Style keys "logo-color" and "logo-visible" (a
// hidden logo paints the base colour where it would be).
class CLogoElement final : public CDisplayElement {
public:
    CLogoElement() = default;
    ~CLogoElement() override;

    void ParseStyle(char const* style) override;
    CnString WriteStyle() const override;
    void Draw(platform::gdi::DeviceContext& dc, Rect const* area) override;

    // Loads bitmap resource `id` of `module` (null: the module strings load from). False when it
    // is missing or malformed, or after Destroy(); the logo then draws nothing.
    bool LoadLogo(std::uint32_t id, platform::base::ModuleHandle module = nullptr);
    bool IsShown() const { return m_shown; }
    bool HasSource() const { return m_source.is_valid(); }

    // For good: empties both bitmaps; the logo neither loads nor draws any more.
    void Destroy();

    COLORREF EffectiveLogoColor() const;
    // The recoloured copy (made when missing); null when there is no source.
    CnImg const* Recoloured();

private:
    bool MakeCopy();

    CnImg m_source;
    CnImg m_copy;
    bool m_shown { true };
    COLORREF m_style_logo { 0xFFFFFFFFu };
    bool m_destroyed { false };
};
