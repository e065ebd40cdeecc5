// The reader commands over a reading store in a temporary reader.db, with the stand-in
// bitmap engine of the reader road, and a second plain connection for looking at the rows as
// another program would.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>

#include "app/app_fixture.hpp"
#include "reader/core/reader_core.hpp"
#include "reader/store/reading_store.hpp"
#include "reader_core/test_engines.hpp"

namespace kl::testing {

class RecordsFixture : public AppFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs SQL on the plain connection; fails the test on an error.
  void sql(const std::string& text);
  std::int64_t scalar(const std::string& text);
  std::string text(const std::string& text);

  // The events emitted so far with this name.
  std::vector<RecordingEventSink::Event> events_named(std::string_view name) const;

  std::shared_ptr<ReadingStore> store_;
  std::shared_ptr<ReaderCore> core_;
  std::shared_ptr<test::ArchiveEngine> archive_;
  sqlite3* raw_ = nullptr;
};

}  // namespace kl::testing
