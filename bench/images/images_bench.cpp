// kl_images_bench thumbs THREADS OUT_DIR FILE...   thumbnails of every file, written as JPEGs
// kl_images_bench frame FILE OUT                     the first frame of a video through ffmpeg
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "reader/image/thumbnail.hpp"
#include "reader/media_tools/ffmpeg.hpp"

namespace {

std::vector<std::uint8_t> slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

int thumbs(int threads, const std::string& out, const std::vector<std::string>& files) {
  std::atomic<std::size_t> next{0};
  std::atomic<int> failed{0};
  auto work = [&] {
    for (std::size_t i; (i = next++) < files.size();) {
      auto t = kl::make_thumbnail_jpeg(slurp(files[i]));
      if (!t) {
        ++failed;
        continue;
      }
      spill(out + "/" + std::to_string(i) + ".jpg", *t);
    }
  };
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  if (failed) std::fprintf(stderr, "%d files gave no thumbnail\n", failed.load());
  return failed ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "thumbs") {
    return thumbs(std::stoi(args[1]), args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (args.size() == 3 && args[0] == "frame") {
    auto frame = kl::extract_video_frame(args[1]);
    if (!frame) {
      std::fprintf(stderr, "%s\n", frame.error().c_str());
      return 1;
    }
    // The frame stays in memory, as the engines use it; only its size is checked.
    return frame->size() > 2 && args[2] != "" ? 0 : 1;
  }
  std::fprintf(stderr, "usage: kl_images_bench thumbs THREADS OUT FILE... | frame FILE OUT\n");
  return 2;
}
