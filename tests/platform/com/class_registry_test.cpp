/*
 * Tests the class registry. Registering the test module writes keys under the Classes hive, names
 * resolve to a CLSID through ProgIDs or the braced string, and create_instance loads the module
 * and returns the object. It also checks the errors that name what is missing, unregistering,
 * class objects registered at run time taking precedence over the registry, and component
 * categories. Each test first calls register_test_module, since the registry is shared between
 * tests.
 */
#include "platform/com/class_registry.h"
#include "tests/platform/com/com_test_support.h"
#include "tests/platform/com/test_module/test_interfaces.h"

#include <gtest/gtest.h>

using namespace platform::com;
namespace registry = platform::registry;

namespace {

TEST(ClassRegistry, ModuleRegistersItsClassAndIsCreatedByProgId)
{
    comtest::register_test_module();
    // The module path recorded for the class is the test module's build path.
    EXPECT_EQ(class_module_path(comtest::CLSID_TestCounter), std::string(KRB_COM_TEST_MODULE));
    auto server = registry::Key::open(
        registry::Hive::Classes, "CLSID\\{6B1F52A0-3C1D-4E8B-9A57-0D2C4E6F8A11}\\InprocServer32");
    ASSERT_TRUE(server);
    EXPECT_EQ(server->query_string("ThreadingModel"), "Apartment");

    // The versioned ProgID, the version-independent one and the braced CLSID string all resolve to
    // the same class.
    for (char16_t const* name : { comtest::kCounterProgId, comtest::kCounterIndependentProgId,
             u"{6B1F52A0-3C1D-4E8B-9A57-0D2C4E6F8A11}" }) {
        CLSID clsid {};
        ASSERT_EQ(clsid_from_string(name, &clsid), S_OK);
        EXPECT_EQ(clsid, comtest::CLSID_TestCounter);
        Ptr<comtest::ICounter> counter;
        ASSERT_EQ(create_instance(clsid, counter), S_OK);
        ASSERT_TRUE(counter);
        std::int32_t total = 0;
        EXPECT_EQ(counter->Add(2, 1.0, &total), S_OK);
        EXPECT_EQ(total, 2);
        // One object, every interface: IUnknown identity and IDispatch through the dual one.
        EXPECT_TRUE(counter.query<IDispatch>());
        EXPECT_TRUE(counter.query<IConnectionPointContainer>());
        EXPECT_FALSE(counter.query<IClassFactory>());
        // same_object compares the IUnknown identity behind the two interface pointers.
        EXPECT_TRUE(same_object(counter.get(), counter.query<IConnectionPointContainer>().get()));
    }
}

TEST(ClassRegistry, ControlsRegisterTheirKeys)
{
    comtest::register_test_module();
    std::string const key = "CLSID\\{6B1F52B0-3C1D-4E8B-9A57-0D2C4E6F8A11}";
    // Returns the key's default value, "(no default)" when the key exists without one, or "(no
    // key)" when it is absent, so the checks below tell the three cases apart.
    auto text = [&](std::string const& sub) {
        auto k = registry::Key::open(registry::Hive::Classes, key + sub);
        return k ? k->query_string("").value_or("(no default)") : "(no key)";
    };
    EXPECT_EQ(text(""), "TestControl Class");
    EXPECT_EQ(text("\\Control"), "(no default)");
    EXPECT_EQ(text("\\Programmable"), "(no default)");
    EXPECT_EQ(text("\\MiscStatus"), "0");
    EXPECT_EQ(text("\\MiscStatus\\1"), "131473");
    EXPECT_EQ(text("\\ProgID"), "ComTest.Control.1");
    EXPECT_EQ(text("\\VersionIndependentProgID"), "ComTest.Control");
    EXPECT_EQ(text("\\Version"), "1.0");
    EXPECT_EQ(text("\\ToolboxBitmap32"), std::string(KRB_COM_TEST_MODULE) + ", 1");
    // No type library key is written for this control.
    EXPECT_EQ(text("\\TypeLib"), "(no key)");
    // CurVer maps the version-independent ProgID to the current versioned one.
    auto cur = registry::Key::open(registry::Hive::Classes, "ComTest.Control\\CurVer");
    ASSERT_TRUE(cur);
    EXPECT_EQ(cur->query_string(""), "ComTest.Control.1");
}

TEST(ClassRegistry, FailuresSayWhatIsMissing)
{
    comtest::register_test_module();
    CLSID clsid {};
    // Unknown, empty and truncated names all give CO_E_CLASSSTRING.
    EXPECT_EQ(clsid_from_prog_id(u"No.Such.1", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid_from_prog_id(u"", &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid_from_string(u"{6B1F52A0-3C1D}", &clsid), CO_E_CLASSSTRING);

    Ptr<IUnknown> object;
    constexpr CLSID kUnknown = guid("00000000-1111-2222-3333-444444444444");
    EXPECT_EQ(create_instance(kUnknown, object), REGDB_E_CLASSNOTREG);

    // A class registered with a path that cannot be loaded fails creation with CO_E_DLLNOTFOUND.
    ClassRegistration missing_module;
    missing_module.clsid = kUnknown;
    missing_module.module_path = "/nonexistent/libnothing.so";
    ASSERT_EQ(register_class(missing_module), S_OK);
    EXPECT_EQ(create_instance(kUnknown, object), CO_E_DLLNOTFOUND);

    ClassRegistration no_export = missing_module;
    // This path names the library holding register_server, which does load, so the failure becomes
    // CO_E_ERRORINDLL.
    no_export.module_path = module_path_of(reinterpret_cast<void const*>(&register_server)); // libplatform
    ASSERT_EQ(register_class(no_export), S_OK);
    EXPECT_EQ(create_instance(kUnknown, object), CO_E_ERRORINDLL);
    // After unregister_class the class is unknown again.
    EXPECT_EQ(unregister_class(kUnknown), S_OK);
    EXPECT_EQ(create_instance(kUnknown, object), REGDB_E_CLASSNOTREG);

    EXPECT_EQ(register_server("/nonexistent/libnothing.so"), CO_E_DLLNOTFOUND);
    // IClassFactory is not an interface of the instance itself.
    EXPECT_EQ(create_instance(comtest::CLSID_TestCounter, nullptr, IClassFactory::iid, object.put_void()),
        E_NOINTERFACE);
    Ptr<IClassFactory> factory;
    ASSERT_EQ(get_class_object(comtest::CLSID_TestCounter, IClassFactory::iid, factory.put_void()), S_OK);
    // Passing a non-null outer object is refused with CLASS_E_NOAGGREGATION.
    EXPECT_EQ(
        factory->CreateInstance(factory.get(), IUnknown::iid, object.put_void()), CLASS_E_NOAGGREGATION);
}

TEST(ClassRegistry, UnregisteringRemovesTheClassAndItsProgIds)
{
    comtest::register_test_module();
    // unregister_server removes the class and both ProgIDs; registering again brings them back for
    // the other tests.
    EXPECT_EQ(unregister_server(KRB_COM_TEST_MODULE), S_OK);
    CLSID clsid {};
    EXPECT_EQ(clsid_from_prog_id(comtest::kCounterProgId, &clsid), CO_E_CLASSSTRING);
    EXPECT_EQ(clsid_from_prog_id(comtest::kCounterIndependentProgId, &clsid), CO_E_CLASSSTRING);
    EXPECT_FALSE(class_module_path(comtest::CLSID_TestCounter));
    EXPECT_EQ(register_server(KRB_COM_TEST_MODULE), S_OK);
    EXPECT_EQ(clsid_from_prog_id(comtest::kCounterProgId, &clsid), S_OK);
}

// A class that answers IDispatch but not ICounter; both methods return E_NOTIMPL.
class LocalObject final : public Object<IDispatch> {
public:
    HRESULT GetIDsOfNames(IID const&, char16_t const* const*, std::uint32_t, LCID, DISPID*) override
    {
        return E_NOTIMPL;
    }
    HRESULT Invoke(
        DISPID, IID const&, LCID, std::uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }
};

TEST(ClassRegistry, RunningClassObjectsComeFirstUntilRevoked)
{
    comtest::register_test_module();
    auto factory = make_object<ClassFactory<LocalObject>>();
    // Registers the factory under the test counter's CLSID; the nonzero cookie is what revokes it.
    std::uint32_t cookie = register_class_object(comtest::CLSID_TestCounter, factory);
    EXPECT_NE(cookie, 0u);
    Ptr<comtest::ICounter> counter;
    // Creation now goes to the LocalObject factory, which gives IDispatch but no ICounter.
    EXPECT_EQ(create_instance(comtest::CLSID_TestCounter, counter), E_NOINTERFACE); // the local class
    Ptr<IDispatch> local;
    EXPECT_EQ(create_instance(comtest::CLSID_TestCounter, local), S_OK);
    EXPECT_TRUE(revoke_class_object(cookie));
    // A cookie revokes once; a second revoke fails.
    EXPECT_FALSE(revoke_class_object(cookie));
    // With the run-time class gone, creation falls back to the registered module.
    EXPECT_EQ(create_instance(comtest::CLSID_TestCounter, counter), S_OK);
}

TEST(ClassRegistry, ComponentCategories)
{
    CLSID const control = guid("D74527B1-D405-4673-8A30-1A9B346AADF2");
    // Before registration the class is not in the SafeForScripting category.
    EXPECT_FALSE(class_implements_category(control, CATID_SafeForScripting));
    std::string long_text(200, 'x');
    ASSERT_EQ(register_category(CATID_SafeForScripting, 0x409, "Controls that are safely scriptable"), S_OK);
    ASSERT_EQ(register_category(CATID_SafeForInitializing, 0x409, long_text), S_OK);
    CATID const both[] = { CATID_SafeForScripting, CATID_SafeForInitializing };
    ASSERT_EQ(register_class_implemented_categories(control, both), S_OK);
    EXPECT_TRUE(class_implements_category(control, CATID_SafeForScripting));
    EXPECT_TRUE(class_implements_category(control, CATID_SafeForInitializing));
    auto key = registry::Key::open(
        registry::Hive::Classes, "Component Categories\\{7DD95802-9882-11CF-9FA9-00AA006C42C4}");
    ASSERT_TRUE(key);
    // The 0x409 passed at registration becomes the value name "409", and the 200-character
    // description reads back cut to 127 characters.
    EXPECT_EQ(key->query_string("409"), std::string(127, 'x'));
    // Unregistering the class leaves the categories.
    EXPECT_EQ(unregister_class(control), S_OK);
    EXPECT_TRUE(is_category_registered(CATID_SafeForScripting));
}

} // namespace
