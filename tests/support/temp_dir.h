// A scratch directory for one test, removed afterwards. The test's working
// directory moves into it while it lives, since letter drives are folders of
// the working directory.
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace comdrive::testing {

// Makes a directory with a random name under the system's temporary path and makes it the working
// directory until destruction, which goes back to the previous one and deletes the tree. The
// working directory belongs to the whole process, so nested instances must end in reverse order.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() / ("comdrive-test-" + std::to_string(rd()));
      // False means the name is already taken, so another number is tried.
      if (std::filesystem::create_directory(path_)) break;
    }
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
  }
  ~TempDir() {
    std::error_code ec;
    // Errors go to `ec` so that the destructor does not throw.
    std::filesystem::current_path(previous_, ec);
    // Lets the removal succeed where a test took rights from the directory itself.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }

  std::filesystem::path Write(const std::string& relative, const std::string& content) const {
    std::filesystem::path p = path_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::filesystem::path Mkdir(const std::string& relative) const {
    std::filesystem::create_directories(path_ / relative);
    return path_ / relative;
  }
  // A file that cannot be opened reads as empty.
  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;
};

}  // namespace comdrive::testing
