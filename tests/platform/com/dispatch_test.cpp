/*
 * Tests the dispatch layer: name lookup, Invoke with argument conversion and order, the standard
 * DISP_E errors, error information from failing members, and a local Shape class whose members are
 * served from its own table. Most tests drive a registered counter through IDispatch in one of two
 * ways. invoke_by_id takes arguments in natural order. raw_invoke passes DISPPARAMS the way
 * callers build them, with the arguments reversed.
 */
#include "platform/com/class_registry.h"
#include "platform/com/dispatch.h"
#include "platform/com/event_sink.h"
#include "tests/platform/com/com_test_support.h"
#include "tests/platform/com/test_module/test_interfaces.h"

#include <array>
#include <gtest/gtest.h>
#include <vector>

using namespace platform::com;

namespace {

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        comtest::register_test_module();
        ASSERT_EQ(create_instance(comtest::CLSID_TestCounter, m_object), S_OK);
    }

    // Builds DISPPARAMS straight from the vectors, so reversed must already be in rgvarg order,
    // last argument first. The vectors are taken by value, so their data lives until Invoke
    // returns. A property put must name DISPID_PROPERTYPUT in named.
    HRESULT raw_invoke(DISPID id, std::uint16_t flags, std::vector<VARIANT> reversed, VARIANT* result,
        EXCEPINFO* excep = nullptr, std::uint32_t* arg_err = nullptr, std::vector<DISPID> named = {})
    {
        DISPPARAMS params { reversed.data(), named.data(), std::uint32_t(reversed.size()),
            std::uint32_t(named.size()) };
        return m_object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep, arg_err);
    }

    Ptr<IDispatch> m_object;
};

// Lookup ignores case. An unknown or empty name gives DISP_E_UNKNOWNNAME and sets the id to
// DISPID_UNKNOWN rather than leaving it at 1234.
TEST_F(DispatchTest, NamesToIdsWithoutRegardToCase)
{
    struct Case {
        char16_t const* name;
        HRESULT hr;
        DISPID id;
    };
    Case const cases[] = {
        { u"Count", S_OK, 1 },
        { u"count", S_OK, 1 },
        { u"NAME", S_OK, 2 },
        { u"Add", S_OK, 3 },
        { u"Describe", S_OK, 6 },
        { u"Missing", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN },
        { u"", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN },
    };
    for (auto const& c : cases) {
        DISPID id = 1234;
        EXPECT_EQ(dispid_of_name(m_object.get(), c.name, &id), c.hr);
        EXPECT_EQ(id, c.id);
    }
    // Extra names are parameter names. The counter knows none, so the member id is still filled in
    // while the call fails and the parameter's slot gets DISPID_UNKNOWN.
    char16_t const* with_params[] = { u"Add", u"step" };
    DISPID ids[2] = { 0, 0 };
    EXPECT_EQ(m_object->GetIDsOfNames(IID_NULL, with_params, 2, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], DISPID_UNKNOWN);
}

TEST_F(DispatchTest, PropertiesByIdWithConversions)
{
    Variant value;
    ASSERT_EQ(
        invoke_by_id(m_object.get(), 1, DISPATCH_PROPERTYPUT, std::vector { Variant::text(u" 41 ") }), S_OK);
    ASSERT_EQ(invoke_by_id(m_object.get(), 1, DISPATCH_PROPERTYGET, {}, value.put()), S_OK);
    EXPECT_TRUE(value == Variant::i4(41));
    // Scripts call gets with both flags.
    ASSERT_EQ(invoke_by_id(m_object.get(), 1, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, value.put()), S_OK);
    EXPECT_TRUE(value == Variant::i4(41));

    ASSERT_EQ(invoke_by_id(m_object.get(), 2, DISPATCH_PROPERTYPUT, std::vector { Variant::r8(2.5) }), S_OK);
    ASSERT_EQ(invoke_by_id(m_object.get(), 2, DISPATCH_PROPERTYGET, {}, value.put()), S_OK);
    EXPECT_TRUE(value == Variant::text(u"2.5"));
    ASSERT_EQ(invoke_by_id(m_object.get(), 5, DISPATCH_PROPERTYGET, {}, value.put()), S_OK);
    EXPECT_TRUE(value == Variant::boolean(true));
    // Member 5 is get only, so a put is reported as not found.
    EXPECT_EQ(invoke_by_id(m_object.get(), 5, DISPATCH_PROPERTYPUT, std::vector { Variant::boolean(false) }),
        DISP_E_MEMBERNOTFOUND);
}

TEST_F(DispatchTest, ArgumentsArriveReversedWithTheReturnValueLeftOut)
{
    // Add(step, scale, total*): rgvarg holds scale first, then step.
    Variant result;
    // In rgvarg order the r8 is scale and the i4 is step. The total rises by step × scale on each
    // call: 5 × 2 gives 10, then two calls with 1 × 1 give 11 and 12.
    std::vector<VARIANT> args { Variant::r8(2.0).release(), Variant::i4(5).release() };
    ASSERT_EQ(raw_invoke(3, DISPATCH_METHOD, args, result.put()), S_OK);
    EXPECT_TRUE(result == Variant::i4(10));

    // The out-parameter given by reference, typed and as a VARIANT.
    std::int32_t total = 0;
    // The out slot is the last parameter, so it comes first in rgvarg. Given as VT_BYREF | VT_I4,
    // the member writes straight into total.
    VARIANT out_ref {};
    out_ref.vt = VT_BYREF | VT_I4;
    out_ref.plVal = &total;
    ASSERT_EQ(
        raw_invoke(3, DISPATCH_METHOD, { out_ref, Variant::r8(1.0).get(), Variant::i4(1).get() }, nullptr),
        S_OK);
    EXPECT_EQ(total, 11);
    Variant target = Variant::text(u"old");
    // Given as a reference to a VARIANT, the old text is replaced by an i4.
    ASSERT_EQ(raw_invoke(3, DISPATCH_METHOD,
                  { Variant::variant_ref(&target.get()).get(), Variant::r8(1.0).get(), Variant::i4(1).get() },
                  nullptr),
        S_OK);
    EXPECT_TRUE(target == Variant::i4(12));
}

TEST_F(DispatchTest, CallErrorsAreThePlatformOnes)
{
    Variant result;
    std::uint32_t arg_err = 99;
    struct Case {
        char const* what;
        DISPID id;
        std::uint16_t flags;
        std::vector<VARIANT> args;
        std::vector<DISPID> named;
        HRESULT hr;
    };
    // Add gets one argument where it needs two, and member 4 takes none yet gets one; both give
    // DISP_E_BADPARAMCOUNT. Named arguments on a method are refused. A put whose value is not
    // named DISPID_PROPERTYPUT gets DISP_E_PARAMNOTFOUND. A method called as a put is not found,
    // and a named put with no value has a bad count.
    Case const cases[] = {
        { "no member", 77, DISPATCH_METHOD, {}, {}, DISP_E_MEMBERNOTFOUND },
        { "too few", 3, DISPATCH_METHOD, { Variant::i4(1).get() }, {}, DISP_E_BADPARAMCOUNT },
        { "too many", 4, DISPATCH_METHOD, { Variant::i4(1).get() }, {}, DISP_E_BADPARAMCOUNT },
        { "named on a method", 4, DISPATCH_METHOD, { Variant::i4(1).get() }, { 0 }, DISP_E_NONAMEDARGS },
        { "put without its name", 1, DISPATCH_PROPERTYPUT, { Variant::i4(1).get() }, {},
            DISP_E_PARAMNOTFOUND },
        { "method as put", 4, DISPATCH_PROPERTYPUT, {}, { DISPID_PROPERTYPUT }, DISP_E_MEMBERNOTFOUND },
        { "put without a value", 1, DISPATCH_PROPERTYPUT, {}, { DISPID_PROPERTYPUT }, DISP_E_BADPARAMCOUNT },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(raw_invoke(c.id, c.flags, c.args, result.put(), nullptr, nullptr, c.named), c.hr);
    }
    // A text that is no number, second argument: its index in rgvarg is 0.
    EXPECT_EQ(raw_invoke(3, DISPATCH_METHOD, { Variant::text(u"x").get(), Variant::i4(1).get() },
                  result.put(), nullptr, &arg_err),
        DISP_E_TYPEMISMATCH);
    // arg_err is the rgvarg index, so the second argument is reported as 0.
    EXPECT_EQ(arg_err, 0u);
}

TEST_F(DispatchTest, MemberFailureCarriesItsDescription)
{
    EXCEPINFO excep {};
    Variant result;
    // Given an EXCEPINFO, Invoke turns the member's failure into DISP_E_EXCEPTION and puts the
    // member's own code in scode.
    ASSERT_EQ(raw_invoke(4, DISPATCH_METHOD, {}, result.put(), &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, hr_from(0x80040200));
    EXPECT_EQ(string_view(excep.bstrDescription), u"Invalid Mesh Image URL.");
    clear_excep_info(excep);
    // Clearing the thread's error information here means the checks below see only what the next
    // call sets.
    get_error_info();

    // The helper gives back the member's own HRESULT and leaves the text for the caller.
    EXPECT_EQ(invoke_by_id(m_object.get(), 4, DISPATCH_METHOD, {}), hr_from(0x80040200));
    Ptr<IErrorInfo> info = get_error_info();
    ASSERT_TRUE(info);
    Bstr text;
    {
        BSTR raw = nullptr;
        info->GetDescription(&raw);
        text.reset(raw);
    }
    EXPECT_EQ(text.view(), u"Invalid Mesh Image URL.");
    EXPECT_FALSE(get_error_info()); // taken

    // Through the vtable the member answers its own code, with the error information set.
    Ptr<comtest::ICounter> counter = m_object.query<comtest::ICounter>();
    EXPECT_EQ(counter->Fail(), hr_from(0x80040200));
    info = get_error_info();
    ASSERT_TRUE(info);
    GUID source {};
    info->GetGUID(&source);
    EXPECT_EQ(source, comtest::ICounter::iid);
}

// Member 6 reports the variant type it received: an r8 is vt=5. A reference to a text arrives as
// the text itself, vt=8, so exactly one level of reference is removed.
TEST_F(DispatchTest, VariantArgumentsPassAsGivenAndByReferenceOnce)
{
    Variant result;
    ASSERT_EQ(
        invoke_by_id(m_object.get(), 6, DISPATCH_METHOD, std::vector { Variant::r8(1) }, result.put()), S_OK);
    EXPECT_EQ(result.text_view(), u"vt=5");
    Variant inner = Variant::text(u"t");
    ASSERT_EQ(invoke_by_id(m_object.get(), 6, DISPATCH_METHOD,
                  std::vector { Variant::variant_ref(&inner.get()) }, result.put()),
        S_OK);
    EXPECT_EQ(result.text_view(), u"vt=8");
}

} // namespace

namespace {

// Members that take and give interfaces and VARIANTs, in a table of their own.
struct IShape : IDispatch {
    static constexpr IID iid = guid("0F3C2B10-7A55-4C3E-9D21-3E4A5B6C7D01");
    using Base = IDispatch;
    // The trailing numbers are the DISPIDs used in Shape's table.
    virtual HRESULT get_Self(IShape** out) = 0; // 1
    virtual HRESULT Adopt(IShape* other, std::int32_t* same) = 0; // 2
    virtual HRESULT Echo(VARIANT in, VARIANT* out) = 0; // 3
};

// Dispatchable serves IDispatch from the table returned by dispatch_table, so each entry's DISPID
// and name lead to the member it points to.
class Shape final : public Dispatchable<Shape, Object<IShape>> {
public:
    static DispatchTable<Shape> dispatch_table() { return kTable; }
    HRESULT get_Self(IShape** out) override
    {
        *out = this;
        // The out pointer carries its own reference, which the caller releases.
        AddRef();
        return S_OK;
    }
    HRESULT Adopt(IShape* other, std::int32_t* same) override
    {
        *same = other == nullptr ? -1 : other == this;
        return S_OK;
    }
    HRESULT Echo(VARIANT in, VARIANT* out) override { return variant_copy(*out, in); }

private:
    using D = Dispatch<Shape>;
    // DISPIDs and names here must match the numbers on IShape's members, which the tests call by
    // id.
    static constexpr std::array<DispatchMember<Shape>, 3> kTable {
        D::property<&Shape::get_Self>(1, u"Self"),
        D::method<&Shape::Adopt>(2, u"Adopt"),
        D::method<&Shape::Echo>(3, u"Echo"),
    };
};

TEST(DispatchInterfaces, InterfacesAndVariantsInAndOut)
{
    auto shape = make_object<Shape>();
    Variant self;
    ASSERT_EQ(invoke_by_id(shape.get(), 1, DISPATCH_PROPERTYGET, {}, self.put()), S_OK);
    ASSERT_EQ(self.vt(), VT_DISPATCH);
    // The Self property must come back as VT_DISPATCH pointing at the same object.
    EXPECT_TRUE(same_object(self.get().pdispVal, static_cast<IShape*>(shape.get())));

    Variant same;
    ASSERT_EQ(invoke_by_id(shape.get(), 2, DISPATCH_METHOD, std::vector { self }, same.put()), S_OK);
    EXPECT_TRUE(same == Variant::i4(1));
    ASSERT_EQ(
        invoke_by_id(shape.get(), 2, DISPATCH_METHOD, std::vector { Variant::dispatch(nullptr) }, same.put()),
        S_OK);
    EXPECT_TRUE(same == Variant::i4(-1));
    // An object without the interface the member takes.
    auto other = EventSink::create(IID_NULL, nullptr);
    EXPECT_EQ(invoke_by_id(shape.get(), 2, DISPATCH_METHOD,
                  std::vector { Variant::dispatch(static_cast<IDispatch*>(other.get())) }, same.put()),
        DISP_E_TYPEMISMATCH);

    Variant echoed;
    ASSERT_EQ(
        invoke_by_id(shape.get(), 3, DISPATCH_METHOD, std::vector { Variant::text(u"x") }, echoed.put()),
        S_OK);
    EXPECT_TRUE(echoed == Variant::text(u"x"));
    Variant target;
    // Arguments are in natural order: in is the r8 2, and out is a reference to target, which Echo
    // fills with a copy.
    Variant const by_ref[] = { Variant::r8(2), Variant::variant_ref(&target.get()) };
    ASSERT_EQ(invoke_by_id(shape.get(), 3, DISPATCH_METHOD, by_ref), S_OK);
    EXPECT_TRUE(target == Variant::r8(2));
}

} // namespace
