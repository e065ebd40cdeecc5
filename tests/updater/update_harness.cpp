/*
 * Runs a scripted HTTPS server on loopback and points the updater at it while an UpdateServer
 * lives. The constructor writes the routes into its own temporary folder, starts the server with a
 * certificate made once per process, then sets the CA file and the origin. The origin needs the
 * port of the started server, so it comes last. Request counts come back through a file beside the
 * script, which count() reads on each call.
 */
#include "updater/update_harness.hpp"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include <unistd.h>

#include "base/file_helpers.hpp"
#include "services/http.hpp"
#include "updater/update_origin.hpp"

namespace kl::testing_update {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the template has to be a writable string.
  std::string tmpl = (fs::temp_directory_path() / "kl-upd-XXXXXX").string();
  path_ = ::mkdtemp(tmpl.data());
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

std::string sha256_hex(const fs::path& p) {
  auto h = sha256_file_hex(p);
  return h ? *h : std::string();
}

bool make_zip(const fs::path& out, const nlohmann::json& layout) {
  fs::path layout_file = out;
  // Appends to the file name without a separator: a.zip gives a.zip.layout.json beside it.
  layout_file += ".layout.json";
  write_file(layout_file, layout.dump());
  std::string cmd =
      "python3 '" KL_MAKE_ZIP_SCRIPT "' '" + out.string() + "' '" + layout_file.string() + "'";
  bool ok = std::system(cmd.c_str()) == 0;
  std::error_code ec;
  fs::remove(layout_file, ec);
  return ok;
}

namespace {

// One CA and server certificate for the whole test process.
const fs::path& cert_dir() {
  static TempDir dir;
  // Statics initialise in order and once, so the folder exists before the certificates are written
  // into it.
  static bool made = testing_tls::make_ca_and_server(dir.path(), "update");
  (void)made;
  return dir.path();
}

}  // namespace

fs::path UpdateServer::ca_file() {
  return cert_dir() / "update-ca.pem";
}

UpdateServer::UpdateServer(const nlohmann::json& routes, int max_requests) {
  const fs::path& certs = cert_dir();
  nlohmann::json script = {{"routes", routes}, {"max_requests", max_requests}};
  write_file(dir_.path() / "script.json", script.dump());
  server_ =
      testing_tls::start_server(KL_UPDATE_SERVER_SCRIPT, {(certs / "update-srv.pem").string(),
                                                          (certs / "update-srv.key").string(),
                                                          (dir_.path() / "script.json").string()});
  http_testing_set_ca_file(ca_file().string());
  updater_testing_set_origin(origin());
}

UpdateServer::~UpdateServer() {
  testing_tls::stop_server(server_);
  updater_testing_set_origin("");
}

std::string UpdateServer::origin() const {
  return "https://127.0.0.1:" + std::to_string(server_.port);
}

int UpdateServer::count(const std::string& path) const {
  std::string text = read_file(dir_.path() / "script.json.counts");
  if (text.empty()) return 0;
  // With exceptions off, unparsable text gives a discarded value, which is no object and so counts
  // as 0.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains(path)) return 0;
  return j[path].get<int>();
}

}  // namespace kl::testing_update
