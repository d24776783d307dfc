/*
 * Checks CDIBitmap with pictures built in memory. MakeDib fills a header, colour table and pixel
 * rows, bmp::WriteBmp turns them into file bytes, and the fixture's Write stores these in a
 * temporary directory for the bitmap to load. Drawing tests paint onto a magenta QImage and read
 * its pixels back, some of them starting from a QImage passed to InitFromBitmap through
 * TestBitmap. The Qt application object has to exist first, so main creates it before running the
 * tests.
 */
#include "ui/dib_bitmap.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPainter>
#include <cstdlib>
#include <cstring>

#include "platform/formats/bmp/bmp_format.h"
#include "platform/base/error.h"
#include "tests/support/testing.h"
#include "ui/resource_ids.h"

namespace zelfw {
namespace {

// Exposes the bitmap's internal load step for pictures made in the test.
class TestBitmap : public CDIBitmap {
 public:
  using CDIBitmap::InitFromBitmap;
};

// A bitmap of the given depth whose pixel values run through the palette.
bmp::Dib MakeDib(int width, int height, uint16_t bitCount) {
  bmp::Dib dib;
  const size_t colours = bmp::ColourTableEntries(bitCount);
  // The block is the header followed by 4 bytes per colour: 8 bits per pixel has 256 entries, so
  // 1024 bytes follow the header.
  dib.info.assign(bmp::kInfoHeaderSize + 4 * colours, 0);
  bmp::InfoHeader header;
  header.width = width;
  header.height = height;
  header.bitCount = bitCount;
  bmp::WriteInfoHeader(header, std::span<uint8_t>(dib.info).first<bmp::kInfoHeaderSize>());
  for (size_t i = 0; i < colours; ++i) {
    uint8_t* e = dib.info.data() + bmp::kInfoHeaderSize + 4 * i;
    // Entries are stored blue, green, red, and the fourth byte stays 0. Entry 5 becomes 35, 250,
    // 16; larger products wrap at 256.
    e[0] = static_cast<uint8_t>(i * 7);
    e[1] = static_cast<uint8_t>(255 - i);
    e[2] = static_cast<uint8_t>(i * 3 + 1);
  }
  const size_t row = bmp::RowLength(width, bitCount);
  dib.bits.assign(row * static_cast<size_t>(height), 0);
  // Bytes of a row that carry pixels, rounded up. At width 13 and 24 bits that is 39 of a 40-byte
  // row, and at 1 bit it is 2 of 4. The rest is padding and keeps the 0 from assign.
  const size_t used = (static_cast<size_t>(width) * bitCount + 7) / 8;
  for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
    for (size_t x = 0; x < used; ++x) dib.bits[y * row + x] = static_cast<uint8_t>(x * 31 + y * 17);
  }
  return dib;
}

// The range constructor keeps zero bytes, which a conversion through a C string would cut off.
std::string AsString(const std::vector<uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// GoogleTest builds a new fixture for each test, so files written by one test are not seen by
// another.
class DibBitmapTest : public ::testing::Test {
 protected:
  // Writing a name a second time replaces the earlier file; the loop over damaged files relies on
  // that.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const auto path = dir_ / name;
    testing::WriteFileBytes(path, AsString(bytes));
    return path.string();
  }

  testing::TemporaryDirectory dir_;
};

TEST_F(DibBitmapTest, SaveThenLoadKeepsEveryDepth) {
  for (const uint16_t bitCount : std::initializer_list<uint16_t>{1, 4, 8, 24}) {
    SCOPED_TRACE(bitCount);
    const bmp::Dib dib = MakeDib(13, 5, bitCount);  // odd width: rows need padding
    CDIBitmap original;
    ASSERT_TRUE(original.LoadFile(Write("in.bmp", bmp::WriteBmp(dib))));
    const std::string saved = (dir_ / "saved.bmp").string();
    ASSERT_TRUE(original.SaveFile(saved));

    CDIBitmap loaded;
    ASSERT_TRUE(loaded.LoadFile(saved));
    EXPECT_EQ(loaded.Width(), 13);
    EXPECT_EQ(loaded.Height(), 5);
    EXPECT_EQ(loaded.Header().bitCount, bitCount);
    // Compares whole rows, padding included, so the zeroed padding has to survive the round trip
    // as well.
    EXPECT_EQ(loaded.Bits(), dib.bits);
    const size_t table = dib.info.size();
    // A bitmap loaded from a file has an info block of one fixed size at all four depths, while
    // dib.info ends after its own table. The comparison below therefore runs over dib's entries
    // and skips the header, whose main fields are checked above.
    EXPECT_EQ(loaded.Info().size(), bmp::kFileInfoBlockSize);
    EXPECT_TRUE(std::equal(dib.info.begin() + bmp::kInfoHeaderSize, dib.info.end(),
                           loaded.Info().begin() + bmp::kInfoHeaderSize));
    EXPECT_EQ(loaded.Palette() != nullptr, bitCount <= 8);
    if (loaded.Palette()) {
      // Four bytes make one palette entry: at 4 bits the table is 64 bytes and the palette has 16
      // entries.
      EXPECT_EQ(loaded.Palette()->Entries().size(),
                static_cast<qsizetype>((table - bmp::kInfoHeaderSize) / 4));
    }
    // A second save writes the same file byte for byte.
    ASSERT_TRUE(loaded.SaveFile((dir_ / "again.bmp").string()));
    EXPECT_EQ(testing::ReadFileBytes(dir_ / "again.bmp"), testing::ReadFileBytes(saved));
  }
}

TEST_F(DibBitmapTest, LoadFileReadsFromTheFilesCurrentPosition) {
  std::vector<uint8_t> bytes = {'j', 'u', 'n', 'k'};
  const auto bmpBytes = bmp::WriteBmp(MakeDib(3, 2, 24));
  bytes.insert(bytes.end(), bmpBytes.begin(), bmpBytes.end());
  const std::string path = Write("offset.bmp", bytes);
  std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                          &std::fclose);
  // Skips the four junk bytes. If the loader rewound the file it would meet "junk" instead of the
  // BMP signature and fail.
  ASSERT_EQ(std::fseek(file.get(), 4, SEEK_SET), 0);
  CDIBitmap bitmap;
  EXPECT_TRUE(bitmap.LoadFile(file.get()));
  EXPECT_EQ(bitmap.Width(), 3);
}

// Damaged files, each with the text the loader fails with. The bitmap
// reports only false and holds no image afterwards.
TEST_F(DibBitmapTest, DamagedFilesAreRefusedWithTheLoadersText) {
  // The sound file each case starts from: 14 bytes of file header, 40 of info header, 1024 of
  // colour table and 4 rows of 8 bytes, 1110 in all.
  const auto good = bmp::WriteBmp(MakeDib(8, 4, 8));
  // Overwrites bytes without changing the length, so offset plus patch size must stay within the
  // file.
  auto with = [&](size_t offset, std::vector<uint8_t> patch) {
    auto bytes = good;
    std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<ptrdiff_t>(offset));
    return bytes;
  };
  auto truncated = [&](size_t size) {
    return std::vector<uint8_t>(good.begin(), good.begin() + static_cast<ptrdiff_t>(size));
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // Patches are little-endian and hit these BMP fields: 2 file size, 10 pixel offset, 14 info
  // header size, 18 width, 22 height, 28 bits per pixel, 30 compression. In "sizes claim more than
  // the file holds" one 12-byte patch sets the size to 131072 and the pixel offset to 65536; the
  // two agree with each other, so the short data is what gets reported.
  const Case cases[] = {
      {"not BM", with(0, {'P', 'K'}), bmp::kNotADibText},
      {"empty file", {}, bmp::kNotADibText},
      {"OS/2 12-byte header", with(14, {12, 0, 0, 0}), bmp::kOs2FormatText},
      {"V5 header", with(14, {124, 0, 0, 0}), bmp::kOs2FormatText},
      {"total size below pixel offset", with(2, {10, 0, 0, 0}), bmp::kBadFileSizeText},
      {"pixel rows cut short", truncated(good.size() - 1), bmp::kTruncatedText},
      {"header cut short", truncated(30), bmp::kTruncatedText},
      {"pixel offset past the end", with(10, {0, 0, 1, 0}), bmp::kBadFileSizeText},
      {"sizes claim more than the file holds", with(2, {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0}),
       bmp::kTruncatedText},
      {"huge height", with(22, {0, 0, 0, 0x7F}), bmp::kUnsupportedText},
      {"negative width", with(18, {0xFF, 0xFF, 0xFF, 0xFF}), bmp::kUnsupportedText},
      {"run-length compressed", with(30, {1, 0, 0, 0}), bmp::kUnsupportedText},
      {"2 bits per pixel", with(28, {2, 0}), bmp::kUnsupportedText},
      {"pixel offset inside the header", with(10, {20, 0, 0, 0}), bmp::kUnsupportedText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ReadBmp is called directly first, because CDIBitmap::LoadFile returns just false and would
    // hide which check refused the file.
    bmp::MemorySource source(c.bytes);
    try {
      bmp::ReadBmp(source);
      // Records a failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
    CDIBitmap bitmap;
    // A good picture is loaded first so that the failed load has an image and a palette to act on:
    // the image must go, the palette stays.
    ASSERT_TRUE(bitmap.LoadFile(Write("good.bmp", good)));
    EXPECT_FALSE(bitmap.LoadFile(Write("bad.bmp", c.bytes)));
    EXPECT_FALSE(bitmap.HasImage());
    EXPECT_TRUE(bitmap.Bits().empty());
    EXPECT_NE(bitmap.Palette(), nullptr) << "the palette from before stays";
  }
}

TEST_F(DibBitmapTest, MissingFilesAndEmptyBitmapsFailWithoutWriting) {
  CDIBitmap bitmap;
  EXPECT_FALSE(bitmap.LoadFile((dir_ / "absent.bmp").string()));
  EXPECT_FALSE(bitmap.SaveFile((dir_ / "out.bmp").string()));
  // A refused save must not leave an empty file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bmp"));
}

QImage Target(int width, int height) {
  QImage target(width, height, QImage::Format_RGB32);
  // Magenta appears in none of the test pictures, so a pixel still magenta was not painted.
  target.fill(Qt::magenta);
  return target;
}

TEST_F(DibBitmapTest, DrawStretchedFillsTheTarget) {
  // Left half red, right half blue, no magenta anywhere.
  QImage picture(485, 59, QImage::Format_RGB32);
  picture.fill(Qt::red);
  // The temporary painter ends with this statement, so the picture is complete before it is used
  // below.
  QPainter(&picture).fillRect(243, 0, 242, 59, Qt::blue);
  TestBitmap bitmap;
  ASSERT_TRUE(bitmap.InitFromBitmap(picture));

  QImage target = Target(600, 60);
  {
    // The painter lives in its own block because it must be finished before the target's pixels
    // are read.
    QPainter painter(&target);
    bitmap.Draw(painter, 0, 0, 600, 60);
  }
  for (int y = 0; y < target.height(); ++y) {
    for (int x = 0; x < target.width(); ++x) {
      // ASSERT stops at the first bad pixel instead of reporting up to 36000 of them.
      ASSERT_NE(target.pixel(x, y), QColor(Qt::magenta).rgb()) << x << "," << y;
    }
  }
  EXPECT_EQ(target.pixel(0, 0), QColor(Qt::red).rgb());
  EXPECT_EQ(target.pixel(599, 59), QColor(Qt::blue).rgb());
  // Stretched from 485 to 600 columns, x 280 shows source column 226, in the red half. Drawn
  // unscaled it would be column 280, which is blue.
  EXPECT_EQ(target.pixel(280, 30), QColor(Qt::red).rgb()) << "stretched, not at own size";
}

TEST_F(DibBitmapTest, DrawAndPaintWithoutAnImageDrawNothing) {
  CDIBitmap bitmap;
  QImage target = Target(40, 20);
  // QImage shares its data until one copy is changed, so painting on target leaves this copy as it
  // was.
  const QImage before = target;
  {
    QPainter painter(&target);
    bitmap.Draw(painter, 0, 0, 40, 20);
    bitmap.Draw(painter, 0, 0);
    EXPECT_EQ(bitmap.Paint(painter, QRect(0, 0, 10, 10), QRect(0, 0, 10, 10)), 0);
  }
  EXPECT_EQ(target, before);
}

TEST_F(DibBitmapTest, IndexedImagesDrawThroughTheirPalette) {
  bmp::Dib dib = MakeDib(4, 2, 8);
  // Every pixel is index 5, whose entry is blue 10, green 20, red 30.
  std::fill(dib.bits.begin(), dib.bits.end(), uint8_t{5});
  uint8_t* entry = dib.info.data() + bmp::kInfoHeaderSize + 4 * 5;
  entry[0] = 10, entry[1] = 20, entry[2] = 30;
  CDIBitmap bitmap;
  ASSERT_TRUE(bitmap.LoadFile(Write("indexed.bmp", bmp::WriteBmp(dib))));
  ASSERT_NE(bitmap.Palette(), nullptr);
  EXPECT_EQ(bitmap.Palette()->Entries().size(), 256);

  QImage target = Target(8, 4);
  {
    QPainter painter(&target);
    bitmap.Draw(painter, 0, 0, 8, 4);
  }
  // qRgb takes red first while the colour table stores blue first, so swapped channels would show
  // here.
  EXPECT_EQ(target.pixel(7, 3), qRgb(30, 20, 10));
}

TEST_F(DibBitmapTest, PaintCopiesUnscaledFromTheSourceRectangle) {
  // 4 x 4 picture: row y is grey level 50 * y, so rows are easy to tell apart.
  QImage picture(4, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y) {
    // Blue carries the column, 60 * x, so a shift sideways is noticed too: pixel (1, 1) is 50, 50,
    // 60 and (2, 2) is 100, 100, 120.
    for (int x = 0; x < 4; ++x) picture.setPixel(x, y, qRgb(50 * y, 50 * y, x * 60));
  }
  TestBitmap bitmap;
  ASSERT_TRUE(bitmap.InitFromBitmap(picture));
  QImage target = Target(10, 10);
  int lines = 0;
  {
    QPainter painter(&target);
    lines = bitmap.Paint(painter, QRect(5, 5, 2, 2), QRect(1, 1, 2, 2));
  }
  // Paint returns the number of rows copied, 2 here; without an image it is 0.
  EXPECT_EQ(lines, 2);
  EXPECT_EQ(target.pixel(5, 5), picture.pixel(1, 1));
  EXPECT_EQ(target.pixel(6, 6), picture.pixel(2, 2));
  // The target rectangle covers 5 to 6 in both directions, so these two pixels lie just outside
  // it.
  EXPECT_EQ(target.pixel(4, 5), QColor(Qt::magenta).rgb());
  EXPECT_EQ(target.pixel(7, 7), QColor(Qt::magenta).rgb());
}

TEST_F(DibBitmapTest, DeepPicturesAreHeldAs24BitsAndIndexedKeepTheirDepth) {
  struct Case {
    QImage::Format format;
    uint16_t bitCount;
  };
  for (const Case& c : {Case{QImage::Format_RGB16, 24}, Case{QImage::Format_RGB32, 24},
                        Case{QImage::Format_ARGB32, 24}, Case{QImage::Format_Indexed8, 8},
                        Case{QImage::Format_Mono, 1}}) {
    SCOPED_TRACE(c.format);
    QImage picture(5, 3, c.format);
    if (c.format == QImage::Format_Indexed8) picture.setColorTable({qRgb(9, 8, 7), qRgb(1, 2, 3)});
    if (c.format == QImage::Format_Mono) picture.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    // Sets the raw pixel value: index 1 of the colour table for the indexed formats, a plain
    // number for the deep ones.
    picture.fill(1);
    TestBitmap bitmap;
    ASSERT_TRUE(bitmap.InitFromBitmap(picture));
    EXPECT_EQ(bitmap.Header().bitCount, c.bitCount);
    // Here the block fits the depth instead of having the fixed size of a loaded file. The 8-bit
    // picture has two colours, yet its table has all 256 entries.
    EXPECT_EQ(bitmap.Info().size(),
              bmp::kInfoHeaderSize + 4 * bmp::ColourTableEntries(c.bitCount));
    EXPECT_EQ(bitmap.Palette() != nullptr, c.bitCount <= 8);
  }
  TestBitmap empty;
  EXPECT_FALSE(empty.InitFromBitmap(QImage()));
  EXPECT_FALSE(empty.HasImage());
}

TEST_F(DibBitmapTest, BannerLoadsFromTheProgramsResources) {
  CDIBitmap banner;
  ASSERT_TRUE(banner.LoadFromResource(kBannerBitmapId));
  EXPECT_EQ(banner.Width(), 485);
  EXPECT_EQ(banner.Height(), 59);
  EXPECT_EQ(banner.Header().bitCount, 24);
  // A row of 485 pixels is 1455 bytes, padded to 1456, the next multiple of 4.
  EXPECT_EQ(banner.Bits().size(), 1456u * 59u);
  EXPECT_EQ(banner.Palette(), nullptr);
  // An id without a resource fails and also drops the banner loaded before.
  EXPECT_FALSE(banner.LoadFromResource(4242));
  EXPECT_FALSE(banner.HasImage());
}

TEST(ResourceIdsTest, StepIconsAndAppIconsAreThere) {
  for (int id : {kStepDoneIconId, kStepRunningIconId, kStepWarningIconId, kStepFailedIconId}) {
    const QImage icon(IconResourcePath(id));
    // A missing resource gives a null QImage of size 0 x 0, so the size check also proves that the
    // icon exists.
    EXPECT_EQ(icon.size(), QSize(16, 16)) << id;
  }
  EXPECT_EQ(QImage(QString::fromLatin1(kAppIcon64Path)).size(), QSize(64, 64));
  EXPECT_EQ(QImage(QString::fromLatin1(kAppIcon256Path)).size(), QSize(256, 256));
}

}  // namespace
}  // namespace zelfw

int main(int argc, char** argv) {
  // Must come before QGuiApplication, which picks its platform when constructed. A value already
  // in the environment is kept.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
