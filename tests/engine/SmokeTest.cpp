/*
 * Creates a module harness and checks that its engine knows scanu.
 */
#include "Harness.h"

TEST(Smoke, LoadsTheModule) {
  plovex::test::ModuleHarness h;
  EXPECT_NE(h.engine.findOpcode("scanu"), nullptr);
}
