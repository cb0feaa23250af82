#pragma once

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

// The object model: interfaces are abstract classes derived from IUnknown, each naming its id in
// a static `iid` (and, when it extends another interface than IUnknown, that one in `Base`), so
// that QueryInterface finds it. Objects count their references and delete themselves at the last
// Release; Ptr<T> holds one reference. Reference counts are atomic, so a pointer may be held on
// any thread, but an object's calls belong to the thread that made it unless it says otherwise.
namespace platform::com {

struct IUnknown {
    static constexpr IID iid = guid("00000000-0000-0000-C000-000000000046");

    // Fills `out` with the interface `id` (one reference added) and answers S_OK, or nulls it
    // and answers E_NOINTERFACE (E_POINTER for a null `out`).
    virtual HRESULT QueryInterface(IID const& id, void** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

template<typename T>
constexpr IID const& uuid_of()
{
    return T::iid;
}

// One counted reference to an object through interface T (the platform's smart pointer).
// Constructing from a raw pointer adds a reference; adopt() takes over one the caller holds.
template<typename T>
class Ptr {
public:
    Ptr() = default;
    Ptr(std::nullptr_t) { }
    Ptr(T* p)
        : m_p(p)
    {
        if (m_p) m_p->AddRef();
    }
    Ptr(Ptr const& other)
        : Ptr(other.m_p)
    { }
    Ptr(Ptr&& other) noexcept
        : m_p(std::exchange(other.m_p, nullptr))
    { }
    template<typename U>
    requires std::is_convertible_v<U*, T*> Ptr(Ptr<U> const& other)
        : Ptr(static_cast<T*>(other.get()))
    { }
    template<typename U>
    requires std::is_convertible_v<U*, T*> Ptr(Ptr<U>&& other)
    noexcept
        : m_p(other.detach())
    { }
    Ptr& operator=(Ptr other) noexcept
    {
        std::swap(m_p, other.m_p);
        return *this;
    }
    ~Ptr()
    {
        if (m_p) m_p->Release();
    }

    static Ptr adopt(T* p)
    {
        Ptr r;
        r.m_p = p;
        return r;
    }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    T& operator*() const { return *m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // For an out-parameter that receives a new reference: drops the held one first.
    T** put()
    {
        reset();
        return &m_p;
    }
    void** put_void()
    {
        reset();
        return reinterpret_cast<void**>(&m_p);
    }
    // Gives the reference to the caller.
    T* detach() { return std::exchange(m_p, nullptr); }
    void reset(T* p = nullptr) { *this = Ptr(p); }

    // QueryInterface for U; null when the object does not have it.
    template<typename U>
    Ptr<U> query() const
    {
        Ptr<U> out;
        if (m_p) m_p->QueryInterface(uuid_of<U>(), out.put_void());
        return out;
    }

    friend bool operator==(Ptr const& a, Ptr const& b) { return a.m_p == b.m_p; }
    friend bool operator==(Ptr const& a, std::nullptr_t) { return a.m_p == nullptr; }

private:
    T* m_p { nullptr };
};

// QueryInterface for U on any interface pointer; null when it has none.
template<typename U, typename T>
Ptr<U> query(T* p)
{
    Ptr<U> out;
    if (p) p->QueryInterface(uuid_of<U>(), out.put_void());
    return out;
}

// Whether two pointers lead to the same object (their IUnknown identities are equal).
bool same_object(IUnknown* a, IUnknown* b);

// Lets make_object() reach the constructors of classes that keep them private.
struct ObjectAccess {
    template<typename T, typename... Args>
    static T* construct(Args&&... args)
    {
        return new T(std::forward<Args>(args)...);
    }
};

// The implementation of IUnknown for a class that implements `Interfaces` (the first one gives
// the object's identity). The count starts at 1, held by whoever made the object; the last
// Release calls FinalRelease() and deletes it.
template<typename... Interfaces>
class Object : public Interfaces... {
public:
    HRESULT QueryInterface(IID const& id, void** out) override
    {
        if (!out) return E_POINTER;
        *out = find_interface(id);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return m_refs.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override
    {
        std::uint32_t left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            // Held high while the object tears down, so that references taken and dropped on
            // the way cannot free it a second time.
            m_refs.store(kTearingDown, std::memory_order_relaxed);
            before_final_release();
            FinalRelease();
            delete this;
        }
        return left;
    }

    // Called by make_object() after construction; a failure destroys the object.
    virtual HRESULT FinalConstruct() { return S_OK; }
    // Called at the last Release, before the destructor.
    virtual void FinalRelease() { }

    IUnknown* identity() { return static_cast<IUnknown*>(static_cast<First*>(this)); }

protected:
    Object() = default;
    virtual ~Object() = default;
    Object(Object const&) = delete;
    Object& operator=(Object const&) = delete;

    // The interface `id` among `Interfaces` and the interfaces they extend; nullptr when none.
    // A class with further interfaces overrides QueryInterface and falls back on this.
    void* find_interface(IID const& id)
    {
        if (id == IUnknown::iid) return identity();
        void* found = nullptr;
        ((found || (found = match<Interfaces, Interfaces>(id))), ...);
        return found;
    }

    // For a base class that must act while the whole object still stands (a control closes its
    // window here).
    virtual void before_final_release() { }

private:
    using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
    static constexpr std::uint32_t kTearingDown = 1u << 30;

    template<typename Via, typename I>
    void* match(IID const& id)
    {
        if (id == I::iid) return static_cast<I*>(static_cast<Via*>(this));
        if constexpr (requires { typename I::Base; }) return match<Via, typename I::Base>(id);
        return nullptr;
    }

    std::atomic<std::uint32_t> m_refs { 1 };
};

// Makes an object and runs its FinalConstruct. Answers S_OK with `out` set, E_OUTOFMEMORY, or
// FinalConstruct's failure (the object is then destroyed and `out` stays null).
template<typename T, typename... Args>
HRESULT make_object(Ptr<T>& out, Args&&... args)
{
    out.reset();
    T* p = nullptr;
    try {
        p = ObjectAccess::construct<T>(std::forward<Args>(args)...);
    } catch (std::bad_alloc const&) {
        return E_OUTOFMEMORY;
    }
    Ptr<T> object = Ptr<T>::adopt(p);
    HRESULT hr = p->FinalConstruct();
    if (FAILED(hr)) return hr;
    out = std::move(object);
    return S_OK;
}

// make_object() for callers that only need the object: null on any failure.
template<typename T, typename... Args>
Ptr<T> make_object(Args&&... args)
{
    Ptr<T> out;
    make_object(out, std::forward<Args>(args)...);
    return out;
}

} // namespace platform::com
