#include "platform/File.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/FileMapping.h"
#include "support/TempFolder.h"

namespace tarvel::platform {
namespace {

namespace fs = std::filesystem;

class FileTest : public ::testing::Test {
 protected:
  FileTest() : folder_(tarvel::testing::MakeTempFolder()) {}
  ~FileTest() override {
    std::error_code ignored;
    fs::permissions(folder_, fs::perms::owner_all, ignored);
    fs::remove_all(folder_, ignored);
  }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  std::string In(const std::string& relative) const { return (folder_ / relative).string(); }

  fs::path folder_;
};

template <typename Failure>
std::string OpenFailure(const std::string& path) {
  try {
    File::OpenForSharedRead(path);
  } catch (const Failure& failure) {
    return failure.Message();
  } catch (const Exception& failure) {
    return std::string("wrong kind: ") + failure.KindName() + ": " + failure.Message();
  }
  return "(opened)";
}

std::vector<uint8_t> Bytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 13 + i / 251);
  return bytes;
}

TEST_F(FileTest, MissingFileAndMissingFolder) {
  const std::string file = In("absent.dll");
  EXPECT_EQ(OpenFailure<FileNotFoundException>(file), "Could not find file '" + file + "'.");
  const std::string deep = In("absent/child.dll");
  EXPECT_EQ(OpenFailure<DirectoryNotFoundException>(deep), "Could not find a part of the path '" + deep + "'.");
  // A regular file on the way (ENOTDIR).
  const std::string through = Write("plain.bin", {1}) + "/child.dll";
  EXPECT_EQ(OpenFailure<DirectoryNotFoundException>(through), "Could not find a part of the path '" + through + "'.");
}

TEST_F(FileTest, RelativePathIsShownAbsolute) {
  const std::string name = "tarvel-no-such-file-" + folder_.filename().string();
  const std::string absolute = (fs::current_path() / name).string();
  EXPECT_EQ(OpenFailure<FileNotFoundException>(name), "Could not find file '" + absolute + "'.");
}

TEST_F(FileTest, FolderIsRefusedLikeAccessDenied) {
  const std::string folder = folder_.string();
  EXPECT_EQ(OpenFailure<UnauthorizedAccessException>(folder), "Access to the path '" + folder + "' is denied.");
}

TEST_F(FileTest, UnreadableFileIsAccessDenied) {
  const std::string path = Write("locked.bin", {1, 2});
  fs::permissions(path, fs::perms::none);
  if (std::ifstream(path).is_open()) GTEST_SKIP() << "running with rights that ignore file modes";
  EXPECT_EQ(OpenFailure<UnauthorizedAccessException>(path), "Access to the path '" + path + "' is denied.");
}

TEST_F(FileTest, FifoOpensWithoutAWriter) {
  const std::string path = In("pipe");
  if (std::system(("mkfifo '" + path + "'").c_str()) != 0) GTEST_SKIP() << "mkfifo not available";
  File file = File::OpenForSharedRead(path);  // would hang here if the open waited
  EXPECT_TRUE(file.IsOpen());
  EXPECT_FALSE(file.IsRegularFile());
  std::array<uint8_t, 4> buffer{};
  EXPECT_EQ(file.Read(buffer), 0);  // no writer: at the end
  EXPECT_EQ(FileMapping::Create(file), nullptr);
}

TEST_F(FileTest, ReadSeekAndLength) {
  const std::vector<uint8_t> bytes = Bytes(1000);
  File file = File::OpenForSharedRead(Write("data.bin", bytes));
  EXPECT_TRUE(file.IsRegularFile());
  EXPECT_EQ(file.Length(), 1000);
  EXPECT_EQ(file.Position(), 0);
  std::array<uint8_t, 10> buffer{};
  ASSERT_EQ(file.Read(buffer), 10);
  EXPECT_EQ(buffer[9], bytes[9]);
  EXPECT_EQ(file.Seek(-4, SeekOrigin::kEnd), 996);
  EXPECT_EQ(file.Read(buffer), 4);
  EXPECT_EQ(buffer[3], bytes[999]);
  EXPECT_EQ(file.Read(buffer), 0);
  EXPECT_EQ(file.Seek(-500, SeekOrigin::kCurrent), 500);
  EXPECT_THROW(file.Seek(-1, SeekOrigin::kBegin), IOException);

  File moved = std::move(file);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(moved.Position(), 500);
  moved.Close();
  moved.Close();
  EXPECT_FALSE(moved.IsOpen());
  EXPECT_THROW(moved.Read(buffer), IOException);
}

TEST_F(FileTest, MappedViewsShowTheFile) {
  const std::vector<uint8_t> bytes = Bytes(3 * 4096 + 77);
  File file = File::OpenForSharedRead(Write("mapped.bin", bytes));
  std::unique_ptr<FileMapping> mapping = FileMapping::Create(file);
  ASSERT_NE(mapping, nullptr);
  struct Case {
    int64_t offset;
    int32_t size;
    bool has_view;
  };
  const Case kCases[] = {
      {0, 1, true},         {1, 4096, true},     {4095, 2, true},     {4097, 8000, true},
      {0, 3 * 4096 + 77, true}, {12000, 365, true}, {12000, 366, false}, {-1, 2, false}, {0, 0, false},
  };
  std::vector<std::unique_ptr<MappedView>> views;
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.offset << " + " << c.size);
    std::unique_ptr<MappedView> view = mapping->CreateView(c.offset, c.size);
    ASSERT_EQ(view != nullptr, c.has_view);
    if (view == nullptr) continue;
    const std::vector<uint8_t> seen(view->Data(), view->Data() + c.size);
    EXPECT_TRUE(std::equal(seen.begin(), seen.end(), bytes.begin() + c.offset));
    views.push_back(std::move(view));
  }
  // Views stay valid after the mapping and the file are gone.
  mapping.reset();
  file.Close();
  EXPECT_EQ(views.back()->Data()[0], bytes[12000]);
}

TEST_F(FileTest, EmptyFileHasNoMapping) {
  File file = File::OpenForSharedRead(Write("empty.bin", {}));
  EXPECT_EQ(FileMapping::Create(file), nullptr);
}

}  // namespace
}  // namespace tarvel::platform
