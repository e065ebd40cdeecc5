// The loopback server that plays media documents. WebKitGTK's media player takes only http,
// https and blob addresses, so audio and video cannot play from the `tl` scheme; they are
// served here instead, by byte range, on 127.0.0.1 only, at a random port, each path carrying
// a random token:
//
//   http://127.0.0.1:{port}/{token}/media/{docId}
//
// Only documents registered in the reader core are served (a file on disk is mapped and sent
// by range, never read whole; an entry held in memory is sent from its bytes). Every other
// request, and every request without the token, gets 404. The server runs on a thread of its
// own with its own main context, and stops with its owner.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "reader/core/reader_core.hpp"

namespace kl {

class MediaServer {
 public:
  // Listens on 127.0.0.1 at a port the system picks and serves until destroyed.
  static std::expected<std::unique_ptr<MediaServer>, std::string> start(ReaderCorePtr core);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // "http://127.0.0.1:{port}", the origin the page policy's media-src names.
  const std::string& origin() const;
  std::uint16_t port() const;
  // The address of a document's media.
  std::string url_for(std::string_view doc_id) const;

  // Runs on the worker about to position a stream in an archive entry, before it does (tests
  // hold a seek there to see the server answer other requests meanwhile). Set it before the
  // requests it is meant for.
  void set_entry_open_hook(std::function<void(const std::string& entry)> hook);

  struct State;

 private:
  explicit MediaServer(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// The process's media server over `core`, started on first use; the same server afterwards
// (for the core it was started with). Fails with the reason it could not listen.
std::expected<MediaServer*, std::string> shared_media_server(const ReaderCorePtr& core);
// Stops the process's media server, if one runs, and joins its threads; it lets go of its core.
// The program calls it on its way out: a server left to the exit handlers would keep the core,
// and the core's drawing threads, running while the libraries they draw with are torn down.
// A later shared_media_server starts a new one.
void stop_shared_media_server();

}  // namespace kl
