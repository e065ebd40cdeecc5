/*
 * Checks the recording doubles for shell opening and event sending, then the real GIO opener with
 * a scheme that has no handler.
 */
#include <gtest/gtest.h>

#include "platform/fake/recording.hpp"
#include "platform/linux/gio_shell_open.hpp"

namespace kl {
namespace {

TEST(RecordingShellOpen, RecordsAndFailsOnRequest) {
  RecordingShellOpen shell;
  EXPECT_TRUE(shell.open_path("/tmp"));
  // The refused call is still recorded, so calls() holds both and index 1 is the uri.
  shell.fail_with(ShellOpenError{7, "nope"});
  auto r = shell.open_uri("https://x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, 7);
  ASSERT_EQ(shell.calls().size(), 2u);
  EXPECT_EQ(shell.calls()[1].kind, "uri");
}

TEST(RecordingEventSink, KeepsEventsInOrder) {
  RecordingEventSink sink;
  sink.emit("sm://open-files", R"(["/a"])");
  sink.emit("sm://link-removed", R"({"id":"x"})", "main");
  auto events = sink.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "sm://open-files");
  // An emit without a third argument leaves target empty, unlike the one addressed to main.
  EXPECT_FALSE(events[0].target);
  EXPECT_EQ(events[1].target, "main");
}

// A scheme nobody handles: GIO answers an error without starting any program.
TEST(GioShellOpen, UnhandledSchemeFailsWithTheSystemError) {
  GioShellOpen shell;
  auto r = shell.open_uri("kl-no-such-scheme-7f3a://nothing");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message.empty());
}

}  // namespace
}  // namespace kl
