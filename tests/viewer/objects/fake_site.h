/*
 * Records what a navigator overlay asks of its site, so tests can check each call afterwards.
 * Cursor ids, redraw rectangles, rubber-band states and changes, own-view rectangles and moves
 * each go into their own vector, while mouse capture is kept as a running balance plus a call
 * count. HitTest hands out one of two layer lists, and the navigator's shape is expected in the
 * second. forget clears only part of the records, so a test that also needs the view records empty
 * must clear them itself.
 */
#pragma once

#include "viewer/render/layer_list.h"
#include "viewer/render/view_geometry.h"
#include "viewer/site/viewer_site.h"

#include <functional>
#include <string>
#include <vector>

// A viewer site that records what an overlay asks of it: a 1000 x 1000 image shown at one
// window pixel per image pixel in a 200 x 200 window whose top-left corner is image (0, 0),
// and two layer lists.
class FakeSite final : public platform::com::Object<IViewerSite> {
public:
    // One OnRubberState call, as its two bytes.
    struct State {
        std::uint8_t state;
        std::uint8_t changed;
    };
    // One OnRubberChanging call, holding the rectangle after on_changing has had its say.
    struct Changing {
        std::int32_t edge;
        KaRect rect;
    };

    std::vector<State> states;
    std::vector<Changing> changing;
    std::vector<int> cursors;
    std::vector<platform::gdi::Rect> redraws;
    std::vector<KaRect> view_rects;
    std::vector<KaPoint> moves;
    // Rises by one for each CaptureMouse(true) and falls by one for each release, so 0 means the
    // mouse is let go.
    int captures { 0 }; // presses minus releases
    int capture_calls { 0 };
    // Set to false, HitTest refuses both lists, so an overlay finds nowhere to put its shape.
    bool offer_lists { true };
    // May change the rectangle of RubberChanging, as a host's handler would.
    std::function<void(std::int32_t edge, KaRect& rect)> on_changing;

    static platform::com::Ptr<FakeSite> create() { return platform::com::make_object<FakeSite>(); }

    CViewGeometry geometry;
    platform::com::Ptr<CLayerList> lists[2] { CLayerList::create(), CLayerList::create() };

    void InvalidateArea(KaRect const&, bool) override { }
    void Redraw(platform::gdi::Rect const& rect, bool) override { redraws.push_back(rect); }
    platform::ui::Hcursor SetCursorById(int id) override
    {
        cursors.push_back(id);
        return platform::ui::Hcursor::null;
    }
    CViewGeometry* GetGeometry() override { return &geometry; }
    // Only indices 0 and 1 answer; the out pointer is nulled first so it is null on every refusal.
    bool HitTest(int index, ILayerList** list) override
    {
        *list = nullptr;
        if (!offer_lists || index < 0 || index > 1) return false;
        *list = platform::com::Ptr<ILayerList>(lists[index].get()).detach();
        return true;
    }
    void CaptureMouse(bool capture) override
    {
        ++capture_calls;
        captures += capture ? 1 : -1;
    }
    platform::com::HRESULT OnRubberState(std::uint8_t state, std::uint8_t changed) override
    {
        states.push_back({ state, changed });
        return platform::com::S_OK;
    }
    platform::com::HRESULT OnRubberChanging(std::int32_t edge, KaRect& rect) override
    {
        // The handler runs before the record is pushed, so the record shows the rectangle as the
        // handler left it.
        if (on_changing) on_changing(edge, rect);
        changing.push_back({ edge, rect });
        return platform::com::S_OK;
    }
    platform::com::HRESULT FireEvent(std::int32_t, ViewerEventArg, ViewerEventArg) override
    {
        return platform::com::S_OK;
    }
    platform::com::HRESULT MoveViewTo(KaPoint const& point) override
    {
        moves.push_back(point);
        return platform::com::S_OK;
    }
    platform::com::HRESULT SetViewRect(KaRect const& rect) override
    {
        view_rects.push_back(rect);
        return platform::com::S_OK;
    }

    // Leaves view_rects, moves and the capture counts as they are.
    void forget()
    {
        states.clear();
        changing.clear();
        cursors.clear();
        redraws.clear();
    }

private:
    // The constructor is private, so a FakeSite is made only through create and make_object.
    friend struct platform::com::ObjectAccess;
    FakeSite()
    {
        // With a 200 x 200 window centred on image (100, 100), image (0, 0) sits at the top-left
        // corner.
        geometry.SetWindow({ 0, 0, 200, 200 });
        geometry.SetUp(1000, 1000, 3);
        geometry.SetMagnification(4);
        geometry.SetCentre(100, 100);
    }
};
