// Pictures of graphs: colours, layout and the PNG file.

#include <plovex/output/GraphPicture.h>

#include <plovex/output/Pictures.h>

#include <gmock/gmock.h>
#include <png.h>

#include <cmath>
#include <limits>
#include <unistd.h>

namespace plovex::render {
namespace {

TEST(GraphPicture, ColoursAreBlueWhiteRedSymmetricAroundZero) {
  EXPECT_EQ(divergingColour(0, 2), (Rgb{255, 255, 255}));
  EXPECT_EQ(divergingColour(2, 2), (Rgb{180, 4, 38}));
  EXPECT_EQ(divergingColour(-2, 2), (Rgb{59, 76, 192}));
  EXPECT_EQ(divergingColour(-5, 2), divergingColour(-2, 2));  // beyond the limit: the end colour
  const Rgb up = divergingColour(1, 2), down = divergingColour(-1, 2);
  EXPECT_GT(up.r, up.b);
  EXPECT_GT(down.b, down.r);
  EXPECT_EQ(divergingColour(std::numeric_limits<double>::quiet_NaN(), 2), (Rgb{0, 0, 0}));
  EXPECT_EQ(divergingColour(0.5, 0), (Rgb{255, 255, 255}));  // an all-zero graph is white
}

TEST(GraphPicture, OneRowPerRedrawAndColumnsRepeatedToALegibleWidth) {
  const std::vector<std::vector<double>> frames = {{0, 1, -1}, {0.5, 0, -0.5}};
  const Picture p = drawFrames(frames, 3, 256);
  EXPECT_EQ(p.width, 258);  // 86 copies of each of the 3 masses
  EXPECT_EQ(p.height, 2);
  ASSERT_EQ(p.pixels.size(), 258u * 2u);
  EXPECT_EQ(p.pixels[0], (Rgb{255, 255, 255}));
  EXPECT_EQ(p.pixels[85], (Rgb{255, 255, 255}));
  EXPECT_EQ(p.pixels[86], (Rgb{180, 4, 38}));          // mass 1 at the largest |value|
  EXPECT_EQ(p.pixels[258 + 172], divergingColour(-0.5, 1));
  EXPECT_EQ(drawFrames(frames, 300, 256).width, 300);  // wide enough already
}

TEST(GraphPicture, WritesAPngOfThePicturesSize) {
  const Picture p = drawFrames({{0, 1}, {1, 0}, {-1, 0}}, 2, 16);
  const auto path = std::filesystem::temp_directory_path() / ("plovex-pic-" + std::to_string(::getpid()) + ".png");
  writePng(p, path);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0);
  EXPECT_EQ(image.width, 16u);
  EXPECT_EQ(image.height, 3u);
  image.format = PNG_FORMAT_RGB;
  std::vector<Rgb> back(16 * 3);
  ASSERT_NE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr), 0);
  EXPECT_EQ(back, p.pixels);
  std::filesystem::remove(path);
}

std::unique_ptr<Graph> graphOf(std::string instrument, int note, int rows) {
  auto g = std::make_unique<Graph>();
  g->instrument = std::move(instrument);
  g->note = note;
  g->points = 2;
  g->frames.assign(static_cast<std::size_t>(rows), std::vector<double>{0.0, 1.0});
  return g;
}

TEST(GraphPictures, AreNamedByInstrumentAndNoteAndNeverOverwriteEachOther) {
  std::vector<std::unique_ptr<Graph>> graphs;
  graphs.push_back(graphOf("strike", 1, 3));
  graphs.push_back(graphOf("strike", 2, 1));
  graphs.push_back(graphOf("strike", 1, 2));  // a second graph of note 1
  graphs.push_back(graphOf("strike", 3, 0));  // never redrawn: no picture
  graphs.push_back(graphOf("", 0, 1));        // opened outside any note
  graphs.push_back(graphOf("", 0, 1));
  const auto dir = std::filesystem::temp_directory_path() / ("plovex-pics-" + std::to_string(::getpid()));
  const PictureResult result = writeGraphPictures(graphs, dir);
  std::vector<std::string> names;
  for (const auto& p : result.written) names.push_back(p.filename().string());
  EXPECT_THAT(names, ::testing::ElementsAre("strike-1.png", "strike-2.png", "strike-1-2.png", "graph-0.png", "graph-0-2.png"));
  ASSERT_EQ(result.skipped.size(), 1u);
  EXPECT_THAT(result.skipped[0], ::testing::StartsWith("strike-3:"));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_NE(png_image_begin_read_from_file(&image, (dir / "strike-1.png").c_str()), 0);
  EXPECT_EQ(image.height, 3u);  // one row per redraw kept
  png_image_free(&image);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plovex::render
