/*
 * Tests connection points on a registered counter object and on a local property-notification
 * container. Sinks come from EventSink::create around a handler that records each call in m_heard.
 * Each test connects sinks with advise, fires events through the counter's put_Count, and then
 * checks which sinks heard, in what order, with which arguments, and what the firing answered.
 * SetUp registers the test module before create_instance, because the counter's class is looked up
 * in that registry.
 */
#include "platform/com/class_registry.h"
#include "platform/com/connection_point.h"
#include "platform/com/event_sink.h"
#include "tests/platform/com/com_test_support.h"
#include "tests/platform/com/test_module/test_interfaces.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace platform::com;

namespace {

// One recorded event call: the sink's label, the DISPID, each argument's variant type in order,
// the first argument's lVal (or -1 when there were no arguments), the locale and the dispatch
// flags.
struct Heard {
    std::string who;
    DISPID id { 0 };
    std::vector<VARTYPE> types {};
    std::int32_t count { 0 };
    LCID lcid { 0 };
    std::uint16_t flags { 0 };
};

class ConnectionPointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        comtest::register_test_module();
        ASSERT_EQ(create_instance(comtest::CLSID_TestCounter, m_counter), S_OK);
    }

    // Makes a sink for the counter's event interface that records each call and answers the given
    // HRESULT. who and answer are copied into the handler so it outlives this call. The returned
    // Ptr is a temporary in every advise below, so once advise returns, the connection's own
    // reference keeps the sink alive for later firings.
    Ptr<EventSink> sink(std::string who, HRESULT answer)
    {
        return EventSink::create(comtest::DIID_CounterEvents, [this, who, answer](EventCall const& call) {
            std::vector<VARTYPE> types;
            for (auto const& a : call.args)
                types.push_back(a.vt);
            m_heard.push_back(
                { who, call.id, types, call.args.empty() ? -1 : call.args[0].lVal, call.lcid, call.flags });
            return answer;
        });
    }

    Ptr<comtest::ICounter> m_counter;
    std::vector<Heard> m_heard;
};

// Three sinks answer S_OK, DISP_E_MEMBERNOTFOUND and E_FAIL. Cookies must rise in advise order,
// and every sink must still hear the event although two of them fail.
TEST_F(ConnectionPointTest, EverySinkHearsInCookieOrderAndOneFailureCutsNoneOff)
{
    std::uint32_t cookies[3] {};
    ASSERT_EQ(advise(m_counter.get(), sink("a", S_OK).get(), comtest::DIID_CounterEvents, &cookies[0]), S_OK);
    ASSERT_EQ(advise(m_counter.get(), sink("b", DISP_E_MEMBERNOTFOUND).get(), comtest::DIID_CounterEvents,
                  &cookies[1]),
        S_OK);
    ASSERT_EQ(
        advise(m_counter.get(), sink("c", E_FAIL).get(), comtest::DIID_CounterEvents, &cookies[2]), S_OK);
    EXPECT_LT(cookies[0], cookies[1]);
    EXPECT_LT(cookies[1], cookies[2]);

    // put_Count fires Changed(count VT_I4, source VT_DISPATCH) and answers the firing's result.
    HRESULT hr = m_counter->put_Count(7);
    EXPECT_EQ(hr, DISP_E_EXCEPTION); // the first failing sink's answer
    ASSERT_EQ(m_heard.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_heard[i].who, std::string(1, char('a' + i)));
        EXPECT_EQ(m_heard[i].id, comtest::DISPID_Changed);
        EXPECT_EQ(m_heard[i].types, (std::vector<VARTYPE> { VT_I4, VT_DISPATCH }));
        EXPECT_EQ(m_heard[i].count, 7);
        EXPECT_EQ(m_heard[i].lcid, LOCALE_USER_DEFAULT);
        EXPECT_EQ(m_heard[i].flags, DISPATCH_METHOD);
    }
    EXPECT_TRUE(get_error_info()); // from the failing sink's EXCEPINFO

    // A cookie works once: the second unadvise finds no connection.
    EXPECT_EQ(unadvise(m_counter.get(), comtest::DIID_CounterEvents, cookies[1]), S_OK);
    EXPECT_EQ(unadvise(m_counter.get(), comtest::DIID_CounterEvents, cookies[1]), CONNECT_E_NOCONNECTION);
    m_heard.clear();
    // Only a and c remain, still in cookie order, and c's failure still makes the firing answer
    // DISP_E_EXCEPTION.
    EXPECT_EQ(m_counter->put_Count(8), DISP_E_EXCEPTION);
    ASSERT_EQ(m_heard.size(), 2u);
    EXPECT_EQ(m_heard[0].who, "a");
    EXPECT_EQ(m_heard[1].who, "c");
}

// The counter offers only its own event point, so asking for IPropertyNotifySink gets
// CONNECT_E_NOCONNECTION. A sink built for another interface gets CONNECT_E_CANNOTCONNECT, and
// both refusals leave the cookie at 0.
TEST_F(ConnectionPointTest, NoSinksIsSuccessAndUnknownPointsAndSinksAreRefused)
{
    EXPECT_EQ(m_counter->put_Count(1), S_OK);
    std::uint32_t cookie = 0;
    EXPECT_EQ(advise(m_counter.get(), sink("x", S_OK).get(), IPropertyNotifySink::iid, &cookie),
        CONNECT_E_NOCONNECTION);
    // A sink that does not answer the event interface cannot connect.
    auto other = EventSink::create(IPropertyNotifySink::iid, nullptr);
    EXPECT_EQ(
        advise(m_counter.get(), other.get(), comtest::DIID_CounterEvents, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
}

TEST_F(ConnectionPointTest, SinksMayDisconnectThemselvesAndOthersWhileHearing)
{
    std::uint32_t first = 0, second = 0;
    // first and second are captured by reference, so the handler sees the cookies that advise
    // fills in before any firing.
    auto self_removing = EventSink::create(comtest::DIID_CounterEvents, [&](EventCall const&) {
        m_heard.push_back(Heard { "first" });
        unadvise(m_counter.get(), comtest::DIID_CounterEvents, first);
        unadvise(m_counter.get(), comtest::DIID_CounterEvents, second);
        return S_OK;
    });
    ASSERT_EQ(advise(m_counter.get(), self_removing.get(), comtest::DIID_CounterEvents, &first), S_OK);
    ASSERT_EQ(
        advise(m_counter.get(), sink("second", S_OK).get(), comtest::DIID_CounterEvents, &second), S_OK);
    self_removing.reset(); // the connection holds the only reference now
    // The firing must survive its current sink being released during the call, because unadvising
    // first drops that sink's last reference.
    EXPECT_EQ(m_counter->put_Count(3), S_OK);
    ASSERT_EQ(m_heard.size(), 1u); // the second was disconnected before its turn
    EXPECT_EQ(m_heard[0].who, "first");
    // No connections are left, so this firing succeeds like one with no sinks.
    EXPECT_EQ(m_counter->put_Count(4), S_OK);
    EXPECT_EQ(m_heard.size(), 1u);
}

// A container of its own for the property-notification point.
class Editable final : public Object<IConnectionPointContainer> {
public:
    // Hands its single point to find_connection_point, which matches id against that point's
    // interface.
    HRESULT FindConnectionPoint(IID const& id, IConnectionPoint** out) override
    {
        ConnectionPoint* points[] = { &notify };
        return find_connection_point(points, id, out);
    }
    // Built with *this as its container; GetConnectionPointContainer hands that container back
    // below.
    ConnectionPoint notify { *this, IPropertyNotifySink::iid };
};

// log starts null and must be set before any notification arrives. OnRequestEdit refuses with
// S_FALSE while refuse is set.
class NotifySink final : public Object<IPropertyNotifySink> {
public:
    HRESULT OnChanged(DISPID id) override
    {
        log->push_back("changed " + std::to_string(id));
        return S_OK;
    }
    HRESULT OnRequestEdit(DISPID id) override
    {
        log->push_back("request " + std::to_string(id));
        return refuse ? S_FALSE : S_OK;
    }
    std::vector<std::string>* log { nullptr };
    bool refuse { false };
};

// RequestEdit asks sinks in cookie order and stops at the first refusal, answering S_FALSE.
// Changed has no answer and reaches every sink.
TEST(PropertyNotify, RequestEditStopsAtTheFirstRefusalAndChangedReachesAll)
{
    auto editable = make_object<Editable>();
    std::vector<std::string> log;
    auto a = make_object<NotifySink>();
    auto b = make_object<NotifySink>();
    a->log = b->log = &log;
    std::uint32_t ca = 0, cb = 0;
    ASSERT_EQ(advise(editable.get(), a.get(), IPropertyNotifySink::iid, &ca), S_OK);
    ASSERT_EQ(advise(editable.get(), b.get(), IPropertyNotifySink::iid, &cb), S_OK);
    EXPECT_EQ(editable->notify.fire_on_request_edit(2), S_OK);
    editable->notify.fire_on_changed(2);
    EXPECT_EQ(log, (std::vector<std::string> { "request 2", "request 2", "changed 2", "changed 2" }));
    log.clear();
    a->refuse = true;
    // a is first by cookie and refuses, so b is never asked about 1.
    EXPECT_EQ(editable->notify.fire_on_request_edit(1), S_FALSE);
    EXPECT_EQ(log, (std::vector<std::string> { "request 1" }));
    Ptr<IConnectionPoint> point;
    ASSERT_EQ(editable->FindConnectionPoint(IPropertyNotifySink::iid, point.put()), S_OK);
    Ptr<IConnectionPointContainer> back;
    ASSERT_EQ(point->GetConnectionPointContainer(back.put()), S_OK);
    // back is compared through the IConnectionPointContainer base, since that is the pointer the
    // point returns.
    EXPECT_EQ(back.get(), static_cast<IConnectionPointContainer*>(editable.get()));
    editable->notify.disconnect_all();
    EXPECT_EQ(editable->notify.connection_count(), 0u);
}

} // namespace
