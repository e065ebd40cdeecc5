// Test support for the updater: temporary folders, packages written by make_zip.py, and a
// loopback HTTPS update endpoint (update_server.py) scripted per test, trusted through the
// test-only CA hook and named through the test-only origin hook.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "http/tls_harness.hpp"

namespace kl::testing_update {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes a package from a make_zip.py layout; false when the script failed.
bool make_zip(const std::filesystem::path& out, const nlohmann::json& layout);

std::string read_file(const std::filesystem::path& p);
void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string sha256_hex(const std::filesystem::path& p);

// One server per test, sharing one CA per process. The origin and the CA are set for the
// updater as soon as the server runs.
class UpdateServer {
 public:
  // `routes`: {PATH: [RESPONSE, ...]} as update_server.py reads them.
  explicit UpdateServer(const nlohmann::json& routes, int max_requests = 300);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  bool running() const { return server_.port > 0; }
  int port() const { return server_.port; }
  std::string origin() const;
  std::string url(const std::string& path) const { return origin() + path; }
  // Requests of PATH so far.
  int count(const std::string& path) const;
  // The CA file the test client trusts.
  static std::filesystem::path ca_file();

 private:
  TempDir dir_;
  testing_tls::Server server_;
};

}  // namespace kl::testing_update
