// UpdateState, the status reply, the cancel flag, and the manifest's own rules.
#include "updater/update_state.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "base/json_text.hpp"
#include "updater/update_harness.hpp"
#include "updater/update_manifest.hpp"

namespace kl {
namespace {

namespace fs = std::filesystem;

// Sets the version alone; the other manifest fields keep their defaults.
UpdateManifest manifest_of_version(std::string version) {
  UpdateManifest m;
  m.version = std::move(version);
  return m;
}
using testing_update::TempDir;

// Takes one record through idle, ready, downloading and back to idle. The full-text comparisons
// also pin the key order and the nulls of an empty record.
TEST(UpdateStatus, FollowsTheRecord) {
  UpdateState st;
  EXPECT_EQ(
      *update_status_json(st),
      R"({"phase":"idle","version":null,"downloading":false,"ready":false,"received":0,"total":0,"error":null})");
  TempDir dir;
  // Ready depends on a real file at package_path, so one is created before the record names it.
  testing_update::write_file(dir.path() / "kestrolane", "x");
  {
    // The guard lives in its own block because update_status_json takes the same lock and must
    // find it free.
    auto g = lock_update_state(st);
    (*g)->manifest = manifest_of_version("1.2.0");
    (*g)->package_path = dir.path() / "kestrolane";
    (*g)->received = 5;
    (*g)->total = 9;
    (*g)->error = "坏了";
  }
  EXPECT_EQ(
      *update_status_json(st),
      R"({"phase":"ready","version":"1.2.0","downloading":false,"ready":true,"received":5,"total":9,"error":"坏了"})");
  (*lock_update_state(st))->downloading = true;
  // Downloading takes precedence in the phase, while the ready field still reports the package
  // that is on disk.
  EXPECT_NE(update_status_json(st)->find(
                R"("phase":"downloading","version":"1.2.0","downloading":true,"ready":true)"),
            std::string::npos);
  // A package path that names a folder or nothing is not ready.
  for (fs::path p : {dir.path(), dir.path() / "gone"}) {
    {
      // Downloading has to be cleared first, or the phase would stay "downloading" and hide the
      // effect of the bad path.
      auto g = lock_update_state(st);
      (*g)->downloading = false;
      (*g)->package_path = p;
    }
    // The manifest still holds 1.2.0 here, so a known version alone does not lift the phase above
    // idle.
    EXPECT_NE(update_status_json(st)->find(R"("phase":"idle")"), std::string::npos) << p;
  }
}

TEST(UpdateStatus, PoisonedLockAnswersItsText) {
  UpdateState st;
  (*lock_update_state(st)).poison();
  // The status reply passes the lock's error on unchanged instead of answering with an idle
  // record.
  EXPECT_EQ(update_status_json(st).error(), "更新状态锁失败");
  EXPECT_EQ(lock_update_state(st).error(), "更新状态锁失败");
}

TEST(UpdateCancel, IsTakenOnce) {
  // The flag is global to the process. The first take clears it, which also leaves it clear for
  // later tests.
  update_cancel_flag = true;
  EXPECT_TRUE(update_cancel_requested());
  EXPECT_TRUE(update_cancel_requested());  // reading leaves it set
  EXPECT_TRUE(take_update_cancel());
  EXPECT_FALSE(take_update_cancel());
}

TEST(VersionCompare, NumericPerPart) {
  struct Case {
    const char* text;
    VersionOrder order;
  } cases[] = {
      {"1.0", VersionOrder::Same},         {"v1.0.0", VersionOrder::Same},
      {" 1.0.0\n", VersionOrder::Same},    {"1.0.0.1", VersionOrder::Newer},
      {"2", VersionOrder::Newer},          {"1.0.10", VersionOrder::Newer},
      {"0.9.12", VersionOrder::Older},     {"1.2.0-beta", VersionOrder::Unparseable},
      {"V1.2", VersionOrder::Unparseable}, {"1..2", VersionOrder::Unparseable},
  };
  for (const auto& c : cases) EXPECT_EQ(compare_to_current_version(c.text), c.order) << c.text;
}

// An absent and an empty package both mean zip. The error text shows the normalised form, so "
// MSI" is reported as msi.
TEST(PackageKind, TrimmedAndLowerCased) {
  auto kind = [](std::optional<std::string> p) {
    UpdateManifest m;
    m.package = std::move(p);
    return parse_package_kind(m);
  };
  EXPECT_EQ(*kind(std::nullopt), PackageKind::Zip);
  EXPECT_EQ(*kind(""), PackageKind::Zip);
  EXPECT_EQ(*kind(" Tree "), PackageKind::Tree);
  EXPECT_EQ(*kind(" EXE "), PackageKind::Exe);
  EXPECT_EQ(kind(" MSI").error(), "更新清单的包形态不支持：msi（本版本只认 zip / exe / tree）");
  UpdateManifest m;
  EXPECT_EQ(normalized_package_text(m), "zip");
  m.package = " Tree";
  EXPECT_EQ(normalized_package_text(m), "tree");
}

// Each unsafe character becomes one underscore, counted by character and not by byte: the
// two-character Chinese text takes six bytes in UTF-8 but gives two underscores. Dots stay and
// slashes do not, so "../x" becomes a single file name. Empty input gets a fixed name.
TEST(SanitizeVersion, KeepsSafeCharacters) {
  EXPECT_EQ(sanitize_version_for_file("1.2.0"), "1.2.0");
  EXPECT_EQ(sanitize_version_for_file("1.2.0-rc 1/2"), "1.2.0-rc_1_2");
  EXPECT_EQ(sanitize_version_for_file("版本"), "__");
  EXPECT_EQ(sanitize_version_for_file(""), "unknown");
  EXPECT_EQ(sanitize_version_for_file("../x"), ".._x");
}

TEST(ManifestReader, StrictFieldsAndJsonForm) {
  auto read = [](std::string_view text) -> std::expected<UpdateManifest, std::string> {
    auto parsed = parse_json_text(text);
    if (!parsed) return std::unexpected(parsed.error());
    // The duplicate keys found by the parser are not an argument of read_update_manifest, so this
    // scope must be alive while the reader runs.
    sj::DuplicateKeyScope scope(parsed->duplicates);
    return read_update_manifest(parsed->value);
  };
  // A high schema number and an unknown key are accepted, and a null package reads as absent.
  auto m = read(
      R"({"version":"1.2.0","url":"https://h/p","sha256":"ab","schema":99,"extra":1,"package":null})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->schema, 99u);
  EXPECT_FALSE(m->package);
  // Fields missing from the input are written with their defaults, but an unset package is left
  // out altogether.
  EXPECT_EQ(
      dump_json(manifest_to_json(*m)),
      R"({"schema":99,"version":"1.2.0","url":"https://h/p","sha256":"ab","size":0,"notes":"","pubDate":"","pageUrl":"","platform":""})");
  m->package = "tree";
  EXPECT_NE(dump_json(manifest_to_json(*m)).find(R"("platform":"","package":"tree"})"),
            std::string::npos);
  // In order: no version, null for a plain string, a repeated key, a negative size, a fractional
  // size, and a number where a string belongs.
  for (const char* bad : {
           R"({"url":"https://h/p","sha256":"ab"})",
           R"({"version":"1.2.0","url":"https://h/p","sha256":"ab","notes":null})",
           R"({"version":"1.2.0","version":"1.3.0","url":"https://h/p","sha256":"ab"})",
           R"({"version":"1.2.0","url":"https://h/p","sha256":"ab","size":-1})",
           R"({"version":"1.2.0","url":"https://h/p","sha256":"ab","size":1.5})",
           R"({"version":1,"url":"https://h/p","sha256":"ab"})",
       })
    EXPECT_FALSE(read(bad)) << bad;
}

}  // namespace
}  // namespace kl
