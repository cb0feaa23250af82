// The rectangle object: made by its ProgID through the class registry, read and written through
// its own interface and by name through IDispatch.
#include "platform/com/class_registry.h"
#include "platform/com/dispatch.h"
#include "platform/registry/settings_store.h"
#include "tests/support/store_environment.h"
#include "viewer/objects/ka_rect.h"

#include <gtest/gtest.h>
#include <memory>

// The module's registration entry point, called before each test so the ProgIDs and class keys
// exist in the test store.
extern "C" platform::com::HRESULT DllRegisterServer();

using namespace platform::com;

namespace {

::testing::Environment* const kStore = ::testing::AddGlobalTestEnvironment(new krbtest::StoreEnvironment);

class KaRectTest : public ::testing::Test {
protected:
    // Registration runs per test against the settings store that the global StoreEnvironment
    // provides.
    void SetUp() override { ASSERT_EQ(DllRegisterServer(), S_OK); }

    // Uses EXPECT rather than ASSERT because a fatal assertion cannot return a value; on failure
    // the Ptr comes back null and callers ASSERT_TRUE on it.
    static Ptr<pexo::IKaRect> create_by_prog_id(std::u16string_view prog_id)
    {
        CLSID clsid {};
        EXPECT_EQ(clsid_from_prog_id(prog_id, &clsid), S_OK);
        EXPECT_EQ(clsid, pexo::CLSID_KaRect);
        Ptr<pexo::IKaRect> rect;
        EXPECT_EQ(create_instance(clsid, rect), S_OK);
        return rect;
    }
};

// Looks up the dispid by name, then reads the property and requires a VT_R8 result.
double get_edge(IDispatch* target, char16_t const* name)
{
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(dispid_of_name(target, name, &id), S_OK) << "name";
    Variant result;
    EXPECT_EQ(invoke_by_id(target, id, DISPATCH_PROPERTYGET, {}, &result.get()), S_OK);
    EXPECT_EQ(result.get().vt, VT_R8);
    return result.get().dblVal;
}

TEST_F(KaRectTest, BothProgIdsCreateTheClassStartingAtZero)
{
    // Both the versioned and the version-independent ProgID must resolve to CLSID_KaRect.
    for (auto prog_id : { u"pexoViewer.KaRect.1", u"pexoViewer.KaRect" }) {
        auto rect = create_by_prog_id(prog_id);
        ASSERT_TRUE(rect);
        // Non-zero starting values prove that getRect overwrites every edge with 0.
        KaRect r { 1, 2, 3, 4 };
        EXPECT_EQ(rect->getRect(&r), S_OK);
        EXPECT_EQ(r.left, 0.0);
        EXPECT_EQ(r.top, 0.0);
        EXPECT_EQ(r.right, 0.0);
        EXPECT_EQ(r.bottom, 0.0);
    }
    EXPECT_EQ(class_module_path(pexo::CLSID_KaRect).has_value(), true);
}

TEST_F(KaRectTest, RegistryCarriesTheFriendlyNameAndApartmentModel)
{
    // The class's key must carry the friendly name as its default value, and its in-process server
    // subkey the apartment threading model.
    auto key = platform::registry::Key::open(
        platform::registry::Hive::Classes, "CLSID\\{EBE13224-8589-44B4-B1E7-53AA74CB97A7}");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->query_string("").value_or(""), "CKaRect Object");
    auto server = platform::registry::Key::open(
        platform::registry::Hive::Classes, "CLSID\\{EBE13224-8589-44B4-B1E7-53AA74CB97A7}\\InprocServer32");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->query_string("ThreadingModel").value_or(""), "apartment");
}

TEST_F(KaRectTest, ValuesAreKeptAsGivenWithoutNormalising)
{
    auto rect = create_by_prog_id(u"pexoViewer.KaRect.1");
    ASSERT_TRUE(rect);
    EXPECT_EQ(rect->put_left(50.5), S_OK);
    // Each edge is stored as given, with no swapping, clamping or checking.
    EXPECT_EQ(rect->put_right(-7.25), S_OK); // smaller than left: accepted
    EXPECT_EQ(rect->put_top(1e300), S_OK);
    EXPECT_EQ(rect->put_bottom(-0.0), S_OK);
    double v = 0;
    EXPECT_EQ(rect->get_left(&v), S_OK);
    EXPECT_EQ(v, 50.5);
    EXPECT_EQ(rect->get_right(&v), S_OK);
    EXPECT_EQ(v, -7.25);
    EXPECT_EQ(rect->get_top(&v), S_OK);
    EXPECT_EQ(v, 1e300);
    EXPECT_EQ(rect->get_bottom(&v), S_OK);
    // -0.0 compares equal to 0.0, so this check does not tell the sign of the stored value.
    EXPECT_EQ(v, 0.0);

    KaRect given { 0.1, 0.2, -3.3, 4e-9 };
    EXPECT_EQ(rect->setRect(&given), S_OK);
    KaRect back {};
    EXPECT_EQ(rect->getRect(&back), S_OK);
    EXPECT_EQ(back.left, given.left);
    EXPECT_EQ(back.top, given.top);
    EXPECT_EQ(back.right, given.right);
    EXPECT_EQ(back.bottom, given.bottom);
}

TEST_F(KaRectTest, NullPointersAreRefused)
{
    Ptr<pexo::IKaRect> rect;
    // CreateInstance sets the initial edges, here 1, 2, 3 and 4.
    ASSERT_EQ(CKaRect::CreateInstance(rect.put(), { 1, 2, 3, 4 }), S_OK);
    EXPECT_EQ(rect->get_left(nullptr), E_POINTER);
    EXPECT_EQ(rect->get_top(nullptr), E_POINTER);
    EXPECT_EQ(rect->get_right(nullptr), E_POINTER);
    EXPECT_EQ(rect->get_bottom(nullptr), E_POINTER);
    EXPECT_EQ(rect->getRect(nullptr), E_POINTER);
    EXPECT_EQ(rect->setRect(nullptr), E_POINTER);
    // A null out pointer is refused before any object is handed out.
    EXPECT_EQ(CKaRect::CreateInstance(nullptr, {}), E_POINTER);
    // Nothing was changed by the refused calls.
    KaRect r {};
    EXPECT_EQ(rect->getRect(&r), S_OK);
    EXPECT_EQ(r.left, 1.0);
    EXPECT_EQ(r.bottom, 4.0);
}

TEST_F(KaRectTest, EdgesByNameThroughIDispatch)
{
    Ptr<pexo::IKaRect> rect;
    ASSERT_EQ(CKaRect::CreateInstance(rect.put(), { 10, 20, 30, 40 }), S_OK);
    auto dispatch = rect.query<IDispatch>();
    ASSERT_TRUE(dispatch);
    EXPECT_EQ(get_edge(dispatch.get(), u"left"), 10.0);
    // Names are matched in any case.
    EXPECT_EQ(get_edge(dispatch.get(), u"TOP"), 20.0);
    EXPECT_EQ(get_edge(dispatch.get(), u"Right"), 30.0);
    EXPECT_EQ(get_edge(dispatch.get(), u"bottom"), 40.0);

    DISPID id = DISPID_UNKNOWN;
    ASSERT_EQ(dispid_of_name(dispatch.get(), u"left", &id), S_OK);
    EXPECT_EQ(id, 1);
    // The put goes through dispid 1, found from "left", and the new value reads back through the
    // interface.
    Variant const value[] = { Variant::r8(-5.5) };
    EXPECT_EQ(invoke_by_id(dispatch.get(), id, DISPATCH_PROPERTYPUT, value), S_OK);
    double left = 0;
    EXPECT_EQ(rect->get_left(&left), S_OK);
    EXPECT_EQ(left, -5.5);

    DISPID ids[4] {};
    char16_t const* names[] = { u"top", u"right", u"bottom", u"left" };
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(dispid_of_name(dispatch.get(), names[i], &ids[i]), S_OK);
        // (i + 1) % 4 + 1 gives top 2, right 3, bottom 4 and, for i = 3, left 1: the dispids
        // follow left, top, right, bottom.
        EXPECT_EQ(ids[i], (i + 1) % 4 + 1);
    }
    // Only the four edge names are known.
    EXPECT_EQ(dispid_of_name(dispatch.get(), u"width", &id), DISP_E_UNKNOWNNAME);
}

} // namespace
