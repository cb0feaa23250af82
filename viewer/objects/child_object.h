#pragma once

#include "platform/com/unknown.h"
#include "viewer/site/viewer_site.h"

#include <cstdint>

// The viewer's hot spots: the items of the renderer's first layer list answer the mouse. While
// the pointer is over an item the cursor is 213; a click on an item fires the generic Event 5
// and a double click Event 6, each with the item's text (its "text" parameter when it has one,
// else its id). Every viewer makes one for itself; it is not a registered class. It reaches the
// viewer only through IViewerSite and gets the mouse through IOverlayInput. UI thread only.
class CChildObject final : public platform::com::Object<IOverlay, IOverlayInput> {
public:
    static platform::com::Ptr<CChildObject> create();

    // Flags word bits.
    static constexpr std::uint32_t kHovered = 1;
    static constexpr std::uint32_t kEnabled = 2;
    // The cursor over an item.
    static constexpr int kHoverCursor = 213;
    // Generic event ids.
    static constexpr std::int32_t kClickEvent = 5;
    static constexpr std::int32_t kDoubleClickEvent = 6;

    enum class State : std::uint32_t { Detached = 0, Attached = 1, Enabled = 2 };

    // IOverlay. Attach declines (false, detached) a site without a first layer list.
    bool Attach(IViewerSite* site) override;
    // After the first tile of an image has arrived.
    void Enable() override;
    void Disable() override;
    // When the image closes: nothing hovered, disabled.
    void Reset() override;
    bool GetCurrentShape(ILayerChild** shape) override;
    std::uint32_t GetFlags() override { return m_flags; }
    void SetStyle(std::string const&) override { }
    std::string GetStyle() override { return {}; }
    void SetRect(double, double, double, double) override { }

    // IOverlayInput. A press is taken over a hovered item; the click fires at a release over
    // the item the press was taken on, so a press elsewhere, or a drag, ending over an item is
    // no click.
    void ButtonDown(int button, platform::gdi::Point point, std::uint32_t keys, bool& taken) override;
    void ButtonUp(int button, platform::gdi::Point point, std::uint32_t keys) override;
    void DoubleClick(int button, platform::gdi::Point point, std::uint32_t keys, bool& taken) override;
    void MouseMove(platform::gdi::Point point, std::uint32_t keys) override;
    void Clear() override { }

    State state() const { return m_state; }
    // The item's text that its events carry.
    static std::u16string ItemText(ILayerChild& item);

private:
    friend struct platform::com::ObjectAccess;
    CChildObject() = default;

    void ClearHover();

    platform::com::Ptr<IViewerSite> m_site;
    platform::com::Ptr<ILayerList> m_layer;
    platform::com::Ptr<ILayerChild> m_hovered;
    // The item a press was taken on, until the release.
    platform::com::Ptr<ILayerChild> m_pressed;
    std::uint32_t m_flags { 0 };
    CViewGeometry* m_geometry { nullptr }; // the site's, which outlives the attachment
    State m_state { State::Detached };
};
