// The version veilmix-render reports is the one of project(VERSION), the one
// source of the version.
#include <gtest/gtest.h>

#include <string>

#include "render_harness.h"

TEST(Version, RenderReportsTheProjectVersion) {
    const std::string out = rtest::scratch() + "version.txt";
    ASSERT_EQ(rtest::run("--version >" + rtest::quote(out)).status, 0);
    EXPECT_EQ(rtest::slurp(out), "veilmix-render " VEILMIX_PROJECT_VERSION "\n");
}
