// The entry of win32_tests.exe. Winsock is started once, as the program's HTTP client does at its
// start, before the address tests run.
#include <winsock2.h>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  WSADATA wsa{};
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return 2;
  ::testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  WSACleanup();
  return rc;
}
