// The desktop facilities the back end reaches through interfaces held by AppState.
#include "platform/event_sink.hpp"
#include "platform/shell_open.hpp"
