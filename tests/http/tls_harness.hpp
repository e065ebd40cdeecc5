// Loopback TLS servers for the HTTPS tests: a CA and a server certificate for 127.0.0.1
// made with openssl at test time, and a python3 server script started as a child process
// that prints its port on its first line.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace kl::testing_tls {

// <dir>/<name>-ca.pem, <name>-srv.pem and <name>-srv.key. False when openssl failed.
bool make_ca_and_server(const std::filesystem::path& dir, const std::string& name);

struct Server {
  pid_t pid = -1;
  int port = 0;  // 0 when the server did not start
};

// python3 <script> <args...>, its standard output read up to the first line.
Server start_server(const std::filesystem::path& script, const std::vector<std::string>& args);
void stop_server(Server& s);

}  // namespace kl::testing_tls
