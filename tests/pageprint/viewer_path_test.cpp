// The viewer road of DoPrint with a stand-in for the hosted viewer: a control registered under
// the viewer's class id that loads nothing but answers its address as the viewer does, firing
// ImageLoaded (or Event 404) a little after UpdateImage, or refusing the address.
#include "pageprint/kelvopp_ctrl.h"
#include "platform/com/class_factory.h"
#include "platform/com/class_registry.h"
#include "platform/com/control.h"
#include "tests/pageprint/print_host.h"
#include "tests/support/pyramid_builder.h"
#include "tests/support/test_picture.h"

#include <array>
#include <gtest/gtest.h>

namespace {

namespace com = platform::com;
namespace ui = platform::ui;
using krbtest::PrintHost;

// IStandInViewer is the dispatch interface StandInViewer implements and StandInRegistration serves
// under CLSID_KaViewer, so the PrintHost control creates it for the viewer road of DoPrint.
// put_ImageURL keeps the address, UpdateImage arms a short timer, and the timer handler fires the
// viewer event with id 404 or ImageLoaded through the connection point, chosen by words in the
// address. Each test declares the registration before PrintHost, so the control finds the class
// when it is created and the registration outlives the control. The tests check the failure
// message, the order of dialogs, the count of UpdateImage calls and the PDF that comes out.
struct IStandInViewer : com::IDispatch {
    static constexpr com::IID iid = com::guid("5C0A1E21-7B7E-4F0C-9D0E-3A1B2C3D4E51");
    using Base = com::IDispatch;
    virtual com::HRESULT get_ImageURL(com::BSTR* value) = 0; // 1
    virtual com::HRESULT put_ImageURL(com::BSTR value) = 0;
    virtual com::HRESULT UpdateImage() = 0; // 5
};

// Timer id on the viewer's own window; ProcessWindowMessage acts only on this id and lets every
// other message pass on.
constexpr std::uintptr_t kLoadTimer = 9;

class StandInViewer final
    : public com::Dispatchable<StandInViewer, com::Extend<com::Control, IStandInViewer>> {
public:
    static com::DispatchTable<StandInViewer> dispatch_table() { return kTable; }

    com::HRESULT get_ImageURL(com::BSTR* value) override
    {
        // A null out pointer is answered with E_POINTER and nothing is allocated.
        if (!value) return com::E_POINTER;
        *value = com::alloc_string_len(m_url.data(), std::uint32_t(m_url.size()));
        return com::S_OK;
    }
    com::HRESULT put_ImageURL(com::BSTR value) override
    {
        std::u16string const url(com::string_view(value));
        // An address containing "refuse" is rejected with a failure HRESULT and m_url keeps its
        // old value; the refusal test expects this to end DoPrint with the failure message.
        if (url.find(u"refuse") != std::u16string::npos) return com::hr_from(0x80040200);
        m_url = url;
        return com::S_OK;
    }
    com::HRESULT UpdateImage() override
    {
        ++s_updates;
        // An empty address arms no timer, so nothing loads and no event fires; s_updates still
        // counts the call, which is why one print counts two updates.
        if (!m_url.empty()) ui::set_timer(window(), kLoadTimer, 20);
        return com::S_OK;
    }
    // Shared by every instance, so a test resets it before printing and reads the total after.
    static inline int s_updates = 0;

protected:
    bool ProcessWindowMessage(
        ui::Hwnd window, ui::UINT message, ui::WPARAM wparam, ui::LPARAM, ui::LRESULT&) override
    {
        // Returning false leaves every other message to the default handling.
        if (message != ui::WM_TIMER || wparam != kLoadTimer) return false;
        // Killing the timer makes each UpdateImage fire events at most once.
        ui::kill_timer(window, kLoadTimer);
        // With "other" in the address, events of ids 0, 200, 403, 405 and 1 are fired first; the
        // print must still succeed on the ImageLoaded that follows.
        if (m_url.find(u"other") != std::u16string::npos) {
            // Events of any id but 404 before the image comes.
            for (std::int32_t id : { 0, 200, 403, 405, 1 }) {
                // The last two event arguments are variants passed by reference, as the viewer
                // event's signature has them.
                com::Variant p1, p2;
                m_events.fire(kelvopp::kViewerEvent,
                    { com::Variant::dispatch(static_cast<IStandInViewer*>(this)), com::Variant::i4(id),
                        com::Variant::variant_ref(&p1.get()), com::Variant::variant_ref(&p2.get()) });
            }
        }
        // Each load ends in exactly one of the two: id 404 for an address containing "missing",
        // ImageLoaded otherwise.
        if (m_url.find(u"missing") != std::u16string::npos) {
            com::Variant p1, p2;
            m_events.fire(kelvopp::kViewerEvent,
                { com::Variant::dispatch(static_cast<IStandInViewer*>(this)), com::Variant::i4(404),
                    com::Variant::variant_ref(&p1.get()), com::Variant::variant_ref(&p2.get()) });
        } else {
            m_events.fire(
                kelvopp::kViewerImageLoaded, { com::Variant::dispatch(static_cast<IStandInViewer*>(this)) });
        }
        return true;
    }

private:
    friend struct platform::com::ObjectAccess;
    StandInViewer()
        : Dispatchable(kelvopp::CLSID_KaViewer)
    {
        // The connection point must be added here so the control can advise it before the first
        // event fires.
        add_connection_point(m_events);
    }

    using D = com::Dispatch<StandInViewer>;
    static constexpr std::array<com::DispatchMember<StandInViewer>, 2> kTable {
        D::property<&StandInViewer::get_ImageURL, &StandInViewer::put_ImageURL>(1, u"ImageURL"),
        D::method<&StandInViewer::UpdateImage>(5, u"UpdateImage"),
    };
    std::u16string m_url;
    // Source of both the event with an id and ImageLoaded, under DIID_IKaViewerEvents.
    com::ConnectionPoint m_events { *this, kelvopp::DIID_IKaViewerEvents };
};

// Serves the stand-in under the viewer's class id while it lives.
struct StandInRegistration {
    StandInRegistration()
    {
        com::Ptr<com::ClassFactory<StandInViewer>> factory;
        EXPECT_EQ(com::make_object(factory), com::S_OK);
        // The cookie is kept so the destructor can revoke the class when the test ends.
        cookie = com::register_class_object(kelvopp::CLSID_KaViewer, factory);
    }
    ~StandInRegistration() { com::revoke_class_object(cookie); }
    std::uint32_t cookie { 0 };
};

TEST(ViewerPath, ImageLoadedStartsTheTiledPrint)
{
    StandInRegistration viewer;
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 32;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(300, 200), dir.path(), options);
    PrintHost host;
    ASSERT_TRUE(host.control().has_viewer());
    host.set_url(pyramid.loader_location());
    StandInViewer::s_updates = 0;
    auto const took = host.print();
    EXPECT_FALSE(host.timed_out);
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_EQ(StandInViewer::s_updates, 2); // cleared first, then the address
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    auto pages = host.pages();
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->size(), 1u);
    // The print dialogs: preparation, then the print's progress.
    EXPECT_EQ(host.dialogs, (std::vector<std::uint32_t> { kelvopp::IDD_MAIN, kelvopp::IDD_PROGRESS }));
}

TEST(ViewerPath, AViewerThatRefusesTheAddressOrCannotFindItEndsWithTheFailureMessage)
{
    StandInRegistration viewer;
    // StandInViewer never fetches these addresses; only the words "refuse" and "missing" in them
    // choose the outcome.
    for (char const* url : { "http://127.0.0.1:1/refuse/image", "http://127.0.0.1:1/missing/image" }) {
        PrintHost host;
        host.set_url(url);
        auto const took = host.print();
        EXPECT_FALSE(host.timed_out) << url;
        EXPECT_LT(took, std::chrono::seconds(10));
        ASSERT_EQ(host.messages.size(), 1u) << url;
        EXPECT_EQ(host.messages[0], krbtest::failure_text());
        EXPECT_FALSE(host.printed());
    }
}

TEST(ViewerPath, EventsOtherThan404HaveNoEffect)
{
    StandInRegistration viewer;
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 32;
    // The name puts "other" into the loader location, which makes the viewer fire the extra
    // events.
    options.name = "other";
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(300, 200), dir.path(), options);
    PrintHost host;
    host.set_url(pyramid.loader_location());
    host.print();
    EXPECT_FALSE(host.timed_out);
    EXPECT_TRUE(host.messages.empty()) << host.messages.front();
    auto pages = host.pages();
    ASSERT_TRUE(pages);
    EXPECT_EQ(pages->size(), 1u);
}

TEST(ViewerPath, PrintingTheSameAddressTwiceReloadsIt)
{
    StandInRegistration viewer;
    krbtest::TempDir dir;
    krbtest::PyramidOptions options;
    options.tile_size = 32;
    auto const pyramid = krbtest::build_pyramid(krbtest::gradient_picture(300, 200), dir.path(), options);
    PrintHost host;
    host.set_url(pyramid.loader_location());
    StandInViewer::s_updates = 0;
    for (int print = 0; print < 2; ++print) {
        SCOPED_TRACE(print);
        // Deleting the PDF first means printed() can only be true if this round wrote it again.
        std::filesystem::remove(host.pdf());
        host.print();
        EXPECT_FALSE(host.timed_out);
        EXPECT_TRUE(host.messages.empty()) << host.messages.front();
        // The viewer was cleared and given the address again, so it loaded and reported it
        // again, and the page came out again.
        EXPECT_EQ(StandInViewer::s_updates, 2 * (print + 1));
        EXPECT_TRUE(host.printed());
    }
}

} // namespace
