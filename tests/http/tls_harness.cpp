/*
 * Creates short-lived certificates with the openssl command and runs a python3 script as a child
 * process serving TLS. The child reports its port through a pipe as its first line of output. The
 * Server returned carries the pid, and the caller has to pass it to stop_server(), which ends the
 * child and reaps it.
 */
#include "http/tls_harness.hpp"

#include <csignal>
#include <cstdlib>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>

namespace kl::testing_tls {

namespace fs = std::filesystem;

namespace {

// Waits for the command to finish; 0 means success.
int run(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}

}  // namespace

bool make_ca_and_server(const fs::path& dir, const std::string& name) {
  std::string d = dir.string() + "/" + name;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(d + "-ext.cnf") << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                   "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n";
  // The order matters: the last command signs the request from the second with the CA from the
  // first, and a failure skips the rest.
  return run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
             "-subj '/CN=" +
             name + " test CA' -keyout " + d + "-ca.key -out " + d + "-ca.pem") == 0 &&
         run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "
             "'/CN=127.0.0.1' -keyout " +
             d + "-srv.key -out " + d + "-srv.csr") == 0 &&
         run("openssl x509 -req -in " + d + "-srv.csr -CA " + d + "-ca.pem -CAkey " + d +
             "-ca.key -CAcreateserial -days 2 -out " + d + "-srv.pem -extfile " + d + "-ext.cnf") ==
             0;
}

Server start_server(const fs::path& script, const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::vector<std::string> argv_store{"python3", script.string()};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into argv_store, which must not change from here on.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv("/usr/bin/python3", argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // A child that exits early closes the pipe, which ends the read with an empty line and gives
  // port 0. This works only because the parent has closed its own write end.
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  return {pid, line.empty() ? 0 : std::atoi(line.c_str())};
}

void stop_server(Server& s) {
  if (s.pid > 0) {
    ::kill(s.pid, SIGTERM);
    ::waitpid(s.pid, nullptr, 0);
    // Makes a second call do nothing.
    s.pid = -1;
  }
}

}  // namespace kl::testing_tls
