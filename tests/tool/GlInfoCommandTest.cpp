// gl-info prints what the headless device offers, and takes no arguments.
#include <gtest/gtest.h>

#include <string>

#include "CommandTestUtil.h"

namespace {

TEST(GlInfoCommand, PrintsTheDeviceOrRefusesArguments) {
    CommandOutput r = RunCommand(GlInfoCommand, {"gl-info"});
    EXPECT_EQ(r.code, 0) << r.err;
    // The line break before each label pins it to the start of a line. The version has none
    // because it must open the output, which rfind from position 0 checks.
    for (const char* line : {"\nrenderer: ", "\ncaps: 0x", "\nmax samples: ", "\ns3tc: "})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.rfind("version: 4.5", 0), 0u) << r.out;
    r = RunCommand(GlInfoCommand, {"gl-info", "x"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "usage: gl-info\n");
}

}  // namespace
