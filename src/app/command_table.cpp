// The wire protocol between the pages and the back end: every command name, its
// arguments in decode order, whether it runs inside the dispatch or as a task, and the
// form of its failure value.
#include <algorithm>
#include <initializer_list>

#include "app/command.hpp"

namespace kl {

namespace {

using T = ArgType;
// The dispatcher runs a Sync body inside invoke(), on the caller's thread, and the reply is given
// before invoke() returns, so a slow body holds its caller up.
constexpr auto Sync = CommandMode::Sync;
// A Task row is posted to the state's task queue and answered from there. When the queue refuses
// the job, the dispatcher replies at once with an internal failure.
constexpr auto Task = CommandMode::Task;
// The dispatcher also uses the form for failures of its own, a thrown exception or a command
// without a body. Refused arguments come as a plain JSON string whatever the form.
constexpr auto AppE = ErrorForm::AppError;
constexpr auto ReaderE = ErrorForm::ReaderError;
constexpr auto Text = ErrorForm::Text;
// A None row can still fail: a refused argument gives a JSON string, and an exception in the body
// gives an application error object, since the dispatcher treats None like AppError there.
constexpr auto None = ErrorForm::None;

// The class stays at its default, Short, so a String built here, or each string of a StringList,
// is refused above 65536 bytes. Page content needs text() and file paths need path().
constexpr ArgSpec a(std::string_view key, ArgType t) { return {key, t, false, {}}; }
// A missing key and an explicit null both decode to std::monostate, so bodies read these with
// opt<T>() and test for nullptr; get<T>() would throw std::bad_variant_access.
constexpr ArgSpec o(std::string_view key, ArgType t) { return {key, t, true, {}}; }
// A path (no NUL, bounded) and a page's text (unbounded), required or optional.
constexpr ArgSpec path(std::string_view key) { return {key, T::String, false, {}, ArgClass::Path}; }
constexpr ArgSpec opt_path(std::string_view key) { return {key, T::String, true, {}, ArgClass::Path}; }
// One such argument lifts the payload limit from the whole command, not just from this key. Only
// arguments of this class may arrive as the request body instead of inside the JSON, and giving
// both is refused.
constexpr ArgSpec text(std::string_view key) { return {key, T::String, false, {}, ArgClass::Text}; }
constexpr ArgSpec opt_text(std::string_view key) { return {key, T::String, true, {}, ArgClass::Text}; }
// The record name picks the check the dispatcher runs on the value; a name with no check
// registered only has to be an object or an array. FileRef and Progress keep the command's payload
// limited, while any other record name lifts the limit.
constexpr ArgSpec rec(std::string_view key, std::string_view record) { return {key, T::Record, false, record}; }
// The value must be an array, each element goes through the record's check, and the payload limit
// is lifted whatever the record.
constexpr ArgSpec recs(std::string_view key, std::string_view record) {
  return {key, T::RecordList, false, record};
}

// Evaluated at compile time for the rows of kTable. The order of args is kept: it settles which
// bad argument is reported first, and CommandArgs finds a value by its position in this list.
constexpr CommandSpec cmd(std::string_view name, CommandMode mode, ErrorForm error,
                          std::initializer_list<ArgSpec> args = {}) {
  CommandSpec s{name, mode, error, {}, 0};
  // arg_count ends as the number of arguments, and the slots after it stay default. batch_find
  // fills all seven; an eighth would index past the array, which a constant expression may not do,
  // so the build stops until kMaxCommandArgs is raised.
  for (const auto& x : args) s.arg_array[s.arg_count++] = x;
  return s;
}

// Specs shared by several rows. The key is part of the wire protocol and also the name a body
// passes to CommandArgs, so a change here reaches each command that uses it.
constexpr ArgSpec kPath = path("path");
constexpr ArgSpec kDocId = a("docId", T::String);
constexpr ArgSpec kId = a("id", T::String);
constexpr ArgSpec kTabId = a("tabId", T::String);
// Tags are matched exactly, case included, and kept as std::string; without the key the body gets
// nullptr from opt<std::string>(), as no default is filled in.
constexpr ArgSpec kOptEncoding = o("encoding", T::TextEncoding);

// The dispatcher keeps one entry per row, pointing into this array. A row also sets the payload
// limit: reader_page_url has three short arguments, so 65536 bytes of slack plus 3 times 393280
// gives 1245376 bytes. A row makes the name known, but until a body is registered its calls answer
// with the unsupported-command error.
constexpr CommandSpec kTable[] = {
    // Application information (src/commands/app)
    cmd("app_info", Sync, None),
    cmd("data_usage", Sync, AppE),
    cmd("open_dir", Sync, Text, {kPath}),
    cmd("open_url", Sync, Text, {a("url", T::String)}),
    cmd("allow_asset_dir", Sync, AppE, {kPath}),
    cmd("allow_asset_file", Sync, AppE, {kPath}),
    cmd("get_app_dir", Sync, None),
    cmd("get_launch_files", Sync, AppE),
    cmd("platform", Sync, None),
    // Served by the dispatcher itself (src/app/dispatcher.cpp)
    cmd("autosave_info", Sync, AppE),
    cmd("drop_tab", Sync, AppE, {kTabId}),
    cmd("read_plugin_source", Sync, AppE, {kPath}),
    cmd("set_plugin_enabled", Sync, AppE, {kId, a("enabled", T::Bool)}),
    // Web-view runtime (src/main/wiring.cpp: needs the desktop module)
    cmd("get_webview2_info", Sync, None),
    // Settings (src/commands/app)
    cmd("tier_limits", Sync, None),
    cmd("config_bounds", Sync, None),
    cmd("load_settings", Sync, AppE),
    cmd("save_settings", Sync, AppE, {a("settings", T::Settings)}),
    // Reader (src/commands/reader)
    cmd("reader_open_document", Task, ReaderE, {rec("file", "FileRef")}),
    cmd("reader_open_entry", Task, ReaderE, {kDocId, a("entry", T::String)}),
    cmd("reader_page_url", Task, ReaderE, {kDocId, a("page", T::U64), a("zoom", T::F32)}),
    cmd("reader_page_thumbnail", Task, ReaderE, {kDocId, a("page", T::U64)}),
    cmd("reader_doc_toc", Task, None, {kDocId}),
    cmd("reader_doc_auto_toc", Task, None, {kDocId}),
    cmd("reader_doc_outline", Task, None, {kDocId}),
    cmd("reader_page_text_layout", Task, None, {kDocId, a("page", T::U64)}),
    cmd("reader_search_text", Task, Text,
        {kDocId, a("query", T::String), o("caseSensitive", T::Bool), o("wholeWord", T::Bool),
         o("queryId", T::String)}),
    cmd("reader_search_cancel", Sync, None, {a("queryId", T::String)}),
    cmd("reader_get_text_content", Task, ReaderE, {rec("file", "FileRef")}),
    cmd("reader_csv_open", Task, ReaderE, {rec("file", "FileRef")}),
    cmd("reader_csv_page", Task, ReaderE, {kDocId, a("startRow", T::U64), a("maxRows", T::U32)}),
    cmd("reader_reflow_manifest", Task, ReaderE, {kDocId}),
    cmd("reader_archive_tree", Task, ReaderE, {kDocId}),
    cmd("reader_archive_text", Task, ReaderE, {kDocId, a("entry", T::String)}),
    cmd("reader_list_folder_images", Task, None, {rec("file", "FileRef")}),
    cmd("reader_list_folder_docs", Task, None, {rec("file", "FileRef")}),
    cmd("reader_get_progress", Task, None, {kPath}),
    cmd("reader_save_progress", Task, ReaderE, {rec("progress", "Progress")}),
    cmd("reader_add_reading_time", Task, None, {a("seconds", T::U32), a("day", T::String)}),
    cmd("reader_reading_stats", Task, None),
    cmd("reader_add_bookmark", Task, ReaderE, {kPath, a("position", T::I64), text("label")}),
    cmd("reader_list_bookmarks", Task, None, {kPath}),
    cmd("reader_remove_bookmark", Task, None, {kId}),
    cmd("reader_list_annotations", Task, None, {kPath}),
    cmd("reader_add_annotation", Task, ReaderE, {rec("annotation", "AnnotationInput")}),
    cmd("reader_update_annotation", Task, None, {kId, opt_text("note"), a("color", T::String)}),
    cmd("reader_remove_annotation", Task, None, {kId}),
    cmd("reader_list_all_annotations", Task, None, {o("limit", T::U64)}),
    cmd("reader_list_excerpts", Task, None, {opt_path("path"), o("limit", T::U64)}),
    cmd("reader_add_excerpt", Task, ReaderE, {rec("excerpt", "ExcerptInput")}),
    cmd("reader_update_excerpt", Task, None, {kId, text("body"), text("title")}),
    cmd("reader_remove_excerpt", Task, None, {kId}),
    cmd("reader_recent_files", Task, None, {a("limit", T::U32)}),
    cmd("reader_clear_recent", Task, ReaderE),
    cmd("reader_thumb_for_path", Task, None, {kPath}),
    // Text workspace (src/commands/file, edit, autosave, batch)
    cmd("session_read", Task, AppE),
    cmd("session_write", Task, AppE, {recs("entries", "SessionEntry")}),
    cmd("file_exists", Sync, AppE, {kPath}),
    cmd("save_text_as", Task, Text,
        {kPath, text("content"), a("encoding", T::String), a("eol", T::String), path("sourcePath"),
         a("overwrite", T::Bool)}),
    cmd("open_containing_folder", Sync, Text, {kPath}),
    cmd("open_with_default_app", Sync, Text, {kPath}),
    cmd("batch_find", Task, Text,
        {path("root"), a("pattern", T::String), a("isRegex", T::Bool), a("caseSensitive", T::Bool),
         a("wholeWord", T::Bool), o("maxHits", T::U32), o("ignoredDirs", T::StringList)}),
    cmd("batch_encoding_scan", Task, Text,
        {path("root"), a("target", T::TextEncoding), o("maxFiles", T::U32),
         o("ignoredDirs", T::StringList)}),
    cmd("probe_path", Task, AppE, {kPath}),
    cmd("list_system_fonts_cmd", Task, Text),
    cmd("open_file", Task, AppE, {kPath, o("forceEditor", T::Bool)}),
    cmd("reload_file", Task, AppE, {kPath, a("encoding", T::TextEncoding)}),
    cmd("mark_file_as_text", Sync, AppE, {kPath}),
    cmd("sync_tab_content", Sync, AppE,
        {kTabId, text("content"), opt_path("path"), a("encoding", T::TextEncoding)}),
    cmd("take_tab_content", Sync, AppE, {kTabId}),
    cmd("peek_tab_content", Sync, AppE, {kTabId}),
    cmd("update_tab_meta", Sync, AppE,
        {kTabId, opt_path("path"), a("encoding", T::TextEncoding), a("size", T::U64)}),
    cmd("file_stamp", Sync, AppE, {kPath}),
    cmd("sha256_file", Task, AppE, {kPath}),
    cmd("file_info", Task, AppE, {kPath}),
    cmd("list_plugins", Sync, AppE),
    cmd("import_plugin", Sync, AppE, {kPath}),
    cmd("remove_plugin", Sync, AppE, {kId}),
    cmd("plugin_dir", Sync, AppE),
    cmd("clip_export", Task, Text, {kPath, text("content"), a("overwrite", T::Bool)}),
    cmd("list_dir", Task, Text, {kPath}),
    cmd("path_is_dir", Sync, None, {kPath}),
    // Large-file viewing (src/commands/probe, csv_stream)
    cmd("csv_stream_open", Task, AppE, {kPath, o("delimiter", T::String), kOptEncoding}),
    cmd("csv_stream_page", Task, AppE,
        {a("sessionId", T::String), a("version", T::String), o("queryId", T::String), o("offset", T::U64),
         o("limit", T::U64)}),
    cmd("csv_stream_query", Task, AppE, {a("sessionId", T::String), a("version", T::String), rec("query", "Query")}),
    cmd("csv_stream_cancel", Sync, AppE, {a("sessionId", T::String)}),
    cmd("csv_stream_close", Task, AppE, {a("sessionId", T::String)}),
    cmd("probe_meta", Task, AppE, {kPath, kOptEncoding}),
    cmd("probe_open", Task, AppE, {kPath, kOptEncoding, o("lines", T::U64)}),
    cmd("probe_tail", Task, AppE, {kPath, kOptEncoding, o("lines", T::U64)}),
    cmd("probe_range", Task, AppE, {kPath, kOptEncoding, o("startLine", T::U64), o("lines", T::U64)}),
    cmd("probe_build_index", Sync, AppE, {kPath, kOptEncoding}),
    cmd("probe_search", Sync, AppE,
        {kPath, kOptEncoding, text("pattern"), o("isRegex", T::Bool), o("caseSensitive", T::Bool)}),
    cmd("probe_cancel", Sync, None, {a("jobId", T::String)}),
    cmd("probe_window", Task, AppE,
        {kPath, kOptEncoding, o("startLine", T::U64), o("lines", T::U64), o("maxBytes", T::U64)}),
    // Windows and desktop integration (src/commands/window, popout, snapbar)
    cmd("file_assoc_status", Sync, AppE),
    cmd("file_assoc_register", Sync, AppE),
    cmd("file_assoc_unregister", Sync, AppE),
    cmd("open_popout_window", Task, AppE, {rec("payload", "PopoutPayload")}),
    cmd("popout_payload", Sync, AppE, {a("label", T::String)}),
    cmd("replace_popout_payload", Sync, AppE, {a("label", T::String), rec("payload", "PopoutPayload")}),
    cmd("create_link", Sync, AppE,
        {a("sourceLabel", T::String), a("targetLabel", T::String), a("kind", T::LinkKind), a("mode", T::LinkMode),
         opt_path("peerPath"), o("sourceTabId", T::String)}),
    cmd("list_links", Sync, AppE, {a("label", T::String)}),
    cmd("remove_link", Sync, AppE, {kId}),
    cmd("update_link_mode", Sync, AppE, {kId, a("mode", T::LinkMode)}),
    cmd("list_windows", Sync, None),
    cmd("set_always_on_top", Sync, AppE, {a("on", T::Bool)}),
    cmd("get_window_state", Sync, AppE),
    cmd("snap_window_to_corner", Sync, AppE, {a("width", T::U32), a("height", T::U32)}),
    cmd("set_window_bounds", Sync, AppE,
        {o("x", T::I32), o("y", T::I32), a("width", T::U32), a("height", T::U32)}),
    cmd("finish_shutdown", Sync, None),
    cmd("shutdown_heartbeat", Sync, None),
    cmd("cancel_shutdown_watchdog", Sync, None),
    cmd("force_close_window", Sync, None, {a("label", T::String)}),
    cmd("snap_bar_show", Task, AppE),
    cmd("snap_bar_hide", Sync, AppE),
    cmd("snap_bar_settle", Sync, AppE),
    cmd("snap_bar_edge", Sync, AppE),
    cmd("snap_bar_open_files", Task, AppE, {{"paths", T::StringList, false, {}, ArgClass::Path}}),
    cmd("snap_bar_ready", Sync, None),
    // Updater (src/commands/updater)
    cmd("check_update_cmd", Task, Text),
    cmd("auto_check_update_cmd", Task, Text),
    cmd("download_update_cmd", Task, Text),
    cmd("cancel_update_cmd", Sync, None),
    cmd("update_state_cmd", Sync, Text),
    cmd("apply_update_cmd", Task, Text),
    cmd("take_update_failure_cmd", Sync, None),
    cmd("core_mark_ready", Sync, None),
};

// Names must also stay distinct, which this does not test: it counts rows only. Adding or removing
// a command means changing the number with it.
static_assert(std::size(kTable) == 128, "the pages know exactly 128 commands");

}  // namespace

// The span views static storage, so it and pointers to its elements stay valid for the whole run;
// the dispatcher relies on that for its entries.
std::span<const CommandSpec> command_table() { return kTable; }

// Exact, case-sensitive linear search; an unknown name gives nullptr, so test the result. The
// dispatcher looks names up in its own hash map of the same rows instead.
const CommandSpec* find_command(std::string_view name) {
  // Taken by reference because the address is returned; the address of a copy would dangle.
  for (const auto& c : kTable)
    if (c.name == name) return &c;
  return nullptr;
}

}  // namespace kl
