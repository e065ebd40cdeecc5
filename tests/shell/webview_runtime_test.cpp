// The start-up's runtime check without loading anything: display probes and the loader's search.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/shell/webview_runtime.hpp"

namespace fs = std::filesystem;
using namespace kl::shell;

namespace {

// Sets an environment variable for one scope (unset when `value` is none).
class EnvVar {
 public:
  EnvVar(const char* name, std::optional<std::string> value) : name_(name) {
    // Copied before the change below, because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass literals.
  const char* name_;
  std::optional<std::string> old_;
};

class RuntimeCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time apart; leftovers under a reused
    // id are cleared first.
    dir_ = fs::temp_directory_path() / ("kl-runtime-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (listen_fd_ >= 0) ::close(listen_fd_);
    fs::remove_all(dir_);
  }
  // A listening socket standing in for a Wayland compositor.
  void listen_at(const fs::path& p) {
    // Kept in the fixture so that TearDown closes it. Call this once per test: a second call would
    // overwrite the first descriptor.
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", p.c_str());
    ASSERT_EQ(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    // Nobody calls accept. The kernel completes a client's connect while the backlog has room,
    // which is all a probe needs.
    ASSERT_EQ(::listen(listen_fd_, 4), 0);
  }
  fs::path dir_;
  int listen_fd_ = -1;
};

TEST_F(RuntimeCheck, NoDisplayOfAnyKind) {
  // The guards cover all four variables so that the desktop session running the tests cannot
  // change the result.
  EnvVar d("DISPLAY", std::nullopt), w("WAYLAND_DISPLAY", std::nullopt),
      r("XDG_RUNTIME_DIR", dir_.string()), b("GDK_BACKEND", std::nullopt);
  EXPECT_FALSE(display_available());
  // This fails on two counts: there is no display, and the folder holds no module file.
  EXPECT_FALSE(runtime_present(dir_ / "libkl_desktop.so"));
}

TEST_F(RuntimeCheck, WaylandSocketThatAnswers) {
  listen_at(dir_ / "wayland-7");
  EnvVar d("DISPLAY", std::nullopt), r("XDG_RUNTIME_DIR", dir_.string());
  {
    // A bare name is looked up under XDG_RUNTIME_DIR.
    EnvVar w("WAYLAND_DISPLAY", "wayland-7"), b("GDK_BACKEND", std::nullopt);
    EXPECT_TRUE(display_available());
  }
  {
    // An absolute path is taken as it is, and a backend list counts as soon as it includes
    // wayland.
    EnvVar w("WAYLAND_DISPLAY", (dir_ / "wayland-7").string()), b("GDK_BACKEND", "wayland,x11");
    EXPECT_TRUE(display_available());
  }
  {
    // GTK would not try Wayland at all.
    EnvVar w("WAYLAND_DISPLAY", "wayland-7"), b("GDK_BACKEND", "x11");
    EXPECT_FALSE(display_available());
  }
  {
    // A name without a socket that answers.
    std::ofstream(dir_ / "wayland-8") << "";
    // The path exists but is a regular file, so existence alone must not count as a display.
    EnvVar w("WAYLAND_DISPLAY", "wayland-8"), b("GDK_BACKEND", std::nullopt);
    EXPECT_FALSE(display_available());
  }
}

TEST_F(RuntimeCheck, XDisplayThatDoesNotAnswer) {
  // DISPLAY being set is not enough; a server has to answer on it.
  EnvVar d("DISPLAY", ":64999"), w("WAYLAND_DISPLAY", std::nullopt),
      r("XDG_RUNTIME_DIR", dir_.string()), b("GDK_BACKEND", std::nullopt);
  EXPECT_FALSE(display_available());
}

TEST_F(RuntimeCheck, LibrariesAreFoundWithoutLoading) {
  EnvVar l("LD_LIBRARY_PATH", std::nullopt);
  EXPECT_TRUE(library_findable("libc.so.6"));
  EXPECT_FALSE(library_findable("libkl-no-such-library.so.9"));
  // An empty file could never be loaded, so finding it shows that the search only looks for the
  // file.
  std::ofstream(dir_ / "libkl-no-such-library.so.9") << "";
  // The missing first entry must not end the search. This guard is destroyed before the outer one,
  // so the variable goes back to unset and then to its original value.
  EnvVar l2("LD_LIBRARY_PATH", "/nonexistent:" + dir_.string());
  EXPECT_TRUE(library_findable("libkl-no-such-library.so.9"));
}

TEST_F(RuntimeCheck, RuntimeNeedsTheModuleFile) {
  listen_at(dir_ / "wayland-0");
  // With WAYLAND_DISPLAY unset, the default name wayland-0 applies, which is why the socket above
  // has that name.
  EnvVar d("DISPLAY", std::nullopt), w("WAYLAND_DISPLAY", std::nullopt),
      r("XDG_RUNTIME_DIR", dir_.string()), b("GDK_BACKEND", std::nullopt);
  // Asserted first, so that the refusal below can only come from the missing module file or
  // library, not from the display.
  ASSERT_TRUE(display_available());
  EXPECT_FALSE(runtime_present(dir_ / "lib" / "libkl_desktop.so"));
  // The skip stands after the checks that hold with or without WebKitGTK.
  if (!library_findable(kWebKitLibrary)) GTEST_SKIP() << "WebKitGTK is not installed here";
  fs::create_directories(dir_ / "lib");
  std::ofstream(dir_ / "lib" / "libkl_desktop.so") << "";
  EXPECT_TRUE(runtime_present(dir_ / "lib" / "libkl_desktop.so"));
}

// The web-process extension check: the built extension passes; a missing file, a file the loader
// refuses and a library without WebKit's entry point are each named with their reason.
TEST_F(RuntimeCheck, WebExtensionProblemsAreNamed) {
  const fs::path built = fs::path(KL_BINARY_DIR) / "bin" / "lib";
  std::ofstream(dir_ / "text.so") << "not a library\n";
  struct Case {
    fs::path file;
    std::optional<std::string> problem;  // a part of the reason; none: it loads
  };
  const Case cases[] = {
      {built / "webext" / std::string(kFrameEventsExtension), std::nullopt},
      {dir_ / "absent.so", "missing"},
      {dir_ / "text.so", "text.so"},
      {built / "libkl_exif.so", "webkit_web_extension_initialize"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.string());
    const auto why = web_extension_problem(c.file);
    if (!c.problem) {
      // The message is evaluated only on failure, when there is a reason to dereference.
      EXPECT_FALSE(why) << *why;
      continue;
    }
    ASSERT_TRUE(why);
    EXPECT_NE(why->find(*c.problem), std::string::npos) << *why;
  }
}

}  // namespace
