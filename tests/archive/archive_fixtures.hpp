// Paths of the generated archive fixtures and small helpers shared by the archive suites.
#pragma once

#include <sys/resource.h>

#include <fstream>
#include <iterator>
#include <string>

#include "reader/core/doc_id.hpp"
#include "base/percent.hpp"
#include "reader/core/paths.hpp"
#include "reader/core/records.hpp"

namespace kl::testing {

inline std::string archive_fixture(const std::string& name) {
  return std::string(KL_FIXTURES_DIR) + "/archives/" + name;
}

inline Bytes read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string text_of(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

inline Document disk_document(const std::string& path) {
  FileRef ref = file_ref_for_path(path);
  DocMeta meta;
  meta.doc_id = doc_id_for_path(path);
  meta.file = ref;
  return Document{meta.doc_id, meta, nullptr};
}

// Peak resident memory of this process, in MiB.
inline long peak_rss_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

}  // namespace kl::testing
