// The shared records exchanged with the pages and their JSON forms live in this library.
namespace kl {}
