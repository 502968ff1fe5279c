#include <gtest/gtest.h>

#include "simhost.h"

using namespace simhost;

TEST(Smoke, LoadsSample) {
    Host host;
    host.load(testPluginPath("SamplePlugin"));
    Ref s = host.newInstance("SampleVKZ");
    EXPECT_EQ(host.call(s, "Add", {Value::of(2), Value::of(3)}), Value::of(5));
}
