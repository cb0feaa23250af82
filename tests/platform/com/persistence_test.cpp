/*
 * Checks that the test control's persisted properties survive a property bag and a stream. The
 * fixture creates controls in its host window, sets four properties and the extent, and reads them
 * back as six variants so that two controls can be compared entry by entry. The first test checks
 * the names, order and stored types in a saved bag, and that loading reads them in that same
 * order. The second feeds text values and bad values through a bag. The third checks a stream
 * round trip and that cut or patched streams are refused with specific codes.
 */
#include "platform/com/control.h"
#include "platform/com/control_container.h"
#include "platform/com/property_bag.h"
#include "tests/platform/com/com_test_support.h"
#include "tests/platform/com/test_module/test_interfaces.h"
#include "tests/platform/ui/test_window.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace platform::com;

namespace {

// A bag that remembers the order in which names are read.
class RecordingBag final : public Object<IPropertyBag> {
public:
    // Appends the name before forwarding, so a read that the inner bag fails is still recorded.
    HRESULT Read(char16_t const* name, VARIANT* value) override
    {
        reads.push_back(name);
        return inner->Read(name, value);
    }
    // Writes are forwarded without being recorded; only the order of reads is checked.
    HRESULT Write(char16_t const* name, VARIANT* value) override { return inner->Write(name, value); }
    // Starts as an empty bag; the test replaces it with a saved bag before the control loads from
    // it.
    Ptr<PropertyBag> inner = PropertyBag::create();
    std::vector<std::u16string> reads;
};

class PersistenceTest : public comtest::HostWindowTest {
protected:
    // Both arguments are optional: with a bag the control loads from it during creation, and with
    // hr the creation result can be checked when the returned pointer is null. The placement gives
    // the control a 64 by 32 rectangle, which sets the extent when no bag supplies one.
    std::unique_ptr<ControlContainer> make(IPropertyBag* state = nullptr, HRESULT* hr = nullptr)
    {
        return ControlContainer::create(
            comtest::CLSID_TestControl, { m_host.hwnd(), { 0, 0, 64, 32 }, 7 }, hr, state);
    }

    // The ASSERTs here abort only this helper, not the calling test, so a failure leaves the
    // control partly set and the test continues.
    static void set_state(ControlContainer& c)
    {
        ASSERT_EQ(c.put_property(1, Variant::text(u"harbour \u5168\u822C")), S_OK);
        ASSERT_EQ(c.put_property(2, Variant::i4(6)), S_OK);
        ASSERT_EQ(c.put_property(3, Variant::r8(-0.125)), S_OK);
        ASSERT_EQ(c.put_property(4, Variant::boolean(false)), S_OK);
        SIZEL extent { 1234, 567 };
        ASSERT_EQ(c.query<IOleObject>()->SetExtent(DVASPECT_CONTENT, &extent), S_OK);
    }

    // Returns six entries: properties 1 to 4 in dispid order, then the extent's cx and cy as
    // VT_I4. GetExtent's result is not checked, so a failure leaves both at 0.
    static std::vector<Variant> state_of(ControlContainer& c)
    {
        std::vector<Variant> out;
        for (DISPID id : { 1, 2, 3, 4 }) {
            Variant v;
            EXPECT_EQ(c.get_property(id, v), S_OK);
            out.push_back(v);
        }
        SIZEL extent {};
        c.query<IOleObject>()->GetExtent(DVASPECT_CONTENT, &extent);
        out.push_back(Variant::i4(extent.cx));
        out.push_back(Variant::i4(extent.cy));
        return out;
    }
};

TEST_F(PersistenceTest, BagHoldsTheMapInOrderAndRestoresANewControl)
{
    auto first = make();
    ASSERT_TRUE(first);
    set_state(*first);
    auto persist = first->query<IPersistPropertyBag>();
    auto bag = PropertyBag::create();
    // The second argument clears the dirty flag, which the IsDirty check after it relies on.
    ASSERT_EQ(persist->Save(bag.get(), true, true), S_OK);
    EXPECT_EQ(first->query<IPersistStreamInit>()->IsDirty(), S_FALSE);

    std::vector<std::u16string> names;
    std::vector<VARTYPE> types;
    for (auto const& [name, value] : bag->entries()) {
        names.push_back(name);
        types.push_back(value.vt());
    }
    // The two extent entries come first, then the four properties in the control's map order.
    EXPECT_EQ(
        names, (std::vector<std::u16string> { u"_cx", u"_cy", u"Text", u"Level", u"Scale", u"Enabled" }));
    // The extent is stored as VT_UI4 and Level as VT_I2, following the types declared in the
    // control's map.
    EXPECT_EQ(types, (std::vector<VARTYPE> { VT_UI4, VT_UI4, VT_BSTR, VT_I2, VT_R8, VT_BOOL }));
    EXPECT_TRUE(*bag->find(u"_cx") == Variant::ui4(1234));

    auto recording = make_object<RecordingBag>();
    recording->inner = bag;
    auto second = make(recording.get());
    ASSERT_TRUE(second);
    // Loading reads the names in the same order that saving wrote them.
    EXPECT_EQ(recording->reads, names); // read back in the map's order
    auto want = state_of(*first);
    auto got = state_of(*second);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(got[i] == want[i]) << i;
    EXPECT_EQ(second->query<IPersistStreamInit>()->IsDirty(), S_FALSE);
}

TEST_F(PersistenceTest, BagValuesAreConvertedMissingOnesKeptAndBadOnesRefused)
{
    // A page gives its parameters as text.
    auto bag = PropertyBag::create();
    // Both values are text, so loading must convert them to the declared types, VT_I2 and VT_BOOL.
    Variant level = Variant::text(u"4");
    Variant enabled = Variant::text(u"False");
    // The names differ in case from the map ("Level", "Enabled"), yet both are picked up, so the
    // load matches names without regard to case.
    bag->Write(u"level", &level.get());
    bag->Write(u"ENABLED", &enabled.get());
    HRESULT hr = E_FAIL;
    auto control = make(bag.get(), &hr);
    ASSERT_EQ(hr, S_OK);
    auto state = state_of(*control);
    EXPECT_TRUE(state[0] == Variant::text(u"")); // not in the bag
    EXPECT_TRUE(state[1] == Variant::i2(4));
    // Scale is absent from the bag and keeps the control's default of 1.0.
    EXPECT_TRUE(state[2] == Variant::r8(1.0));
    EXPECT_TRUE(state[3] == Variant::boolean(false));
    EXPECT_EQ(state[4].get().lVal, pixels_to_himetric(64)); // the placement's extent

    Variant bad_level = Variant::text(u"nine");
    bag->Write(u"Level", &bad_level.get());
    // "nine" cannot be converted to VT_I2, so creation fails and returns no control.
    EXPECT_FALSE(make(bag.get(), &hr));
    EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
    Variant out_of_range = Variant::i4(99);
    bag->Write(u"Level", &out_of_range.get());
    EXPECT_FALSE(make(bag.get(), &hr));
    // 99 converts to VT_I2, but put_Level accepts only 0 to 7.
    EXPECT_EQ(hr, E_INVALIDARG); // the property's own refusal
}

TEST_F(PersistenceTest, StreamRoundTripAndDamagedStreams)
{
    auto first = make();
    ASSERT_TRUE(first);
    set_state(*first);
    auto stream = MemoryStream::create();
    ASSERT_EQ(first->query<IPersistStreamInit>()->Save(stream.get(), true), S_OK);
    std::vector<std::byte> const bytes = stream->bytes();
    std::uint32_t version = 0;
    // The stream starts with a 4-byte version read in host byte order.
    std::memcpy(&version, bytes.data(), 4);
    EXPECT_EQ(version, kPropertyStreamVersion);

    auto second = make();
    ASSERT_EQ(second->query<IPersistStreamInit>()->Load(MemoryStream::create(bytes).get()), S_OK);
    auto want = state_of(*first);
    auto got = state_of(*second);
    for (std::size_t i = 0; i < want.size(); ++i)
        EXPECT_TRUE(got[i] == want[i]) << i;

    // Every truncation fails cleanly.
    for (std::size_t n = 0; n < bytes.size(); ++n) {
        auto damaged = make();
        std::vector<std::byte> cut(bytes.begin(), bytes.begin() + std::ptrdiff_t(n));
        EXPECT_EQ(
            damaged->query<IPersistStreamInit>()->Load(MemoryStream::create(cut).get()), STG_E_READFAULT)
            << n;
    }
    struct Case {
        char const* what;
        std::size_t offset;
        std::vector<std::uint8_t> patch;
        HRESULT hr;
    };
    // Layout: version 0..3; _cx: vt 4..5, value 6..9; _cy 10..15; Text: vt 16..17, length 18..21.
    Case const cases[] = {
        { "other version", 0, { 0, 0, 2, 0 }, E_FAIL },
        { "unknown type", 4, { 0x24, 0x00 }, E_FAIL },
        { "array type", 4, { 0x11, 0x20 }, E_FAIL },
        { "odd text length", 18, { 3, 0, 0, 0 }, E_FAIL },
        { "huge text length", 18, { 0xFF, 0xFF, 0xFF, 0x7F }, E_FAIL },
        { "text longer than the stream", 18, { 0x00, 0x10, 0x00, 0x00 }, STG_E_READFAULT },
        { "extent beyond the signed range", 6, { 0x00, 0x00, 0x00, 0x80 }, DISP_E_OVERFLOW },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case patches a fresh copy of the valid bytes, so only one fault is present at a
        // time.
        std::vector<std::byte> damaged_bytes = bytes;
        for (std::size_t i = 0; i < c.patch.size(); ++i)
            damaged_bytes[c.offset + i] = std::byte { c.patch[i] };
        auto damaged = make();
        EXPECT_EQ(
            damaged->query<IPersistStreamInit>()->Load(MemoryStream::create(damaged_bytes).get()), c.hr);
    }
}

} // namespace
