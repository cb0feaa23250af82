// The control's overlays: the rubber band (RmMode and the Rm members) and the navigator
// rectangle (NaSetParent, NaStyle), and how they reach the mouse before the view does.
#include "viewer/control/ka_viewer_core.h"

using platform::com::Ptr;
using namespace kahr;

// ---- Rubber band ----

HRESULT CKaViewerCore::get_RmMode(bool& on) const
{
    // On exactly while a band object is held; a band that could not attach leaves the mode off.
    on = m_rubber != nullptr;
    return S_OK;
}

HRESULT CKaViewerCore::put_RmMode(bool on)
{
    // Once the control is closing no overlay change is applied, and S_FALSE says nothing changed.
    if (m_closing) return S_FALSE;
    if (!on) {
        if (m_rubber) {
            m_rubber->Reset();
            // The band's style is saved, so get_RmStyle and the next put_RmMode(true) keep it.
            m_rubber_style = m_rubber->GetStyle();
        }
        // The input pointer goes with the band, so OverlayMouseInput stops routing the mouse to
        // it.
        m_rubber_input.reset();
        m_rubber.reset();
        return S_OK;
    }
    // The new band is made before the old one is dropped, so an allocation failure leaves the
    // current band in place.
    auto band = CRubberBand::create();
    if (!band) return E_OUTOFMEMORY;
    // The previous rubber band takes its rectangle away with it.
    if (m_rubber) m_rubber->Attach(nullptr);
    m_rubber_input.reset();
    m_rubber.reset();
    IViewerSite* site = ViewerSite();
    // Without a site, or when Attach fails, the mode stays off yet S_OK is returned; get_RmMode
    // tells the caller.
    if (!site || !band->Attach(site)) return S_OK;
    // Taken before the move below, while band still holds the object.
    m_rubber_input = Ptr<IOverlayInput>(band.get());
    m_rubber = std::move(band);
    // Applies the style kept while the mode was off.
    m_rubber->SetStyle(m_rubber_style);
    m_rubber->Enable();
    return S_OK;
}

HRESULT CKaViewerCore::GetRubberRect(KaRect& rect)
{
    if (!m_rubber) return S_FALSE;
    Ptr<ILayerChild> shape;
    // No shape drawn yet gives S_FALSE, as does a failed lookup.
    if (!m_rubber->GetCurrentShape(shape.put()) || !shape) return S_FALSE;
    ImageRect const b = shape->GetBounds();
    rect = { b.left, b.top, b.right, b.bottom };
    return S_OK;
}

HRESULT CKaViewerCore::RmGetRect(double* left, double* top, double* right, double* bottom, bool* ret)
{
    if (!left || !top || !right || !bottom || !ret) return E_POINTER;
    *left = *top = *right = *bottom = 0.0;
    *ret = false;
    // Mode off gives S_OK with ret false, while mode on with no shape gives S_FALSE.
    if (!m_rubber) return S_OK;
    KaRect rect;
    if (GetRubberRect(rect) != S_OK) return S_FALSE;
    *left = rect.left, *top = rect.top, *right = rect.right, *bottom = rect.bottom;
    *ret = true;
    return S_OK;
}

HRESULT CKaViewerCore::get_RmStyle(std::string& style) const
{
    style = m_rubber ? m_rubber->GetStyle() : m_rubber_style;
    return S_OK;
}

HRESULT CKaViewerCore::put_RmStyle(char const* style)
{
    if (m_closing) return S_FALSE;
    std::string text = style ? style : "";
    // While off, the style is only stored and reaches the band at the next put_RmMode(true).
    if (!m_rubber) {
        m_rubber_style = std::move(text);
        return S_OK;
    }
    m_rubber->SetStyle(text);
    // Touch marks the view as changed, so the repaint asked for next goes straight to the window.
    m_motion.Touch();
    ViewChangeNotice();
    return S_OK;
}

HRESULT CKaViewerCore::RmClear()
{
    if (m_rubber) m_rubber->Clear();
    return S_OK;
}

HRESULT CKaViewerCore::RmSetRect(double left, double top, double right, double bottom)
{
    if (m_closing || !m_rubber) return S_FALSE;
    m_rubber->SetRect(left, top, right, bottom);
    return S_OK;
}

void CKaViewerCore::SetRubberSpMode(bool no_new)
{
    // Replaces the band's whole style, which get_RmStyle then returns.
    if (m_rubber) m_rubber->SetStyle(no_new ? "/_spmode=nonew" : "/_spmode=new");
}

void CKaViewerCore::ReportZoomToRubberBand()
{
    if (m_rubber) m_rubber->ReportZoom();
}

void CKaViewerCore::ReleaseRubberBand()
{
    // Detached before it is dropped, as put_RmMode does with a previous band.
    if (m_rubber) m_rubber->Attach(nullptr);
    m_rubber_input.reset();
    m_rubber.reset();
}

// ---- Navigator rectangle ----

HRESULT CKaViewerCore::NaSetParent(platform::com::IUnknown* viewer)
{
    if (m_closing) return S_FALSE;
    // Any earlier navigator is removed first, so a null viewer only removes it.
    UncoupleNavigator();
    if (!viewer) return S_OK;
    auto navigator = CNaRect::create();
    if (!navigator) return E_OUTOFMEMORY;
    IViewerSite* site = ViewerSite();
    // A failed Advise leaves no navigator and returns S_FALSE.
    if (!site || !navigator->Advise(site, viewer)) return S_FALSE;
    navigator->SetStyle(m_rect_style);
    // As with the rubber band, the input pointer is taken before the move empties navigator.
    m_navigator_input = Ptr<IOverlayInput>(navigator.get());
    m_navigator = std::move(navigator);
    return S_OK;
}

void CKaViewerCore::UncoupleNavigator()
{
    // Taken out first: uncoupling repaints, and a handler may come back here.
    auto navigator = std::move(m_navigator);
    m_navigator_input.reset();
    // Members are already cleared, so a call that comes back in during Unadvise finds no
    // navigator.
    if (navigator) navigator->Unadvise();
}

HRESULT CKaViewerCore::get_NaStyle(std::string& style) const
{
    style = m_navigator ? m_navigator->GetStyle() : m_rect_style;
    return S_OK;
}

HRESULT CKaViewerCore::put_NaStyle(char const* style)
{
    if (m_closing) return S_FALSE;
    std::string text = style ? style : "";
    if (!m_navigator) {
        m_rect_style = std::move(text);
        return S_OK;
    }
    m_navigator->SetStyle(text);
    m_motion.Touch();
    ViewChangeNotice();
    return S_OK;
}

// ---- Mouse ----

IOverlayInput* CKaViewerCore::OverlayMouseInput() const
{
    // The rubber band takes the mouse whenever it is on; the navigator gets it only otherwise.
    if (m_rubber_input) return m_rubber_input.get();
    return m_navigator_input.get();
}
