/*
 * Tests the Variant wrapper and the safe-array helpers. It covers the fixed tag numbers, a table
 * of variant_change_type conversions with their result codes, how null and booleans convert, how
 * references are followed, deep copies and clearing, and byte vectors with bounds, locking and
 * copying. The conversion table presets its destination so that a failed conversion can be seen to
 * leave it unchanged.
 */
#include "platform/com/safe_array.h"
#include "platform/com/variant.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

using namespace platform::com;

namespace {

TEST(Variant, TypeTagsKeepThePlatformNumbers)
{
    // Static asserts make a changed tag number fail the build instead of a run.
    static_assert(
        VT_I2 == 2 && VT_I4 == 3 && VT_R8 == 5 && VT_BSTR == 8 && VT_DISPATCH == 9 && VT_BOOL == 11);
    static_assert(VT_VARIANT == 12 && VT_UNKNOWN == 13 && VT_UI1 == 17 && VT_UI4 == 19 && VT_INT == 22);
    static_assert(
        VT_UINT == 23 && VT_ARRAY == 0x2000 && VT_BYREF == 0x4000 && (VT_BYREF | VT_VARIANT) == 0x400C);
    // VARIANT_TRUE is -1, which is why true converts to the number -1 and the text "-1" in the
    // table below.
    static_assert(VARIANT_TRUE == -1 && sizeof(VARIANT_BOOL) == 2);
}

struct ChangeCase {
    char const* what;
    Variant from;
    VARTYPE to;
    HRESULT hr;
    Variant want; // when hr succeeds
};

// Rounding is half to even: "2.5" becomes 2 and 3.5 becomes 4. 32767.6 rounds to 32768, which is
// past the VT_I2 range, and NaN also counts as an overflow. 0x80000000 is past the VT_I4 maximum,
// and "4294967296" is one past the largest unsigned 32-bit value.
TEST(Variant, ChangeTypeTable)
{
    // Text numbers may have blanks around them, but "0x10", "inf", "12abc" and "" are type
    // mismatches. A tag that does not exist, or a target that is a reference, is a bad variant
    // type. Pairings that simply have no conversion, such as bytes to text, are type mismatches.
    // Empty converts to 0 or "", and anything converts to empty.
    ChangeCase const cases[] = {
        { "i4 to uint", Variant::i4(0x6A2E91C4), VT_UINT, S_OK, Variant::uint(0x6A2E91C4u) },
        { "negative i4 to uint", Variant::i4(-1), VT_UINT, DISP_E_OVERFLOW, {} },
        { "ui4 to uint", Variant::ui4(0xFFFFFFFFu), VT_UINT, S_OK, Variant::uint(0xFFFFFFFFu) },
        { "ui4 to i4 overflows", Variant::ui4(0x80000000u), VT_I4, DISP_E_OVERFLOW, {} },
        { "text number to uint", Variant::text(u"1781436868"), VT_UINT, S_OK, Variant::uint(1781436868u) },
        { "text with blanks", Variant::text(u"  924017108 "), VT_UINT, S_OK, Variant::uint(924017108u) },
        { "text too big for uint", Variant::text(u"4294967296"), VT_UINT, DISP_E_OVERFLOW, {} },
        { "text not a number", Variant::text(u"12abc"), VT_UINT, DISP_E_TYPEMISMATCH, {} },
        { "text hex is not a number", Variant::text(u"0x10"), VT_I4, DISP_E_TYPEMISMATCH, {} },
        { "text inf is not a number", Variant::text(u"inf"), VT_R8, DISP_E_TYPEMISMATCH, {} },
        { "empty text", Variant::text(u""), VT_I4, DISP_E_TYPEMISMATCH, {} },
        { "text to r8", Variant::text(u"-2.5e3"), VT_R8, S_OK, Variant::r8(-2500.0) },
        { "text rounds half to even", Variant::text(u"2.5"), VT_I4, S_OK, Variant::i4(2) },
        { "r8 rounds half to even", Variant::r8(3.5), VT_I2, S_OK, Variant::i2(4) },
        { "r8 to i2 overflows", Variant::r8(32767.6), VT_I2, DISP_E_OVERFLOW, {} },
        { "nan to i4", Variant::r8(std::nan("")), VT_I4, DISP_E_OVERFLOW, {} },
        { "i4 to r8", Variant::i4(-7), VT_R8, S_OK, Variant::r8(-7.0) },
        { "r8 to text", Variant::r8(0.1), VT_BSTR, S_OK, Variant::text(u"0.1") },
        { "big r8 to text", Variant::r8(1e21), VT_BSTR, S_OK, Variant::text(u"1E+21") },
        { "i4 to text", Variant::i4(-42), VT_BSTR, S_OK, Variant::text(u"-42") },
        { "ui4 to text", Variant::ui4(4000000000u), VT_BSTR, S_OK, Variant::text(u"4000000000") },
        { "bool to text", Variant::boolean(true), VT_BSTR, S_OK, Variant::text(u"-1") },
        { "bool to i4", Variant::boolean(true), VT_I4, S_OK, Variant::i4(-1) },
        { "i4 to bool", Variant::i4(5), VT_BOOL, S_OK, Variant::boolean(true) },
        { "text True to bool", Variant::text(u" true "), VT_BOOL, S_OK, Variant::boolean(true) },
        { "text False to bool", Variant::text(u"False"), VT_BOOL, S_OK, Variant::boolean(false) },
        { "text 0 to bool", Variant::text(u"0"), VT_BOOL, S_OK, Variant::boolean(false) },
        { "empty to i4", Variant(), VT_I4, S_OK, Variant::i4(0) },
        { "empty to text", Variant(), VT_BSTR, S_OK, Variant::text(u"") },
        { "r8 to empty", Variant::r8(1), VT_EMPTY, S_OK, Variant() },
        { "bytes to text", Variant::bytes({}), VT_BSTR, DISP_E_TYPEMISMATCH, {} },
        { "i4 to bytes", Variant::i4(1), VT_ARRAY | VT_UI1, DISP_E_TYPEMISMATCH, {} },
        { "i4 to unknown", Variant::i4(1), VT_UNKNOWN, DISP_E_TYPEMISMATCH, {} },
        { "null unknown to dispatch", Variant::unknown(nullptr), VT_DISPATCH, S_OK,
            Variant::dispatch(nullptr) },
        { "unknown tag", Variant::i4(1), 0x0FFF, DISP_E_BADVARTYPE, {} },
        { "to a reference", Variant::i4(1), VT_BYREF | VT_I4, DISP_E_BADVARTYPE, {} },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // Preset to a known value so that the failure branch can check the destination was left
        // alone.
        Variant out = Variant::i4(77);
        HRESULT hr = variant_change_type(out.get(), c.from.get(), 0, c.to);
        EXPECT_EQ(hr, c.hr);
        if (SUCCEEDED(c.hr)) {
            EXPECT_TRUE(out == c.want) << "vt " << out.vt();
        } else {
            EXPECT_TRUE(out == Variant::i4(77)); // left as it was
        }
    }
}

TEST(Variant, NullConvertsOnlyToNullAndBooleansSpellOutOnRequest)
{
    Variant null;
    // There is no factory for VT_NULL, so the tag is set directly.
    null.get().vt = VT_NULL;
    Variant out;
    EXPECT_EQ(variant_change_type(out.get(), null.get(), 0, VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(variant_change_type(out.get(), null.get(), 0, VT_NULL), S_OK);
    EXPECT_EQ(out.vt(), VT_NULL);
    Variant yes = Variant::boolean(true);
    // With VARIANT_ALPHABOOL, true converts to "True" instead of the "-1" it gives without flags.
    EXPECT_EQ(yes.change_type(VT_BSTR, VARIANT_ALPHABOOL), S_OK);
    EXPECT_EQ(yes.text_view(), u"True");
}

TEST(Variant, ReferencesAreFollowedAndChangedInPlace)
{
    Variant target = Variant::text(u"33");
    // The reference points at target, so target must outlive ref. The conversion reads the text
    // "33" through it.
    Variant ref = Variant::variant_ref(&target.get());
    EXPECT_EQ(ref.vt(), VT_BYREF | VT_VARIANT);
    Variant out;
    ASSERT_EQ(variant_change_type(out.get(), ref.get(), 0, VT_I4), S_OK);
    EXPECT_TRUE(out == Variant::i4(33));

    double value = 2.25;
    // A raw VARIANT that refers to a local double through VT_BYREF | VT_R8.
    VARIANT by_double {};
    by_double.vt = VT_BYREF | VT_R8;
    by_double.pdblVal = &value;
    ASSERT_EQ(variant_change_type(out.get(), by_double, 0, VT_BSTR), S_OK);
    EXPECT_EQ(out.text_view(), u"2.25");

    // Zero-initialised, so the reference pointer is null. The conversion returns E_INVALIDARG
    // instead of following it.
    VARIANT dangling {};
    dangling.vt = VT_BYREF | VT_VARIANT;
    EXPECT_EQ(variant_change_type(out.get(), dangling, 0, VT_I4), E_INVALIDARG);

    Variant self = Variant::text(u"12");
    // Converts in place, with the same variant as source and destination.
    ASSERT_EQ(self.change_type(VT_R8), S_OK);
    EXPECT_TRUE(self == Variant::r8(12.0));
}

TEST(Variant, CopiesAreDeepAndClearsFree)
{
    std::byte const bytes[] = { std::byte { 1 }, std::byte { 2 }, std::byte { 3 } };
    Variant a = Variant::bytes(bytes);
    Variant b = a;
    ASSERT_EQ(b.vt(), VT_ARRAY | VT_UI1);
    // Distinct array pointers show the copy is deep. Changing one byte then makes them unequal, so
    // == compares contents, not pointers.
    EXPECT_NE(a.get().parray, b.get().parray);
    EXPECT_TRUE(a == b);
    safe_array_bytes(b.get().parray)[0] = std::byte { 9 };
    EXPECT_FALSE(a == b);

    Variant s = Variant::text(u"text");
    Variant t = s;
    EXPECT_NE(s.get().bstrVal, t.get().bstrVal);
    EXPECT_TRUE(s == t);
    // After clearing, the variant reads as VT_EMPTY.
    variant_clear(t.get());
    EXPECT_EQ(t.vt(), VT_EMPTY);
}

TEST(SafeArray, BytesWithBoundsLocksAndCopies)
{
    // Lower bound 0 and 36 elements, so the bounds are 0 to 35.
    SAFEARRAY* array = safe_array_create_vector(VT_UI1, 0, 36);
    ASSERT_TRUE(array);
    EXPECT_EQ(safe_array_get_dim(array), 1u);
    EXPECT_EQ(safe_array_get_elemsize(array), 1u);
    std::int32_t low = -1, high = -1;
    EXPECT_EQ(safe_array_get_lbound(array, 1, &low), S_OK);
    EXPECT_EQ(safe_array_get_ubound(array, 1, &high), S_OK);
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 35);
    // A vector has only dimension 1.
    EXPECT_EQ(safe_array_get_ubound(array, 2, &high), DISP_E_BADINDEX);
    void* data = nullptr;
    ASSERT_EQ(safe_array_access_data(array, &data), S_OK);
    static_cast<unsigned char*>(data)[35] = 0xAB;
    // While access_data holds the lock, destroying is refused. One unaccess balances the one
    // access, and a second has no lock to release.
    EXPECT_EQ(safe_array_destroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(safe_array_unaccess_data(array), S_OK);
    EXPECT_EQ(safe_array_unaccess_data(array), E_UNEXPECTED);
    SAFEARRAY* copy = nullptr;
    ASSERT_EQ(safe_array_copy(array, &copy), S_OK);
    EXPECT_EQ(safe_array_bytes(copy)[35], std::byte { 0xAB });
    EXPECT_EQ(safe_array_destroy(array), S_OK);
    EXPECT_EQ(safe_array_destroy(copy), S_OK);

    // Only VT_UI1 vectors are made by this call; VT_I4 gives null.
    EXPECT_EQ(safe_array_create_vector(VT_I4, 0, 4), nullptr);
    SAFEARRAY* empty = safe_array_create_vector(VT_UI1, 0, 0);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(safe_array_bytes(empty).empty());
    // An empty vector's upper bound is its lower bound minus one, here -1.
    EXPECT_EQ(safe_array_get_ubound(empty, 1, &high), S_OK);
    EXPECT_EQ(high, -1);
    safe_array_destroy(empty);
}

} // namespace
