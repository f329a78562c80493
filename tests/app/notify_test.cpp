// Notifications to the service manager where there is none to take them: nothing is sent without
// NOTIFY_SOCKET, and an address that is wrong or has no listener is a failure, never a wait.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "app/notify.h"

namespace {

TEST(Notify, NoManagerOrAWrongAddress) {
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(app::NotifyServiceManager("READY=1"));
  setenv("NOTIFY_SOCKET", "", 1);
  EXPECT_FALSE(app::NotifyServiceManager("READY=1"));
  struct Case {
    std::string address;
    const char* failure;
  };
  const std::string nobody = "/tmp/absensi-notify-nobody-" + std::to_string(getpid());
  for (const Case& c : {Case{"relative/path", "is neither a socket path nor an @name"},
                        Case{"@", "is neither a socket path nor an @name"},
                        Case{"/" + std::string(200, 'x'), "is neither a socket path nor an @name"},
                        Case{nobody, "No such file or directory"},
                        Case{"@absensi-notify-nobody-" + std::to_string(getpid()), "Connection refused"}}) {
    setenv("NOTIFY_SOCKET", c.address.c_str(), 1);
    platform::MaybeError err = app::NotifyServiceManager("READY=1");
    ASSERT_TRUE(err) << c.address;
    EXPECT_NE(err->message.find(c.failure), std::string::npos) << err->message;
  }
  unsetenv("NOTIFY_SOCKET");
}

}  // namespace
