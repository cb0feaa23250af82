/*
 * Defines HRESULT as a signed 32-bit value so that the failure bit is the sign bit. Helpers build
 * and split codes, and named constants give the results the object layer returns.
 */
#pragma once

#include <cstdint>

// Result codes of every object call, with the platform's numbers: bit 31 set is a failure, the
// facility in bits 16-26, the code in the low 16 bits.
namespace platform::com {

using HRESULT = std::int32_t;

// Any non-negative value succeeds, S_FALSE (1) included, so test with SUCCEEDED rather than
// comparing to S_OK when a method may answer S_FALSE.
constexpr bool SUCCEEDED(HRESULT hr)
{
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr)
{
    return hr < 0;
}

inline constexpr unsigned FACILITY_ITF = 4;
inline constexpr unsigned FACILITY_WIN32 = 7;
inline constexpr unsigned FACILITY_DISPATCH = 2;
inline constexpr unsigned FACILITY_RPC = 1;

// MAKE_HRESULT(severity, facility, code).
constexpr HRESULT make_hresult(unsigned severity, unsigned facility, unsigned code)
{
    // Severity goes to bit 31, facility from bit 16, and only the low 16 bits of code are kept:
    // make_hresult(1, FACILITY_ITF, 512) is 0x80000000 | 0x00040000 | 0x200 = 0x80040200, as the
    // assertion at the end checks.
    return static_cast<HRESULT>(
        (std::uint32_t(severity) << 31) | (std::uint32_t(facility) << 16) | (code & 0xFFFF));
}
constexpr unsigned hresult_code(HRESULT hr)
{
    // For example, hresult_code(E_INVALIDARG) is 0x57, and hresult_facility of it is 7,
    // FACILITY_WIN32.
    return std::uint32_t(hr) & 0xFFFF;
}
constexpr unsigned hresult_facility(HRESULT hr)
{
    return (std::uint32_t(hr) >> 16) & 0x1FFF;
}

constexpr HRESULT hr_from(std::uint32_t value)
{
    // Converts an unsigned literal to the signed type; values above 0x7FFFFFFF come out negative,
    // so they count as failures.
    return static_cast<HRESULT>(value);
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = hr_from(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = hr_from(0x80004002);
inline constexpr HRESULT E_POINTER = hr_from(0x80004003);
inline constexpr HRESULT E_ABORT = hr_from(0x80004004);
inline constexpr HRESULT E_FAIL = hr_from(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hr_from(0x8000FFFF);
inline constexpr HRESULT E_PENDING = hr_from(0x8000000A);
// These three carry FACILITY_WIN32 (7) with a system error code in the low word.
inline constexpr HRESULT E_ACCESSDENIED = hr_from(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = hr_from(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hr_from(0x80070057);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = hr_from(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hr_from(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = hr_from(0x80040154);
inline constexpr HRESULT CO_E_CLASSSTRING = hr_from(0x800401F3);
inline constexpr HRESULT CO_E_DLLNOTFOUND = hr_from(0x8004F008);
inline constexpr HRESULT CO_E_ERRORINDLL = hr_from(0x800401F9);
inline constexpr HRESULT OLE_E_NOCONNECTION = hr_from(0x80040004);
// CONNECT_E_NOCONNECTION and SELFREG_E_TYPELIB have the same number, so one switch cannot hold
// both as case labels and a test for one matches the other.
inline constexpr HRESULT CONNECT_E_NOCONNECTION = hr_from(0x80040200);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = hr_from(0x80040202);
inline constexpr HRESULT SELFREG_E_TYPELIB = hr_from(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = hr_from(0x80040201);
inline constexpr HRESULT STG_E_READFAULT = hr_from(0x8003001E);
inline constexpr HRESULT STG_E_WRITEFAULT = hr_from(0x8003001D);
inline constexpr HRESULT RPC_E_DISCONNECTED = hr_from(0x80010108);
inline constexpr HRESULT RPC_E_SERVERFAULT = hr_from(0x80010105);

inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hr_from(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = hr_from(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = hr_from(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = hr_from(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = hr_from(0x80020006);
inline constexpr HRESULT DISP_E_NONAMEDARGS = hr_from(0x80020007);
inline constexpr HRESULT DISP_E_BADVARTYPE = hr_from(0x80020008);
inline constexpr HRESULT DISP_E_EXCEPTION = hr_from(0x80020009);
inline constexpr HRESULT DISP_E_OVERFLOW = hr_from(0x8002000A);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = hr_from(0x8002000E);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = hr_from(0x8002000F);

static_assert(make_hresult(1, FACILITY_ITF, 512) == hr_from(0x80040200));

} // namespace platform::com
