#pragma once

#include "foundation/strings/cn_wstring.h"
#include "platform/com/hresult.h"
#include "viewer/markup/markup_shape.h"
#include "viewer/markup/markup_site.h"
#include "viewer/render/layer_list.h"

#include <map>
#include <string_view>
#include <vector>

// The markup script: statements separated by ";" that create, change, query and delete polygon
// shapes. The viewer hands it the text of every "uf" command.
class CMarkupScript {
public:
    // Runs the statements in order, stopping after the first that fails. `reply` ends with the
    // text of the last statement that answered ("#error" or "#unknown method" on failures).
    // Always S_OK.
    virtual platform::com::HRESULT Run(CnWString const& script, CnWString& reply) = 0;

protected:
    ~CMarkupScript() = default;
};

// The markup layer: runs the markup script over the polygons kept in a layer list, where the
// renderer draws them. One polygon at a time is built between "polygon" and "end". A member of
// the viewer, bound when its window is created. UI thread only.
class CMarkupLayer final : public CMarkupScript {
public:
    CMarkupLayer();
    CMarkupLayer(CMarkupLayer const&) = delete;
    CMarkupLayer& operator=(CMarkupLayer const&) = delete;
    ~CMarkupLayer() = default;

    // Holds `list` (a reference is kept) and borrows `site`, which must outlive the layer or a
    // later Bind. Either may be null: an unbound layer answers "#error" where it needs them.
    void Bind(ILayerList* list, IMarkupSite* site);
    // Drops the list, the site and any figure under construction.
    void Unbind() { Bind(nullptr, nullptr); }

    platform::com::HRESULT Run(CnWString const& script, CnWString& reply) override;
    // Runs one statement (no ";" outside quotes): S_OK, or E_FAIL with the failure in `reply`.
    platform::com::HRESULT CallMethod(std::u16string_view statement, CnWString& reply);

    bool is_building() const { return m_figure != nullptr; }

private:
    class Arguments;
    using Method = platform::com::HRESULT (CMarkupLayer::*)(Arguments&, CnWString&);

    void Reset();
    platform::com::Ptr<CMarkupShape> FindShape(CnWString const& id);
    void Invalidate(ImageRect const& rect);
    // Reads "<id> <property>" of "set" and "get": the shape and the lower-cased property word.
    bool ReadTarget(Arguments& args, platform::com::Ptr<CMarkupShape>& shape, CnWString& property);

    platform::com::HRESULT OnPolygon(Arguments&, CnWString& reply);
    platform::com::HRESULT OnId(Arguments&, CnWString& reply);
    platform::com::HRESULT OnPoints(Arguments&, CnWString& reply);
    platform::com::HRESULT OnParam(Arguments&, CnWString& reply);
    platform::com::HRESULT OnStyle(Arguments&, CnWString& reply);
    platform::com::HRESULT OnEnd(Arguments&, CnWString& reply);
    platform::com::HRESULT OnClear(Arguments&, CnWString& reply);
    platform::com::HRESULT OnFigs(Arguments&, CnWString& reply);
    platform::com::HRESULT OnSet(Arguments&, CnWString& reply);
    platform::com::HRESULT OnGet(Arguments&, CnWString& reply);

    platform::com::Ptr<ILayerList> m_list;
    IMarkupSite* m_site { nullptr };
    std::vector<ImagePoint> m_points;
    platform::com::Ptr<CMarkupShape> m_figure;
    platform::com::Ptr<CShapeParams> m_figure_params;
    CnWString m_cached_id;
    platform::com::Ptr<CMarkupShape> m_cached_shape;
    std::map<CnWString, Method> m_methods;
};
