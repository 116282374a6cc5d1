// The main of a test program whose ctest entry runs a whole suite in one
// process (a DOS session for all its cases). Without it such an entry passes
// when every case skipped, and hides that nothing ran: so it exits with
// MELDIX_SKIP_EXIT_CODE, which the entry declares as its skip code, when no
// case failed or passed and some skipped. The reasons are in the output, as
// gtest prints them. A filter that selects no case at all is a failure.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  int status = RUN_ALL_TESTS();
  const ::testing::UnitTest& tests = *::testing::UnitTest::GetInstance();
  if (tests.test_to_run_count() == 0) {
    std::fprintf(stderr, "no case matches the filter\n");
    return 1;
  }
  if (status == 0 && tests.successful_test_count() == 0 && tests.skipped_test_count() > 0) {
    return MELDIX_SKIP_EXIT_CODE;
  }
  return status;
}
