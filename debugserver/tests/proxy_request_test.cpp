// Proxy registrations an instance sends for itself or for another instance: the function
// reaches its target through instance 0, and refusals come back as codes changing nothing.
#include "service_fixture.h"

#include <gtest/gtest.h>

using namespace oniv;
using namespace oniv::r0master;
using namespace service_test;

TEST(OnivCallerProxy, RegistrationsForTheCallerOrANamedTarget) {
    OnivGlobalInstance gi;
    Target a(&gi, "component.a"), b(&gi, "component.b");
    for (Target* t : {&a, &b}) {
        const std::string answer = t->instance.getInstName();
        t->instance.decoder().registerFunction(
            "f_who", [t, answer](OnivReceivedRequest& r) {
                OnivU64JsonWriter::putString(r.beginResponseResult(), answer);
                t->instance.send(r.endResponse());
            },
            R"({"description":"Who answers.","args":{},"errors":[],"retval":{"description":"","type":"String"}})", "test");
    }
    Client d(&gi, a);
    OnivCaller& calls = a.instance.quietCaller();
    // A sends the registration for B's function: B answers it.
    EXPECT_EQ(calls.instance_registerProxyFunction(0, "f_who", b.instance.getInstId()), E_ok);
    EXPECT_EQ(d.call("f_who", "{instId:0}"), "\"component.b\"");
    EXPECT_EQ(calls.instance_registerProxyFunction(0, "f_who"), E_function_already_registered);
    EXPECT_EQ(calls.instance_unregisterProxyFunction(0, "f_who"), E_ok);
    EXPECT_EQ(calls.instance_registerProxyFunction(0, "f_who"), E_ok);
    EXPECT_EQ(d.call("f_who", "{instId:0}"), "\"component.a\"");
    EXPECT_EQ(calls.instance_registerProxyFunction(0, "f_none"), E_unknown_function_name);
    EXPECT_EQ(d.call("f_none", "{instId:0}", E_function_not_supported_by_instance), "instance does not support this function");
}
