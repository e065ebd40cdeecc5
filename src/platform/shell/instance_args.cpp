/*
 * Picks the file arguments out of a second launch's command line and resolves the relative ones
 * against its working folder.
 */
#include "platform/shell/instance_args.hpp"

#include <filesystem>

#include "base/path_text.hpp"

namespace kl::shell {

std::optional<std::string> ForwardedArgs::next() {
  if (!skipped_program_) {
    skipped_program_ = true;
    if (pos_ < args_.size()) ++pos_;
  }
  while (pos_ < args_.size()) {
    const std::string& a = args_[pos_++];
    if (a.empty() || a.starts_with("--")) continue;
    return a;
  }
  return std::nullopt;
}

std::vector<std::string> forwarded_files(const std::vector<std::string>& args,
                                         const std::string& cwd) {
  std::vector<std::string> out;
  ForwardedArgs it(args);
  while (auto a = it.next()) {
    std::filesystem::path p(*a);
    // With cwd "/a/b", "../c.txt" becomes "/a/c.txt". The folding works on the text alone, so the
    // file need not exist and symbolic links are not followed.
    if (p.is_relative() && !cwd.empty()) p = (std::filesystem::path(cwd) / p).lexically_normal();
    out.push_back(path_to_text(p.string()));  // escaped when not UTF-8, byte for byte
  }
  return out;
}

}  // namespace kl::shell
